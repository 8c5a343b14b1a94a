/*
 * Estimates the surface normal of map points by letting a fixed table of directions compete over
 * several runs. The listener hooks give each added point a vote record; a run pairs the newest
 * keyframe's sightings with a second view, warps the patch under each direction still alive, and
 * adds the correlations to the point's record. voteNormal drops weak directions and, once one
 * stands out or the samples run out, writes normal and status. The records live in one state per
 * map, in a list sorted by map id and guarded by m_StatesLock, and the direction table must be
 * filled before it is read.
 */
#include "Tracking/SLAMMapper/Backend/PatchNormalFinder.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMTracking/Pose/PatchWarp.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"

namespace VRIX
{
namespace
{
// Flat storage, three floats to a direction; entry k starts at 3 * k.
float g_NormalDirections[3 * kNormalDirectionCapacity];
std::once_flag g_NormalDirectionsFilled;

// The unit vector from the point to a camera centre; false when they meet.
bool TowardsCentre(const float point[3], const float centre[3], float out[3])
{
    const float d[3] = {centre[0] - point[0], centre[1] - point[1], centre[2] - point[2]};
    const float length = std::sqrt(Dot3(d, d));
    // The negated test also catches a NaN length, and the finite test an overflowing one, so the
    // division below gives a usable unit vector.
    if (!(length > 0.0f) || !std::isfinite(length))
        return false;
    for (int i = 0; i < 3; ++i)
        out[i] = d[i] / length;
    return true;
}

// The normalised cross-correlation of two patches' 64 values, -1 to 1;
// the failed score for a patch of too little texture (a variance below the
// searches' 1500 / 64 per value).
float PatchCorrelation(const NccPatch& a, const NccPatch& b)
{
    // The sums are kept in double, as the differences of large sums below would lose digits in
    // float.
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (int i = 0; i < 64; ++i)
    {
        const double x = a.pixels[i], y = b.pixels[i];
        sa += x;
        sb += y;
        saa += x * x;
        sbb += y * y;
        sab += x * y;
    }
    const double va = saa - sa * sa / 64, vb = sbb - sb * sb / 64;
    if (va < 1500.0 / 64 || vb < 1500.0 / 64)
        return kPatchNormalWarpFailed;
    // Numerator and root are both sums over the 64 values, so no further division is needed. The
    // texture test above has already ruled out a zero divisor.
    return float((sab - sa * sb / 64) / std::sqrt(va * vb));
}

MapperTaskSchedule FinderSchedule()
{
    return MapperTaskSchedule::of(2, 400, {1.0f, 15.0f, 4.5f, 0.0225f, 1.0f}, 1);
}
}

void FillNormalDirectionTable()
{
    // The rings: polar angle, count, azimuth step (degrees).
    static constexpr struct
    {
        // The counts add up to 68 directions. The last ring spans only 180 degrees (10 steps of
        // 18), because at a polar angle of 90 the opposite vector describes the same plane; the
        // others go round the full circle.
        int32_t polar, count, step;
    } kRings[] = {{0, 1, 0}, {18, 6, 60}, {36, 15, 25}, {54, 17, 22}, {72, 19, 19}, {90, 10, 18}};
    std::call_once(g_NormalDirectionsFilled, [] {
        // Entries past the rings, if the capacity leaves any, stay zero vectors.
        for (float& v : g_NormalDirections)
            v = 0.0f;
        int32_t entry = 0;
        for (const auto& ring : kRings)
        {
            const double theta = ring.polar * M_PI / 180.0;
            for (int32_t j = 0; j < ring.count; ++j, ++entry)
            {
                const double phi = j * ring.step * M_PI / 180.0;
                // Entry 8, for example, is j = 1 of the 36 degree ring, after 1 + 6 + 1 earlier
                // entries: azimuth 25, so about (0.533, 0.248, 0.809).
                g_NormalDirections[3 * entry] = static_cast<float>(std::sin(theta) * std::cos(phi));
                g_NormalDirections[3 * entry + 1] = static_cast<float>(std::sin(theta) * std::sin(phi));
                g_NormalDirections[3 * entry + 2] = static_cast<float>(std::cos(theta));
            }
        }
    });
}

const float* NormalDirection(int32_t index)
{
    // The index is not checked here: callers test it against kNormalDirectionCapacity first, and
    // the table must have been filled.
    return &g_NormalDirections[3 * index];
}

bool ChooseSecondView(const float pose[12], MapPoint& point, ObservationHandle& out, float maxCosine,
                      float minCosine)
{
    // Cleared first, so that the early returns leave no handle from an earlier call.
    out = ObservationHandle{};
    if (point.valid == 0)
        return false;
    const float* X = point.position;
    // The point's depth in the newest view. The pose holds the rotation by rows in 0 to 8 and the
    // translation in 9 to 11.
    const float m = pose[6] * X[0] + pose[7] * X[1] + pose[8] * X[2] + pose[11];
    if (!(m > 0.0f))
        return false;
    // C = -R^T t of the newest keyframe.
    const float centre[3] = {-(pose[0] * pose[9] + pose[3] * pose[10] + pose[6] * pose[11]),
                             -(pose[1] * pose[9] + pose[4] * pose[10] + pose[7] * pose[11]),
                             -(pose[2] * pose[9] + pose[5] * pose[10] + pose[8] * pose[11])};
    float d[3];
    if (!TowardsCentre(X, centre, d))
        return false;
    float width = 0, height = 0;
    bool sized = false;
    // The first sighting whose keyframe has a pyramid sets the image size used for all of them. If
    // that pyramid has no levels the size stays zero and the search ends below.
    point.observations.forEach([&](Observation* observation) {
        if (sized || observation->keyframe == nullptr || observation->keyframe->pyramid == nullptr)
            return;
        const KeyframePyramid& pyramid = *observation->keyframe->pyramid;
        if (pyramid.levelCount() > 0)
        {
            width = static_cast<float>(pyramid.level(0).width());
            height = static_cast<float>(pyramid.level(0).height());
        }
        sized = true;
    });
    if (!(width * height > 0.0f))
        return false;
    // Above any cosine, so it doubles as the mark that nothing was chosen.
    float best = 2.0f;
    bool behind = false;
    point.observations.forEach([&](Observation* observation) {
        if (behind || observation->active == 0 || observation->keyframe == nullptr ||
            observation->keyframe->pyramid == nullptr)
            return;
        const float x = observation->image[0], y = observation->image[1];
        // Keeps a margin of 6 pixels at the border; written as a negation so that a NaN coordinate
        // is rejected too.
        if (!(x >= 6.0f && y >= 6.0f && x <= width - 6.0f && y <= height - 6.0f))
            return;
        const KeyframePose& view = observation->keyframe->pose;
        const float* axis = &view.rotation[6];
        const float offset[3] = {X[0] - view.centre[0], X[1] - view.centre[1], X[2] - view.centre[2]};
        const float u = Dot3(axis, offset);
        if (!(u > 0.0f))
        {
            // One such view rejects the whole point, not just this sighting, since its position
            // contradicts what that keyframe saw.
            behind = true;
            return;
        }
        float e[3];
        if (!TowardsCentre(X, view.centre, e))
            return;
        const float c = Dot3(d, e);
        const float r = u / m;
        // Takes the widest viewing angle the cosine bounds allow, among views whose depth differs
        // by at most a factor of 3 either way. With m = 2, a depth u = 5 gives r = 2.5 and passes;
        // u = 0.5 gives r = 0.25, whose inverse 4 fails. On equal cosines the earlier sighting
        // stays.
        if (c <= maxCosine && c >= minCosine && std::fmax(r, 1.0f / r) <= 3.0f && c < best)
        {
            best = c;
            out = observation->handle;
        }
    });
    if (behind)
    {
        // An earlier sighting may already have been chosen before the one from behind turned up.
        out = ObservationHandle{};
        return false;
    }
    return best < 2.0f;
}

void ScorePatchNormals(PatchNormalContext& context, const PatchNormalCandidate& candidate,
                       const KitVector<int32_t>& directions, KitVector<float>& scores)
{
    // Left empty when the candidate cannot be used at all; otherwise one score is added per
    // direction, in the same order, so that callers can match the two lists by index.
    scores.resize(0);
    scores.reserve(directions.size());
    MapPoint* point = candidate.point;
    if (point == nullptr || point->valid == 0 || candidate.newest == nullptr || candidate.second == nullptr)
        return;
    const Observation* a = point->observations.find(candidate.newestObservation);
    const Observation* b = point->observations.find(candidate.secondObservation);
    if (a == nullptr || b == nullptr)
        return;
    float newestPose[12], secondPose[12];
    candidate.newest->pose.matrix(newestPose);
    candidate.second->pose.matrix(secondPose);
    const CameraCalibration& camera = context.cameraModel();
    const PyramidView newestPyramid(candidate.newest->pyramid.get());
    const KeyframePyramid* target = candidate.second->pyramid.get();
    // A non-finite or huge pixel is never sampled (its fixed-point form
    // would be undefined).
    const bool usable = target != nullptr && target->levelCount() > 0 && std::fabs(b->image[0]) < 1e6f &&
                        std::fabs(b->image[1]) < 1e6f;
    NccPatch patch{}, there{};
    // The second view's patch does not depend on the normal, so it is sampled once, unwarped. Only
    // the newest view's patch is resampled through A for each direction, to look as the second
    // camera would see that plane.
    const float identity[4] = {1, 0, 0, 1};
    const bool seen =
        usable && PatchWarp::samplePatch(PyramidView(target), identity, {b->image[0], b->image[1]}, there);
    // The table holds one direction per plane (a hemisphere): each is turned
    // to face the newest keyframe, as the warp wants the plane's front.
    const float* centre = candidate.newest->pose.centre;
    const float ray[3] = {point->position[0] - centre[0], point->position[1] - centre[1],
                          point->position[2] - centre[2]};
    for (const int32_t k : directions)
    {
        float A[4];
        float facing[3] = {0, 0, 0};
        if (k >= 0 && k < kNormalDirectionCapacity)
        {
            const float* n = NormalDirection(k);
            // The ray runs from the camera to the point, so a direction with a positive product
            // points away from the camera and is flipped.
            const float sign = Dot3(n, ray) > 0.0f ? -1.0f : 1.0f;
            for (int i = 0; i < 3; ++i)
                facing[i] = sign * n[i];
        }
        // The range test comes first and short-circuits, so the zero vector left in facing for a
        // bad index never reaches the warp.
        if (k < 0 || k >= kNormalDirectionCapacity ||
            !PatchWarp::fromNormal(point->position, facing, newestPose, camera, secondPose, camera, A) ||
            !PatchWarp::samplePatch(newestPyramid, A, {a->image[0], a->image[1]}, patch))
        {
            scores.pushBack(kPatchNormalWarpFailed);
            continue;
        }
        // Without the second patch there is nothing to compare with, yet a score is still added to
        // keep the lists aligned.
        if (!seen)
        {
            scores.pushBack(kPatchNormalWarpFailed);
            continue;
        }
        scores.pushBack(PatchCorrelation(patch, there));
    }
}

// Returns a position in the list given, not a direction number; -1 when no score is usable. Ties
// go to the direction nearest the middle of the tied ones. For directions {0, 1, 7}, all scored
// 0.9, the polar angles are 0, 18 and 36 at azimuth 0: their sum points along 18 degrees, so
// position 1 is returned.
int32_t BestNormalDirection(const KitVector<int32_t>& directions, const KitVector<float>& scores)
{
    const uint64_t count = std::min(directions.size(), scores.size());
    float best = -1.0f;
    bool any = false;
    // Correlations lie in -1 to 1; a lower score or a NaN fails the first test and is passed over.
    for (uint64_t i = 0; i < count; ++i)
        if (scores[i] >= -1.0f && (!any || scores[i] > best) && directions[i] >= 0 &&
            directions[i] < kNormalDirectionCapacity)
        {
            best = scores[i];
            any = true;
        }
    if (!any)
        return -1;
    // The sum is left unnormalised: its length scales all the products below alike and does not
    // change which is largest.
    float mean[3] = {0, 0, 0};
    for (uint64_t i = 0; i < count; ++i)
        if (scores[i] == best && directions[i] >= 0 && directions[i] < kNormalDirectionCapacity)
            for (int c = 0; c < 3; ++c)
                mean[c] += NormalDirection(directions[i])[c];
    int32_t chosen = -1;
    float nearest = 0;
    for (uint64_t i = 0; i < count; ++i)
        if (scores[i] == best && directions[i] >= 0 && directions[i] < kNormalDirectionCapacity)
        {
            const float along = Dot3(NormalDirection(directions[i]), mean);
            if (chosen < 0 || along > nearest)
            {
                chosen = int32_t(i);
                nearest = along;
            }
        }
    return chosen;
}

PatchNormalFinder* PatchNormalFinder::create(SLAMMapperBackend& backend)
{
    FillNormalDirectionTable();
    SmartPtr<PatchNormalFinder> task(new PatchNormalFinder(&backend.mapStore(), &backend.configuration()));
    // A refused task is destroyed with the local reference; an accepted one lives on through the
    // back end's.
    if (!backend.addHeldTask(task.get(), task.get()))
        return nullptr;
    return task.get();
}

PatchNormalFinder::PatchNormalFinder(SLAMMapStore* store, const SLAMConfiguration* configuration)
    : MapperTask("PatchNormalFinder", kKind, store, FinderSchedule()),
      m_Enabled(configuration != nullptr ? &configuration->patchNormalsEnabled : nullptr)
{
    // Repeated here for a finder made without create; the once flag makes a second call do
    // nothing.
    FillNormalDirectionTable();
    if (store != nullptr)
        store->addMapListener(this);
}

PatchNormalFinder::~PatchNormalFinder()
{
    // The list holds plain pointers and owns what they point to.
    for (const Entry& entry : m_States)
        delete entry.state;
}

NormalVoteState* PatchNormalFinder::findLocked(uint16_t id, const MapChangeListener* listener)
{
    // The caller holds m_StatesLock. The list is sorted by map id, which the binary search relies
    // on.
    const uint64_t at = LowerBound(m_States, [id](const Entry& e) { return e.mapId < id; });
    if (at >= m_States.size() || m_States[at].mapId != id)
        return nullptr;
    NormalVoteState* state = m_States[at].state;
    // An id alone does not identify a map, as a later map can carry the same one; the listener
    // tells them apart, and a state left by the earlier map is not returned.
    return state->mapListener.get() == listener ? state : nullptr;
}

NormalVoteState* PatchNormalFinder::stateOf(SLAMMap& map, bool make)
{
    const uint16_t id = map.id();
    const MapChangeListener* listener = map.listener.get();
    {
        // First of two lookups: the state is built with the lock released, so the list has to be
        // searched again before the new one is entered. Null comes back when there is none and
        // make is false, or when memory or the insertion fails.
        KitLockGuard<KitMutex> guard(m_StatesLock);
        if (NormalVoteState* found = findLocked(id, listener))
            return found;
    }
    if (!make)
        return nullptr;
    // The data slot is asked for outside the lock, which stays a leaf; only
    // the map's own hub hands one out.
    uint16_t slot = NormalVoteState::kNoSlot;
    SmartPtr<SLAMMapListenerHub> hub = owner() != nullptr ? owner()->getMapListenerHub(id) : SmartPtr<SLAMMapListenerHub>();
    if (hub && hub.get() == listener)
        slot = hub->acquirePointSlot();
    auto* state = new (std::nothrow) NormalVoteState;
    if (state == nullptr)
        return nullptr;
    // Numbers from 4 up are folded into kNoSlot, so the rest of the code has one value to test. A
    // state without a slot is still entered in the list, and so the slot is not asked for again at
    // every call.
    state->slot = slot >= 4 ? NormalVoteState::kNoSlot : slot;
    state->mapListener = map.listener;
    state->alive.reserve(kNormalDirectionCount);
    state->scores.reserve(kNormalDirectionCount);
    NormalVoteState* old = nullptr;
    {
        KitLockGuard<KitMutex> guard(m_StatesLock);
        const uint64_t at = LowerBound(m_States, [id](const Entry& e) { return e.mapId < id; });
        if (at < m_States.size() && m_States[at].mapId == id)
        {
            // Made meanwhile for this map: that one stays. An earlier map's
            // of the id goes.
            if (m_States[at].state->mapListener.get() == listener)
            {
                delete state;
                return m_States[at].state;
            }
            // Swapped in place, as the id and with it the sort order stay the same. The old state
            // is only remembered here and deleted once the lock is released.
            old = m_States[at].state;
            m_States[at].state = state;
        }
        else if (!m_States.insertAt(at, Entry{id, state}))
        {
            delete state;
            return nullptr;
        }
    }
    delete old;
    return state;
}

NormalVoteState* PatchNormalFinder::stateFor(MapHandle handle)
{
    SLAMMap* map = SLAMMapStore::findMap(owner(), handle);
    return map != nullptr ? stateOf(*map, true) : nullptr;
}

MapPoint* PatchNormalFinder::pointWithState(SLAMMap* map, MapPointHandle handle, bool make, NormalVoteState*& state)
{
    MapPoint* point = map != nullptr ? map->points.findMapPoint(handle).get() : nullptr;
    state = point != nullptr ? stateOf(*map, make) : nullptr;
    // The point is returned only when its state has a slot, since problemIndices is indexed with
    // it; callers therefore need no test of their own.
    return state != nullptr && state->slot != NormalVoteState::kNoSlot ? point : nullptr;
}

void PatchNormalFinder::onPointAdded(SLAMMap* map, MapPointHandle handle)
{
    NormalVoteState* state = nullptr;
    if (MapPoint* point = pointWithState(map, handle, true, state))
    {
        KitLockGuard<KitMutex> guard(m_StatesLock);
        int32_t& number = point->problemIndices[state->slot];
        // The record the point still names is given back before a new one is taken, so a point
        // reported twice does not keep two. Votes start afresh with the new record.
        state->votes.release(number);
        number = state->votes.take();
    }
}

void PatchNormalFinder::onPointDeleted(SLAMMap* map, MapPointHandle handle)
{
    NormalVoteState* state = nullptr;
    // Passes false for make: a deletion has nothing to give back if the map never had a state.
    if (MapPoint* point = pointWithState(map, handle, false, state))
    {
        KitLockGuard<KitMutex> guard(m_StatesLock);
        int32_t& number = point->problemIndices[state->slot];
        state->votes.release(number);
        // The number is cleared because the released record may next be handed to another point,
        // whose votes this one would then reach.
        number = NormalVoteState::kNoVote;
    }
}

void PatchNormalFinder::onMapReleased(SLAMMap* map)
{
    if (map == nullptr)
        return;
    NormalVoteState* state = nullptr;
    {
        KitLockGuard<KitMutex> guard(m_StatesLock);
        const uint16_t id = map->id();
        const uint64_t at = LowerBound(m_States, [id](const Entry& e) { return e.mapId < id; });
        // The listener is compared here as well, so the release of an earlier map leaves the state
        // of a later one with the same id alone.
        if (at >= m_States.size() || m_States[at].mapId != id ||
            m_States[at].state->mapListener.get() != map->listener.get())
            return;
        state = m_States[at].state;
        m_States.erase(at);
        if (state->slot != NormalVoteState::kNoSlot)
            map->points.forEach([&](const SmartPtr<MapPoint>& point) {
                // The vote records are destroyed with the state, so the points must not keep
                // numbers into them.
                point->problemIndices[state->slot] = NormalVoteState::kNoVote;
            });
    }
    delete state;
}

const NormalVote* PatchNormalFinder::voteOf(SLAMMap& map, const MapPoint& point)
{
    // A query only: it makes no state, and answers null when the map has none or has no slot.
    NormalVoteState* state = stateOf(map, false);
    if (state == nullptr || state->slot == NormalVoteState::kNoSlot)
        return nullptr;
    KitLockGuard<KitMutex> guard(m_StatesLock);
    return state->votes.record(point.problemIndices[state->slot]);
}

int32_t PatchNormalFinder::runOnMap(MapHandle handle)
{
    // Counted up by voteNormal. Any decision in this run, including giving up on a point, adds a
    // single structural change to the map, whatever estimateNormals returns.
    m_Decisions = 0;
    NormalVoteState* state = stateFor(handle);
    if (state == nullptr)
        return 0;
    if (state->slot == NormalVoteState::kNoSlot)
        return 1;
    const int32_t result = estimateNormals(*state, handle);
    if (m_Decisions != 0)
        if (SLAMMap* map = SLAMMapStore::findMap(owner(), handle))
            ++map->info().structuralChanges;
    return result;
}

namespace
{
bool BeingEstimated(const MapPoint& point)
{
    const int32_t status = point.status.load(std::memory_order_relaxed);
    return status == PatchNormalFinder::kStatusEstimating || status == PatchNormalFinder::kStatusTentative;
}
}

void PatchNormalFinder::buildPairs(NormalVoteState& state, Keyframe& reference)
{
    float pose[12];
    reference.pose.matrix(pose);
    for (const KeyframeObservation& entry : reference.observations)
    {
        MapPoint* point = entry.point;
        // Only points whose status is estimating or tentative are paired; once a point has left
        // those two, it costs no more patch work.
        if (point == nullptr || point->valid == 0 || !point->isObservationActive(entry.observation) ||
            !BeingEstimated(*point))
            continue;
        PatchNormalCandidate pair;
        pair.point = point;
        pair.newest = &reference;
        pair.newestObservation = entry.observation;
        // A point without a suitable second view is skipped for this run and keeps its votes and
        // sample count.
        if (!ChooseSecondView(pose, *point, pair.secondObservation, kMaxPairCosine, kMinPairCosine))
            continue;
        // The handle was just taken from this same point's sightings, and ChooseSecondView has
        // checked that its keyframe is there, so neither pointer is tested again.
        const Observation* second = point->observations.find(pair.secondObservation);
        pair.second = second->keyframe.get();
        state.pairs.pushBack(pair);
    }
}

int32_t PatchNormalFinder::estimateNormals(NormalVoteState& state, MapHandle handle)
{
    SLAMMap* map = SLAMMapStore::findMap(owner(), handle);
    if (map == nullptr || !map->calibration.valid)
        return 0;
    m_Context.setCameraModel(map->calibration);
    // At least three keyframes are needed. This also guarantees that the loop below finds a
    // reference, which is dereferenced without a test.
    if (map->keyframes.liveCount() <= 2)
        return 0;
    state.pairs.truncate(0);
    Keyframe* reference = nullptr;
    map->keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) {
        // The highest handle id is taken as the newest keyframe.
        if (reference == nullptr || keyframe->handle.id > reference->handle.id)
            reference = keyframe.get();
    });
    m_Context.setMap(map);
    buildPairs(state, *reference);
    if (abortRequested())
    {
        // The context's map pointer is cleared on every way out after setMap, so that it does not
        // outlast the run.
        m_Context.setMap(nullptr);
        return 1;
    }
    for (const PatchNormalCandidate& pair : state.pairs)
    {
        MapPoint& point = *pair.point;
        if (!BeingEstimated(point) || point.valid == 0)
            continue;
        float a[3], b[3];
        // Stricter than the pairing: ChooseSecondView admits a cosine equal to kMaxPairCosine,
        // this test does not.
        if (!TowardsCentre(point.position, pair.newest->pose.centre, a) ||
            !TowardsCentre(point.position, pair.second->pose.centre, b) || !(Dot3(a, b) < kMaxPairCosine))
            continue;
        // The alive directions under the lock; the scores without it.
        state.alive.truncate(0);
        {
            KitLockGuard<KitMutex> guard(m_StatesLock);
            const NormalVote* vote = state.votes.record(point.problemIndices[state.slot]);
            if (vote == nullptr)
                continue;
            for (int32_t d = 0; d < kNormalDirectionCount; ++d)
                if (vote->alive[d] != 0)
                    state.alive.pushBack(d);
        }
        ScorePatchNormals(m_Context, pair, state.alive, state.scores);
        voteNormal(state, point, state.alive, state.scores);
        // Tested after the vote, so an abort never leaves a scored pair uncounted; votes already
        // given stay for the next run.
        if (abortRequested())
        {
            m_Context.setMap(nullptr);
            return 1;
        }
    }
    m_Context.setMap(nullptr);
    return 0;
}

void PatchNormalFinder::voteNormal(NormalVoteState& state, MapPoint& point, const KitVector<int32_t>& alive,
                                   const KitVector<float>& scores)
{
    if (state.slot == NormalVoteState::kNoSlot)
        return;
    float best = -1.0f, second = -1.0f;
    int32_t bestDirection = -1, k = 0;
    {
        KitLockGuard<KitMutex> guard(m_StatesLock);
        NormalVote* vote = state.votes.record(point.problemIndices[state.slot]);
        if (vote == nullptr)
            return;
        // The number of samples before this one; it is stored back increased by one at the end of
        // the locked block.
        k = vote->count;
        const uint64_t count = std::min(alive.size(), scores.size());
        for (uint64_t i = 0; i < count; ++i)
        {
            const int32_t d = alive[i];
            // Tested again because the lock was released while the scores were computed. It also
            // keeps the index within the record.
            if (d < 0 || d >= kNormalDirectionCount || vote->alive[d] == 0)
                continue;
            vote->votes[d] += scores[i];
            // Not above the running best: second is the previous best.
            if (vote->votes[d] < float(k + 1) * kMinMeanScore)
                vote->alive[d] = 0;
            else if (vote->votes[d] >= best)
            {
                second = best;
                best = vote->votes[d];
                bestDirection = d;
            }
        }
        // Counts even when no score was given, so a point with no direction left still arrives at
        // the limit below.
        vote->count = ++k;
    }
    const float samples = float(k);
    if (best - second > samples * kDecisionMargin && best > samples * kDecisionScore && bestDirection >= 0)
    {
        const float* n = NormalDirection(bestDirection);
        float seen[3];
        point.binNormal(seen);
        // The table keeps one vector per plane, so the sign is chosen to put the normal on the
        // same side as the vector from binNormal; a product of exactly 0 keeps the table's sign.
        const float sign = Dot3(n, seen) < 0.0f ? -1.0f : 1.0f;
        for (int i = 0; i < 3; ++i)
            point.normal[i] = sign * n[i];
        // Either twice the margin, a score a tenth above the bound and enough samples, or a mean
        // above 0.9 from at least five. With k = 5 a sum of 4.6 passes the second test (above
        // 4.5); with k = 4 that test fails at any sum.
        const bool strong = (best - second > 2.0f * samples * kDecisionMargin &&
                             best > 1.1f * samples * kDecisionScore && k > kStrongMinSamples) ||
                            (best > 0.9f * samples && k > 4);
        // Short of a strong result, eight samples settle the normal. Below eight it is stored as
        // tentative, which BeingEstimated still accepts, so later runs keep voting and may replace
        // it.
        point.status.store(strong ? kStatusConfirmed : k >= 8 ? kStatusSettled : kStatusTentative,
                           std::memory_order_relaxed);
        ++m_Decisions;
    }
    else if (k > 10)
    {
        for (float& c : point.normal)
            c = 0.0f;
        point.status.store(kStatusNone, std::memory_order_relaxed);
        ++m_Decisions;
    }
}
}
