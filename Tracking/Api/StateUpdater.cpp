/*
 * Builds a State from a tracking frame: it takes pooled copies of the trackables, pairs them with
 * the results in the frame's input, and gives the finished State to the statistics, the listener
 * and the current slot, in that order. Words, surfaces and props carry data over from the previous
 * State, so collect needs that State beside the new input. Surfaces go in before props, which look
 * for their parents among them. The statistics part keeps a table of known trackables and, while
 * the diagnostic recorder is active, turns differences between it and the State into events and
 * counters.
 */
#include "Tracking/Api/StateUpdater.h"

#include <cfloat>

#include "Tracking/Api/DataSetImpl.h"
#include "Tracking/Api/StateHolder.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackables.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/Services/Diagnostics.h"

namespace VRIX
{
namespace
{
bool IsExactly(uint16_t type, uint16_t classType)
{
    return TypeRegistry::instance().isSameType(type, classType);
}

// The same test against a class's own id, which is registered: equal ids
// suffice (the per-frame look-ups below run it for every copy they pass).
bool IsClass(uint16_t type, uint16_t classType)
{
    // The test for 0 keeps a class id of 0 from matching a trackable whose type is also 0.
    return classType != 0 && type == classType;
}

// Finds one State's copies of a class by id, scanning on from where the
// last one was found: consecutive frames list their trackables in the same
// order, so looking up the copies of a frame like the one before takes a
// step each, and never more than one pass.
template<class Copy>
class CopyFinder
{
public:
    // The copies searched lie in [first, end) of the State.
    CopyFinder(const State& state, int32_t first = 0, int32_t end = -1)
        : m_State(state), m_First(first), m_End(end < 0 ? state.getNumTrackables() : end), m_Next(first)
    {
    }

    // Visits the range once, beginning at m_Next and wrapping at its end: with m_First 2, m_End 6
    // and m_Next 4 the order is 4, 5, 2, 3. A miss leaves m_Next alone, so an id that is new this
    // frame costs one full pass but keeps the place for the look-up after it.
    template<class Match>
    Copy* find(Match match)
    {
        // An empty range gives 0 here, and the loop then ends before the remainder by count is
        // taken.
        const int32_t count = m_End - m_First;
        for (int32_t step = 0; step < count; ++step)
        {
            const int32_t at = m_First + (m_Next - m_First + step) % count;
            const Trackable* trackable = m_State.getTrackable(at);
            // The type test has to come first: the cast to Copy and the call of match are valid
            // only for a trackable of that class.
            if (IsClass(trackable->getType(), Copy::getClassType()) &&
                match(*static_cast<const Copy*>(trackable)))
            {
                m_Next = at + 1 < m_End ? at + 1 : m_First;
                // The State hands out const trackables, but CollectProps must add children to
                // surface copies it finds here. The look-ups in the previous State keep their
                // finds as const or just copy from them, and should go on doing so, because other
                // threads may hold that State.
                return const_cast<Copy*>(static_cast<const Copy*>(trackable));
            }
        }
        return nullptr;
    }
    Copy* findId(int32_t id)
    {
        return find([id](const Copy& copy) { return copy.getId() == id; });
    }

private:
    // A reference, not a counted copy: the State must outlive the finder.
    const State& m_State;
    int32_t m_First;
    // Fixed at construction, so trackables added to the State afterwards are not searched.
    int32_t m_End;
    int32_t m_Next;
};

// The input's results of exactly the class, in the trackers' order.
template<class Attribute>
const Attribute* AttributeAt(const TrackingFrame* input, int32_t index)
{
    BaseAttribute* attribute = input->result(index);
    return attribute != nullptr && attribute->typeName() == Attribute::typeId() ? static_cast<const Attribute*>(attribute)
                                                                                 : nullptr;
}

// A null input counts as one without results. The loops over results take their bound from here,
// so they need no null test of their own before calling input->result.
int32_t AttributeCount(const TrackingFrame* input)
{
    return input != nullptr ? input->resultCount() : 0;
}

// The first attribute that passes the class's type test (a tracker's own
// result class under it does) whose identifier (as key reads it) equals id:
// there is at most one result per trackable.
template<class Attribute, class Key>
const Attribute* FirstFor(const TrackingFrame* input, int32_t id, Key key)
{
    for (int32_t i = 0; i < AttributeCount(input); ++i)
    {
        const Attribute* attribute = TypeCast<const Attribute>(input->result(i));
        if (attribute != nullptr && key(*attribute) == id)
            return attribute;
    }
    return nullptr;
}

// The input's result when its type test passes the class (a tracker's own
// result class under it does), else null.
template<class Attribute>
const Attribute* ResultOfKind(const TrackingFrame* input, int32_t index)
{
    return TypeCast<const Attribute>(input->result(index));
}

// Calls f with each attribute of exactly the class, in publishing order.
template<class Attribute, class F>
void EachAttribute(const TrackingFrame* input, F f)
{
    for (int32_t i = 0; i < AttributeCount(input); ++i)
        if (const Attribute* attribute = AttributeAt<Attribute>(input, i))
            f(*attribute);
}

// No class left out (its type id is no class's).
struct NothingExcluded
{
    static TypeId typeId()
    {
        static const char name[] = "";
        return name;
    }
};

// Each result that passes the class's type test (a tracker's own result
// class under it does) but not the excluded class's.
template<class Attribute, class Excluded, class F>
void EachResultOfKind(const TrackingFrame* input, F f)
{
    for (int32_t i = 0; i < AttributeCount(input); ++i)
    {
        BaseAttribute* found = input->result(i);
        if (const Attribute* attribute = TypeCast<const Attribute>(found);
            attribute != nullptr && !found->matchesType(Excluded::typeId()))
            f(*attribute);
    }
}

// A result of the kind from the pool, made from the copy and the attribute,
// added to the State.
template<class Result, class Copy, class Attribute>
void AddResult(State& state, Result* (StateObjectPool::*take)(), const Copy* copy, const Attribute& found)
{
    // The pool function comes in as a member pointer, so one body serves the different result
    // classes. The result is filled before it is added, so the State does not receive one that
    // lacks its copy or its values.
    Result* result = (StateObjectPool::instance().*take)();
    result->set(copy, found);
    state.addTrackableResult(result);
}

// The target's first result of the kind: any class that passes the kind's
// type test (the tracker's implementation classes do).
template<class Kind>
const Kind* FirstTargetResult(const TrackingFrame* input, const ImageTargets::TrackableImpl* target)
{
    // Without a target behind the live trackable there is nothing to match by id. The caller then
    // adds the copy alone.
    if (target == nullptr)
        return nullptr;
    for (int32_t i = 0; i < AttributeCount(input); ++i)
    {
        const Kind* result = TypeCast<const Kind>(input->result(i));
        if (result != nullptr && result->getTrackableId() == target->id())
            return result;
    }
    return nullptr;
}

// The tracker of the kind, as its public class; null when it does not exist.
template<class T>
T* TrackerOf(const TrackerManager::SlotGuard& slots)
{
    return static_cast<T*>(slots.getTracker(T::getClassType()));
}

// ---- the object tracker's trackables ---------------------------------------------------

void CollectImageTarget(State& state, const ImageTargetLive& live, const TrackingFrame* input)
{
    // The copy goes into the State whether or not the input has a result for it, so a reader sees
    // the active target even while it is not tracked.
    ImageTargetState* copy = StateObjectPool::instance().takeImageTargetState(live);
    state.addTrackable(copy);
    if (const auto* found = FirstTargetResult<ImageTargets::ImageTargetResult>(input, live.target()))
        AddResult(state, &StateObjectPool::takeImageTargetResult, copy, *found);
}

// The copies of the parts hang on the multi target's copy and are not added to the State as
// trackables; in the same way the results of the parts hang on its result. A reader reaches them
// through the whole target.
void CollectMultiTarget(State& state, const MultiTargetLive& live, const TrackingFrame* input)
{
    StateObjectPool& pool = StateObjectPool::instance();
    MultiTargetState* copy = pool.takeMultiTargetState(live);
    for (int32_t i = 0; i < live.getNumParts(); ++i)
    {
        Matrix34F offset{};
        live.getPartOffset(i, offset);
        copy->addPart(pool.takeImageTargetState(*live.partAt(i)), offset);
    }
    state.addTrackable(copy);
    const auto* found = FirstTargetResult<ImageTargets::MultiTargetResult>(input, live.target());
    // With no result for the whole target, results the input may hold for single parts are not
    // looked up.
    if (found == nullptr)
        return;
    MultiTargetResult* result = pool.takeMultiTargetResult();
    result->set(copy, *found);
    for (int32_t i = 0; i < live.getNumParts(); ++i)
    {
        const auto* part = FirstTargetResult<ImageTargets::ImageTargetResult>(input, live.partAt(i)->target());
        if (part == nullptr)
            continue;
        ImageTargetResult* partResult = pool.takeImageTargetResult();
        // Index i names the same part in live and in copy, because the first loop added one part
        // copy per live part in the same order. That loop also took each as an ImageTargetState,
        // which makes the cast valid. Skipping a part there would shift the pairs.
        partResult->set(static_cast<const ImageTargetState*>(copy->getPart(i)), *part);
        result->addPartResult(partResult);
    }
    state.addTrackableResult(result);
}

// Collects a target that has no parts. The kinds differ in their classes and in the two pool
// functions, which are template arguments, so a further kind needs just another branch in
// CollectDataSet.
template<class Live, class Copy, class Result, class Attribute, Copy* (StateObjectPool::*TakeCopy)(const Live&),
         Result* (StateObjectPool::*TakeResult)()>
void CollectTarget(State& state, const Live& live, const TrackingFrame* input)
{
    StateObjectPool& pool = StateObjectPool::instance();
    Copy* copy = (pool.*TakeCopy)(live);
    state.addTrackable(copy);
    if (const auto* found = FirstTargetResult<Attribute>(input, live.target()))
        AddResult(state, TakeResult, copy, *found);
}

void CollectDataSet(State& state, const DataSetImpl& dataSet, const TrackingFrame* input)
{
    for (int32_t i = 0; i < dataSet.getNumTrackables(); ++i)
    {
        const Trackable* trackable = dataSet.getTrackable(i);
        const uint16_t type = trackable->getType();
        // The exact class decides the branch and makes the cast in it valid. A trackable of a
        // class not listed here is passed over and does not reach the State.
        if (IsExactly(type, ImageTargetLive::getClassType()))
            CollectImageTarget(state, *static_cast<const ImageTargetLive*>(trackable), input);
        else if (IsExactly(type, MultiTargetLive::getClassType()))
            CollectMultiTarget(state, *static_cast<const MultiTargetLive*>(trackable), input);
        else if (IsExactly(type, CylinderTargetLive::getClassType()))
            CollectTarget<CylinderTargetLive, CylinderTargetState, CylinderTargetResult,
                          ImageTargets::CylinderTargetResult, &StateObjectPool::takeCylinderTargetState,
                          &StateObjectPool::takeCylinderTargetResult>(
                state, *static_cast<const CylinderTargetLive*>(trackable), input);
        else if (IsExactly(type, ObjectTargetLive::getClassType()))
            CollectTarget<ObjectTargetLive, ObjectTargetState, ObjectTargetResult, ImageTargets::RigidBodyTargetResult,
                          &StateObjectPool::takeObjectTargetState, &StateObjectPool::takeObjectTargetResult>(
                state, *static_cast<const ObjectTargetLive*>(trackable), input);
    }
}

// ---- the other trackers ------------------------------------------------------------------

void CollectMarkers(State& state, MarkerTracker& tracker, const TrackingFrame* input)
{
    StateObjectPool& pool = StateObjectPool::instance();
    // The count and the markers read by index have to belong together, so the tracker stays locked
    // for the whole walk.
    KitLockGuard<MarkerTracker> guard(tracker);
    for (int32_t i = 0; i < tracker.getNumMarkers(); ++i)
    {
        const MarkerLive& live = *tracker.getMarker(i);
        MarkerState* copy = pool.takeMarkerState(live);
        state.addTrackable(copy);
        // A marker result carries the marker's own id and not the trackable id, so the match goes
        // through getMarkerId.
        const auto* found = FirstFor<FrameMarkers::MarkerResult>(input, live.getMarkerId(),
                                                                [](const FrameMarkers::MarkerResult& a) { return a.markerId; });
        if (found != nullptr)
            AddResult(state, &StateObjectPool::takeMarkerResult, copy, *found);
    }
}

// The previous frame's words: its copies, and its input's word results (a
// word counts as seen only when that input had it), both searched on from
// the last hit.
class PreviousWords
{
public:
    // If the previous State has no input, m_Input is null, the result count is 0 and find answers
    // null for every word, so all words of the new frame are treated as new.
    explicit PreviousWords(const State& previous)
        : m_Copies(previous), m_Input(static_cast<const TrackingFrame*>(previous.getCameraInput().get()))
    {
        // The updater gives every State it builds its tracking frame as input
        // (the handle above keeps it while the State does).
    }

    WordState* find(int32_t wordId)
    {
        if (!seen(wordId))
            return nullptr;
        return m_Copies.find([wordId](const WordState& word) { return word.getWordId() == wordId; });
    }

private:
    bool seen(int32_t wordId)
    {
        const int32_t count = AttributeCount(m_Input);
        for (int32_t step = 0; step < count; ++step)
        {
            // The index runs over the results of all trackers, and those that are not words are
            // stepped over. With 5 results and m_NextAttribute 3 the order is 3, 4, 0, 1, 2.
            const int32_t at = (m_NextAttribute + step) % count;
            const auto* word = ResultOfKind<TextDetection::WordResult>(m_Input, at);
            if (word != nullptr && word->id == wordId)
            {
                m_NextAttribute = at + 1 < count ? at + 1 : 0;
                return true;
            }
        }
        return false;
    }

    CopyFinder<WordState> m_Copies;
    const TrackingFrame* m_Input;
    int32_t m_NextAttribute = 0;
};

int32_t WordCount(const State& state)
{
    int32_t words = 0;
    for (int32_t i = 0; i < state.getNumTrackables(); ++i)
        words += IsClass(state.getTrackable(i)->getType(), WordState::getClassType()) ? 1 : 0;
    return words;
}

// Words have no live object to copy from. A word the previous frame had takes its data from that
// frame's copy; any other is filled from the result and draws a fresh trackable id. A word that
// stays in view therefore uses up no new ids, while one that returns after a gap gets a new one.
void CollectWords(State& state, const TrackingFrame* input, const State& previous)
{
    StateObjectPool& pool = StateObjectPool::instance();
    PreviousWords previousWords(previous);
    int32_t words = 0;
    // The text tracker's results are its WordResultImpls.
    for (int32_t i = 0; i < AttributeCount(input); ++i)
    {
        const TextDetection::WordResult* found = ResultOfKind<TextDetection::WordResult>(input, i);
        if (found == nullptr)
            continue;
        WordState* copy = pool.takeWordState();
        if (const WordState* same = previousWords.find(found->id))
            copy->copyFrom(*same);
        else
        {
            // The smart pointer keeps the view alive across the call to fill, which is given the
            // plain pointer. A word without a letter mask passes null.
            SmartPtr<SharedImageView> mask(found->letterMask ? new SharedImageView(found->letterMask.get()) : nullptr);
            copy->fill(static_cast<int32_t>(TrackerManager::instance().nextTrackableId()), found->id,
                       found->size, found->text, mask.get());
            // The tracker's (left, right, bottom, top) as (left, top, right, bottom).
            for (const Vec4F& box : found->letterBoxes)
                copy->addLetterBox(Rectangle(box.data[0], box.data[3], box.data[1], box.data[2]));
            copy->setObb(Obb2D(found->box.centre, found->box.halfExtents, found->box.rotation));
            copy->setOrientation(found->status == 2 ? 1 : 0);
        }
        state.addTrackable(copy);
        // The result is made from this frame's attribute even when the copy was carried over: what
        // the word is may be reused, where it is now may not.
        AddResult(state, &StateObjectPool::takeWordResult, copy, *found);
        ++words;
    }
    // The comparison is between counts, so one word replaced by another in the same frame raises
    // no event.
    if (words != WordCount(previous))
        DiagEvents::onWordCountChanged(static_cast<uint32_t>(words));
}

// (min x, min y, max x, max y) over the mesh's boundary; zero without one.
Rectangle BoundaryRectangle(const SmartTerrain::MeshRecord* mesh)
{
    // Without this exit an empty boundary would return the FLT_MAX start values below as a
    // rectangle turned inside out.
    if (mesh == nullptr || mesh->boundaries.empty())
        return Rectangle(0, 0, 0, 0);
    // Starting from the opposite extremes lets the first point set all four values. The points (1,
    // 4) and (3, -2) give (1, -2, 3, 4).
    float minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
    for (const Vec2F& point : mesh->boundaries)
    {
        minX = point.data[0] < minX ? point.data[0] : minX;
        minY = point.data[1] < minY ? point.data[1] : minY;
        maxX = point.data[0] > maxX ? point.data[0] : maxX;
        maxY = point.data[1] > maxY ? point.data[1] : maxY;
    }
    return Rectangle(minX, minY, maxX, maxY);
}

// A null record becomes a null Mesh, so callers can pass a result's mesh on without testing it.
Mesh* NewMesh(SmartTerrain::MeshRecord* record)
{
    return record != nullptr ? new Mesh(record) : nullptr;
}

// Adds this frame's surfaces; answers where the first one went (they are
// consecutive), so the props find their parents among them alone.
int32_t CollectSurfaces(State& state, SmartTerrainTracker& tracker, const TrackingFrame* input, const State& previous)
{
    StateObjectPool& pool = StateObjectPool::instance();
    SmartTerrainBuilder& builder = tracker.getSmartTerrainBuilder();
    CopyFinder<SurfaceState> previousSurfaces(previous);
    // Taken before any surface is added, so it is the index the first one will get. With no
    // surfaces it equals the final count, and the range CollectProps searches is empty.
    const int32_t first = state.getNumTrackables();
    // Object results are left out here because CollectProps handles them once all surfaces are in
    // the State.
    EachResultOfKind<SmartTerrain::SmartTerrainResult, SmartTerrain::SmartTerrainObjectResult>(
        input, [&](const SmartTerrain::SmartTerrainResult& surface) {
        const SmartTerrain::SmartTerrainResult* found = &surface;
        SurfaceState* copy = pool.takeSurfaceState();
        // This look-up assigns nothing: a negative answer means that the builder does not know the
        // surface yet, and then the search in the previous State is skipped.
        const int32_t known = builder.findSurfaceId(found->objectId);
        if (const SurfaceState* same = known >= 0 ? previousSurfaces.findId(known) : nullptr)
        {
            copy->copyFrom(*same);
            copy->setLocalPose(same->getLocalPose());
        }
        // A revision of -1 is read as a copy that holds no surface yet, and such a copy has its id
        // assigned here.
        if (copy->getRevision() == -1)
            copy->setId(builder.getOrAssignSurfaceId(found->objectId));
        // The revision decides whether the geometry is rebuilt. If the previous copy was at
        // revision 7 and the result says 7, the carried-over mesh, box and pose stay; at 8 they
        // are replaced. This spares new Mesh objects for surfaces that did not change.
        if (found->revision != copy->getRevision())
        {
            copy->setRevision(found->revision);
            copy->setLocalPose(found->localPose);
            copy->setMesh(NewMesh(found->mesh.get()));
            copy->setBoundingBox(BoundaryRectangle(found->mesh.get()));
            // Unlike the mesh, which is set even to null, the copy's navigation mesh is left as it
            // is when the new revision brings none.
            if (found->navMesh)
                copy->setNavMesh(NewMesh(found->navMesh.get()));
        }
        // A surface that is not tracked at the moment still goes into the State, but without a
        // result.
        state.addTrackable(copy);
        if (found->tracked)
            AddResult(state, &StateObjectPool::takeSurfaceResult, copy, *found);
    });
    return first;
}

void CollectProps(State& state, SmartTerrainTracker& tracker, const TrackingFrame* input, const State& previous,
                  int32_t firstSurface)
{
    StateObjectPool& pool = StateObjectPool::instance();
    SmartTerrainBuilder& builder = tracker.getSmartTerrainBuilder();
    CopyFinder<PropState> previousProps(previous);
    // The end is the count before any prop is added, so the range holds this frame's surfaces and
    // nothing that the loop below appends.
    CopyFinder<SurfaceState> surfaces(state, firstSurface, state.getNumTrackables());
    EachResultOfKind<SmartTerrain::SmartTerrainObjectResult, NothingExcluded>(
        input, [&](const SmartTerrain::SmartTerrainObjectResult& prop) {
        const SmartTerrain::SmartTerrainObjectResult* found = &prop;
        PropState* copy = pool.takePropState();
        // Props need their id at once, since the search in the previous State goes by it. A prop
        // seen for the first time is given one here and is then normally not found there.
        const int32_t id = builder.getOrAssignPropId(found->objectId);
        const PropState* same = previousProps.findId(id);
        if (same != nullptr)
            copy->copyFrom(*same);
        // The parent is this frame's copy of the parent surface (a missing
        // one leaves the prop without a parent), never the previous frame's.
        const int32_t parentId = builder.findSurfaceId(found->parentId);
        // The result names its parent by the tracker's object id. The builder turns that into the
        // surface id, which the copies are searched by.
        SurfaceState* parent = parentId >= 0 ? surfaces.findId(parentId) : nullptr;
        // Has to follow copyFrom, so that whatever parent came over from the previous copy is
        // overwritten, also when the new one is null.
        copy->setParent(parent);
        if (parent != nullptr)
            parent->addChild(copy);
        // Compares with the previous copy's revision, and a prop without a previous copy takes
        // this branch whatever its revision is. The bounding box comes ready from the result here,
        // whereas for a surface it is computed from the mesh boundary.
        if (same == nullptr || same->getRevision() != found->revision)
        {
            copy->setId(id);
            copy->setRevision(found->revision);
            copy->setMesh(NewMesh(found->mesh.get()));
            copy->setBoundingBox(found->boundingBox);
            copy->setLocalPose(found->localPose);
        }
        state.addTrackable(copy);
        if (found->tracked)
            AddResult(state, &StateObjectPool::takePropResult, copy, *found);
    });
}

void CollectObjectScan(State& state, const TrackingFrame* input)
{
    for (int32_t i = 0; i < AttributeCount(input); ++i)
    {
        // The builder's own result class passes the type test.
        const auto* found = ResultOfKind<SmartTerrain::ObjectTargetRawResult>(input, i);
        // Results without data do not end the search; a later one that has data is still taken.
        if (found == nullptr || !found->dataPresent)
            continue;
        StateObjectPool& pool = StateObjectPool::instance();
        ObjectTargetRawState* copy = pool.takeObjectTargetRawState();
        // The adds below append, so poses and points from an earlier use of the pooled object must
        // be gone first.
        copy->reset();
        copy->clearPoses();
        copy->clearPoints();
        // The builder's results carry the scan's raw target; the least
        // form's carry their own arrays.
        const auto* built = TypeCast<const SmartTerrain::ObjectTargetRawResultImpl>(found);
        // Both a result of another class and a built one without a raw target give null here and
        // fall through to the result's own arrays.
        if (const SmartTerrain::ObjectTargetRaw* raw = built != nullptr ? built->getRawTarget() : nullptr)
        {
            for (uint64_t k = 0; k < raw->getNumPoses(); ++k)
                copy->addPose(*raw->getPose(k));
            for (uint64_t k = 0; k < raw->getNumPoints(); ++k)
                copy->addPoint(ObjectTargetRaw::Point{raw->getPoint(k)->position, raw->getPoint(k)->normal});
        }
        else
        {
            for (const Matrix34F& pose : found->keyframes)
                copy->addPose(pose);
            for (const SmartTerrain::RawPoint& point : found->points)
                copy->addPoint(ObjectTargetRaw::Point{point.position, point.normal});
        }
        state.addTrackable(copy);
        AddResult(state, &StateObjectPool::takeObjectTargetRawResult, copy, *found);
        // The first result with data ends the search, so one call adds at most one scan to the
        // State.
        return;
    }
}
}

// ---- the updater ------------------------------------------------------------------------------

StateUpdater& StateUpdater::instance()
{
    // Allocated once and not deleted, so the updater remains usable by threads and destructors
    // that still run while the process exits.
    static StateUpdater* updater = new StateUpdater();
    return *updater;
}

// The State is built in a local, outside m_Lock, and becomes current as the last step, so getState
// never returns a half-filled one. The copy that getState returns here lives until collect is
// done, which keeps the previous frame's copies valid while words, surfaces and props read them.
void StateUpdater::update(TrackingFrame* input)
{
    State state;
    state.setCameraInput(input);
    Frame frame;
    FrameBody::makeFrame(frame, input);
    state.setFrame(frame);
    collect(state, input, getState());
    makeCurrent(state);
}

void StateUpdater::makeCurrent(const State& state)
{
    // The previous State is let go after the lock: its last release gives
    // its objects back to the pool.
    State previous = state;
    // Declared after previous and so destroyed before it: the lock is released first, then the old
    // State. The copy is also made before locking, which leaves just the swap under the lock.
    KitLockGuard<KitMutex> guard(m_Lock);
    previous.swap(m_Current);
}

void StateUpdater::collect(State& state, TrackingFrame* input, const State& previous)
{
    // Without a manager the trackers are skipped, yet the State with its frame and input still
    // goes to the statistics and the listener.
    if (TrackerManager* manager = TrackerManager::existing())
    {
        // Held until all trackers are read, because the pointers TrackerOf returns are used under
        // it. The markers' and the object tracker's own locks are taken inside it; taking them in
        // the reverse order elsewhere could deadlock.
        const TrackerManager::SlotGuard slots(*manager);
        if (auto* markers = TrackerOf<MarkerTracker>(slots))
            CollectMarkers(state, *markers, input);
        if (auto* objects = TrackerOf<ObjectTracker>(slots))
        {
            KitLockGuard<ObjectTracker> guard(*objects);
            for (int32_t i = 0; i < objects->allActiveCount(); ++i)
                CollectDataSet(state, *objects->allActiveAt(i), input);
        }
        // Only the tracker's existence matters here. The words themselves come from the input, as
        // does the object scan below.
        if (TrackerOf<TextTracker>(slots) != nullptr)
            CollectWords(state, input, previous);
        if (auto* terrain = TrackerOf<SmartTerrainTracker>(slots))
        {
            // Must run before CollectProps, which needs both the surfaces in the State and the
            // index of the first one.
            const int32_t firstSurface = CollectSurfaces(state, *terrain, input, previous);
            CollectProps(state, *terrain, input, previous, firstSurface);
        }
        if (TrackerOf<ObjectTargetRawBuilder>(slots) != nullptr)
            CollectObjectScan(state, input);
    }
    // From here on the slots are released, so neither the statistics nor the listener runs under
    // the tracker manager's guard.
    TrackableStatistics::instance().update(state);
    // Read once into a local: a setStateHolder(nullptr) on another thread cannot then turn the
    // pointer null between test and call. The push comes before makeCurrent, so during it getState
    // still returns the previous State.
    if (StateHolder* listener = m_Listener.load(std::memory_order_acquire))
        listener->pushState(state);
}

State StateUpdater::getState()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Current;
}

// Replaces the listener without waiting for a push that is under way, so the old holder must
// outlive such a push. Null turns pushing off.
int32_t StateUpdater::setStateHolder(StateHolder* holder)
{
    m_Listener.store(holder, std::memory_order_release);
    return 1;
}

bool StateUpdater::registerWithCamera()
{
    RegisterCameraFrameReceiver(this);
    return true;
}

void StateUpdater::clearState()
{
    // Replacing the current State by an empty one lets go of its camera input and copies, unless
    // other holders of that State keep them. The next frame then finds no words, surfaces or props
    // to carry over.
    makeCurrent(State());
}

void StateUpdater::reset()
{
    // Another receiver registered in the meantime is left in place. Unregistering comes before
    // clearing, since in the other order a frame arriving in between could fill the current State
    // again.
    if (RegisteredCameraFrameReceiver() == this)
        RegisterCameraFrameReceiver(nullptr);
    clearState();
}

// ---- trackable statistics -------------------------------------------------------------------

namespace
{
// Relies on the order of the status values: everything from DETECTED to EXTENDED_TRACKED counts as
// found.
bool Found(int32_t status)
{
    return status >= TrackableResult::DETECTED && status <= TrackableResult::EXTENDED_TRACKED;
}

// Names the kinds that share the target counters. Markers have counters of their own, and object
// targets are in neither group. IsTargetResult must list the same kinds, so that losses and maxima
// speak of the same targets.
bool IsTargetCopy(uint16_t type)
{
    return IsExactly(type, ImageTargetState::getClassType()) || IsExactly(type, MultiTargetState::getClassType()) ||
           IsExactly(type, CylinderTargetState::getClassType());
}

bool IsTargetResult(uint16_t type)
{
    return IsExactly(type, ImageTargetResult::getClassType()) || IsExactly(type, MultiTargetResult::getClassType()) ||
           IsExactly(type, CylinderTargetResult::getClassType());
}

// Compares addresses, not ids, so a result matches only the very copy it was set with. A copy from
// another State finds nothing here even if its id is equal.
const TrackableResult* ResultOfCopy(const State& state, const Trackable* copy)
{
    for (int32_t i = 0; i < state.getNumTrackableResults(); ++i)
    {
        const TrackableResult* result = state.getTrackableResult(i);
        if (&result->getTrackable() == copy)
            return result;
    }
    return nullptr;
}

// The code telemetry names a trackable's kind by.
uint32_t TypeCode(const Trackable& copy)
{
    const uint16_t type = copy.getType();
    if (IsExactly(type, ImageTargetState::getClassType()))
    {
        switch (static_cast<const ImageTargetState&>(copy).origin())
        {
            case 1:
                return 1;
            case 2:
                return 5;
            case 3:
                return 6;
            default:
                return 0;
        }
    }
    if (IsExactly(type, MultiTargetState::getClassType()))
        return 2;
    if (IsExactly(type, CylinderTargetState::getClassType()))
        return 3;
    if (IsExactly(type, MarkerState::getClassType()))
        return 4;
    // Classes without a code of their own, such as object targets, surfaces and props, end here.
    return TypeRegistry::instance().isRegistered(type) ? 255 : 0;
}

// Telemetry names image and cylinder targets of the active datasets.
const char* DataSetName(const Trackable& copy)
{
    const uint16_t type = copy.getType();
    return IsExactly(type, ImageTargetState::getClassType()) || IsExactly(type, CylinderTargetState::getClassType())
               ? copy.getName()
               : "";
}

uint16_t Most(uint16_t kept, int32_t now)
{
    return now > kept ? static_cast<uint16_t>(now) : kept;
}
}

TrackableStatistics& TrackableStatistics::instance()
{
    static TrackableStatistics* statistics = new TrackableStatistics();
    return *statistics;
}

// Binary search for the first entry whose id is not below the one sought, so m_Entries must stay
// sorted by id. With the ids 3, 7, 9, a search for 7 ends at index 1; one for 8 ends at index 2,
// where 9 differs, and gives -1. The caller must hold m_Lock.
int64_t TrackableStatistics::find(int16_t id) const
{
    uint64_t low = 0, high = m_Entries.size();
    while (low < high)
    {
        const uint64_t middle = (low + high) / 2;
        if (m_Entries[middle].id < id)
            low = middle + 1;
        else
            high = middle;
    }
    return low < m_Entries.size() && m_Entries[low].id == id ? static_cast<int64_t>(low) : -1;
}

// Puts the entry before the first larger id, which keeps the order find depends on. It does not
// look for a duplicate, so find must have answered -1 before. The reference holds until the table
// next changes.
TrackableStatistics::Entry& TrackableStatistics::insert(int16_t id)
{
    uint64_t at = 0;
    while (at < m_Entries.size() && m_Entries[at].id < id)
        ++at;
    Entry entry;
    entry.id = id;
    m_Entries.insert(at, entry);
    return m_Entries[at];
}

void TrackableStatistics::update(const State& state)
{
    // While the recorder is inactive the table stays as it is, and the next active update compares
    // against that older content.
    if (!GetDiagRecorder().isActive())
        return;
    KitLockGuard<KitMutex> guard(m_Lock);
    // Clears the marks first; an entry still unmarked after the walk over the State belongs to a
    // trackable that has left it.
    for (Entry& entry : m_Entries)
        entry.seen = false;
    int32_t targetResults = 0, markerResults = 0;
    for (int32_t i = 0; i < state.getNumTrackables(); ++i)
    {
        const Trackable* copy = state.getTrackable(i);
        const uint16_t type = copy->getType();
        // Words get no entries; CollectWords reports them through the change of their number.
        if (IsExactly(type, WordState::getClassType()))
            continue;
        // Entries keep the id in 16 signed bits and the events cast it back to unsigned: 40000 is
        // stored as -25536 and reported as 40000.
        const auto id = static_cast<int16_t>(copy->getId());
        const TrackableResult* result = ResultOfCopy(state, copy);
        const int32_t status = result != nullptr ? result->getStatus() : 0;
        const int64_t at = find(id);
        if (at >= 0)
        {
            Entry& entry = m_Entries[static_cast<uint64_t>(at)];
            entry.seen = true;
            // Events mark changes, not states. A target that is tracked, then has no result
            // (status 0), then is tracked again raises one lost and one found event, while a move
            // from DETECTED to TRACKED raises none. The stored status must therefore be updated
            // after these tests.
            if (Found(status) && entry.status <= TrackableResult::UNDEFINED)
                DiagEvents::onTrackableFound(static_cast<uint16_t>(id));
            else if (!Found(status) && Found(entry.status))
            {
                DiagEvents::onTrackableLost(static_cast<uint16_t>(id));
                // Other kinds raise the lost event too, but add to neither counter.
                if (IsExactly(type, MarkerState::getClassType()))
                    ++m_MarkersLost;
                else if (IsTargetCopy(type))
                    ++m_TargetsLost;
            }
            entry.status = status;
            continue;
        }
        // A trackable enters the table with its first result, so a loaded target that has not been
        // seen yet is not announced. Once entered it stays while its copy is in the State, with or
        // without a result.
        if (result == nullptr)
            continue;
        DiagEvents::onTrackableAdded("", TypeCode(*copy), static_cast<uint16_t>(id), DataSetName(*copy));
        Entry& entry = insert(id);
        entry.type = type;
        // The frame that adds an entry raises no found event; this status is what the next update
        // compares with.
        entry.status = status;
        entry.seen = true;
        if (IsExactly(type, MultiTargetState::getClassType()))
        {
            const auto& multi = static_cast<const MultiTargetState&>(*copy);
            for (int32_t p = 0; p < multi.getNumParts(); ++p)
            {
                const Trackable* part = multi.getPart(p);
                DiagEvents::onTrackableAdded("", 1, static_cast<uint16_t>(part->getId()), part->getName());
                // The ids are kept because the removal of the parts is reported when the multi
                // target's copy is no longer in the State and cannot be asked.
                entry.parts.pushBack(static_cast<int16_t>(part->getId()));
            }
        }
    }
    // Entries whose trackable left the State: their parts, then themselves.
    for (uint64_t i = m_Entries.size(); i-- > 0;)
    {
        // Walking from the end down means that erase shifts only entries already dealt with;
        // counting upwards would skip the one after each removal.
        Entry& entry = m_Entries[i];
        if (entry.seen)
            continue;
        for (int16_t part : entry.parts)
            DiagEvents::onTrackableRemoved(static_cast<uint16_t>(part));
        DiagEvents::onTrackableRemoved(static_cast<uint16_t>(entry.id));
        m_Entries.erase(i);
    }
    // Has to come after the walk above, because buttons are recorded in the entry of their target,
    // which a new target has just been given.
    updateButtons(state);
    for (int32_t i = 0; i < state.getNumTrackableResults(); ++i)
    {
        const uint16_t type = state.getTrackableResult(i)->getType();
        targetResults += IsTargetResult(type) ? 1 : 0;
        markerResults += IsExactly(type, MarkerResult::getClassType()) ? 1 : 0;
    }
    // Keeps the highest number of results seen in a single State since the counters were last
    // taken: 2, 5 and 3 targets in three frames leave 5.
    m_MostTargets = Most(m_MostTargets, targetResults);
    m_MostMarkers = Most(m_MostMarkers, markerResults);
}

// Runs under the m_Lock that update holds. Parts of a multi target are not trackables of the
// State, so their buttons are not looked at.
void TrackableStatistics::updateButtons(const State& state)
{
    for (int32_t i = 0; i < state.getNumTrackables(); ++i)
    {
        const Trackable* trackable = state.getTrackable(i);
        if (!IsExactly(trackable->getType(), ImageTargetState::getClassType()))
            continue;
        const auto& copy = static_cast<const ImageTargetState&>(*trackable);
        const int64_t at = find(static_cast<int16_t>(copy.getId()));
        // No entry means that the target has had no result yet; its buttons are announced once it
        // has one.
        if (copy.getNumVirtualButtons() == 0 || at < 0)
            continue;
        Entry& entry = m_Entries[static_cast<uint64_t>(at)];
        // The cast is valid because CollectImageTarget pairs an ImageTargetState with an
        // ImageTargetResult. A null result stays null and is handled below.
        const auto* result = static_cast<const ImageTargetResult*>(ResultOfCopy(state, &copy));
        for (int32_t b = 0; b < copy.getNumVirtualButtons(); ++b)
        {
            const VirtualButton* button = copy.getVirtualButton(b);
            const auto buttonId = static_cast<int16_t>(button->getId());
            ButtonRecord* record = nullptr;
            for (ButtonRecord& known : entry.buttons)
                record = known.id == buttonId ? &known : record;
            if (record == nullptr)
            {
                DiagEvents::onVirtualButtonAdded("", static_cast<uint16_t>(buttonId),
                                                 static_cast<uint16_t>(copy.getId()));
                // A new button starts as not pressed. If it is already down in this frame, the
                // pressed event comes with the next update that still finds it down. The continue
                // also matters because record points into this list, which pushBack may move.
                entry.buttons.pushBack(ButtonRecord{buttonId, false});
                continue;
            }
            const VirtualButtonResult* pressed = nullptr;
            for (int32_t r = 0; result != nullptr && r < result->getNumVirtualButtons(); ++r)
            {
                const VirtualButtonResult* candidate = result->getVirtualButtonResult(r);
                pressed = candidate->getVirtualButton().getId() == button->getId() ? candidate : pressed;
            }
            const bool now = pressed != nullptr && pressed->isPressed();
            // Without a result for the button no event is raised, but the record below still goes
            // to not pressed. A button that is down when its target comes back is thus reported as
            // pressed anew.
            if (pressed != nullptr && now != record->pressed)
            {
                if (now)
                    DiagEvents::onVirtualButtonPressed(static_cast<uint16_t>(buttonId));
                else
                    DiagEvents::onVirtualButtonReleased(static_cast<uint16_t>(buttonId));
            }
            record->pressed = now;
        }
        // Records of buttons the target no longer has.
        for (uint64_t r = entry.buttons.size(); r-- > 0;)
        {
            bool exists = false;
            // The id is narrowed in the same way as when the record was made; comparing it
            // unnarrowed could miss a button that still exists.
            for (int32_t b = 0; b < copy.getNumVirtualButtons() && !exists; ++b)
                exists = static_cast<int16_t>(copy.getVirtualButton(b)->getId()) == entry.buttons[r].id;
            if (!exists)
            {
                DiagEvents::onVirtualButtonRemoved(static_cast<uint16_t>(entry.buttons[r].id));
                entry.buttons.erase(r);
            }
        }
    }
}

// Empties the table without removal events. Trackables still present are announced as added again
// by the next active update in which they have a result.
void TrackableStatistics::clear()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Entries.clear();
    m_MarkersLost = m_TargetsLost = m_MostTargets = m_MostMarkers = 0;
}

// Reads and zeroes under one lock, so a loss counted by a concurrent update falls into this answer
// or the next, never into both or neither. The maximum starts again from 0, and the marker
// counters are untouched.
void TrackableStatistics::takeTargetCounters(uint32_t& targetsLost, uint32_t& mostTargets)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    targetsLost = m_TargetsLost;
    mostTargets = m_MostTargets;
    m_TargetsLost = m_MostTargets = 0;
}

// Works like takeTargetCounters, on the marker pair alone, so the two can be taken at different
// times.
void TrackableStatistics::takeMarkerCounters(uint32_t& markersLost, uint32_t& mostMarkers)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    markersLost = m_MarkersLost;
    mostMarkers = m_MostMarkers;
    m_MarkersLost = m_MostMarkers = 0;
}

int32_t TrackableStatistics::entryCount()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return static_cast<int32_t>(m_Entries.size());
}
}
