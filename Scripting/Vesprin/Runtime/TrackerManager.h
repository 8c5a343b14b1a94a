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

struct TrackableBehaviour;
struct ImageTargetAbstractBehaviour;
struct MarkerAbstractBehaviour;
struct ImageTargetImpl;

struct StateManager : mrt::Object
{
    static const mrt::ClassDef kClassDef;
};

// Text recognition's word manager (TextRecognition.h).
struct WordManagerImpl;

// The registry from trackable id to the scene behaviour that stands for it.
// Placed behaviours find their trackables by data set and name; trackables
// without one get a behaviour of their own (through the application's
// component factory); each frame the camera or the found targets are
// placed and every registered behaviour hears its status.
struct StateManagerImpl : StateManager
{
    mrt::DictionaryObject* mTrackableBehaviours;     // boxed trackable id to TrackableBehaviour
    mrt::ListObject* mAutomaticallyCreatedBehaviours;  // boxed trackable ids
    mrt::ListObject* mBehavioursMarkedForDeletion;     // TrackableBehaviour
    mrt::ListObject* mActiveTrackableBehaviours;       // TrackableBehaviour, rebuilt each frame
    WordManagerImpl* mWordManager;
    // The frame's copy of the registered behaviours, kept between frames so
    // that a frame allocates nothing once it has its size.
    mrt::ListObject* mFrameBehaviours;

    static const mrt::ClassDef kClassDef;
    static StateManagerImpl* New();

    static mrt::ListObject* GetActiveTrackableBehaviours(StateManagerImpl* self) { return self->mActiveTrackableBehaviours; }
    // The registered behaviours in the registry's order (a new list).
    static mrt::ListObject* GetTrackableBehaviours(StateManagerImpl* self);
    static WordManagerImpl* GetWordManager(StateManagerImpl* self) { return self->mWordManager; }
    // The behaviour registered for the id, null when none.
    static TrackableBehaviour* BehaviourFor(StateManagerImpl* self, int32_t id);
    static void RemoveDestroyedTrackables(StateManagerImpl* self);
    // A behaviour another part manages (smart terrain's surfaces and props);
    // an id already taken keeps its behaviour and is reported.
    static void RegisterExternallyManagedTrackableBehaviour(StateManagerImpl* self, TrackableBehaviour* behaviour);
    static void UnregisterExternallyManagedTrackableBehaviour(StateManagerImpl* self, int32_t id);
    // The game object's image-target behaviour (added when it has none)
    // bound to a trackable made at run time; null when the object carries
    // another kind of data-set behaviour.
    static ImageTargetAbstractBehaviour* FindOrCreateImageTargetBehaviourForTrackable(StateManagerImpl* self,
                                                                                     ImageTargetImpl* trackable,
                                                                                     OrvexEngine::GameObject* gameObject,
                                                                                     DataSetImpl* dataSet = nullptr);
    static MarkerAbstractBehaviour* CreateNewMarkerBehaviourForMarker(StateManagerImpl* self, MarkerImpl* marker,
                                                                      OrvexEngine::GameObject* gameObject);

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
