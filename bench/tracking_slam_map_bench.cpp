// The SLAM map's tables and lines, one core, against plain loops of the same
// run:
// - MapPointTable::findMapPoint by full handle within 1.5x of indexing a
//   plain vector of references with an id compare; by id alone (served by
//   the one-entry cache) within 2x of it;
// - id-only finds through the id index (no cache hit) within 2x of
//   std::lower_bound over the same sorted ids; cache hits within 1.2x of
//   full-handle finds;
// - 200,000 inserts in falling id order within 2x of rising order;
// - 10^5 add and remove cycles reuse their slots (the slot array's size is
//   reported; growth fails the benchmark);
// - MapLine::refit of 10 sightings within 2x of Eigen's JacobiSVD of the
//   same two matrices;
// - ProjectedLineSet::collectVisibleLines of 1,000 confirmed lines within 2x
//   of clipping and projecting them in a plain loop;
// - SLAMMap::clear of 200 keyframes and 20,000 points (two sightings each)
//   within 2x of releasing the same objects from plain vectors;
// - DepthNormalSampler::sampleKeyframe of a 640 x 480 float depth with the
//   7 x 7 filter (normal-space sampling, the defaults) within 3x of a plain
//   7 x 7 convolution of the same image;
// - DepthImageAsMetres of a 640 x 480 16-bit frame within 1.5x of a plain
//   conversion loop;
// - the depth-fusion worker's queueing of a frame (through addFrame) with a
//   full queue of 32, which drops the most central frame each time, within
//   2x of appending the same frames to a locked queue that drops its oldest;
// - SLAMMapStore::findMap of each of eight maps by its handle within 2x of
//   a locked scan of eight plain records' handles (the look-up every map
//   command starts with).
#include <benchmark/benchmark.h>

#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/SLAMReconstruction/DepthFusion.h"
#include "Tracking/SLAMReconstruction/DepthImages.h"
#include "Tracking/SLAMReconstruction/DepthNormalSampler.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapLineFitting.h"
#include "Tracking/SLAMMapper/Hooks/DepthSamplingSettings.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMMap/MapTables.h"
#include "Tracking/SLAMTracking/MapTracking/ProjectedLineSet.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/KeepValue.h"
#include "tests/support/LineSightings.h"

namespace
{
using namespace VRIX;

// Handles are drawn with replacement, so the 1,000 look-ups can repeat a point; kLookups is also
// the number of finds in one iteration of each point benchmark.
constexpr int kPoints = 10000;
constexpr int kLookups = 1000;

// 10,000 points in a table and the same references in a plain vector, with
// 1,000 handles to look up in a scattered order.
struct PointScene
{
    // The table takes the map's address, which works because map is declared before table and
    // members are constructed in the order of their declaration.
    PointScene() : table(&map)
    {
        // The fixed seed gives the same 1,000 handles in each run, and both sides of a comparison
        // read them from this one scene.
        std::mt19937 random(5);
        for (int i = 0; i < kPoints; ++i)
        {
            SmartPtr<MapPoint> point = table.createPoint(0, 0, 1);
            point->position[0] = static_cast<float>(i);
            table.addPoint(point);
            // The plain look-up indexes this vector with handle.slot and no range check, so it
            // relies on the table giving out slots 0, 1, 2 and so on in the order of adding.
            plain.push_back(point);
        }
        // Handles are copied only after all the points are in the table, so they carry the slot
        // and id of a stored point.
        for (int i = 0; i < kLookups; ++i)
            handles.push_back(plain[random() % kPoints]->handle);
    }
    SLAMMap map{1, 1};
    MapPointTable table;
    std::vector<SmartPtr<MapPoint>> plain;
    std::vector<MapPointHandle> handles;
};

// Built on the first call, before that benchmark's timing loop starts, then shared by the point
// benchmarks. It is never deleted, so no teardown runs at exit.
PointScene& ThePoints()
{
    static PointScene* scene = new PointScene();
    return *scene;
}

void BM_IndexPlainVectorWithIdCompare(benchmark::State& state)
{
    PointScene& scene = ThePoints();
    for (auto _ : state)
    {
        float sum = 0;
        for (const MapPointHandle& h : scene.handles)
        {
            // The reference is bound, not copied, so the loop pays for no change of the reference
            // count.
            const SmartPtr<MapPoint>& p = scene.plain[h.slot];
            // The id compare is the stale-handle test that a slot look-up needs: a slot that now
            // holds another point adds nothing to the sum.
            if (p && p->handle.id == h.id)
                sum += p->position[0];
        }
        orvex::bench::KeepValue(sum);
    }
}
BENCHMARK(BM_IndexPlainVectorWithIdCompare)->Apply(orvex::bench::Measure<300, 3>);

void BM_FindMapPointByFullHandle(benchmark::State& state)
{
    PointScene& scene = ThePoints();
    for (auto _ : state)
    {
        float sum = 0;
        // The find stands in the condition, so a handle without a point is skipped. Reading
        // position[0] makes each hit touch the point itself, as the plain loop does.
        for (const MapPointHandle& h : scene.handles)
            if (const SmartPtr<MapPoint>& p = scene.table.findMapPoint(h))
                sum += p->position[0];
        orvex::bench::KeepValue(sum);
    }
}
BENCHMARK(BM_FindMapPointByFullHandle)->Apply(orvex::bench::Measure<300, 3>);

void BM_FindMapPointByIdCached(benchmark::State& state)
{
    PointScene& scene = ThePoints();
    // One id is asked for 1,000 times per iteration, so after the first find the cache entry
    // matches. The same point is read each time, where the full-handle benchmark reads scattered
    // ones.
    const MapPointHandle wanted = MapPointHandle::idOnly(scene.handles[0].id);
    for (auto _ : state)
    {
        float sum = 0;
        for (int i = 0; i < kLookups; ++i)
            if (const SmartPtr<MapPoint>& p = scene.table.findMapPoint(wanted))
                sum += p->position[0];
        orvex::bench::KeepValue(sum);
    }
}
BENCHMARK(BM_FindMapPointByIdCached)->Apply(orvex::bench::Measure<300, 3>);

// The found point is read as the finds read theirs: a find checks the id the
// point holds, so both sides reach the same 1,000 scattered points.
void BM_LowerBoundOverSortedIds(benchmark::State& state)
{
    PointScene& scene = ThePoints();
    std::vector<const MapPoint*> points;
    for (const SmartPtr<MapPoint>& p : scene.plain)
        points.push_back(p.get());
    // Sorted by id in advance because lower_bound needs rising ids. Sorting the pointers first and
    // then copying their ids keeps the two vectors parallel: ids[n] belongs to points[n].
    std::sort(points.begin(), points.end(),
              [](const MapPoint* a, const MapPoint* b) { return a->handle.id < b->handle.id; });
    std::vector<uint32_t> ids;
    for (const MapPoint* p : points)
        ids.push_back(p->handle.id);
    for (auto _ : state)
    {
        float sum = 0;
        for (const MapPointHandle& h : scene.handles)
        {
            // lower_bound gives the first id not less than the wanted one. With ids 3, 5, 9,
            // asking for 6 gives position 2, where 9 fails the compare; asking for 10 gives
            // position 3, the size, so the range test must come before the read.
            const size_t at = static_cast<size_t>(std::lower_bound(ids.begin(), ids.end(), h.id) - ids.begin());
            if (at < ids.size() && ids[at] == h.id)
                sum += points[at]->position[0];
        }
        orvex::bench::KeepValue(sum);
    }
}
BENCHMARK(BM_LowerBoundOverSortedIds)->Apply(orvex::bench::Measure<300, 3>);

// Each lookup a different id: the cache never answers.
void BM_FindMapPointByIdAlone(benchmark::State& state)
{
    PointScene& scene = ThePoints();
    // The id-only handles are made before the loop, so the timing covers the finds and not the
    // making of handles.
    std::vector<MapPointHandle> byId;
    for (const MapPointHandle& h : scene.handles)
        byId.push_back(MapPointHandle::idOnly(h.id));
    for (auto _ : state)
    {
        float sum = 0;
        for (const MapPointHandle& h : byId)
            if (const SmartPtr<MapPoint>& p = scene.table.findMapPoint(h))
                sum += p->position[0];
        orvex::bench::KeepValue(sum);
    }
}
BENCHMARK(BM_FindMapPointByIdAlone)->Apply(orvex::bench::Measure<300, 3>);

// The least an element needs for the inserts below: a handle with a slot and an id. The table is
// given raw pointers, so the items must outlive it.
struct IndexedItem
{
    MapPointHandle handle;
};

// 200,000 items inserted into an empty table, their ids rising or falling.
void InsertInOrder(benchmark::State& state, bool falling)
{
    constexpr uint32_t kItems = 200000;
    // Sized once and never grown, so the addresses passed to the table stay valid; declared
    // outside the loop, so the items outlive each iteration's table.
    std::vector<IndexedItem> items(kItems);
    for (auto _ : state)
    {
        // A new table for each iteration puts its growth from empty and its destruction inside the
        // timing, for both orders alike.
        SlotTable<IndexedItem*, uint32_t> table;
        for (uint32_t i = 0; i < kItems; ++i)
        {
            IndexedItem& item = items[i];
            // The same items are inserted again in the next iteration and may still carry a slot
            // from the last table, so the slot is made invalid before each insert.
            item.handle.slot = MapPointHandle::kInvalid;
            // Both orders use the same ids, 1 to 200,000, and leave out 0. Falling starts with
            // 200,000 at i = 0 and ends with 1 at i = 199,999; rising starts with 1.
            item.handle.id = falling ? kItems - i : i + 1;
            table.insert(&item);
        }
        orvex::bench::KeepValue(table.liveCount());
    }
}
void BM_InsertRisingIds(benchmark::State& state)
{
    InsertInOrder(state, false);
}
BENCHMARK(BM_InsertRisingIds)->Apply(orvex::bench::Measure<300, 3>);
void BM_InsertFallingIds(benchmark::State& state)
{
    InsertInOrder(state, true);
}
BENCHMARK(BM_InsertFallingIds)->Apply(orvex::bench::Measure<300, 3>);

void BM_AddAndRemoveCycles(benchmark::State& state)
{
    SLAMMap map(2, 1);
    MapPointTable table(&map);
    // These 100 points stay in the table for the whole run, so the cycles work beside live slots
    // and not in an empty table.
    for (int i = 0; i < 100; ++i)
        table.addPoint(table.createPoint(0, 0, 1));
    const uint64_t slots = table.slotArraySize();
    for (auto _ : state)
        for (int cycle = 0; cycle < 100000; ++cycle)
        {
            // The local reference keeps the point alive through its removal, so the handle passed
            // to removePoint stays readable. That handle is read after addPoint, once the point is
            // in the table.
            SmartPtr<MapPoint> point = table.createPoint(0, 0, 1);
            table.addPoint(point);
            table.removePoint(point->handle);
        }
    state.counters["slots"] = static_cast<double>(table.slotArraySize());
    // The first cycle needs one slot beyond the 100 live ones, and later cycles must take that
    // same slot again. If the array held 100 slots before, it has to hold exactly 101 after
    // 100,000 cycles; any other size is an error.
    if (table.slotArraySize() != slots + 1)
        state.SkipWithError(("the slot array grew to " + std::to_string(table.slotArraySize())).c_str());
}
// One iteration already holds 100,000 cycles. This benchmark has no timing target below; its
// result is the slot check.
BENCHMARK(BM_AddAndRemoveCycles)->Iterations(1);

// 200 keyframes and 20,000 points each seen by two of them, linked both
// ways, in a map's tables or in plain vectors.
constexpr int kClearKeyframes = 200, kClearPoints = 20000;
// The two callables decide who owns the objects. They must keep a reference to what they are
// given, because only raw keyframe pointers are held here and the local references end with each
// pass of the loops.
template<class AddKeyframe, class AddPoint>
void FillClearScene(SLAMMap& map, AddKeyframe addKeyframe, AddPoint addPoint)
{
    std::vector<Keyframe*> keyframes;
    // Nine values of an identity rotation followed by three zeros of translation.
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    for (int k = 0; k < kClearKeyframes; ++k)
    {
        SmartPtr<Keyframe> keyframe =
            map.keyframes.createKeyframe(nullptr, nullptr, nullptr, nullptr, CameraCalibration(), identity, nullptr, 1);
        keyframes.push_back(keyframe.get());
        addKeyframe(keyframe);
    }
    const float pixel[2] = {1, 2}, normalised[2] = {0.1f, 0.2f};
    for (int i = 0; i < kClearPoints; ++i)
    {
        SmartPtr<MapPoint> point = map.points.createPoint(0, 0, 1);
        // The second keyframe is seven places on, wrapping round: point 195 is seen by keyframes
        // 195 and 2. The two always differ, and each keyframe ends with 100 + 100 = 200 entries.
        // The point's own sighting is made first, since its result goes into the keyframe's entry.
        for (Keyframe* keyframe : {keyframes[i % kClearKeyframes], keyframes[(i + 7) % kClearKeyframes]})
            keyframe->addObservationEntry(point.get(), point->addObservation(keyframe, pixel, normalised, 0));
        addPoint(point);
    }
}

void BM_ClearMap(benchmark::State& state)
{
    // One map serves all iterations: the clear empties it and the next untimed fill starts again
    // from there.
    SLAMMap map(3, 1);
    for (auto _ : state)
    {
        // Filling creates 20,200 objects and 40,000 links, so it is kept out of the timing, which
        // then covers the clear alone.
        state.PauseTiming();
        FillClearScene(
            map, [&](const SmartPtr<Keyframe>& k) { map.keyframes.add(k); },
            [&](const SmartPtr<MapPoint>& p) { map.points.addPoint(p); });
        state.ResumeTiming();
        SLAMMap::clear(&map);
    }
}
BENCHMARK(BM_ClearMap)->Apply(orvex::bench::Measure<300, 3>);

void BM_ReleaseFromPlainVectors(benchmark::State& state)
{
    // Used only to create the objects; the vectors hold them in place of the map's tables.
    SLAMMap map(4, 1);
    std::vector<SmartPtr<Keyframe>> keyframes;
    std::vector<SmartPtr<MapPoint>> points;
    for (auto _ : state)
    {
        state.PauseTiming();
        FillClearScene(
            map, [&](const SmartPtr<Keyframe>& k) { keyframes.push_back(k); },
            [&](const SmartPtr<MapPoint>& p) { points.push_back(p); });
        state.ResumeTiming();
        // The keyframes let go of their points first, as the map's clear does.
        for (const SmartPtr<Keyframe>& keyframe : keyframes)
        {
            // Each entry's reference to its point is given back by hand. The points vector still
            // holds its own reference, so no point is destroyed in this loop; that happens at
            // points.clear().
            for (const KeyframeObservation& entry : keyframe->observations)
                ReleaseReference(entry.point);
            // Emptied straight after the releases, so no entry is left that points at a reference
            // already given back.
            keyframe->observations.clear();
        }
        keyframes.clear();
        points.clear();
    }
}
BENCHMARK(BM_ReleaseFromPlainVectors)->Apply(orvex::bench::Measure<300, 3>);

// A line with ten sightings from keyframes around it (half a pixel of noise).
struct LineScene
{
    LineScene()
    {
        std::mt19937 random(9);
        const orvex::test::LineVec3 a{-0.5, 0.1, 0.2}, b{0.6, -0.1, -0.1};
        for (int k = 0; k < 10; ++k)
        {
            // The ten viewpoints run round the origin at a radius of 3, from 0 to 2.7 radians,
            // with the height swinging by up to 0.4. The planes through the line therefore differ
            // clearly in direction.
            const double angle = 0.3 * k;
            keyframes.push_back(orvex::test::KeyframeLookingAt(
                {3 * std::sin(angle), 0.4 * std::cos(3.0 * k), 3 * std::cos(angle)}, {0, 0, 0}, static_cast<uint16_t>(k)));
            segments.push_back(orvex::test::SightingOf(*keyframes.back(), a, b, 0.5, 500, random));
        }
        line = SmartPtr<MapLine>(new MapLine(0, 1));
        // Pointers into segments are taken only now that all ten are stored, because a push_back
        // could move the elements. The line gets two sightings first, since its geometry starts
        // from two views.
        for (int k = 0; k < 2; ++k)
            line->addObservation(keyframes[static_cast<size_t>(k)].get(), &segments[static_cast<size_t>(k)], 0.01f);
        // The start must come before the state is set and before the other eight sightings are
        // added; its result is kept so that a failed start is noticed.
        ok = line->initialiseFromTwoViews(kTwoPlaneCosineLimit);
        line->state = MapLine::kStateInitialised;
        for (int k = 2; k < 10; ++k)
            line->addObservation(keyframes[static_cast<size_t>(k)].get(), &segments[static_cast<size_t>(k)], 0.01f);
        // A sighting that was not taken shows up as a count below ten. The refit benchmark then
        // reports an error and times nothing.
        ok = ok && line->observationCount == 10;
    }
    std::vector<SmartPtr<Keyframe>> keyframes;
    std::vector<LineSegment> segments;
    SmartPtr<MapLine> line;
    bool ok = true;
};

LineScene& TheLine()
{
    static LineScene* scene = new LineScene();
    return *scene;
}

void BM_RefitTenSightings(benchmark::State& state)
{
    LineScene& scene = TheLine();
    if (!scene.ok)
    {
        state.SkipWithError("the line was not built");
        return;
    }
    int32_t code = 0;
    for (auto _ : state)
    {
        code = scene.line->refit(0.01f);
        orvex::bench::KeepValue(code);
    }
    // Only the code of the last iteration is looked at; anything but a committed fit turns the
    // result into an error, so a quick early exit cannot pass as a fast refit.
    if (code != kFitCommitted)
        state.SkipWithError(("the refit gave " + std::to_string(code)).c_str());
}
BENCHMARK(BM_RefitTenSightings)->Apply(orvex::bench::Measure<300, 3>);

void BM_EigenJacobiSvdOfTheSameMatrices(benchmark::State& state)
{
    LineScene& scene = TheLine();
    // One row per sighting's plane. The null direction of normals lies in all the planes, so it is
    // the line's direction. The second matrix drops the first normal component and adds the
    // offset, which describes where the planes meet at x = 0.
    Eigen::MatrixXd normals(10, 3), offsets(10, 3);
    for (int k = 0; k < 10; ++k)
    {
        const LinePlane& p = scene.segments[static_cast<size_t>(k)].plane;
        for (int c = 0; c < 3; ++c)
            normals(k, c) = p.normal[c];
        offsets(k, 0) = p.normal[1];
        offsets(k, 1) = p.normal[2];
        offsets(k, 2) = p.offset;
    }
    for (auto _ : state)
    {
        // Eigen sorts singular values in falling order, so column 2 of the full V belongs to the
        // smallest one, the least-squares null vector. The matrices have dynamic size, so the
        // timing includes the allocations of each decomposition.
        const Eigen::JacobiSVD<Eigen::MatrixXd> first(normals, Eigen::ComputeFullV);
        const Eigen::JacobiSVD<Eigen::MatrixXd> second(offsets, Eigen::ComputeFullV);
        orvex::bench::KeepValue(first.matrixV()(0, 2) + second.matrixV()(0, 2));
    }
}
BENCHMARK(BM_EigenJacobiSvdOfTheSameMatrices)->Apply(orvex::bench::Measure<300, 3>);

// 1,000 confirmed lines scattered in front of a camera (some leave its view),
// in a snapshot.
struct ProjectionScene
{
    // map is declared before both tables that take its address. The point table stays empty and is
    // there because the snapshot is copied from both tables.
    ProjectionScene() : table(&map)
    {
        std::mt19937 random(11);
        std::uniform_real_distribution<float> spread(-3, 3), depth(2, 8);
        for (int i = 0; i < 1000; ++i)
        {
            SmartPtr<MapLine> line = table.createLine(0, 1);
            // Values in braces are evaluated left to right, so the draws keep their order. With a
            // focal length of 500 and a width of 640, the view reaches 1.28 to each side at depth
            // 2 and 5.12 at depth 8, so near starts often fall outside and far ones do not.
            const float start[3] = {spread(random), spread(random), depth(random)};
            const float along[3] = {spread(random) / 3, spread(random) / 3, spread(random) / 6};
            line->geometry.set(start, along, false);
            line->geometry.setRange(0, 1);
            line->state = MapLine::kStateConfirmed;
            // Only 20 different counts for 1,000 lines, so the ordering by sightings has to cope
            // with many ties.
            line->observationCount = random() % 20;
            table.addLine(line);
        }
        snapshot = SmartPtr<SLAMMapSnapshot>(new SLAMMapSnapshot());
        // Copied last, when the lines have their geometry, state and count; both projection
        // benchmarks read the lines from this snapshot and not from the table.
        snapshot->copyFrom(map, points, table);
        const float none[8] = {0.05f, -0.01f, 0, 0, 0, 0, 0, 0};
        calibration.setParameters(Vec2{640, 480}, Vec2{500, 500}, Vec2{320, 240}, none);
    }
    SLAMMap map{3, 1};
    MapPointTable points{&map};
    MapLineTable table;
    SmartPtr<SLAMMapSnapshot> snapshot;
    CameraCalibration calibration;
    const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
};

ProjectionScene& TheProjection()
{
    static ProjectionScene* scene = new ProjectionScene();
    return *scene;
}

void BM_ClipAndProjectPlainLoop(benchmark::State& state)
{
    ProjectionScene& scene = TheProjection();
    FrustumPlane planes[6];
    // The planes are worked out once, outside the timing, while collectVisibleLines is handed the
    // calibration and pose in each iteration.
    ComputeFrustumPlanes(planes, scene.calibration, scene.pose, 0.000001f, 1000000.0f);
    ProjectedLine item;
    for (auto _ : state)
    {
        int visible = 0;
        scene.snapshot->lines.forEach([&](const MapLineSnapshot* line) {
            float a[3], b[3];
            // A result of 0 means that nothing of the segment is left in view. The return leaves
            // only the lambda, so the walk goes on with the next line.
            if (ClipSegmentToPlanes(planes, line->geometry.start, line->geometry.end, a, b) == 0)
                return;
            for (int i = 0; i < 3; ++i)
            {
                // project is given only the calibration and the pose, so the clipped ends must be
                // in the item before it is called.
                item.clippedStart[i] = a[i];
                item.clippedEnd[i] = b[i];
            }
            item.project(scene.calibration, scene.pose);
            ++visible;
        });
        orvex::bench::KeepValue(visible);
    }
}
BENCHMARK(BM_ClipAndProjectPlainLoop)->Apply(orvex::bench::Measure<300, 3>);

void BM_CollectVisibleLines(benchmark::State& state)
{
    ProjectionScene& scene = TheProjection();
    // Kept across iterations, so the set can reuse what it holds, as the plain loop reuses its one
    // item.
    ProjectedLineSet set;
    for (auto _ : state)
    {
        const bool any = set.collectVisibleLines(*scene.snapshot, scene.calibration, scene.pose);
        orvex::bench::KeepValue(any);
    }
    state.counters["visible"] = static_cast<double>(set.lines.size());
    // Neighbours must not rise in their sighting count; equal counts pass. Starting at 1 means an
    // empty or single-line set makes no compare. The plain loop does no ordering, so the target of
    // 2x has to cover that work too.
    for (uint64_t i = 1; i < set.lines.size(); ++i)
        if (set.lines[i]->line->observationCount > set.lines[i - 1]->line->observationCount)
        {
            state.SkipWithError("the lines are not in order of their sightings");
            break;
        }
}
BENCHMARK(BM_CollectVisibleLines)->Apply(orvex::bench::Measure<300, 3>);

constexpr int32_t kDepthWidth = 640, kDepthHeight = 480;

// A 640 x 480 depth frame of a floor sloping away with a box standing on it
// and a strip with no depth, in both formats.
struct DepthFrameScene
{
    DepthFrameScene()
    {
        const KitSize size{kDepthWidth, kDepthHeight};
        metres = SharedImage::create(size, kPixelFormatDepthFloat, 16);
        millimetres = SharedImage::create(size, kPixelFormatDepthUShort, 16);
        plainMillimetres.resize(static_cast<size_t>(kDepthWidth) * kDepthHeight);
        for (int32_t y = 0; y < kDepthHeight; ++y)
        {
            // Rows are found through the stride, which counts bytes and may be larger than the
            // row's pixels, so the cast to float comes after the offset is added.
            auto* m = reinterpret_cast<float*>(metres->pixels() + static_cast<int64_t>(y) * metres->stride());
            auto* mm = reinterpret_cast<uint16_t*>(millimetres->pixels() + static_cast<int64_t>(y) * millimetres->stride());
            for (int32_t x = 0; x < kDepthWidth; ++x)
            {
                // Depth falls down the image and grows slightly to the right: about 3.24 at x =
                // 639, y = 0 and about 1.01 at x = 12, y = 479.
                float d = 1.0f + 0.004f * static_cast<float>(kDepthHeight - y) + 0.0005f * static_cast<float>(x);
                // The box covers x 201 to 359 and y 151 to 329 at depths of 1.10 to 1.23. The
                // floor behind it is at least 1.7 away, so its edges are real jumps in depth.
                if (x > 200 && x < 360 && y > 150 && y < 330)
                    d = 1.1f + 0.0008f * static_cast<float>(x - 200);
                if (x < 12)
                    d = 0.0f;
                m[x] = d;
                // Truncated to whole millimetres. The largest value is about 3,239, well inside 16
                // bits, and the strip stays 0.
                mm[x] = static_cast<uint16_t>(d * 1000.0f);
                // A copy without row padding, so the plain conversion can run over one unbroken
                // array.
                plainMillimetres[static_cast<size_t>(y) * kDepthWidth + x] = mm[x];
            }
        }
        const float none[8] = {};
        camera.setParameters({640, 480}, {500, 500}, {320, 240}, none);
    }

    SmartPtr<SharedImage> metres, millimetres;
    std::vector<uint16_t> plainMillimetres;
    CameraCalibration camera;
};

const DepthFrameScene& DepthScene()
{
    static const DepthFrameScene scene;
    return scene;
}

void BM_SampleKeyframe640x480With7x7Filter(benchmark::State& state)
{
    const DepthFrameScene& scene = DepthScene();
    DepthSamplingSettings settings;  // normal-space sampling, the 7 x 7 filter
    SmartPtr<DepthNormalSampler> sampler(new DepthNormalSampler(&settings));
    SmartPtr<Keyframe> keyframe(new Keyframe);
    // The scene keeps its own reference to the image, so it outlives the keyframe.
    keyframe->depthImage = scene.metres.get();
    for (auto _ : state)
    {
        // Samples from the iteration before are dropped, so each call starts from a keyframe that
        // has none.
        keyframe->orientedSamples = nullptr;
        orvex::bench::KeepValue(sampler->sampleKeyframe(keyframe.get(), scene.camera));
    }
}
BENCHMARK(BM_SampleKeyframe640x480With7x7Filter)->Apply(orvex::bench::Measure<300, 3>);

void BM_Plain7x7ConvolutionOfTheSameImage(benchmark::State& state)
{
    const DepthFrameScene& scene = DepthScene();
    const float* kernel = BilateralKernel7x7();
    // The stride is in bytes and is divided by the size of a float, so that rows can be stepped
    // with float pointers.
    const int64_t stride = scene.metres->stride() / 4;
    const auto* in = reinterpret_cast<const float*>(scene.metres->pixels());
    std::vector<float> out(static_cast<size_t>(kDepthWidth) * kDepthHeight);
    for (auto _ : state)
    {
        // The outer three rows and columns are left out so that the window never reads beyond the
        // image. That leaves 634 x 474 pixels with 49 products each. The kernel index runs from 0
        // at the top left through 24 at the centre to 48.
        for (int32_t y = 3; y < kDepthHeight - 3; ++y)
            for (int32_t x = 3; x < kDepthWidth - 3; ++x)
            {
                float sum = 0.0f;
                for (int dy = -3; dy <= 3; ++dy)
                {
                    const float* row = in + (y + dy) * stride + x;
                    for (int dx = -3; dx <= 3; ++dx)
                        sum += kernel[7 * (dy + 3) + dx + 3] * row[dx];
                }
                out[static_cast<size_t>(y) * kDepthWidth + x] = sum;
            }
        // Handing over the pointer and then clobbering memory makes the compiler carry out the
        // writes to out, which nothing else reads.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Plain7x7ConvolutionOfTheSameImage)->Apply(orvex::bench::Measure<300, 3>);

void BM_DepthImageAsMetres640x480(benchmark::State& state)
{
    const DepthFrameScene& scene = DepthScene();
    // Declared outside the loop, so its storage can be kept from one iteration to the next, as the
    // plain loop keeps its vector.
    ImageBuffer32 out;
    for (auto _ : state)
    {
        DepthImageAsMetres(*scene.millimetres, out);
        benchmark::DoNotOptimize(out.pixels());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DepthImageAsMetres640x480)->Apply(orvex::bench::Measure<300, 3>);

void BM_PlainMillimetresToMetresLoop(benchmark::State& state)
{
    const DepthFrameScene& scene = DepthScene();
    std::vector<float> out(scene.plainMillimetres.size());
    for (auto _ : state)
    {
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<float>(scene.plainMillimetres[i]) * 0.001f;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainMillimetresToMetresLoop)->Apply(orvex::bench::Measure<300, 3>);

// Frames on a ring of 64 places, so the queue of 32 always holds a spread.
struct QueueScene
{
    QueueScene()
    {
        depth = SharedImage::create(KitSize{4, 4}, kPixelFormatDepthFloat, 16);
        for (int i = 0; i < 64; ++i)
        {
            float* pose = poses[i];
            std::fill(pose, pose + 12, 0.0f);
            pose[0] = pose[4] = pose[8] = 1.0f;
            // Places are 5.625 degrees apart on a unit circle in x and z, with y left at 0. Place
            // 16, for example, has pose[9] = 0 and pose[11] = 1.
            const double a = 2.0 * M_PI * i / 64.0;
            pose[9] = static_cast<float>(std::cos(a));
            pose[11] = static_cast<float>(std::sin(a));
        }
    }
    SmartPtr<SharedImage> depth;
    float poses[64][12];
};

void BM_QueueFrameWithAFullQueueOf32(benchmark::State& state)
{
    const QueueScene scene;
    SLAMConfiguration configuration;
    configuration.backend.synchronous = 1;
    configuration.depthFusion.maxQueue = 32;
    configuration.depthFusion.fuseFirstAtOnce = 0;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    SLAMMap* map = backend->mapStore().createMap();
    const float none[8] = {};
    // Set before the first frame is added, with a size that matches the 4 x 4 depth image.
    map->calibration.setParameters({4, 4}, {4, 4}, {2, 2}, none);
    const MapHandle handle = map->handle();
    // Not started: the queue stays full.
    DepthFusion fusion(backend.get(), &configuration);
    int i = 0;
    // The queue is filled to its limit before the timing, so each timed addFrame meets a full
    // queue and must drop a frame.
    for (; i < 32; ++i)
        fusion.addFrame(handle, scene.depth.get(), scene.poses[i & 63], 3);
    for (auto _ : state)
    {
        // i carries on from 32 and the mask wraps it at 64, so the new frames keep walking round
        // the ring.
        fusion.addFrame(handle, scene.depth.get(), scene.poses[i & 63], 3);
        ++i;
    }
    if (fusion.queuedFrames() != 32)
        state.SkipWithError("the queue did not stay at 32");
}
BENCHMARK(BM_QueueFrameWithAFullQueueOf32)->Apply(orvex::bench::Measure<300, 3>);

void BM_AppendDepthFramesAlone(benchmark::State& state)
{
    const QueueScene scene;
    KitMutex lock;
    std::vector<SmartPtr<DepthFrame>> queue;
    int i = 0;
    for (auto _ : state)
    {
        SmartPtr<DepthFrame> frame(new DepthFrame());
        frame->depth = scene.depth.get();
        std::copy(scene.poses[i & 63], scene.poses[i & 63] + 12, frame->pose);
        ++i;
        // The frame is built before the lock is taken; the guard then lasts to the end of the
        // iteration and covers both the append and the drop.
        KitLockGuard<KitMutex> guard(lock);
        queue.push_back(frame);
        // The append comes first, so the queue reaches 33 for a moment before its oldest frame
        // goes and the other 32 move down one place.
        if (queue.size() > 32)
            queue.erase(queue.begin());
    }
}
BENCHMARK(BM_AppendDepthFramesAlone)->Apply(orvex::bench::Measure<300, 3>);

constexpr int kStoredMaps = 8;

void BM_StoreFindMapOfEight(benchmark::State& state)
{
    SmartPtr<SLAMMapStore> store(new SLAMMapStore());
    std::vector<MapHandle> handles;
    for (int i = 0; i < kStoredMaps; ++i)
        handles.push_back(store->createMap()->handle());
    for (auto _ : state)
    {
        uint64_t found = 0;
        // The comparison binds tighter than +=, so each map found adds 1 and a full iteration
        // gives 8.
        for (const MapHandle handle : handles)
            found += store->findMap(handle) != nullptr;
        orvex::bench::KeepValue(found);
    }
    if (store->findMap(handles.back()) == nullptr)
        state.SkipWithError("a stored map was not found");
}
BENCHMARK(BM_StoreFindMapOfEight)->Apply(orvex::bench::Measure<300, 3>);

// Eight heap records, each with its handle and its map, scanned under a lock.
struct PlainStoredMap
{
    // Each record is a heap object of its own, so the scan follows a pointer for each compare. The
    // map stays null here, and the scan counts a hit by reading it.
    MapHandle handle;
    SLAMMap* map;
};

void BM_LockedScanOfEightHandles(benchmark::State& state)
{
    KitMutex lock;
    std::vector<std::unique_ptr<PlainStoredMap>> records;
    std::vector<MapHandle> handles;
    for (int i = 0; i < kStoredMaps; ++i)
    {
        // The handles are made from 1 to 8 and differ, so each look-up stops at its own record.
        records.push_back(std::make_unique<PlainStoredMap>(PlainStoredMap{MakeMapHandle(uint16_t(i + 1), 1), nullptr}));
        handles.push_back(records.back()->handle);
    }
    for (auto _ : state)
    {
        uint64_t found = 0;
        for (const MapHandle handle : handles)
        {
            // Locked once per look-up and not once per iteration. The eight look-ups make 1 + 2 +
            // ... + 8 = 36 compares, 4.5 on average.
            KitLockGuard<KitMutex> guard(lock);
            for (const std::unique_ptr<PlainStoredMap>& record : records)
                if (record->handle == handle)
                {
                    found += record->map == nullptr ? 1 : 0;
                    break;
                }
        }
        orvex::bench::KeepValue(found);
    }
}
BENCHMARK(BM_LockedScanOfEightHandles)->Apply(orvex::bench::Measure<300, 3>);
}

// Each target gives the measured benchmark, its baseline and the allowed ratio. The names are
// strings, so a renamed benchmark function must be renamed here as well.
ORVEX_BENCH_TARGET_WITHIN("BM_FindMapPointByFullHandle", "BM_IndexPlainVectorWithIdCompare", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_FindMapPointByIdCached", "BM_IndexPlainVectorWithIdCompare", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_FindMapPointByIdAlone", "BM_LowerBoundOverSortedIds", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_FindMapPointByIdCached", "BM_FindMapPointByFullHandle", 1.2);
ORVEX_BENCH_TARGET_WITHIN("BM_InsertFallingIds", "BM_InsertRisingIds", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_RefitTenSightings", "BM_EigenJacobiSvdOfTheSameMatrices", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_CollectVisibleLines", "BM_ClipAndProjectPlainLoop", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_ClearMap", "BM_ReleaseFromPlainVectors", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_SampleKeyframe640x480With7x7Filter", "BM_Plain7x7ConvolutionOfTheSameImage", 3.0);
ORVEX_BENCH_TARGET_WITHIN("BM_DepthImageAsMetres640x480", "BM_PlainMillimetresToMetresLoop", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_QueueFrameWithAFullQueueOf32", "BM_AppendDepthFramesAlone", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_StoreFindMapOfEight", "BM_LockedScanOfEightHandles", 2.0);
