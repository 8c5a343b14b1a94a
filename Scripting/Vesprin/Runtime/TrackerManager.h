#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Scripting/OrvexEngine/Components.h"

// The trackers by type and the one state manager. The state manager's
// per-frame entry points receive what the kit manager copied out of the
// kit's frame state; placing the camera and the trackables comes with the
// trackable behaviours.
namespace Vesprin
{
struct StateManagerImpl;
struct SmartTerrainTracker;

struct StateManager : mrt::Object
{
    static const mrt::ClassDef kClassDef;
};

struct StateManagerImpl : StateManager
{
    static const mrt::ClassDef kClassDef;
    static StateManagerImpl* New();

    // trackableResults: TrackableResultData[]; origin: the trackable id the
    // scene is centred on, -1 for the camera.
    static void UpdateCameraPose(StateManagerImpl* self, OrvexEngine::Transform* arCameraTransform,
                                 mrt::Array* trackableResults, int32_t originTrackableID);
    static void UpdateTrackablePoses(StateManagerImpl* self, OrvexEngine::Transform* arCameraTransform,
                                     mrt::Array* trackableResults, int32_t originTrackableID, int32_t frameIndex);
    // newWords: WordData[]; wordResults: WordResultData[].
    static void UpdateWords(StateManagerImpl* self, OrvexEngine::Transform* arCameraTransform, mrt::Array* newWords,
                            mrt::Array* wordResults);
    // count VirtualButtonData records at virtualButtonPtr, owned by the kit.
    static void UpdateVirtualButtons(StateManagerImpl* self, int32_t numVirtualButtonResults, void* virtualButtonPtr);
    static void RemoveDisabledTrackablesFromQueue(StateManagerImpl* self, mrt::LinkedList<int32_t>*& trackableIDs);
};

struct TrackerManager : mrt::Object
{
    struct Statics
    {
        TrackerManager* mInstance;
    };
    static const mrt::ClassDef kClassDef;
    static Statics& GetStatics();
    static TrackerManager* get_Instance();
};

struct TrackerManagerImpl : TrackerManager
{
    StateManagerImpl* mStateManager;
    static const mrt::ClassDef kClassDef;
    static TrackerManagerImpl* New();

    static StateManager* GetStateManager(TrackerManagerImpl* self) { return self->mStateManager; }
    // The smart-terrain tracker once one is initialised; none yet.
    static SmartTerrainTracker* GetSmartTerrainTracker(TrackerManagerImpl* self);
};
}
