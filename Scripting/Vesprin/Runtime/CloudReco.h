#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtTypes.h"
#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/OrvexEngine/MathTypes.h"

// The object tracker's two services of the kit on the managed side: the
// target finder (cloud recognition: initialised with a database's keys, it
// polls the kit's requests and results and turns a chosen result into a
// tracked image target with a scene behaviour) and the image-target
// builder (scans for a user-defined target, builds one on request and hands
// it out as a trackable source a data set makes a trackable from). The kit
// works in the background; these objects only forward and poll. Main thread
// only.
namespace Vesprin
{
struct ImageTargetAbstractBehaviour;
struct TrackableSourceImpl;

// One search result as the application sees it.
struct TargetSearchResult
{
    mrt::String* TargetName;
    mrt::String* UniqueTargetId;
    float TargetSize;
    mrt::String* MetaData;
    uint8_t TrackingRating;  // the kit's rating, its low byte
    void* TargetSearchResultPtr;
    static const mrt::ClassDef kClassDef;
};

struct TargetFinder : mrt::Object
{
    enum class InitState : int32_t
    {
        INIT_DEFAULT = 0,
        INIT_RUNNING = 1,
        INIT_SUCCESS = 2,
        INIT_ERROR_NO_NETWORK_CONNECTION = -1,
        INIT_ERROR_SERVICE_NOT_AVAILABLE = -2,
    };
    enum class UpdateState : int32_t
    {
        UPDATE_NO_MATCH = 0,
        UPDATE_NO_REQUEST = 1,
        UPDATE_RESULTS_AVAILABLE = 2,
        UPDATE_ERROR_AUTHORIZATION_FAILED = -1,
        UPDATE_ERROR_PROJECT_SUSPENDED = -2,
        UPDATE_ERROR_NO_NETWORK_CONNECTION = -3,
        UPDATE_ERROR_SERVICE_NOT_AVAILABLE = -4,
        UPDATE_ERROR_BAD_FRAME_QUALITY = -5,
        UPDATE_ERROR_UPDATE_SDK = -6,
        UPDATE_ERROR_TIMESTAMP_OUT_OF_RANGE = -7,
        UPDATE_ERROR_REQUEST_TIMEOUT = -8,
    };
    static const mrt::ClassDef kClassDef;
    static const mrt::ClassDef kInitStateClass;
    static const mrt::ClassDef kUpdateStateClass;
};

struct TargetFinderImpl : TargetFinder
{
    // The kit's records: the 16-byte state and a 40-byte result whose
    // strings the kit owns.
    struct TargetFinderState
    {
        int32_t IsRequesting;
        int32_t UpdateState;
        int32_t ResultCount;
        int32_t unused;
        static const mrt::ClassDef kClassDef;
    };
    struct InternalTargetSearchResult
    {
        void* TargetNamePtr;
        void* UniqueTargetIdPtr;
        void* MetaDataPtr;
        void* TargetSearchResultPtr;
        float TargetSize;
        int32_t TrackingRating;
        static const mrt::ClassDef kClassDef;
    };

    void* mTargetFinderStatePtr;  // one TargetFinderState once updated, freed by the finaliser
    TargetFinderState mTargetFinderState;
    mrt::Array* mNewResults;              // TargetSearchResult[] of the last update with results; null before
    mrt::DictionaryObject* mImageTargets;  // boxed trackable id to CloudRecoImageTargetImpl

    static const mrt::ClassDef kClassDef;
    static TargetFinderImpl* New();
    // The keys go to the kit only (never into a log or a file).
    static bool StartInit(TargetFinderImpl* self, mrt::String* userAuth, mrt::String* secretAuth);
    static InitState GetInitState(TargetFinderImpl* self);
    static bool Deinit(TargetFinderImpl* self);
    static bool StartRecognition(TargetFinderImpl* self);
    static bool Stop(TargetFinderImpl* self);
    static void SetUIScanlineColor(TargetFinderImpl* self, OrvexEngine::Color color);
    static void SetUIPointColor(TargetFinderImpl* self, OrvexEngine::Color color);
    static bool IsRequesting(TargetFinderImpl* self) { return self->mTargetFinderState.IsRequesting == 1; }
    static UpdateState Update(TargetFinderImpl* self);
    // The results of the last update that had any (an empty array before).
    static mrt::Array* GetResults(TargetFinderImpl* self);
    static ImageTargetAbstractBehaviour* EnableTracking(TargetFinderImpl* self, TargetSearchResult result,
                                                        mrt::String* gameObjectName);
    // The kit's image target on the object; null when the kit refuses.
    // Targets the kit no longer lists afterwards leave with their objects.
    static ImageTargetAbstractBehaviour* EnableTracking(TargetFinderImpl* self, TargetSearchResult result,
                                                        OrvexEngine::GameObject* gameObject);
    static void ClearTrackables(TargetFinderImpl* self, bool destroyGameObjects);
    // A List of the enabled cloud targets.
    static mrt::ListObject* GetImageTargets(TargetFinderImpl* self);
};

struct ImageTargetBuilder : mrt::Object
{
    enum class FrameQuality : int32_t
    {
        FRAME_QUALITY_NONE = -1,
        FRAME_QUALITY_LOW = 0,
        FRAME_QUALITY_MEDIUM = 1,
        FRAME_QUALITY_HIGH = 2,
    };
    static const mrt::ClassDef kClassDef;
    static const mrt::ClassDef kFrameQualityClass;
};

struct ImageTargetBuilderImpl : ImageTargetBuilder
{
    TrackableSourceImpl* mTrackableSource;  // of the last build, once collected
    static const mrt::ClassDef kClassDef;
    static ImageTargetBuilderImpl* New();
    // Names of more than 64 characters are refused before the kit.
    static bool Build(ImageTargetBuilderImpl* self, mrt::String* targetName, float sceenSizeWidth);
    static void StartScan(ImageTargetBuilderImpl* self);
    static void StopScan(ImageTargetBuilderImpl* self);
    static FrameQuality GetFrameQuality(ImageTargetBuilderImpl* self);
    // Wrapped once per build when the kit has its source; null before.
    static TrackableSourceImpl* GetTrackableSource(ImageTargetBuilderImpl* self);
};
}
