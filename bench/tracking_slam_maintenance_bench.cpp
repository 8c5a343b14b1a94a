// The SLAM back end's maintenance tasks and the keyframe corners its
// commands detect, one core, against a peer or plain work of the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/KeyframePyramid.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/KeyframeLinker.h"
#include "Tracking/SLAMMapper/Backend/KeyframeRemover.h"
#include "Tracking/SLAMMapper/Backend/OutlierRemover.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/PlaceIndex/BlurDWorker.h"
#include "Tracking/SLAMMapper/ICP/ICPPoseGraphSolver.h"
#include "Tracking/SLAMTracking/Keypoints/KeyframeCornerDetector.h"
#include "Tracking/SLAMMapper/Hooks/RayTriangulation.h"
#include "Tracking/SLAMTracking/MapTracking/PatchSearcher.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/KeepValue.h"
#include "tests/support/BlurDTreeFiles.h"
#include "tests/support/CeresPoseGraphPeer.h"
#include "tests/support/PoseGraphFixtures.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/SlamTrueKeyframeMaps.h"

// ---- Linking: KeyframeLinker::run on a 30-keyframe true map of the slow
// orbit whose points kept two sightings each, per treated point within 1.2x
// of the MapPointSearcher::search calls the run makes, replayed alone on the
// same map (each point's found sightings added to it after its searches,
// as the run adds them, so that the later searches choose their template
// among the same sightings). Each benchmark has its own map, made once; a run's links are
// taken out again (untimed) before the next.
namespace
{
using namespace VRIX;

// The map belongs to the store inside the backend, so the raw pointer is good only while the
// backend lives. The backend is given the address of this configuration, which is declared first
// and therefore destroyed after it.
struct LinkerMap
{
    LinkerMap()
    {
        // Set before the backend is constructed, since the constructor already receives the
        // configuration.
        configuration.backend.synchronous = 1;
        backend = SmartPtr<SLAMMapperBackend>(new SLAMMapperBackend(nullptr, nullptr, &configuration));
        map = backend->mapStore().createMap();
        map->calibration.assign(orvex::test::SlamCamera());
        // The orbit has four poses for each keyframe and every fourth is used: 30 keyframes take
        // poses 0 to 116 of 120, and a smoke run's 5 take poses 0 to 16 of 20.
        const int32_t keyframes = orvex::bench::IsSmokeRun() ? 5 : 30;
        const orvex::test::SlamPath orbit =
            orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, keyframes * 4);
        std::vector<orvex::test::SlamPose> poses;
        for (int32_t k = 0; k < keyframes; ++k)
            poses.push_back(orbit.poses[size_t(4 * k)]);
        orvex::test::TrueKeyframeMapOptions options;
        options.cellSize = 40;
        orvex::test::FillTrueKeyframeMap(*map, orvex::test::SlamScene::Room(11), orvex::test::SlamCamera(), poses,
                                         options);
        // Cutting each point to two sightings leaves the linker others to find again. The same
        // call after a run brings the map back to this state.
        orvex::test::ThinObservations(*map, 2);
    }
    SLAMConfiguration configuration;
    SmartPtr<SLAMMapperBackend> backend;
    SLAMMap* map = nullptr;
};

// Only the linker's run is timed. The thinning that follows undoes its links, so each iteration
// meets the same map, and the link count is compared between iterations to prove it.
void BM_KeyframeLinkerRun(benchmark::State& state)
{
    // The benchmark library can call this function several times, to settle the iteration count
    // and for repetitions. The static keeps one map over those calls, so each call has to leave it
    // as it found it.
    static const std::unique_ptr<LinkerMap> own = std::make_unique<LinkerMap>();
    LinkerMap& scene = *own;
    uint64_t treated = 0, searches = 0;
    // A count of links cannot be negative, so -1 marks that no run has been made yet in this call.
    int32_t first = -1;
    for (auto _ : state)
    {
        KeyframeLinker linker(&scene.backend->mapStore(), &scene.configuration);
        KeyframeLinkerStatistics statistics;
        const auto start = std::chrono::steady_clock::now();
        const int32_t links = linker.run(scene.map->handle(), &statistics);
        // The clock is read here, before the thinning, so that undoing the links costs the result
        // nothing.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // The links take the slots the thinning freed, after the two kept.
        orvex::test::ThinObservations(*scene.map, 2);
        // The first run's count is the reference. A different count later means the map was not
        // restored, and the times would then be for unequal work.
        if (first < 0)
            first = links;
        else if (links != first)
            state.SkipWithError("a run linked another number of sightings than the first");
        treated = statistics.treated;
        searches = statistics.searches;
    }
    state.counters["treated"] = double(treated);
    state.counters["searches"] = double(searches);
    state.counters["links"] = double(first);
}
// With UseManualTime the library reports the values given to SetIterationTime and appends
// "/manual_time" to the benchmark's name, which is why the target below spells the name that way.
BENCHMARK(BM_KeyframeLinkerRun)->UseManualTime()->Apply(orvex::bench::Measure<1000, 5>)->Unit(benchmark::kMillisecond);

// The searches one run made, in its order, on the map it ran on (its links
// taken out again).
struct LoggedLinkerMap : LinkerMap
{
    // The base constructor has already built and thinned the map. One run records its searches
    // through the pointer to the member, and the second thinning takes its links out, so the
    // replay starts from the map that the recorded run started from.
    LoggedLinkerMap()
    {
        KeyframeLinker linker(&backend->mapStore(), &configuration);
        KeyframeLinkerStatistics statistics;
        statistics.searchesMade = &made;
        linker.run(map->handle(), &statistics);
        orvex::test::ThinObservations(*map, 2);
    }
    KitVector<LinkerSearch> made;
};

// Repeats the recorded searches without the linker's own work around them. The sightings found are
// added during the replay and removed after the clock stops, so the map is the same at the start
// of each iteration.
void BM_KeyframeLinkerSearchesAlone(benchmark::State& state)
{
    static const std::unique_ptr<LoggedLinkerMap> own = std::make_unique<LoggedLinkerMap>();
    LoggedLinkerMap& scene = *own;
    const KitVector<LinkerSearch>& made = scene.made;
    MapPointSearcher searcher(&scene.configuration);
    searcher.setCamera(scene.map->calibration);
    // The radius comes from the linker's own configuration, so changing that setting changes both
    // sides of the comparison.
    const int32_t radius = int32_t(scene.configuration.keyframeLinker.searchRadius);
    std::vector<std::pair<MapPoint*, ObservationHandle>> added;
    // A search yields at most one sighting, so this capacity is enough and the vector does not
    // reallocate inside the timed part.
    added.reserve(made.size());
    struct Found
    {
        MapPoint* point;
        Keyframe* keyframe;
        Vec2 pixel;
    };
    // Sightings found for the point now being searched and not yet in the map. All entries belong
    // to one point, which is why looking at the front entry is enough to notice a change of point.
    std::vector<Found> pending;
    pending.reserve(64);
    for (auto _ : state)
    {
        added.clear();
        const auto start = std::chrono::steady_clock::now();
        // A point's searches come one after another: its sightings go in
        // when the next point's begin.
        auto addPending = [&] {
            for (const Found& f : pending)
            {
                const float at[2] = {f.pixel.x, f.pixel.y};
                added.push_back({f.point, f.point->addObservation(f.keyframe, at, at, 0.0f)});
                ++f.keyframe->activeObservations;
            }
            pending.clear();
        };
        for (const LinkerSearch& search : made)
        {
            // Dereferenced without a check: the handles were recorded on this same map, and the
            // replay adds and removes sightings but no points or keyframes.
            MapPoint& point = *scene.map->points.findMapPoint(search.point);
            // For searches in the order A, A, B, both of A's searches run against A's old
            // sightings. At B the front entry still names A, so A's finds go in before B is
            // searched. If A found nothing, the list is empty and there is nothing to add.
            if (!pending.empty() && pending.front().point != &point)
                addPending();
            Keyframe& keyframe = *scene.map->keyframes.at(search.keyframeSlot);
            Vec2 pixel{};
            if (searcher.search(keyframe.pose, *keyframe.pyramid, 0, point, radius, 1, pixel, 1) ==
                MapPointSearcher::kFound)
                pending.push_back({&point, &keyframe, pixel});
        }
        // The last point has no successor to trigger the addition, so its finds are added here,
        // still inside the timed part like the others.
        addPending();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // Taking the sightings out by their handles restores the two per point. The list itself is
        // kept until the next iteration clears it, so after the loop its size is the last replay's
        // number of links.
        for (const auto& [point, handle] : added)
            point->removeObservation(handle);
    }
    state.counters["links"] = double(added.size());
    state.counters["searches"] = double(made.size());
}
BENCHMARK(BM_KeyframeLinkerSearchesAlone)
    ->UseManualTime()
    ->Apply(orvex::bench::Measure<1000, 5>)
    ->Unit(benchmark::kMillisecond);
}

// The limit is a ratio of the two reported times: if the searches alone take 10 ms, the whole run
// may take 12 ms.
ORVEX_BENCH_TARGET_WITHIN("BM_KeyframeLinkerRun/manual_time", "BM_KeyframeLinkerSearchesAlone/manual_time", 1.2);

// ---- the ICP pose-graph solver against Ceres
// ICPPoseGraphSolver::solve on a 50-keyframe orbit whose 250 pairs (each
// keyframe with its five nearest on either side, every 17th pair 20 degrees
// and 20 cm off, the others about 0.5 degree and 5 mm) sit in its pair
// cache, from poses 1 degree and 1 cm off, at most 10 iterations, faster
// than Ceres minimising the same graph with a Tukey loss (dense normal
// equations, one thread, a round at the start's threshold, then one at the
// solver's final threshold: started at the final one, pairs beyond it stay
// there). Both results at Ceres's objective of the final threshold within
// 1% (checked in the run).
namespace
{
using namespace VRIX;
using namespace orvex::test;

// One problem in two forms: the measurements feed the ICP solver and the cost function, the edges
// carry the same pairs to Ceres.
struct PoseGraphBench
{
    PoseGraphFixture graph;
    std::vector<PoseGraphEdge> edges;
    double startThreshold = 0;
};

// Built on first use and then shared by both benchmarks. It is handed out as const because both
// solvers must begin from the same start poses; each works on its own copy of them.
const PoseGraphBench& PoseGraphData()
{
    static const PoseGraphBench data = [] {
        PoseGraphBench b;
        // Fifty keyframes with ten neighbours each would count every pair twice, so the graph has
        // 50 * 10 / 2 = 250 pairs.
        b.graph = MakeOrbitPoseGraph(50, 5, 0.5f, 0.005f, 17, 1.0f, 0.01f, 5);
        for (const PoseGraphMeasurement& m : b.graph.measurements)
        {
            PoseGraphEdge edge{m.first, m.second, {}};
            std::copy(m.pose, m.pose + 12, edge.measured);
            b.edges.push_back(edge);
        }
        // Only the threshold found at the start poses is taken from this call. The later calls
        // pass a real threshold in place of the 1.0 and read the Tukey cost instead.
        b.startThreshold = PoseGraphCostsAt(b.graph.start, b.graph.measurements, 1.0).threshold;
        return b;
    }();
    return data;
}

// Times the solver alone, then checks after the loop that the speed was not bought with a worse
// result: Ceres solves the same graph once, untimed, and the two final costs are compared.
void BM_ICPPoseGraphSolve50(benchmark::State& state)
{
    const PoseGraphBench& b = PoseGraphData();
    ICPPoseGraphSolver solver(1e-10, 1e-10, 1e-8, 10);
    ICPSolveResult solved;
    for (auto _ : state)
    {
        // Solving moves the poses held by the solver, so each iteration must load the start again.
        // Without that, later iterations would begin at the solution. The loading is kept out of
        // the time.
        state.PauseTiming();
        LoadPoseGraph(solver, b.graph.start, b.graph.measurements);
        state.ResumeTiming();
        ICPRunStatistics statistics;
        solved = solver.solve(statistics);
        orvex::bench::KeepValue(solved.cost);
    }
    // Read after the last solve, because the threshold wanted is the one the solver ended with.
    // Both results are then scored at this one value; Tukey costs taken at different thresholds
    // could not be compared.
    const double threshold = solver.threshold();
    // A copy, since Ceres's solution is written over the poses it is given and the shared start
    // must stay as it is.
    std::vector<float> theirs = b.graph.start;
    SolvePoseGraphWithCeres(theirs, b.edges, b.startThreshold, threshold);
    const double ours = PoseGraphCostsAt(SolverPoses(solver), b.graph.measurements, threshold).tukey;
    const double ceres = PoseGraphCostsAt(theirs, b.graph.measurements, threshold).tukey;
    // A cost of 100.5 against Ceres's 100 gives 0.5; a negative value means the solver ended below
    // Ceres.
    state.counters["percentAboveCeres"] = 100.0 * (ours / ceres - 1.0);
    state.counters["iterations"] = double(solved.iterations);
    state.counters["pairs"] = double(solver.pairs().size());
    // The check works both ways: with Ceres at 100, a cost from about 99.01 to 101 passes, and a
    // much better one fails as well as a much worse one. The condition is written as a negated
    // "within" so that a NaN cost, for which each comparison is false, is also reported as an
    // error.
    if (!(ours <= 1.01 * ceres && ceres <= 1.01 * ours))
        state.SkipWithError("the final cost is not within 1% of Ceres's");
}
BENCHMARK(BM_ICPPoseGraphSolve50)->Apply(orvex::bench::Measure<500, 3>);

// The timed peer. The final threshold is an input to it, so one untimed solve with the same
// settings and the same data as the other benchmark supplies it first.
void BM_CeresPoseGraph50(benchmark::State& state)
{
    const PoseGraphBench& b = PoseGraphData();
    // The solver's final threshold, as the peer is given it.
    ICPPoseGraphSolver solver(1e-10, 1e-10, 1e-8, 10);
    LoadPoseGraph(solver, b.graph.start, b.graph.measurements);
    ICPRunStatistics statistics;
    solver.solve(statistics);
    const double threshold = solver.threshold();
    int iterations = 0;
    for (auto _ : state)
    {
        // The poses are solved in place, so each iteration needs a fresh copy of the start. The
        // copy is inside the timed part.
        std::vector<float> poses = b.graph.start;
        const ceres::Solver::Summary summary = SolvePoseGraphWithCeres(poses, b.edges, b.startThreshold, threshold);
        // Ceres lists the evaluation at the start as an entry of its own, so this is one more than
        // the number of steps tried.
        iterations = int(summary.iterations.size());
        orvex::bench::KeepValue(poses[0]);
    }
    state.counters["lastRoundIterations"] = double(iterations);
}
BENCHMARK(BM_CeresPoseGraph50)->Apply(orvex::bench::Measure<500, 3>);
}

ORVEX_BENCH_TARGET_FASTER("BM_ICPPoseGraphSolve50", "BM_CeresPoseGraph50", 1.0);

// ---- Removing: KeyframeRemover::run on 200 keyframes and 20,000 points
// (200,000 observations) within 2x of one pass over all observations
// computing the same centre vectors.
namespace
{
using namespace VRIX;

// The remover's block: 200 keyframes on a circle of 3 m about a ball of
// 20,000 points, each point seen by ten neighbouring keyframes. Every
// keyframe is a candidate and every view is counted; no keyframe passes the
// needed ratio of 0, so each run walks the same map.
struct RemoverBenchMap
{
    static constexpr int kKeyframes = 200;
    static constexpr int kPoints = 20000;
    static constexpr int kViews = 10;

    RemoverBenchMap()
    {
        // The settings are filled in before the remover is constructed from the configuration.
        configuration.keyframeRemover.minKeyframes = 12;
        configuration.keyframeRemover.protectedRecent = 6;
        configuration.keyframeRemover.maxNeededRatio = 0.0f;
        store = new SLAMMapStore(&configuration);
        map = store->createMap();
        remover = new KeyframeRemover(store.get(), configuration);
        CameraCalibration camera;
        const float none[8] = {};
        camera.setParameters({640, 480}, {500, 500}, {320, 240}, none);
        std::vector<Keyframe*> keyframes;
        for (int k = 0; k < kKeyframes; ++k)
        {
            const double a = 2.0 * M_PI * k / kKeyframes;
            const float c[3] = {float(3.0 * std::cos(a)), float(3.0 * std::sin(a)), 0.0f};
            // Looking at the middle: the rows of R are the camera axes.
            const float x[3] = {float(-std::sin(a)), float(std::cos(a)), 0}, y[3] = {0, 0, -1};
            // The centre is 3 m from the origin, so dividing by 3 gives a unit axis. For k = 0 the
            // centre is (3, 0, 0) and the axes are x = (0, 1, 0), y = (0, 0, -1) and z = (-1, 0,
            // 0), which is x cross y, so the frame is right-handed.
            const float z[3] = {-c[0] / 3.0f, -c[1] / 3.0f, 0};
            // Nine rotation values by rows, then the translation -R * c. Its y part is written as
            // 0 because the y axis is at right angles to each centre. For k = 0 the translation is
            // (0, 0, 3): the middle lies 3 m in front of the camera.
            const float pose[12] = {x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2],
                                    -(x[0] * c[0] + x[1] * c[1]), 0, -(z[0] * c[0] + z[1] * c[1])};
            // The raw pointers collected here stay good because the map keeps the keyframes; the
            // smart pointer that is returned ends with the statement.
            keyframes.push_back(map->keyframes
                                    .createAndAdd(nullptr, nullptr, nullptr, nullptr, camera, pose, uint16_t(k),
                                                  nullptr, KitTimestamp(), 1)
                                    .get());
        }
        // A fixed seed gives the same points on each construction. The two benchmarks build
        // separate maps, and their times can be compared only if those maps are equal.
        std::mt19937 random(11);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        // Each sighting gets the same pixel. The comparison pass reads only point positions and
        // keyframe centres, so real projections would add nothing to it.
        const float pixel[2] = {320, 240}, normalised[2] = {0, 0};
        for (int j = 0; j < kPoints; ++j)
        {
            SmartPtr<MapPoint> point = map->points.createPoint(0, 0, 1);
            // The positions fill a cube from -1 to 1 on each axis. In the plane of the circle a
            // point is at most about 1.41 m from the middle, so it stays more than 1.5 m from each
            // keyframe centre and no viewing distance can be zero.
            for (float& v : point->position)
                v = unit(random);
            map->points.addPoint(point);
            for (int i = 0; i < kViews; ++i)
            {
                // The modulo closes the circle: point 195 is seen by keyframes 195 to 199 and then
                // 0 to 4. Each keyframe ends up with 20,000 * 10 / 200 = 1,000 sightings.
                Keyframe* keyframe = keyframes[size_t((j + i) % kKeyframes)];
                const ObservationHandle handle = point->addObservation(keyframe, pixel, normalised, 0.0f);
                // A sighting is recorded on both sides, in the point and in the keyframe's own
                // entries, and the keyframe's active count is raised with it. The three steps
                // belong together to keep the map consistent.
                keyframe->addObservationEntry(point.get(), handle);
                ++keyframe->activeObservations;
            }
        }
    }

    SLAMConfiguration configuration;
    SmartPtr<SLAMMapStore> store;
    SLAMMap* map = nullptr;
    SmartPtr<KeyframeRemover> remover;
};

// The map is built before the loop and so is not timed. Nothing is reset between iterations, which
// is sound only while a run leaves the map alone; the check after the loop makes sure of it.
void BM_KeyframeRemoverRun(benchmark::State& state)
{
    RemoverBenchMap bench;
    const MapHandle handle = bench.map->handle();
    for (auto _ : state)
        orvex::bench::KeepValue(bench.remover->run(handle, nullptr));
    // A removed keyframe would leave less work for the following iterations and make the average
    // too low.
    if (bench.map->keyframes.liveCount() != RemoverBenchMap::kKeyframes)
        state.SkipWithError("the run removed a keyframe");
}
BENCHMARK(BM_KeyframeRemoverRun)->Apply(orvex::bench::Measure<300, 5>);

// The yardstick for the remover: it visits each active sighting once and forms the unit vector
// from the point to the keyframe's centre, with no decision taken on it.
void BM_ObservationCentreVectorsPass(benchmark::State& state)
{
    RemoverBenchMap bench;
    for (auto _ : state)
    {
        float sum[3] = {0, 0, 0};
        bench.map->points.forEach([&](const SmartPtr<MapPoint>& p) {
            if (p->valid == 0)
                return;
            const float* X = p->position;
            p->observations.forEach([&](Observation* o) {
                if (o->active == 0 || !o->keyframe)
                    return;
                const float* C = o->keyframe->pose.centre;
                const float v[3] = {C[0] - X[0], C[1] - X[1], C[2] - X[2]};
                // Never zero on this map, because the points stay well inside the circle of
                // keyframes, so the divisions below need no check.
                const float d = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                sum[0] += v[0] / d;
                sum[1] += v[1] / d;
                sum[2] += v[2] / d;
            });
        });
        // Adding the three sums gives one value that depends on the whole pass, so the work has a
        // result that is used.
        orvex::bench::KeepValue(sum[0] + sum[1] + sum[2]);
    }
}
BENCHMARK(BM_ObservationCentreVectorsPass)->Apply(orvex::bench::Measure<300, 5>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_KeyframeRemoverRun", "BM_ObservationCentreVectorsPass", 2.0);

// ---- Outliers: OutlierRemover::removeOutliers on 10,000 points of 5
// sightings each (every sighting agreeing, so every run walks the same
// map) within 1.5x of a plain pass projecting the same sightings through
// their keyframes' poses and comparing each with its pixel.
namespace
{
using namespace VRIX;

// The pixels are computed from the same poses and positions that the map stores, so the
// reprojection errors are no more than rounding and no sighting should be rejected.
struct OutlierBenchMap
{
    static constexpr int kKeyframes = 50;
    static constexpr int kViews = 5;

    OutlierBenchMap()
    {
        const int points = orvex::bench::IsSmokeRun() ? 500 : 10000;
        store = new SLAMMapStore(&configuration);
        map = store->createMap();
        remover = new OutlierRemover(store.get(), configuration);
        camera = orvex::test::SlamCamera();
        std::vector<Keyframe*> keyframes;
        std::vector<orvex::test::SlamPose> poses;
        for (int k = 0; k < kKeyframes; ++k)
        {
            const double a = 2.0 * M_PI * k / kKeyframes;
            poses.push_back(orvex::test::SlamPose::lookAt({4 * std::cos(a), 4 * std::sin(a), 0.3}, {0, 0, 0}));
            keyframes.push_back(map->keyframes
                                    .createAndAdd(nullptr, nullptr, nullptr, nullptr, camera, poses.back().m,
                                                  uint16_t(k), nullptr, KitTimestamp(), 1)
                                    .get());
        }
        std::mt19937 random(3);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        for (int j = 0; j < points; ++j)
        {
            SmartPtr<MapPoint> point = map->points.createPoint(0, 0, 1);
            for (float& v : point->position)
                v = unit(random);
            map->points.addPoint(point);
            const orvex::test::SlamVec3 X{point->position[0], point->position[1], point->position[2]};
            for (int i = 0; i < kViews; ++i)
            {
                // The five views are three keyframes apart: point 48 is seen by keyframes 48, 1,
                // 4, 7 and 10. The span of 12 keyframes is below 50, so no keyframe repeats for a
                // point, and at 7.2 degrees a step it covers 86.4 degrees.
                const int k = (j + 3 * i) % kKeyframes;
                float pixel[2];
                // The result needs no check for points behind the camera: the centres are about
                // 4.01 m from the middle and a point is at most about 1.73 m from it, so each
                // depth is above 2 m.
                orvex::test::ProjectPinhole(camera, poses[size_t(k)], X, pixel);
                orvex::test::RecordObservation(*point, *keyframes[size_t(k)], pixel);
            }
        }
    }

    SLAMConfiguration configuration;
    CameraCalibration camera;
    SmartPtr<SLAMMapStore> store;
    SLAMMap* map = nullptr;
    SmartPtr<OutlierRemover> remover;
};

// One map serves both benchmarks, which works because neither is expected to change it. The const
// covers the members only: the remover can still alter the map through its pointer, hence the
// check after its runs.
const OutlierBenchMap& OutlierMap()
{
    static const std::unique_ptr<OutlierBenchMap> map = std::make_unique<OutlierBenchMap>();
    return *map;
}

void BM_OutlierRemoverRun(benchmark::State& state)
{
    const OutlierBenchMap& bench = OutlierMap();
    const MapHandle handle = bench.map->handle();
    for (auto _ : state)
        orvex::bench::KeepValue(bench.remover->removeOutliers(handle));
    // Any removal would mean that later iterations walked a smaller map, and that the projection
    // pass, which shares the map, was compared on other data.
    if (bench.remover->removedPoints() != 0 || bench.remover->outlierObservations() != 0)
        state.SkipWithError("the run found outliers in an agreeing map");
    state.counters["points"] = double(bench.map->points.slotCount());
}
BENCHMARK(BM_OutlierRemoverRun)->Apply(orvex::bench::Measure<300, 5>);

void BM_SightingProjectionPass(benchmark::State& state)
{
    const OutlierBenchMap& bench = OutlierMap();
    // The same setting the benchmark's configuration gives the remover, so the pass compares
    // against the same limit.
    const float limit = bench.configuration.outlierMaxReprojectionError;
    for (auto _ : state)
    {
        uint64_t agreeing = 0;
        bench.map->points.forEach([&](const SmartPtr<MapPoint>& p) {
            const float* X = p->position;
            p->observations.forEach([&](Observation* o) {
                // The keyframe is used without a check, unlike in the centre vector pass: each
                // sighting here was recorded with a keyframe, and none is taken out.
                const KeyframePose& pose = o->keyframe->pose;
                const float* r = pose.rotation;
                // The depth is the third row of the pose applied to the point. It is computed
                // first because the x and y below are divided by it.
                const float z = r[6] * X[0] + r[7] * X[1] + r[8] * X[2] + pose.translation[2];
                const float x = (r[0] * X[0] + r[1] * X[1] + r[2] * X[2] + pose.translation[0]) / z;
                const float y = (r[3] * X[0] + r[4] * X[1] + r[5] * X[2] + pose.translation[1]) / z;
                const float du = bench.camera.focalX * x + bench.camera.principalX - o->image[0];
                const float dv = bench.camera.focalY * y + bench.camera.principalY - o->image[1];
                // The comparison gives 0 or 1, so the sum counts the agreeing sightings. Squared
                // lengths are compared, which avoids a square root for each sighting.
                agreeing += du * du + dv * dv <= limit * limit;
            });
        });
        orvex::bench::KeepValue(agreeing);
    }
}
BENCHMARK(BM_SightingProjectionPass)->Apply(orvex::bench::Measure<300, 5>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_OutlierRemoverRun", "BM_SightingProjectionPass", 1.5);

// ---- Keyframe corners: detectWithMapPoints on a 640 x 480 frame of the
// room with 1,000 map points (500 found observations, 500 tracked points,
// the depth cells sampled from the map) within 2x of the plain grid
// detection of the same frame plus the patch searches the pass made,
// replayed alone with a searcher of its own.
namespace
{
using namespace VRIX;

// Sorts the map points visible in one rendered frame into the detector's two inputs, found
// observations and tracked points. Both benchmarks read this one scene, so they work on the same
// frame and the same points.
struct CornerBench
{
    CornerBench()
    {
        configuration.backend.synchronous = 1;
        store = new SLAMMapStore(&configuration);
        map = store->createMap();
        camera = orvex::test::SlamCamera();
        const orvex::test::SlamScene room = orvex::test::SlamScene::Room(11);
        const orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 40);
        std::vector<orvex::test::SlamPose> poses;
        // The keyframes are orbit poses 0, 10, 20 and 30; the frame uses pose 15, halfway between
        // the second and the third, so it matches none of them exactly.
        for (int32_t k = 0; k < 4; ++k)
            poses.push_back(orbit.poses[size_t(10 * k)]);
        orvex::test::TrueKeyframeMapOptions options;
        options.cellSize = 16;
        options.cornerMinimum = 100.0;
        orvex::test::FillTrueKeyframeMap(*map, room, camera, poses, options);
        // The frame: the orbit between the keyframes.
        pose = orbit.poses[15];
        frame = orvex::test::RenderPyramid(room, camera, pose);
        const int32_t wanted = orvex::bench::IsSmokeRun() ? 100 : 1000;
        map->points.forEach([&](const SmartPtr<MapPoint>& point) {
            // Set ahead of the early return, so it applies to each point of the map and not just
            // to those chosen for the frame.
            point->triangulated = 1;
            const orvex::test::SlamVec3 X{point->position[0], point->position[1], point->position[2]};
            float pixel[2];
            // The order matters: the pixel is read only after the projection has succeeded and
            // filled it, and once enough points are chosen nothing more is projected. The bounds
            // keep a margin of 8 pixels in the 640 x 480 frame, 640 - 8 = 632 and 480 - 8 = 472.
            if (observations.size() + tracked.size() >= uint64_t(wanted) ||
                !orvex::test::ProjectPinhole(camera, pose, X, pixel) || pixel[0] < 8 || pixel[1] < 8 ||
                pixel[0] > 632 || pixel[1] > 472 || !orvex::test::SeenUnhidden(room, pose, X))
                return;
            // Points alternate by the number chosen so far: the first becomes an observation, the
            // second a tracked point. A full 1,000 splits into 500 and 500.
            if ((observations.size() + tracked.size()) % 2 == 0)
            {
                MeasurementLogEntry entry;
                entry.point = point->handle;
                entry.u = pixel[0];
                entry.v = pixel[1];
                entry.outcome = KeyframeCornerDetector::kFound;
                entry.score = 120;
                observations.pushBack(entry);
            }
            else
            {
                // The position and the handle are appended together, so one index names the same
                // point in both lists. The replay of the searches depends on this when it looks up
                // handles by index.
                tracked.pushBack({pixel[0], pixel[1]});
                handles.pushBack(point->handle);
            }
        });
    }

    SLAMConfiguration configuration;
    CameraCalibration camera;
    SmartPtr<SLAMMapStore> store;
    SLAMMap* map = nullptr;
    orvex::test::SlamPose pose;
    ImagePyramid frame;
    KitVector<MeasurementLogEntry> observations;
    KitVector<Vec2> tracked;
    KitVector<MapPointHandle> handles;
    // Stays empty; it stands in for two of the detector's list arguments that this scene does not
    // use.
    const KitVector<Vec2> none;
};

CornerBench& Corners()
{
    static const std::unique_ptr<CornerBench> bench = std::make_unique<CornerBench>();
    return *bench;
}

// The detector is made once and reused, so its construction is not timed. The counters read it
// after the loop and describe the last pass.
void BM_DetectWithMapPoints(benchmark::State& state)
{
    CornerBench& bench = Corners();
    KeyframeCornerDetector detector(bench.configuration);
    ExtractionTimings timings;
    for (auto _ : state)
    {
        const bool done = detector.detectWithMapPoints(bench.frame, nullptr, *bench.map, bench.observations,
                                                       bench.camera, bench.tracked, bench.handles, bench.pose.m, 0,
                                                       bench.none, bench.none, timings);
        orvex::bench::KeepValue(done);
    }
    state.counters["points"] = double(bench.observations.size() + bench.tracked.size());
    state.counters["searches"] = double(detector.searchedPoints().size());
    state.counters["corners"] = double(detector.keypoints().size());
}
BENCHMARK(BM_DetectWithMapPoints)->Apply(orvex::bench::Measure<300, 5>);

void BM_PlainDetectionAndItsSearches(benchmark::State& state)
{
    CornerBench& bench = Corners();
    KeyframeCornerDetector detector(bench.configuration);
    ExtractionTimings timings;
    // The searches the map-point pass makes, known from one pass.
    detector.detectWithMapPoints(bench.frame, nullptr, *bench.map, bench.observations, bench.camera, bench.tracked,
                                 bench.handles, bench.pose.m, 0, bench.none, bench.none, timings);
    // Copied out because the same detector runs again in the loop, and its list should not be
    // relied on after another detection.
    std::vector<uint32_t> searched(detector.searchedPoints().begin(), detector.searchedPoints().end());
    PatchSearcher searcher(bench.configuration);
    searcher.setCalibration(bench.camera);
    for (auto _ : state)
    {
        orvex::bench::KeepValue(detector.detect(bench.frame, timings));
        int32_t found = 0;
        // The entries are indices into the tracked points, so the handle list leads back to the
        // map point to search for.
        for (const uint32_t k : searched)
        {
            Vec2 position;
            // Set again for each search, so no score is carried from one point to the next.
            int32_t score = -1;
            MapPoint& point = *bench.map->points.findMapPoint(bench.handles[k]);
            found += searcher.searchMapPoint(bench.pose.m, bench.frame.level(0), 0, point, 1, position, score, 1) ==
                     PatchSearcher::kFound;
        }
        orvex::bench::KeepValue(found);
    }
    state.counters["searches"] = double(searched.size());
}
BENCHMARK(BM_PlainDetectionAndItsSearches)->Apply(orvex::bench::Measure<300, 5>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_DetectWithMapPoints", "BM_PlainDetectionAndItsSearches", 2.0);

// ---- BlurD matching: BlurDWorker::processNextKeyframe for the middle
// keyframe of a 20-keyframe orbit (the room, half-size frames, a k-means
// tree over the room's textures) within 1.5x of the index queries it makes
// and the triangulations of the matches that pass the epipolar test, done
// directly. Each run starts with no tracks and the row unprocessed.
namespace
{
// Prepares a worker whose index already holds 20 keyframes, with just the one at slot 10 left to
// process. The worker is given the address of the configuration, which is declared before it and
// so outlives it.
struct BlurDBench
{
    BlurDBench()
    {
        const std::string path = "blurd-bench-tree.ukm";
        orvex::test::WriteBlurDTreeFile(
            path, orvex::test::KMeansBlurDTree(orvex::test::SceneTextureBlurDDescriptors(3), 8, 3, 11));
        configuration.blurD.treeFile = StoragePath(path.c_str(), kStorageFull);
        worker.reset(new BlurDWorker(nullptr, &configuration));
        // The tree file is needed only for the construction above; the worker must not depend on
        // the path after this.
        std::remove(path.c_str());
        const orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 96);
        KitVector<WorkerKeyframe> keyframes;
        for (uint16_t k = 0; k < 20; ++k)
        {
            // Every fifth pose is used, so the last keyframe takes pose 95 of the 96.
            const orvex::test::SlamPose& pose = orbit.poses[size_t(k) * 5];
            WorkerKeyframe slot;
            // Stores the transpose: the pose holds the camera axes as rows, the worker's keyframe
            // holds them as columns. Element 1 here, for example, is element 3 of the pose. The
            // result turns camera directions into world directions, which the triangulation needs.
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    slot.rotation[r * 3 + c] = float(pose.m[c * 3 + r]);
            const orvex::test::SlamVec3 centre = pose.centre();
            slot.centre[0] = float(centre.x);
            slot.centre[1] = float(centre.y);
            slot.centre[2] = float(centre.z);
            // Both parts of the handle are k, so a key built from it can be traced back to the
            // position in the keyframe list.
            slot.handle = KeyframeHandle{k, k};
            slot.image = KeyframePyramid::copyOf(orvex::test::RenderPyramid(scene, camera, pose));
            keyframes.pushBack(slot);
        }
        // The keyframes are handed over, taken as working copies and synced before the loop below
        // marks their rows in the index.
        worker->setKeyframes(keyframes, camera);
        worker->takeWorkingCopies();
        worker->syncPass();
        // All rows but the tenth are marked as processed, so the next keyframe the worker picks is
        // the one to be measured.
        for (uint16_t k = 0; k < 20; ++k)
            worker->index().markProcessed(BlurDKeyOf(KeyframeHandle{k, k}), k != 10);
    }
    const orvex::test::SlamScene scene = orvex::test::SlamScene::Room(3);
    const CameraCalibration camera = orvex::test::SlamHalfCamera(orvex::test::SlamCamera());
    SLAMConfiguration configuration;
    std::unique_ptr<BlurDWorker> worker;
};

BlurDBench& BlurD()
{
    static const std::unique_ptr<BlurDBench> bench = std::make_unique<BlurDBench>();
    return *bench;
}

// Clearing the tracks and reopening the row happen before the clock starts. Without them a second
// iteration would find keyframe 10 already processed and its tracks already made.
void BM_BlurDProcessKeyframe(benchmark::State& state)
{
    BlurDBench& bench = BlurD();
    const uint32_t key = BlurDKeyOf(KeyframeHandle{10, 10});
    uint64_t tracks = 0;
    for (auto _ : state)
    {
        bench.worker->clearTracks();
        bench.worker->index().markProcessed(key, false);
        const auto start = std::chrono::steady_clock::now();
        orvex::bench::KeepValue(bench.worker->processNextKeyframe());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        tracks = bench.worker->trackCount();
    }
    state.counters["tracks"] = double(tracks);
}
BENCHMARK(BM_BlurDProcessKeyframe)->UseManualTime()->Apply(orvex::bench::Measure<1000, 5>);

// Does the queries, the epipolar test and the triangulations for keyframe 10 directly on the
// worker's index and keyframes, without building tracks. The features are fetched once, before the
// timed loop.
void BM_BlurDQueriesAndTriangulationsAlone(benchmark::State& state)
{
    BlurDBench& bench = BlurD();
    BlurDWorker& worker = *bench.worker;
    const KitVector<WorkerKeyframe>& keyframes = worker.passKeyframes();
    const uint32_t key = BlurDKeyOf(KeyframeHandle{10, 10});
    KitVector<BlurDIndexFeature> features, results;
    worker.index().keyframeFeatures(key, features);
    const WorkerKeyframe& own = keyframes[10];
    uint64_t triangulated = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        float F[20][9];
        // Cleared in each iteration, so the fundamental matrices are worked out anew every time,
        // at most one for each of the 19 other keyframes. The flags also guard the matrices, which
        // start uninitialised.
        bool known[20] = {};
        triangulated = 0;
        for (const BlurDIndexFeature& f : features)
        {
            results.clear();
            worker.index().query(f, results, worker.settings().descriptorDistance);
            const Vec2 a = bench.camera.undistort(Vec2{f.nx, f.ny});
            // The ray through the undistorted point (a.x, a.y, 1), turned into world axes. The
            // third component is 1, so the third column is simply added. The ray is not scaled to
            // unit length.
            const float d1[3] = {own.rotation[0] * a.x + own.rotation[1] * a.y + own.rotation[2],
                                 own.rotation[3] * a.x + own.rotation[4] * a.y + own.rotation[5],
                                 own.rotation[6] * a.x + own.rotation[7] * a.y + own.rotation[8]};
            for (const BlurDIndexFeature& q : results)
            {
                // The low 16 bits of the key give the slot, which is also the position in the
                // keyframe list: the key of handle (10, 10) gives 10. Matches in the keyframe
                // itself have no baseline and are skipped, as are slots beyond the arrays of 20.
                const uint32_t u = q.keyframe & 0xFFFFu;
                if (q.keyframe == key || u >= 20)
                    continue;
                if (!known[u])
                {
                    BlurDFundamentalMatrix(own, keyframes[u], bench.camera, F[u]);
                    known[u] = true;
                }
                const float* Fu = F[u];
                // The matrix times (x, y, 1) gives the line in the other image on which the match
                // has to lie.
                const float l1 = Fu[0] * f.x + Fu[1] * f.y + Fu[2], l2 = Fu[3] * f.x + Fu[4] * f.y + Fu[5],
                            l3 = Fu[6] * f.x + Fu[7] * f.y + Fu[8];
                const float m = std::sqrt(l1 * l1 + l2 * l2);
                // Dividing by the length of the line's normal turns the value into a distance in
                // pixels. For the line (3, 4, -50) the length is 5, and the point (10, 10) gives
                // -10 + 6 + 8 = 4 pixels, which is compared with the setting.
                if (std::fabs(l3 / m + l1 / m * q.x + l2 / m * q.y) > worker.settings().epipolarDistance)
                    continue;
                const WorkerKeyframe& other = keyframes[u];
                const Vec2 b = bench.camera.undistort(Vec2{q.nx, q.ny});
                const float d2[3] = {other.rotation[0] * b.x + other.rotation[1] * b.y + other.rotation[2],
                                     other.rotation[3] * b.x + other.rotation[4] * b.y + other.rotation[5],
                                     other.rotation[6] * b.x + other.rotation[7] * b.y + other.rotation[8]};
                float point[3];
                RayTriangulationDetails details;
                TriangulateRays(own.centre, d1, other.centre, d2, point, &details);
                // Uses the result of each triangulation, so that the work being measured is really
                // needed.
                orvex::bench::KeepValue(point[0]);
                ++triangulated;
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // The triangulated count restarts in each iteration, so the counter shows one pass and not the
    // sum over the loop.
    state.counters["features"] = double(features.size());
    state.counters["triangulated"] = double(triangulated);
}
BENCHMARK(BM_BlurDQueriesAndTriangulationsAlone)->UseManualTime()->Apply(orvex::bench::Measure<1000, 5>);
}

// Both sides use manual time, so both names need the suffix. A direct pass of 2 ms would allow the
// worker 3 ms.
ORVEX_BENCH_TARGET_WITHIN("BM_BlurDProcessKeyframe/manual_time", "BM_BlurDQueriesAndTriangulationsAlone/manual_time",
                          1.5);
