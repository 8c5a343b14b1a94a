/*
 * Runs the kit's object, marker, text and smart-terrain trackers and keeps the managed data sets
 * and markers that belong to them. A start or stop made through Tracker reaches the concrete
 * functions by the dispatch tables; a start records the kit's answer in mIsActive, and a stop
 * clears it and then has the affected behaviours set to not found. Activating a data set or
 * creating a marker asks the kit first and changes the managed lists and the scene only once the
 * kit has agreed. The scene side goes through the one state manager, reached by the TrackerManager
 * singleton.
 */
#include "Scripting/Vesprin/Runtime/Trackers.h"

#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/Vesprin/Behaviours/ReconstructionBehaviour.h"
#include "Scripting/Vesprin/Bridge/VRIXWrapper.h"
#include "Scripting/Vesprin/Runtime/CloudReco.h"
#include "Scripting/Vesprin/Runtime/DataSet.h"
#include "Scripting/Vesprin/Runtime/TextRecognition.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/Trackables.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
// Takes a std::string because some messages are put together with a marker's number.
void LogTrackerError(const std::string& text)
{
    OrvexEngine::Debug::LogError(mrt::StringNew(text.c_str()));
}

// The downcast holds because TrackerManagerImpl keeps a StateManagerImpl in the field
// GetStateManager returns.
StateManagerImpl* States()
{
    return static_cast<StateManagerImpl*>(TrackerManager::GetStateManager(TrackerManager::get_Instance()));
}

// The marker dictionary's key: the kit's trackable id in a box. Every call makes a new box, so
// finding an entry depends on keys being compared by their value and not by reference.
mrt::Object* MarkerKey(int32_t id)
{
    return mrt::Box(&mrt::kInt32Class, &id);
}

// The first occurrence of item leaves the list (List.Remove).
bool RemoveFromList(mrt::ListObject* list, mrt::Object* item)
{
    // Items are compared by reference, which suits data sets but would not find an equal boxed
    // value. Returning straight after the removal means the shifted indices are not used again.
    for (int32_t i = 0; i < mrt::ListCount(list); ++i)
        if (mrt::ListGet(list, i) == item)
        {
            mrt::ListRemoveAt(list, i);
            return true;
        }
    return false;
}

// Each trackable of the data set, in its order.
template<class Visit>
void ForEachTrackable(DataSetImpl* dataSet, Visit&& visit)
{
    // The list is fetched once while its count is read on each pass, so a visitor must not add or
    // remove trackables of this data set: a removal would shift the next one into an index already
    // passed.
    mrt::ListObject* trackables = DataSetImpl::GetTrackables(dataSet);
    for (int32_t i = 0; i < mrt::ListCount(trackables); ++i)
        visit(static_cast<TrackableImpl*>(mrt::ListGet(trackables, i)));
}

// The common end of the four start functions. Any result but 0 counts as started. A failed start
// also clears the flag of a tracker that was active before, so mIsActive tells how the latest
// start or stop ended.
bool StartedIn(Tracker* self, int32_t result)
{
    self->mIsActive = result != 0;
    if (!self->mIsActive)
        LogTrackerError("Could not start tracker.");
    return self->mIsActive;
}

// Adapts a start function for a concrete tracker to the Tracker* signature of the slots. The
// static_cast is unchecked: it is right only because the tables below pair T with the class
// definition of that same T.
template<class T, bool (*StartOf)(T*), void (*StopOf)(T*)>
bool StartSlot(Tracker* self)
{
    return StartOf(static_cast<T*>(self));
}
template<class T, bool (*StartOf)(T*), void (*StopOf)(T*)>
void StopSlot(Tracker* self)
{
    StopOf(static_cast<T*>(self));
}
// One constant pair of slots per tracker class, made at compile time. For MarkerTrackerImpl it
// holds StartSlot and StopSlot instances that lead to MarkerTrackerImpl::Start and Stop.
template<class T, bool (*StartOf)(T*), void (*StopOf)(T*)>
constexpr Tracker::Slots kTrackerSlots = {&StartSlot<T, StartOf, StopOf>, &StopSlot<T, StartOf, StopOf>};

bool TextStart(TextTrackerImpl* self)
{
    return StartedIn(self, TheKit()->TextTrackerStart());
}
// Words are not in a data set or a marker dictionary, so their behaviours are reached through the
// state manager's word manager instead of one trackable at a time.
void TextStop(TextTrackerImpl* self)
{
    TheKit()->TextTrackerStop();
    self->mIsActive = false;
    WordManagerImpl::SetWordBehavioursToNotFound(StateManagerImpl::GetWordManager(States()));
}
bool TerrainStart(SmartTerrainTrackerImpl* self)
{
    return StartedIn(self, TheKit()->SmartTerrainTrackerStart());
}
// The behaviours to notify hang on the reconstructions held by this tracker's own builder, so the
// state manager is not needed here. The builder must exist, which New sees to.
void TerrainStop(SmartTerrainTrackerImpl* self)
{
    TheKit()->SmartTerrainTrackerStop();
    self->mIsActive = false;
    mrt::ListObject* behaviours = SmartTerrainBuilderImpl::GetReconstructions(self->mSmartTerrainBuilder);
    for (int32_t i = 0; i < mrt::ListCount(behaviours); ++i)
        ReconstructionAbstractBehaviour::SetBehavioursToNotFound(
            static_cast<ReconstructionAbstractBehaviour*>(mrt::ListGet(behaviours, i)));
}

// Ties the Tracker slots to the concrete class, so code holding just a Tracker* can start or stop
// it. The pair of nulls closes the table, which carries no count.
const mrt::DispatchTable kObjectTrackerTables[] = {
    {&Tracker::kClassDef, &kTrackerSlots<ObjectTrackerImpl, &ObjectTrackerImpl::Start, &ObjectTrackerImpl::Stop>},
    {nullptr, nullptr}};
const mrt::DispatchTable kMarkerTrackerTables[] = {
    {&Tracker::kClassDef, &kTrackerSlots<MarkerTrackerImpl, &MarkerTrackerImpl::Start, &MarkerTrackerImpl::Stop>},
    {nullptr, nullptr}};
const mrt::DispatchTable kTextTrackerTables[] = {
    {&Tracker::kClassDef, &kTrackerSlots<TextTrackerImpl, &TextStart, &TextStop>}, {nullptr, nullptr}};
const mrt::DispatchTable kTerrainTrackerTables[] = {
    {&Tracker::kClassDef, &kTrackerSlots<SmartTerrainTrackerImpl, &TerrainStart, &TerrainStop>}, {nullptr, nullptr}};

// Spelled out in full because the managed field name is not the C++ member's name. The offset is
// taken from Tracker itself, so it serves all the derived trackers.
const mrt::FieldDef kTrackerFields[] = {
    mrt::FieldDef{"<IsActive>k__BackingField", mrt::TypeRef{&mrt::kBooleanClass, 0},
                  static_cast<int32_t>(offsetof(Tracker, mIsActive)), kPrivate, nullptr}};
const mrt::FieldDef kTrackableSourceFields[] = {MRT_FIELD_FLAGS(TrackableSourceImpl, mTrackableSourcePtr, kPrivate)};
const mrt::FieldDef kObjectTrackerFields[] = {
    VRIX_TYPED_FIELD(ObjectTrackerImpl, mActiveDataSets, &mrt::kListClass, kPrivate),
    VRIX_TYPED_FIELD(ObjectTrackerImpl, mDataSets, &mrt::kListClass, kPrivate),
    VRIX_TYPED_FIELD(ObjectTrackerImpl, mImageTargetBuilder, &ImageTargetBuilderImpl::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(ObjectTrackerImpl, mTargetFinder, &TargetFinderImpl::kClassDef, kPrivate),
};
const mrt::FieldDef kMarkerTrackerFields[] = {
    VRIX_TYPED_FIELD(MarkerTrackerImpl, mMarkerDict, &mrt::kDictionaryClass, kPrivate)};

// The abstract kinds add no instance fields to Tracker, hence its size and no field table. Their
// definitions matter as identities too: TrackerManager picks a tracker's field by comparing their
// addresses.
constexpr mrt::ClassDef AbstractTracker(const char* name, const mrt::ClassDef* parent)
{
    return RefClass(name, {.parent = parent, .flags = kAbstractClass, .instanceSize = sizeof(Tracker)});
}
}

const mrt::ClassDef Tracker::kClassDef =
    RefClass("Tracker", {.flags = kAbstractClass, .instanceSize = sizeof(Tracker), .fields = kTrackerFields,
                         .fieldCount = MRT_COUNT(kTrackerFields)});
const mrt::ClassDef ObjectTracker::kClassDef = AbstractTracker("ObjectTracker", &Tracker::kClassDef);
const mrt::ClassDef MarkerTracker::kClassDef = AbstractTracker("MarkerTracker", &Tracker::kClassDef);
const mrt::ClassDef TextTracker::kClassDef = AbstractTracker("TextTracker", &Tracker::kClassDef);
const mrt::ClassDef SmartTerrainTracker::kClassDef = AbstractTracker("SmartTerrainTracker", &Tracker::kClassDef);
const mrt::ClassDef TrackableSource::kClassDef = RefClass("TrackableSource", {.flags = kAbstractClass});
const mrt::ClassDef TrackableSourceImpl::kClassDef =
    RefClass("TrackableSourceImpl", {.parent = &TrackableSource::kClassDef,
                                     .instanceSize = sizeof(TrackableSourceImpl),
                                     .fields = kTrackableSourceFields,
                                     .fieldCount = MRT_COUNT(kTrackableSourceFields)});

// Wraps a raw pointer in a managed object. It is stored as given, null included, and nothing here
// reads through it or frees it.
TrackableSourceImpl* TrackableSourceImpl::New(void* trackableSourcePtr)
{
    auto* self = static_cast<TrackableSourceImpl*>(mrt::ObjectNew(&kClassDef));
    self->mTrackableSourcePtr = trackableSourcePtr;
    return self;
}
const mrt::ClassDef ObjectTrackerImpl::kClassDef =
    RefClass("ObjectTrackerImpl", {.parent = &ObjectTracker::kClassDef,
                                   .instanceSize = sizeof(ObjectTrackerImpl),
                                   .fields = kObjectTrackerFields,
                                   .fieldCount = MRT_COUNT(kObjectTrackerFields),
                                   .dispatchTables = kObjectTrackerTables});
const mrt::ClassDef MarkerTrackerImpl::kClassDef =
    RefClass("MarkerTrackerImpl", {.parent = &MarkerTracker::kClassDef,
                                   .instanceSize = sizeof(MarkerTrackerImpl),
                                   .fields = kMarkerTrackerFields,
                                   .fieldCount = MRT_COUNT(kMarkerTrackerFields),
                                   .dispatchTables = kMarkerTrackerTables});
const mrt::FieldDef kTextTrackerFields[] = {
    VRIX_TYPED_FIELD(TextTrackerImpl, mWordList, &WordListImpl::kClassDef, kPrivate)};
const mrt::ClassDef TextTrackerImpl::kClassDef =
    RefClass("TextTrackerImpl", {.parent = &TextTracker::kClassDef,
                                 .instanceSize = sizeof(TextTrackerImpl),
                                 .fields = kTextTrackerFields,
                                 .fieldCount = MRT_COUNT(kTextTrackerFields),
                                 .dispatchTables = kTextTrackerTables});
const mrt::FieldDef kTerrainTrackerFields[] = {
    VRIX_TYPED_FIELD(SmartTerrainTrackerImpl, mScaleToMillimeter, &mrt::kSingleClass, kPrivate),
    VRIX_TYPED_FIELD(SmartTerrainTrackerImpl, mSmartTerrainBuilder, &SmartTerrainBuilderImpl::kClassDef, kPrivate)};
const mrt::ClassDef SmartTerrainTrackerImpl::kClassDef =
    RefClass("SmartTerrainTrackerImpl", {.parent = &SmartTerrainTracker::kClassDef,
                                         .instanceSize = sizeof(SmartTerrainTrackerImpl),
                                         .fields = kTerrainTrackerFields,
                                         .fieldCount = MRT_COUNT(kTerrainTrackerFields),
                                         .dispatchTables = kTerrainTrackerTables});

// ---- the object tracker

ObjectTrackerImpl* ObjectTrackerImpl::New()
{
    // Two lists are kept: mDataSets has the data sets made by CreateDataSet and not yet destroyed,
    // mActiveDataSets those that ActivateDataSet switched on. Both must exist before any other
    // method runs, since the methods use them without a null check.
    auto* self = static_cast<ObjectTrackerImpl*>(mrt::ObjectNew(&kClassDef));
    self->mActiveDataSets = mrt::ListNew(&DataSetImpl::kClassDef);
    self->mDataSets = mrt::ListNew(&DataSet::kClassDef);
    self->mImageTargetBuilder = ImageTargetBuilderImpl::New();
    self->mTargetFinder = TargetFinderImpl::New();
    return self;
}

bool ObjectTrackerImpl::Start(ObjectTrackerImpl* self)
{
    return StartedIn(self, TheKit()->ObjectTrackerStart());
}

// Stopping leaves the data sets in mActiveDataSets; only their trackables' behaviours are told
// that nothing is found. The kit is stopped and the flag cleared before that, so a behaviour
// reacting to the change already sees an inactive tracker.
void ObjectTrackerImpl::Stop(ObjectTrackerImpl* self)
{
    TheKit()->ObjectTrackerStop();
    self->mIsActive = false;
    StateManagerImpl* states = States();
    for (int32_t i = 0; i < mrt::ListCount(self->mActiveDataSets); ++i)
        ForEachTrackable(static_cast<DataSetImpl*>(mrt::ListGet(self->mActiveDataSets, i)), [states](TrackableImpl* t) {
            StateManagerImpl::SetTrackableBehavioursForTrackableToNotFound(states, t);
        });
}

// The new data set is known to the tracker but not active: it enters mActiveDataSets only through
// ActivateDataSet. When the kit gives no handle, no managed object is made and the list is
// unchanged.
DataSetImpl* ObjectTrackerImpl::CreateDataSet(ObjectTrackerImpl* self)
{
    void* handle = TheKit()->ObjectTrackerCreateDataSet();
    if (handle == nullptr)
    {
        LogTrackerError("Could not create dataset.");
        return nullptr;
    }
    DataSetImpl* dataSet = DataSetImpl::New(handle);
    mrt::ListAdd(self->mDataSets, dataSet);
    return dataSet;
}

// The trackables go first, while the kit still has the data set behind the handle. The data set
// leaves mDataSets only after the kit has destroyed it; on a refusal it stays listed and the
// answer is false.
bool ObjectTrackerImpl::DestroyDataSet(ObjectTrackerImpl* self, DataSetImpl* dataSet, bool destroyTrackables)
{
    if (dataSet == nullptr)
    {
        LogTrackerError("Dataset is null.");
        return false;
    }
    if (destroyTrackables)
        DataSetImpl::DestroyAllTrackables(dataSet, true);
    if (TheKit()->ObjectTrackerDestroyDataSet(DataSetImpl::get_DataSetPtr(dataSet)) == 0)
    {
        LogTrackerError("Could not destroy dataset.");
        return false;
    }
    RemoveFromList(self->mDataSets, dataSet);
    return true;
}

// The kit decides first, so a refusal leaves the behaviours and the active list untouched. After
// that the behaviours are enabled, and the data set is listed last, from when on Stop also covers
// its trackables.
bool ObjectTrackerImpl::ActivateDataSet(ObjectTrackerImpl* self, DataSetImpl* dataSet)
{
    if (dataSet == nullptr)
    {
        LogTrackerError("Dataset is null.");
        return false;
    }
    if (TheKit()->ObjectTrackerActivateDataSet(DataSetImpl::get_DataSetPtr(dataSet)) == 0)
    {
        LogTrackerError("Could not activate dataset.");
        return false;
    }
    StateManagerImpl* states = States();
    ForEachTrackable(dataSet, [states](TrackableImpl* t) {
        StateManagerImpl::EnableTrackableBehavioursForTrackable(states, t, true);
    });
    mrt::ListAdd(self->mActiveDataSets, dataSet);
    return true;
}

// Mirrors ActivateDataSet: once the kit agrees, the behaviours of the trackables are disabled and
// the data set leaves the active list. It stays in mDataSets and can be activated again.
bool ObjectTrackerImpl::DeactivateDataSet(ObjectTrackerImpl* self, DataSetImpl* dataSet)
{
    if (dataSet == nullptr)
    {
        LogTrackerError("Dataset is null.");
        return false;
    }
    if (TheKit()->ObjectTrackerDeactivateDataSet(DataSetImpl::get_DataSetPtr(dataSet)) == 0)
    {
        LogTrackerError("Could not deactivate dataset.");
        return false;
    }
    StateManagerImpl* states = States();
    ForEachTrackable(dataSet, [states](TrackableImpl* t) {
        StateManagerImpl::EnableTrackableBehavioursForTrackable(states, t, false);
    });
    RemoveFromList(self->mActiveDataSets, dataSet);
    return true;
}

void ObjectTrackerImpl::DestroyAllDataSets(ObjectTrackerImpl* self, bool destroyTrackables)
{
    // Deactivating removes entries from mActiveDataSets, so the loop runs over a copy. Walking the
    // original by rising index would skip entries: with A and B active, removing A at index 0
    // moves B there while the index goes on to 1.
    mrt::ListObject* active = mrt::ListNew(&DataSetImpl::kClassDef);
    for (int32_t i = 0; i < mrt::ListCount(self->mActiveDataSets); ++i)
        mrt::ListAdd(active, mrt::ListGet(self->mActiveDataSets, i));
    for (int32_t i = 0; i < mrt::ListCount(active); ++i)
        DeactivateDataSet(self, static_cast<DataSetImpl*>(mrt::ListGet(active, i)));
    // Runs from the end because DestroyDataSet removes the entry it is given. With three data sets
    // the indices are 2, 1, 0, and a removal shifts none of those still to come.
    for (int32_t i = mrt::ListCount(self->mDataSets) - 1; i >= 0; --i)
        DestroyDataSet(self, static_cast<DataSetImpl*>(mrt::ListGet(self->mDataSets, i)), destroyTrackables);
    // Entries are left here only when the kit refused to destroy a data set. Clearing forgets
    // those as well, so the list is empty whatever the kit answered.
    mrt::ListClear(self->mDataSets);
}

// The setting is passed straight to the kit and not remembered here, so there is no managed copy
// to read back. Unlike ResetExtendedTracking it may be called while the tracker is running.
bool ObjectTrackerImpl::PersistExtendedTracking(ObjectTrackerImpl*, bool on)
{
    if (TheKit()->ObjectTrackerPersistExtendedTracking(on ? 1 : 0) == 0)
    {
        LogTrackerError("Could not set persist extended tracking.");
        return false;
    }
    return true;
}

bool ObjectTrackerImpl::ResetExtendedTracking(ObjectTrackerImpl* self)
{
    // The check uses the managed flag, so Stop must have been called, or the last start have
    // failed, before the kit is asked at all.
    if (self->mIsActive)
    {
        LogTrackerError("Tracker should be stopped prior to calling ResetExtendedTracking()");
        return false;
    }
    if (TheKit()->ObjectTrackerResetExtendedTracking() == 0)
    {
        LogTrackerError("Could not reset extended tracking.");
        return false;
    }
    return true;
}

// ---- the marker tracker

MarkerTrackerImpl* MarkerTrackerImpl::New()
{
    auto* self = static_cast<MarkerTrackerImpl*>(mrt::ObjectNew(&kClassDef));
    self->mMarkerDict = mrt::DictionaryNew();
    return self;
}

bool MarkerTrackerImpl::Start(MarkerTrackerImpl* self)
{
    return StartedIn(self, TheKit()->MarkerTrackerStart());
}

// All markers are told, since they have no active subset as data sets do. They stay in the
// dictionary, so a later Start finds the same markers.
void MarkerTrackerImpl::Stop(MarkerTrackerImpl* self)
{
    TheKit()->MarkerTrackerStop();
    self->mIsActive = false;
    StateManagerImpl* states = States();
    mrt::ListObject* markers = GetMarkers(self);
    for (int32_t i = 0; i < mrt::ListCount(markers); ++i)
        StateManagerImpl::SetTrackableBehavioursForTrackableToNotFound(
            states, static_cast<TrackableImpl*>(mrt::ListGet(markers, i)));
}

// Makes a marker together with a scene object and returns the behaviour, not the marker. Two
// numbers are in play: if the kit answers 5 for markerID 12, the marker has mID 5 and mMarkerID 12
// and is stored under key 5.
mrt::Object* MarkerTrackerImpl::CreateMarker(MarkerTrackerImpl* self, int32_t markerID, mrt::String* trackableName,
                                             float size)
{
    const int32_t id = TheKit()->MarkerTrackerCreateMarker(markerID, trackableName, size);
    // The kit reports failure with -1 here, whereas the start and data set calls use 0 or a null
    // handle. An id of 0 therefore passes as valid.
    if (id == -1)
    {
        LogTrackerError("Could not create marker with id " + std::to_string(markerID) + ".");
        return nullptr;
    }
    MarkerImpl* marker = MarkerImpl::New(trackableName, id, size, markerID);
    mrt::DictionarySet(self->mMarkerDict, MarkerKey(id), marker);
    return StateManagerImpl::CreateNewMarkerBehaviourForMarker(States(), marker, trackableName);
}

// Makes the marker alone, without a scene object, and returns it. A failure is logged as a warning
// where CreateMarker logs an error.
MarkerImpl* MarkerTrackerImpl::InternalCreateMarker(MarkerTrackerImpl* self, int32_t markerID, mrt::String* name,
                                                    float size)
{
    const int32_t id = TheKit()->MarkerTrackerCreateMarker(markerID, name, size);
    if (id == -1)
    {
        OrvexEngine::Debug::LogWarning(mrt::StringNew(
            ("Marker named " + mrt::StringToUtf8(OrvexEngine::NotNull(name)) + " could not be created").c_str()));
        return nullptr;
    }
    mrt::Object* existing = nullptr;
    // The kit may answer with an id already in the dictionary. The marker stored there is then
    // returned as it is, keeping its own name and size and not taking those passed in, so
    // references to it stay good.
    if (!mrt::DictionaryTryGetValue(self->mMarkerDict, MarkerKey(id), &existing))
    {
        MarkerImpl* marker = MarkerImpl::New(name, id, size, markerID);
        mrt::DictionarySet(self->mMarkerDict, MarkerKey(id), marker);
        OrvexEngine::Debug::Log(mrt::StringNew(("Created Marker named " + mrt::StringToUtf8(name) + " with id " +
                                                std::to_string(id))
                                                   .c_str()));
        return marker;
    }
    return static_cast<MarkerImpl*>(existing);
}

// The kit is given the trackable id, which is also the dictionary key, while the message names the
// marker number. On a refusal the marker stays registered and its scene object is left alone.
bool MarkerTrackerImpl::DestroyMarker(MarkerTrackerImpl* self, MarkerImpl* marker, bool destroyGameObject)
{
    OrvexEngine::NotNull(marker);
    if (TheKit()->MarkerTrackerDestroyMarker(marker->mID) == 0)
    {
        LogTrackerError("Could not destroy marker with id " + std::to_string(marker->mMarkerID) + ".");
        return false;
    }
    mrt::DictionaryRemove(self->mMarkerDict, MarkerKey(marker->mID));
    // Runs after the dictionary entry is gone; the state manager works from the marker object
    // itself, which the caller still holds. When the flag is false the state manager is not
    // called, and the marker's behaviour remains registered there.
    if (destroyGameObject)
        StateManagerImpl::DestroyTrackableBehavioursForTrackable(States(), marker, true);
    return true;
}

mrt::ListObject* MarkerTrackerImpl::GetMarkers(MarkerTrackerImpl* self)
{
    return mrt::DictionaryValuesToList(self->mMarkerDict, &MarkerImpl::kClassDef);
}

// The dictionary is keyed by trackable id, so the marker number has to be searched for entry by
// entry. The first match in the dictionary's order is returned, null when there is none.
MarkerImpl* MarkerTrackerImpl::GetMarkerByMarkerID(MarkerTrackerImpl* self, int32_t markerID)
{
    mrt::DictionaryEnumerator entries(self->mMarkerDict);
    while (entries.MoveNext())
        if (static_cast<MarkerImpl*>(entries.Value())->mMarkerID == markerID)
            return static_cast<MarkerImpl*>(entries.Value());
    return nullptr;
}

void MarkerTrackerImpl::DestroyAllMarkers(MarkerTrackerImpl* self, bool destroyGameObject)
{
    // The loop walks the list GetMarkers builds and not the dictionary, because DestroyMarker
    // removes entries from the dictionary. A marker the kit will not destroy stays in it, and the
    // loop goes on with the next.
    mrt::ListObject* markers = GetMarkers(self);
    for (int32_t i = 0; i < mrt::ListCount(markers); ++i)
        DestroyMarker(self, static_cast<MarkerImpl*>(mrt::ListGet(markers, i)), destroyGameObject);
}

// ---- the text and smart-terrain trackers

TextTrackerImpl* TextTrackerImpl::New()
{
    auto* self = static_cast<TextTrackerImpl*>(mrt::ObjectNew(&kClassDef));
    self->mWordList = WordListImpl::New();
    return self;
}

SmartTerrainTrackerImpl* SmartTerrainTrackerImpl::New()
{
    auto* self = static_cast<SmartTerrainTrackerImpl*>(mrt::ObjectNew(&kClassDef));
    // TerrainStop reads the reconstructions from this builder without a null check, so it has to
    // be set from the start.
    self->mSmartTerrainBuilder = SmartTerrainBuilderImpl::New();
    return self;
}

// The factor is stored before the kit is asked, so the field holds the last value requested; the
// return value alone tells whether the kit took it.
bool SmartTerrainTrackerImpl::SetScaleToMillimeter(SmartTerrainTrackerImpl* self, float scaleFactor)
{
    self->mScaleToMillimeter = scaleFactor;
    return TheKit()->SmartTerrainTrackerSetScaleToMillimeter(scaleFactor);
}
}
