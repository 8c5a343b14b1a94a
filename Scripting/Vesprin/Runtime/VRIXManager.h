#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/Vesprin/Bridge/VRIXRecords.h"

// The kit manager: once per engine frame it tells the kit which camera
// images the scripts want and where their pixels go, lets the kit publish
// its newest frame state into an unmanaged record, copies it into managed
// records, keeps the queue of found trackables (oldest find first), chooses
// the origin trackable and hands the results to the state manager. Around
// the AR camera's rendering it issues the render-plug-in events that frame
// the kit's drawing of the camera image, and it keeps the screen's
// auto-rotation off while the kit is paused. Main thread only.
namespace Vesprin
{
struct TrackableBehaviour;
struct StateManagerImpl;

struct AutoRotationState
{
    bool setOnPause;
    bool autorotateToPortrait;
    bool autorotateToPortraitUpsideDown;
    bool autorotateToLandscapeLeft;
    bool autorotateToLandscapeRight;
    static const mrt::ClassDef kClassDef;
};

struct VRIXManager : mrt::Object
{
    enum class WorldCenterMode : int32_t
    {
        SPECIFIC_TARGET = 0,
        FIRST_TARGET = 1,
        CAMERA = 2,
    };
    struct Statics
    {
        VRIXManager* sInstance;
    };
    static const mrt::ClassDef kClassDef;
    static const mrt::ClassDef kWorldCenterModeClass;
    static Statics& GetStatics();
    // The one manager, made on first use and never replaced.
    static VRIXManager* get_Instance();
};

struct VRIXManagerImpl : VRIXManager
{
    WorldCenterMode mWorldCenterMode;
    TrackableBehaviour* mWorldCenter;  // a world-centre trackable behaviour
    OrvexEngine::Transform* mARCameraTransform;
    mrt::Array* mTrackableResultDataArray;  // TrackableResultData[]
    mrt::Array* mWordDataArray;             // WordData[]
    mrt::Array* mWordResultDataArray;       // WordResultData[]
    mrt::LinkedList<int32_t>* mTrackableFoundQueue;
    void* mImageHeaderData;                 // mNumImageHeaders ImageHeaderData records
    int32_t mNumImageHeaders;
    int32_t mInjectedFrameIdx;
    void* mLastProcessedFrameStatePtr;      // one FrameState the kit fills
    bool mInitialized;
    bool mPaused;
    FrameState mFrameState;
    AutoRotationState mAutoRotationState;
    bool mVideoBackgroundNeedsRedrawing;
    int32_t mDiscardStatesForRendering;
    bool mVideoBackgroundTextureSet;
    static const mrt::ClassDef kClassDef;
    static VRIXManagerImpl* New();

    static WorldCenterMode get_WorldCenterMode(VRIXManagerImpl* self) { return self->mWorldCenterMode; }
    static void set_WorldCenterMode(VRIXManagerImpl* self, WorldCenterMode value) { self->mWorldCenterMode = value; }
    static TrackableBehaviour* get_WorldCenter(VRIXManagerImpl* self) { return self->mWorldCenter; }
    static void set_WorldCenter(VRIXManagerImpl* self, TrackableBehaviour* value) { self->mWorldCenter = value; }
    static OrvexEngine::Transform* get_ARCameraTransform(VRIXManagerImpl* self) { return self->mARCameraTransform; }
    static void set_ARCameraTransform(VRIXManagerImpl* self, OrvexEngine::Transform* value)
    {
        self->mARCameraTransform = value;
    }
    static bool get_Initialized(VRIXManagerImpl* self) { return self->mInitialized; }
    static int32_t get_VRIXFrameIndex(VRIXManagerImpl* self) { return self->mFrameState.frameIndex; }
    static bool get_VideoBackgroundTextureSet(VRIXManagerImpl* self) { return self->mVideoBackgroundTextureSet; }
    static void set_VideoBackgroundTextureSet(VRIXManagerImpl* self, bool value)
    {
        self->mVideoBackgroundTextureSet = value;
    }

    // Allocates the frame-state record, registers it with the kit, starts
    // from empty results; true.
    static bool Init(VRIXManagerImpl* self);
    // Frees both unmanaged blocks and the kit's frame state; only when
    // initialised.
    static void Deinit(VRIXManagerImpl* self);
    // True when a new frame state was accepted (or the kit is off).
    static bool Update(VRIXManagerImpl* self, OrvexEngine::ScreenOrientation counterRotation);
    // The frame's exchange while the (enabled) kit is stopped: the state it still
    // hands over (made before the stop) is taken and dropped, so neither now
    // nor after the next start does a behaviour hear of it. Nothing is
    // distributed; the last accepted frame state stays.
    static void DropStoppedKitsState(VRIXManagerImpl* self, OrvexEngine::ScreenOrientation counterRotation);
    static void StartRendering(VRIXManagerImpl* self);
    static void FinishRendering(VRIXManagerImpl* self);
    static void Pause(VRIXManagerImpl* self, bool pause);
    // The trackable the scene is centred on this frame, -1 for the camera:
    // the world centre's (SPECIFIC_TARGET), the one found longest ago and
    // still found whose behaviour is enabled (FIRST_TARGET), or none (CAMERA).
    static int32_t ChooseOrigin(VRIXManagerImpl* self, StateManagerImpl* stateManager);
    // The render events pause for the next three accepted frame states.
    static void SetStatesToDiscard(VRIXManagerImpl* self) { self->mDiscardStatesForRendering = 3; }

    // The managed copies (tests and the state manager's callers).
    static mrt::Array* get_TrackableResults(VRIXManagerImpl* self) { return self->mTrackableResultDataArray; }
    static mrt::LinkedList<int32_t>* get_TrackableFoundQueue(VRIXManagerImpl* self)
    {
        return self->mTrackableFoundQueue;
    }
};
}
