#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Platform/ManagedRuntime/MrtTypes.h"

// The kit's trackers on the managed side, one object per kind the tracker
// manager has initialised: the object tracker owns the data sets (made,
// activated, deactivated, destroyed in the kit through it) and the two
// extended-tracking switches; the marker tracker owns the frame markers,
// keyed by the trackable id the kit gave them. Main thread only.
namespace Vesprin
{
struct DataSetImpl;
struct MarkerImpl;

struct Tracker : mrt::Object
{
    bool mIsActive;  // from a successful Start to the next Stop
    struct Slots
    {
        bool (*Start)(Tracker* self);
        void (*Stop)(Tracker* self);
    };
    static const mrt::ClassDef kClassDef;
    bool Start() { return mrt::Slots<Slots>(this, &kClassDef).Start(this); }
    void Stop() { mrt::Slots<Slots>(this, &kClassDef).Stop(this); }
    static bool get_IsActive(Tracker* self) { return self->mIsActive; }
};

// The builder and the finder of user-defined and cloud targets (CloudReco.h).
struct ImageTargetBuilderImpl;
struct TargetFinderImpl;
// What a data set makes a trackable from: the kit's handle of a built
// target.
struct TrackableSource : mrt::Object
{
    static const mrt::ClassDef kClassDef;
};
struct TrackableSourceImpl : TrackableSource
{
    void* mTrackableSourcePtr;
    static const mrt::ClassDef kClassDef;
    static TrackableSourceImpl* New(void* trackableSourcePtr);
    static void* get_TrackableSourcePtr(TrackableSourceImpl* self) { return self->mTrackableSourcePtr; }
};

struct ObjectTracker : Tracker
{
    static const mrt::ClassDef kClassDef;
};

struct ObjectTrackerImpl : ObjectTracker
{
    mrt::ListObject* mActiveDataSets;  // DataSetImpl, in activation order
    mrt::ListObject* mDataSets;        // DataSet, in creation order
    ImageTargetBuilderImpl* mImageTargetBuilder;
    TargetFinderImpl* mTargetFinder;
    static const mrt::ClassDef kClassDef;
    static ObjectTrackerImpl* New();

    static bool Start(ObjectTrackerImpl* self);
    // Stops the kit's tracker; the behaviours of every active data set's
    // trackables hear NOT_FOUND at once. The data sets stay active.
    static void Stop(ObjectTrackerImpl* self);
    static ImageTargetBuilderImpl* get_ImageTargetBuilder(ObjectTrackerImpl* self) { return self->mImageTargetBuilder; }
    static TargetFinderImpl* get_TargetFinder(ObjectTrackerImpl* self) { return self->mTargetFinder; }
    static DataSetImpl* CreateDataSet(ObjectTrackerImpl* self);
    static bool DestroyDataSet(ObjectTrackerImpl* self, DataSetImpl* dataSet, bool destroyTrackables);
    static bool ActivateDataSet(ObjectTrackerImpl* self, DataSetImpl* dataSet);
    static bool DeactivateDataSet(ObjectTrackerImpl* self, DataSetImpl* dataSet);
    static mrt::ListObject* GetActiveDataSets(ObjectTrackerImpl* self) { return self->mActiveDataSets; }
    static mrt::ListObject* GetDataSets(ObjectTrackerImpl* self) { return self->mDataSets; }
    // Deactivates the active ones, destroys all from the last made, and
    // forgets every one (also those whose destruction failed).
    static void DestroyAllDataSets(ObjectTrackerImpl* self, bool destroyTrackables);
    static bool PersistExtendedTracking(ObjectTrackerImpl* self, bool on);
    // Refused while the tracker runs.
    static bool ResetExtendedTracking(ObjectTrackerImpl* self);
};

struct MarkerTracker : Tracker
{
    static const mrt::ClassDef kClassDef;
};

struct MarkerTrackerImpl : MarkerTracker
{
    mrt::DictionaryObject* mMarkerDict;  // boxed trackable id to MarkerImpl
    static const mrt::ClassDef kClassDef;
    static MarkerTrackerImpl* New();

    static bool Start(MarkerTrackerImpl* self);
    static void Stop(MarkerTrackerImpl* self);
    // A new marker and a scene object for it (its behaviour, from the state
    // manager); null when the kit refuses the marker.
    static mrt::Object* CreateMarker(MarkerTrackerImpl* self, int32_t markerID, mrt::String* trackableName, float size);
    // The marker of the kit's trackable id, made once (the state manager's
    // binding of markers placed in the scene).
    static MarkerImpl* InternalCreateMarker(MarkerTrackerImpl* self, int32_t markerID, mrt::String* name, float size);
    static bool DestroyMarker(MarkerTrackerImpl* self, MarkerImpl* marker, bool destroyGameObject);
    // A List of the markers, in the dictionary's order.
    static mrt::ListObject* GetMarkers(MarkerTrackerImpl* self);
    // By the number printed in the frame.
    static MarkerImpl* GetMarkerByMarkerID(MarkerTrackerImpl* self, int32_t markerID);
    static void DestroyAllMarkers(MarkerTrackerImpl* self, bool destroyGameObject);
};

// The text tracker and its one word list (TextRecognition.h has the rest
// of its operations); stopping it tells the bound word behaviours
// NOT_FOUND.
struct WordListImpl;
struct TextTracker : Tracker
{
    static const mrt::ClassDef kClassDef;
};
struct TextTrackerImpl : TextTracker
{
    WordListImpl* mWordList;
    static const mrt::ClassDef kClassDef;
    static TextTrackerImpl* New();
};

// The smart-terrain tracker: started and stopped in the kit (stopping tells
// every surface and prop behaviour NOT_FOUND), its scale and its builder.
struct SmartTerrainTracker : Tracker
{
    static const mrt::ClassDef kClassDef;
};
struct ReconstructionAbstractBehaviour;
struct ReconstructionImpl;
// The smart-terrain tracker's builder: at most one reconstruction behaviour
// at a time, which it hands each frame's smart-terrain records.
struct SmartTerrainBuilderImpl : mrt::Object
{
    mrt::ListObject* mReconstructionBehaviours;  // ReconstructionAbstractBehaviour, in order of adding
    bool mIsInitialized;
    static const mrt::ClassDef kClassDef;
    static SmartTerrainBuilderImpl* New();
    // False without a kit call when already initialised.
    static bool Init(SmartTerrainBuilderImpl* self);
    // False when not initialised, or when the kit refuses (then it stays
    // initialised); each reconstruction is removed and destroyed first.
    static bool Deinit(SmartTerrainBuilderImpl* self);
    static mrt::ListObject* GetReconstructions(SmartTerrainBuilderImpl* self) { return self->mReconstructionBehaviours; }
    // Whether GetReconstructions() contains the behaviour.
    static bool Holds(SmartTerrainBuilderImpl* self, ReconstructionAbstractBehaviour* behaviour);
    // CreateReconstruction<T>(): ReconstructionFromTarget is ours, any other
    // kind the premium factory's (none in this system).
    static mrt::Object* CreateReconstruction(SmartTerrainBuilderImpl* self, const mrt::ClassDef* type);
    // Refused when one is held, when it has no reconstruction of ours or
    // when the kit refuses; adding deactivates the templates under it.
    static bool AddReconstruction(SmartTerrainBuilderImpl* self, ReconstructionAbstractBehaviour* reconstructionBehaviour);
    static bool RemoveReconstruction(SmartTerrainBuilderImpl* self, ReconstructionAbstractBehaviour* reconstruction);
    static bool DestroyReconstruction(SmartTerrainBuilderImpl* self, mrt::Object* reconstruction);
    // Arrays of SmartTerrainRevisionData, SurfaceData and PropData.
    static void UpdateSmartTerrainData(SmartTerrainBuilderImpl* self, mrt::Array* smartTerrainRevisions,
                                       mrt::Array* updatedSurfaces, mrt::Array* updatedProps);
};
struct SmartTerrainTrackerImpl : SmartTerrainTracker
{
    float mScaleToMillimeter;  // millimetres per scene unit, 0 until set
    SmartTerrainBuilderImpl* mSmartTerrainBuilder;  // made with the tracker, kept for its life
    static const mrt::ClassDef kClassDef;
    static SmartTerrainTrackerImpl* New();
    static float get_ScaleToMillimeter(SmartTerrainTrackerImpl* self) { return self->mScaleToMillimeter; }
    // The factor is kept also when the kit refuses it.
    static bool SetScaleToMillimeter(SmartTerrainTrackerImpl* self, float scaleFactor);
    static SmartTerrainBuilderImpl* get_SmartTerrainBuilder(SmartTerrainTrackerImpl* self)
    {
        return self->mSmartTerrainBuilder;
    }
};

// The smart-terrain tracker when the tracker manager has one.
SmartTerrainTrackerImpl* TheSmartTerrainTracker();
}
