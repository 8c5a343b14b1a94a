#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Scripting/OrvexEngine/Components.h"

// The trackers by kind and the one state manager. A kind's managed tracker
// exists from a successful InitTracker to a successful DeinitTracker of
// that kind. The state manager's entry points receive what the kit manager
// copied out of the kit's frame state and what the trackers tell the
// behaviours; placing the camera and the trackables and binding behaviours
// come with the trackable behaviours.
namespace Vesprin
{
struct StateManagerImpl;
struct Tracker;
struct ObjectTracker;
struct MarkerTracker;
struct TextTracker;
struct SmartTerrainTracker;
struct TrackableImpl;
struct MarkerImpl;
struct DataSetImpl;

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
    // The behaviour bound to the trackable hears NOT_FOUND.
    static void SetTrackableBehavioursForTrackableToNotFound(StateManagerImpl* self, TrackableImpl* trackable);
    static void EnableTrackableBehavioursForTrackable(StateManagerImpl* self, TrackableImpl* trackable, bool enabled);
    // A new scene object of the name with a marker behaviour bound to the marker.
    static mrt::Object* CreateNewMarkerBehaviourForMarker(StateManagerImpl* self, MarkerImpl* marker,
                                                          mrt::String* gameObjectName);
    static void DestroyTrackableBehavioursForTrackable(StateManagerImpl* self, TrackableImpl* trackable,
                                                       bool destroyGameObjects);
    // Binds the scene's data-set behaviours to the data set's trackables.
    static void AssociateTrackableBehavioursForDataSet(StateManagerImpl* self, DataSetImpl* dataSet);
    // The scene's marker behaviours with their markers, and forgetting every
    // trackable behaviour: the AR camera's start and destruction.
    static void AssociateMarkerBehaviours(StateManagerImpl* self);
    static void ClearTrackableBehaviours(StateManagerImpl* self);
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
    static StateManager* GetStateManager(TrackerManager* self);

    // GetTracker<T>, InitTracker<T>, DeinitTracker<T> for T one of
    // ObjectTracker, MarkerTracker, TextTracker, SmartTerrainTracker.
    template<class T>
    static T* GetTracker(TrackerManager* self)
    {
        return static_cast<T*>(GetTracker(self, &T::kClassDef));
    }
    template<class T>
    static T* InitTracker(TrackerManager* self)
    {
        return static_cast<T*>(InitTracker(self, &T::kClassDef));
    }
    template<class T>
    static bool DeinitTracker(TrackerManager* self)
    {
        return DeinitTracker(self, &T::kClassDef);
    }
    // The same by the tracker's abstract class. Another class logs its
    // unknown-type error (InitTracker after the kit's call with number 0).
    static Tracker* GetTracker(TrackerManager* self, const mrt::ClassDef* type);
    static Tracker* InitTracker(TrackerManager* self, const mrt::ClassDef* type);
    static bool DeinitTracker(TrackerManager* self, const mrt::ClassDef* type);
};

struct TrackerManagerImpl : TrackerManager
{
    ObjectTracker* mObjectTracker;
    MarkerTracker* mMarkerTracker;
    TextTracker* mTextTracker;
    SmartTerrainTracker* mSmartTerrainTracker;
    StateManagerImpl* mStateManager;
    static const mrt::ClassDef kClassDef;
    static TrackerManagerImpl* New();

    static StateManager* GetStateManager(TrackerManagerImpl* self) { return self->mStateManager; }
    static SmartTerrainTracker* GetSmartTerrainTracker(TrackerManagerImpl* self) { return self->mSmartTerrainTracker; }
};
}
