/*
 * Gives map points a surface normal by trying a fixed table of directions and keeping the one
 * whose warped patch matches best in a second view. For each active point of the newest keyframe,
 * runOnMap picks a second observation, scores every direction, takes the best and writes it to the
 * point if the score is high enough. The score list runs parallel to the direction list, and
 * positions in one are used in the other. The direction table is shared by all finders and must be
 * filled before it is read, which create sees to.
 */
#include "Tracking/SLAMMapCommands/PatchNormalFinder.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/Pose/PatchWarp.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapCommands/Backend/SLAMMapperBackend.h"

namespace VRIX
{
namespace
{
float g_NormalDirections[3 * kNormalDirectionCapacity];
std::once_flag g_NormalDirectionsFilled;

float NormalDot(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The unit vector from the point to a camera centre; false when they meet.
bool TowardsCentre(const float point[3], const float centre[3], float out[3])
{
    const float d[3] = {centre[0] - point[0], centre[1] - point[1], centre[2] - point[2]};
    const float length = std::sqrt(NormalDot(d, d));
    // Written as a negated test so that a NaN length is refused too; the second test catches
    // squares that overflowed to infinity.
    if (!(length > 0.0f) || !std::isfinite(length))
        return false;
    for (int i = 0; i < 3; ++i)
        out[i] = d[i] / length;
    return true;
}

MapperTaskSchedule FinderSchedule()
{
    return MapperTaskSchedule::of(2, 400, {1.0f, 15.0f, 4.5f, 0.0225f, 1.0f}, 1);
}
}

PatchNormalContext::PatchNormalContext() { m_Search.clearBorders(); }

void FillNormalDirectionTable()
{
    // The rings: polar angle, count, azimuth step (degrees).
    static constexpr struct
    {
        // The rings make 1 + 6 + 15 + 17 + 19 + 10 = 68 directions. The last ring covers only half
        // a turn, azimuths 0 to 162, because at polar angle 90 the other half would hold the same
        // normals with the sign turned, and runOnMap settles the sign.
        int32_t polar, count, step;
    } kRings[] = {{0, 1, 0}, {18, 6, 60}, {36, 15, 25}, {54, 17, 22}, {72, 19, 19}, {90, 10, 18}};
    // Several finders may be created at once; the later callers wait here until the table is
    // complete.
    std::call_once(g_NormalDirectionsFilled, [] {
        for (float& v : g_NormalDirections)
            v = 0.0f;
        int32_t entry = 0;
        for (const auto& ring : kRings)
        {
            const double theta = ring.polar * M_PI / 180.0;
            for (int32_t j = 0; j < ring.count; ++j, ++entry)
            {
                const double phi = j * ring.step * M_PI / 180.0;
                // For example entry 1, polar 18 and azimuth 0, becomes about (0.309, 0, 0.951).
                g_NormalDirections[3 * entry] = static_cast<float>(std::sin(theta) * std::cos(phi));
                g_NormalDirections[3 * entry + 1] = static_cast<float>(std::sin(theta) * std::sin(phi));
                g_NormalDirections[3 * entry + 2] = static_cast<float>(std::cos(theta));
            }
        }
    });
}

const float* NormalDirection(int32_t index)
{
    // No range check: the index must lie from 0 up to, but not including,
    // kNormalDirectionCapacity, and the callers here test that or use indexes that passed the
    // test.
    return &g_NormalDirections[3 * index];
}

// Picks the active observation that sees the point at the widest angle from the newest keyframe,
// within the cosine limits. Nothing else keeps the newest keyframe's own observation out: its
// cosine is about 1, so maxCosine has to be below that. On false, out is an empty handle.
bool ChooseSecondView(const float pose[12], MapPoint& point, ObservationHandle& out, float maxCosine,
                      float minCosine)
{
    out = ObservationHandle{};
    if (point.valid == 0)
        return false;
    const float* X = point.position;
    // Depth of the point in the newest camera: the pose holds the rotation by rows in 0 to 8 and
    // the translation in 9 to 11. It must be positive, as it divides the depth ratio below.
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
    // The image size comes from the first observation that has a pyramid and is used for all
    // views. If that pyramid has no levels the size stays zero and the point is refused.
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
    // Above any cosine, so it also marks that nothing was found.
    float best = 2.0f;
    bool behind = false;
    point.observations.forEach([&](Observation* observation) {
        if (behind || observation->active == 0 || observation->keyframe == nullptr ||
            observation->keyframe->pyramid == nullptr)
            return;
        const float x = observation->image[0], y = observation->image[1];
        // Keeps six pixels clear of each edge: in an image 640 wide, x may run from 6 to 634.
        if (!(x >= 6.0f && y >= 6.0f && x <= width - 6.0f && y <= height - 6.0f))
            return;
        const KeyframePose& view = observation->keyframe->pose;
        const float* axis = &view.rotation[6];
        const float offset[3] = {X[0] - view.centre[0], X[1] - view.centre[1], X[2] - view.centre[2]};
        const float u = NormalDot(axis, offset);
        if (!(u > 0.0f))
        {
            // One view with the point behind it discards the whole point, even when a good view
            // was already found. The flag makes the remaining visits return at once, since forEach
            // is not stopped from inside.
            behind = true;
            return;
        }
        float e[3];
        if (!TowardsCentre(X, view.centre, e))
            return;
        const float c = NormalDot(d, e);
        const float r = u / m;
        // The smallest cosine wins, which is the widest angle. The depth ratio is tested both
        // ways: depths 6 and 2 give 3 and pass, 0.5 and 2 give 4 and fail.
        if (c <= maxCosine && c >= minCosine && std::fmax(r, 1.0f / r) <= 3.0f && c < best)
        {
            best = c;
            out = observation->handle;
        }
    });
    if (behind)
    {
        out = ObservationHandle{};
        return false;
    }
    return best < 2.0f;
}

void ScorePatchNormals(PatchNormalContext& context, const PatchNormalCandidate& candidate,
                       const KitVector<int32_t>& directions, KitVector<float>& scores)
{
    // Emptied before any test, so a refused candidate leaves no scores and BestNormalDirection
    // answers -1 for it.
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
    // The truncation of a non-finite or huge position is refused by the
    // search's own bounds; keep the conversion defined first.
    const bool searchable = target != nullptr && target->levelCount() > 0 && std::fabs(b->image[0]) < 1e6f &&
                            std::fabs(b->image[1]) < 1e6f;
    // When not searchable, the point (0, 0) is only a filler: no search runs, and each direction
    // that warps gets the scaled kNccInvalid.
    const Point2I at = searchable ? Point2I{static_cast<int32_t>(b->image[0]), static_cast<int32_t>(b->image[1])}
                                  : Point2I{0, 0};
    NccPatch patch{};
    for (const int32_t k : directions)
    {
        float A[4];
        if (k < 0 || k >= kNormalDirectionCapacity ||
            !PatchWarp::fromNormal(point->position, NormalDirection(k), newestPose, camera, secondPose, camera, A) ||
            !PatchWarp::samplePatch(newestPyramid, A, {a->image[0], a->image[1]}, patch))
        {
            // A failed direction still gets an entry; skipping it would shift later scores onto
            // the wrong directions.
            scores.pushBack(kPatchNormalWarpFailed);
            continue;
        }
        int32_t score = kNccInvalid;
        if (searchable)
        {
            float position[2];
            score = MatchPatchNcc(context.searchBuffer(), patch, target->level(0), at, 2, position, false, 0, 1500);
        }
        // The factor is 1/128, so an integer score of 96 becomes 0.75.
        scores.pushBack(static_cast<float>(score) * 0.0078125f);
    }
}

// Answers a position in the two lists, not a direction number, or -1 when no score qualifies.
// Equal best scores are settled by taking the direction nearest their common middle.
int32_t BestNormalDirection(const KitVector<int32_t>& directions, const KitVector<float>& scores)
{
    const uint64_t count = std::min(directions.size(), scores.size());
    float best = -1.0f;
    bool any = false;
    // The any flag lets a score of exactly -1 be taken, which the comparison with the starting
    // best would refuse. NaN scores fail the first test.
    for (uint64_t i = 0; i < count; ++i)
        if (scores[i] >= -1.0f && (!any || scores[i] > best) && directions[i] >= 0 &&
            directions[i] < kNormalDirectionCapacity)
        {
            best = scores[i];
            any = true;
        }
    if (!any)
        return -1;
    float mean[3] = {0, 0, 0};
    // Exact comparison works because best was copied from this same list. The sum is not divided,
    // as only the order of the products below matters. If directions 1, 0 and 4 tie, the sum is
    // about (0, 0, 2.90); direction 0 scores 2.90 against 2.76 for the others and is chosen.
    for (uint64_t i = 0; i < count; ++i)
        if (scores[i] == best && directions[i] >= 0 && directions[i] < kNormalDirectionCapacity)
            for (int c = 0; c < 3; ++c)
                mean[c] += NormalDirection(directions[i])[c];
    int32_t chosen = -1;
    float nearest = 0;
    for (uint64_t i = 0; i < count; ++i)
        if (scores[i] == best && directions[i] >= 0 && directions[i] < kNormalDirectionCapacity)
        {
            const float along = NormalDot(NormalDirection(directions[i]), mean);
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
    // Must come before the task can run, since scoring reads the table without checking that it
    // was filled.
    FillNormalDirectionTable();
    SmartPtr<PatchNormalFinder> task(new PatchNormalFinder(&backend.mapStore()));
    if (!backend.addHeldTask(task.get(), task.get()))
        return nullptr;
    // The local reference ends on return, so the caller gets a plain pointer that lasts only as
    // long as the back end holds the task.
    return task.get();
}

PatchNormalFinder::PatchNormalFinder(SLAMMapStore* store)
    : MapperTask("PatchNormalFinder", kKind, store, FinderSchedule())
{
    m_Directions.reserve(kNormalDirectionCount);
    for (int32_t k = 0; k < kNormalDirectionCount; ++k)
        m_Directions.pushBack(k);
}

int32_t PatchNormalFinder::runOnMap(MapHandle handle)
{
    SLAMMap* map = SLAMMapStore::findMap(owner(), handle);
    if (map == nullptr || !map->calibration.valid || map->keyframes.liveCount() <= 2)
        return 0;
    // The map and camera model must be in the context before the loop, because ScorePatchNormals
    // takes its camera from there.
    m_Context.setMap(map);
    m_Context.setCameraModel(map->calibration);
    Keyframe* newest = nullptr;
    map->keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) {
        // Newest means the highest handle id, not the last one visited.
        if (newest == nullptr || keyframe->handle.id > newest->handle.id)
            newest = keyframe.get();
    });
    float pose[12];
    newest->pose.matrix(pose);
    int32_t given = 0;
    for (const KeyframeObservation& entry : newest->observations)
    {
        // Leaves the loop instead of returning, so the context still lets go of the map below.
        // Normals already written stay and are counted.
        if (abortRequested())
            break;
        MapPoint* point = entry.point;
        if (point == nullptr || point->valid == 0 || !point->isObservationActive(entry.observation))
            continue;
        PatchNormalCandidate candidate;
        candidate.point = point;
        candidate.newest = newest;
        candidate.newestObservation = entry.observation;
        if (!ChooseSecondView(pose, *point, candidate.secondObservation, kMaxPairCosine, kMinPairCosine))
            continue;
        // Not tested for null: the handle was just taken from this same list, for an observation
        // with a keyframe and a pyramid. Nothing may remove observations between the two calls.
        const Observation* second = point->observations.find(candidate.secondObservation);
        candidate.second = second->keyframe.get();
        ScorePatchNormals(m_Context, candidate, m_Directions, m_Scores);
        const int32_t best = BestNormalDirection(m_Directions, m_Scores);
        // A point without a clear winner keeps the normal it had.
        if (best < 0 || !(m_Scores[uint64_t(best)] > kDecisionScore))
            continue;
        const float* n = NormalDirection(m_Directions[uint64_t(best)]);
        float seen[3];
        point->binNormal(seen);
        // The table covers one hemisphere, so the side is taken from binNormal: direction (0, 0,
        // 1) against (0.1, 0, -0.9) gives a product of -0.9 and is stored as (0, 0, -1).
        const float sign = NormalDot(n, seen) < 0.0f ? -1.0f : 1.0f;
        for (int i = 0; i < 3; ++i)
            point->normal[i] = sign * n[i];
        ++given;
    }
    // The context outlives this run, so it must not go on pointing at a map that may be removed
    // later.
    m_Context.setMap(nullptr);
    return given;
}
}
