#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/OrvexEngine/MathTypes.h"
#include "Scripting/Vesprin/Runtime/CloudReco.h"

// The scene components over the target finder and the image-target
// builder: cloud recognition initialised with the scene's database keys
// once the kit has started, polled each frame, its results and errors
// passed to the handlers (which choose what to track); and user-defined
// targets: scanning with frame-quality reports, a build on request and its
// trackable source handed to the handlers, paused and resumed with the
// behaviour and the application.
namespace Vesprin
{
struct ObjectTrackerImpl;

// In slot order.
struct ICloudRecoEventHandler
{
    struct Slots
    {
        void (*OnInitialized)(mrt::Object* self);
        void (*OnInitError)(mrt::Object* self, TargetFinder::InitState initError);
        void (*OnUpdateError)(mrt::Object* self, TargetFinder::UpdateState updateError);
        void (*OnStateChanged)(mrt::Object* self, bool scanning);
        void (*OnNewSearchResult)(mrt::Object* self, TargetSearchResult targetSearchResult);
    };
    static const mrt::ClassDef kClassDef;
};
struct IUserDefinedTargetEventHandler
{
    struct Slots
    {
        void (*OnInitialized)(mrt::Object* self);
        void (*OnFrameQualityChanged)(mrt::Object* self, ImageTargetBuilder::FrameQuality frameQuality);
        void (*OnNewTrackableSource)(mrt::Object* self, TrackableSourceImpl* trackableSource);
    };
    static const mrt::ClassDef kClassDef;
};

struct CloudRecoAbstractBehaviour : OrvexEngine::MonoBehaviour
{
    ObjectTrackerImpl* mObjectTracker;
    bool mCurrentlyInitializing;
    bool mInitSuccess;
    bool mCloudRecoStarted;
    bool mOnInitializedCalled;
    mrt::ListObject* mHandlers;  // ICloudRecoEventHandler
    bool mTargetFinderStartedBeforeDisable;
    // The scene settings. The keys go to the kit only; empty ones are taken
    // from the player settings "VesprinCloudAccessKey" and
    // "VesprinCloudSecretKey", so a build need not carry them in its scenes.
    mrt::String* AccessKey;
    mrt::String* SecretKey;
    OrvexEngine::Color ScanlineColor;
    OrvexEngine::Color FeaturePointColor;

    static const mrt::ClassDef kClassDef;
    static void Ctor(CloudRecoAbstractBehaviour* self);
    static bool get_CloudRecoEnabled(CloudRecoAbstractBehaviour* self) { return self->mCloudRecoStarted; }
    static void set_CloudRecoEnabled(CloudRecoAbstractBehaviour* self, bool value);
    static bool get_CloudRecoInitialized(CloudRecoAbstractBehaviour* self) { return self->mInitSuccess; }
    static void RegisterEventHandler(CloudRecoAbstractBehaviour* self, mrt::Object* eventHandler);
    static bool UnregisterEventHandler(CloudRecoAbstractBehaviour* self, mrt::Object* eventHandler);
    static void StartCloudReco(CloudRecoAbstractBehaviour* self);
    static void StopCloudReco(CloudRecoAbstractBehaviour* self);
    static void CheckInitialization(CloudRecoAbstractBehaviour* self);
    static void Initialize(CloudRecoAbstractBehaviour* self);
    static void Deinitialize(CloudRecoAbstractBehaviour* self);
    static void Start(CloudRecoAbstractBehaviour* self);
    static void Update(CloudRecoAbstractBehaviour* self);
    static void OnEnable(CloudRecoAbstractBehaviour* self);
    static void OnDisable(CloudRecoAbstractBehaviour* self);
    static void OnDestroy(CloudRecoAbstractBehaviour* self);
    static void OnVRIXStarted(CloudRecoAbstractBehaviour* self);
};

struct UserDefinedTargetBuildingAbstractBehaviour : OrvexEngine::MonoBehaviour
{
    ObjectTrackerImpl* mObjectTracker;
    ImageTargetBuilder::FrameQuality mLastFrameQuality;
    bool mCurrentlyScanning;
    bool mWasScanningBeforeDisable;
    bool mCurrentlyBuilding;
    bool mWasBuildingBeforeDisable;
    bool mOnInitializedCalled;
    mrt::ListObject* mHandlers;  // IUserDefinedTargetEventHandler
    bool StopTrackerWhileScanning;
    bool StartScanningAutomatically;
    bool StopScanningWhenFinshedBuilding;

    static const mrt::ClassDef kClassDef;
    static void Ctor(UserDefinedTargetBuildingAbstractBehaviour* self);
    static void RegisterEventHandler(UserDefinedTargetBuildingAbstractBehaviour* self, mrt::Object* eventHandler);
    static bool UnregisterEventHandler(UserDefinedTargetBuildingAbstractBehaviour* self, mrt::Object* eventHandler);
    static void StartScanning(UserDefinedTargetBuildingAbstractBehaviour* self);
    // Without an object tracker only the flags change.
    static void StopScanning(UserDefinedTargetBuildingAbstractBehaviour* self);
    static void BuildNewTarget(UserDefinedTargetBuildingAbstractBehaviour* self, mrt::String* targetName,
                               float sceenSizeWidth);
    static void SetFrameQuality(UserDefinedTargetBuildingAbstractBehaviour* self,
                                ImageTargetBuilder::FrameQuality frameQuality);
    static void Start(UserDefinedTargetBuildingAbstractBehaviour* self);
    static void Update(UserDefinedTargetBuildingAbstractBehaviour* self);
    static void OnEnable(UserDefinedTargetBuildingAbstractBehaviour* self);
    static void OnDisable(UserDefinedTargetBuildingAbstractBehaviour* self);
    static void OnDestroy(UserDefinedTargetBuildingAbstractBehaviour* self);
    static void OnVRIXStarted(UserDefinedTargetBuildingAbstractBehaviour* self);
    static void OnPause(UserDefinedTargetBuildingAbstractBehaviour* self, bool pause);
};
}
