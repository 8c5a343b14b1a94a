// Bundle adjustment: Levenberg-Marquardt on the SLAM room's local window
// (5 keyframes, about 500 points and 2,000 observations) and regional window
// (30 keyframes) to convergence, against Ceres on the same problem (angle-
// axis poses, analytic Jacobians, dense Schur, one thread); both final
// costs, evaluated in double here, must agree within 1e-6 relative (or ours
// lower). The reduction of the camera system with the vector kernels
// against the plain ones, and the covariance recovery against one solve.
// The "LocalBundleAdjuster" task's run on the room's orbit map (gather,
// window, selection, solve, write-back, structure-only pass) against the
// bare solve of the same window, and the window and point selection on a
// 300-keyframe map against that run.
// The solves run on the vector kernels, as on a phone whose profile allows
// them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "Tracking/Image/Core/LinAlgKernels.h"
#include "Tracking/SLAMMapper/BundleAdjustment/BANormalEquations.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/BundleAdjustment/BundleAdjustSolver.h"
#include "Tracking/SLAMMapper/BundleAdjustment/BundleAdjusterTask.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/KeepValue.h"
#include "tests/support/BundleWindows.h"
#include "tests/support/CeresBundlePeer.h"
#include "tests/support/SlamTrueKeyframeMaps.h"

namespace
{
using namespace orvex::test;
using Solver = VRIX::BundleAdjustSolver<VRIX::ReprojectionModel>;

// Both windows are built on the first call, whichever one is asked for. Later calls return
// references to the same data, so our solver and Ceres start from identical problems.
const BundleWindow& Window(bool regional)
{
    static const BundleWindow local = LocalBundleWindow(1), wide = RegionalBundleWindow(1);
    return regional ? wide : local;
}

// Zeroes the three stopping thresholds and leaves 100 iterations as the cap, the same number that
// Ceres() passes to SolveWithCeres.
void ToConvergence(Solver& solver)
{
    solver.minError = solver.minDecrease = solver.minStep = 0.0f;
    solver.maxIterations = 100;
}

// Ceres's cost on the window, once.
double CeresCost(bool regional)
{
    // The first call solves both windows, so a run of the local benchmark alone still pays for the
    // regional Ceres solve. LevenbergMarquardt asks for the cost after its timing loop, which
    // keeps that work out of the measured time.
    static const double costs[2] = {SolveWithCeres(Window(false)).cost, SolveWithCeres(Window(true)).cost};
    return costs[regional ? 1 : 0];
}

// The kernel modes: the plain table, and the vector forms a phone with a
// vector unit runs (the kit's start-up selects them from its profile).
constexpr int32_t kPlainKernels = 0;
// The literal is unsigned because 0x80000001 is above the int32_t maximum. The cast keeps the bit
// pattern, top and lowest bit set, which reads as -2147483647.
constexpr int32_t kVectorKernels = static_cast<int32_t>(0x80000001u);

// Times solveLevenbergMarquardt alone: filling the solver, reading it back and evaluating the cost
// fall outside the two clock reads. The check after the loop uses the last iteration's cost.
void LevenbergMarquardt(benchmark::State& state, bool regional)
{
    // The choice takes no solver as argument and so outlasts this function. Every benchmark that
    // solves makes its own, or it could inherit the plain table from BM_ReductionPlainKernels.
    VRIX::selectLinAlgKernels(kVectorKernels);
    const BundleWindow& window = Window(regional);
    Solver solver;
    double cost = 0;
    for (auto _ : state)
    {
        // A solve leaves its refined poses and points in the solver, where ReadBundleSolver finds
        // them. Without a refill, later iterations would start at the solution and measure almost
        // nothing.
        FillBundleSolver(solver, window, true);
        ToConvergence(solver);
        VRIX::BundleAdjustStats stats;
        const auto started = std::chrono::steady_clock::now();
        const VRIX::BundleAdjustResult result = solver.solveLevenbergMarquardt(stats, false);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        orvex::bench::KeepValue(result.finalError);
        std::vector<SlamPose> poses;
        std::vector<SlamVec3> points;
        ReadBundleSolver(solver, poses, points);
        cost = BundleCost(window, poses, points);
    }
    const double ceres = CeresCost(regional);
    // Zero means equal costs and a negative value means ours is lower. A cost of 200.0001 against
    // 200 gives 5e-7, which passes the check below.
    state.counters["relativeToCeres"] = cost / ceres - 1.0;
    state.counters["observations"] = double(window.sightings.size());
    // The comparison is written negated so that a NaN on either side also ends in the error; a
    // plain "greater than" would let it through.
    if (!(cost <= ceres * (1.0 + 1e-6)))
        state.SkipWithError("the final cost is above Ceres's by more than 1e-6 relative");
}

// The reported time is the one SolveWithCeres hands back through its last argument, not the length
// of the whole call.
void Ceres(benchmark::State& state, bool regional)
{
    const BundleWindow& window = Window(regional);
    for (auto _ : state)
    {
        double seconds = 0;
        const CeresBundleResult result = SolveWithCeres(window, 100, false, &seconds);
        state.SetIterationTime(seconds);
        orvex::bench::KeepValue(result.cost);
    }
}

void BM_LevenbergMarquardtLocal(benchmark::State& state)
{
    LevenbergMarquardt(state, false);
}
void BM_CeresLocal(benchmark::State& state)
{
    Ceres(state, false);
}
void BM_LevenbergMarquardtRegional(benchmark::State& state)
{
    LevenbergMarquardt(state, true);
}
void BM_CeresRegional(benchmark::State& state)
{
    Ceres(state, true);
}
// SetIterationTime takes effect because of UseManualTime, which also appends "/manual_time" to the
// benchmark's name; the targets at the end must spell that suffix.
BENCHMARK(BM_LevenbergMarquardtLocal)->UseManualTime()->Apply(orvex::bench::Measure<1000, 3>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CeresLocal)->UseManualTime()->Apply(orvex::bench::Measure<1000, 3>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LevenbergMarquardtRegional)->UseManualTime()->Apply(orvex::bench::Measure<1000, 3>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CeresRegional)->UseManualTime()->Apply(orvex::bench::Measure<1000, 3>)->Unit(benchmark::kMillisecond);

// ---- the reduction and the covariance recovery on a built system

struct Built
{
    Solver solver;
    // Owned here; the solver is lent a raw pointer to it just while the equations are built.
    std::unique_ptr<VRIX::BANormalEquations> system;
};

// Keeps one system per window, built on first use, with a null system marking a slot not yet
// built. Benchmarks that are compared share a slot: the two reductions use the regional one, the
// covariances and the single solve the local one. They therefore work on the same equations, and
// whichever runs first pays for the build before its timing loop.
Built& BuiltSystem(bool regional)
{
    static Built built[2];
    Built& b = built[regional ? 1 : 0];
    if (!b.system)
    {
        FillBundleSolver(b.solver, Window(regional), true);
        b.solver.robustError();
        // The columns are assigned before the counts of free cameras and points are read to size
        // the system, so this call can't move below the allocation.
        b.solver.assignColumns();
        b.system = std::make_unique<VRIX::BANormalEquations>(b.solver.freeCameraCount, b.solver.freePointCount, 6,
                                                             3072);
        b.solver.system = b.system.get();
        b.solver.buildNormalEquations();
        // Takes the lent pointer back, leaving the unique_ptr as the one holder. Later solves go
        // through b.system directly.
        b.solver.system = nullptr;
        b.system->solve(1e-3f, nullptr);  // the sorted lists and pairs
    }
    return b;
}

// The reduction's seconds of a solve under one kernel table.
void Reduction(benchmark::State& state, int32_t mode)
{
    // Selected before BuiltSystem, so the first of the two reduction benchmarks also builds the
    // shared system under its own table; the second finds it ready.
    VRIX::selectLinAlgKernels(mode);
    Built& b = BuiltSystem(true);
    for (auto _ : state)
    {
        VRIX::BundleAdjustStats stats;
        if (!b.system->solve(1e-3f, &stats))
            state.SkipWithError("the solve failed");
        // Reports just the share that the solve itself booked as reduction. The rest of the solve
        // would dilute the difference between the kernel tables.
        state.SetIterationTime(stats.reductionSeconds);
    }
}

void BM_ReductionVectorKernels(benchmark::State& state)
{
    Reduction(state, kVectorKernels);
}
void BM_ReductionPlainKernels(benchmark::State& state)
{
    Reduction(state, kPlainKernels);
}
BENCHMARK(BM_ReductionVectorKernels)->UseManualTime()->Apply(orvex::bench::Measure<500, 3>);
BENCHMARK(BM_ReductionPlainKernels)->UseManualTime()->Apply(orvex::bench::Measure<500, 3>);

void BM_CovariancesLocal(benchmark::State& state)
{
    VRIX::selectLinAlgKernels(kVectorKernels);
    Built& b = BuiltSystem(false);
    for (auto _ : state)
        if (!b.system->computeCovariances(1.0f))
            state.SkipWithError("the recovery failed");
}
void BM_OneSolveLocal(benchmark::State& state)
{
    VRIX::selectLinAlgKernels(kVectorKernels);
    Built& b = BuiltSystem(false);
    for (auto _ : state)
        if (!b.system->solve(1e-3f, nullptr))
            state.SkipWithError("the solve failed");
}
BENCHMARK(BM_CovariancesLocal)->Apply(orvex::bench::Measure<500, 3>);
BENCHMARK(BM_OneSolveLocal)->Apply(orvex::bench::Measure<500, 3>);

// ---- the local task on a live map

// The room's orbit (25 keyframes), keyframes 1 cm and the points 2 cm off,
// each sighting 0.5 px off; restored before every run.
struct OrbitTask
{
    // The order matters: the true map is filled and committed, then disturbed, then the disturbed
    // state is saved as the start, and only then does the task run once. Saving before the noise
    // would make restore() return the exact solution.
    OrbitTask()
    {
        map = store.createMap();
        task = new VRIX::BundleAdjusterTask(VRIX::BundleAdjusterTask::kLocal, &store, configuration);
        const SlamScene scene = SlamScene::Room(11);
        const SlamPath path = MakeSlamPath(SlamPathKind::kSlowOrbit, 196);
        std::vector<SlamPose> poses;
        // Frames 0, 8, up to 192 make the 25 keyframes.
        for (int32_t f = 0; f < 196; f += 8)
            poses.push_back(path.poses[size_t(f)]);
        map->calibration = SlamCamera();
        FillTrueKeyframeMap(*map, scene, map->calibration, poses);
        VRIX::SLAMMap::commit(map);
        // A fixed seed gives the same disturbed map in every program run, so timings stay
        // comparable.
        std::mt19937 random(3);
        std::normal_distribution<float> normal;
        // The noise is per axis: 0.006 m on three axes is about 0.006 * 1.73 = 1 cm of typical
        // length, and 0.012 m for the points about 2 cm. The keyframe with id 0 keeps its true
        // translation.
        map->keyframes.forEach([&](const VRIX::SmartPtr<VRIX::Keyframe>& k) {
            if (k->handle.id != 0)
                for (float& t : k->pose.translation)
                    t += 0.006f * normal(random);
            // The loop above edited the translation in place, so the pose is passed through set
            // again rather than left with one field changed behind its back.
            k->pose.set(k->pose.rotation, k->pose.translation);
            keyframes.push_back(k.get());
            start.push_back(k->pose);
        });
        map->points.forEach([&](const VRIX::SmartPtr<VRIX::MapPoint>& p) {
            for (float& x : p->position)
                x += 0.012f * normal(random);
            p->observations.forEach([&](VRIX::Observation* o) {
                const float image[2] = {o->image[0] + 0.5f * normal(random), o->image[1] + 0.5f * normal(random)};
                const VRIX::CameraCalibration& c = map->calibration;
                // The normalised position comes from the disturbed pixel, so both forms of the
                // sighting agree. With a focal length of 500 and a principal point at 320, pixel
                // 370 becomes 0.1.
                const float n[2] = {(image[0] - c.principalX) / c.focalX, (image[1] - c.principalY) / c.focalY};
                o->setSighting(image, n);
            });
            points.push_back(p.get());
            positions.emplace_back(p->position, p->position + 3);
        });
        // Every keyframe has been in a window: runs start from the newest.
        task->run(map->handle(), nullptr);
        restore();
    }
    // Puts back poses and positions alone. The sightings keep their noise, and the flags in the
    // task's point and keyframe records stay as the last run left them. Entry k of start belongs
    // to entry k of keyframes, and positions pairs with points the same way, so the lists must be
    // filled together.
    void restore()
    {
        for (size_t k = 0; k < keyframes.size(); ++k)
            keyframes[k]->pose = start[k];
        for (size_t i = 0; i < points.size(); ++i)
            std::copy(positions[i].begin(), positions[i].end(), points[i]->position);
    }

    // The configuration and the store are declared before the task that is handed both, so they
    // are built before it and destroyed after it.
    VRIX::SLAMConfiguration configuration;
    VRIX::SLAMMapStore store;
    VRIX::SLAMMap* map = nullptr;
    VRIX::SmartPtr<VRIX::BundleAdjusterTask> task;
    // Borrowed pointers: the map's smart pointers hold the keyframes and points, so these lists
    // are valid as long as the map keeps them.
    std::vector<VRIX::Keyframe*> keyframes;
    std::vector<VRIX::KeyframePose> start;
    std::vector<VRIX::MapPoint*> points;
    std::vector<std::vector<float>> positions;
};

OrbitTask& Orbit()
{
    static OrbitTask orbit;
    return orbit;
}

void BM_LocalBundleAdjusterRun(benchmark::State& state)
{
    VRIX::selectLinAlgKernels(kVectorKernels);
    OrbitTask& orbit = Orbit();
    for (auto _ : state)
    {
        // Restored before the clock starts; otherwise each run would refine the previous run's
        // result and converge sooner.
        orbit.restore();
        const auto started = std::chrono::steady_clock::now();
        orbit.task->run(orbit.map->handle(), nullptr);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    // The run's phases (the last run's, milliseconds).
    const VRIX::BundleAdjustStats& stats = orbit.task->problemFor(orbit.map->handle())->stats;
    state.counters["setUpMs"] = stats.setUpSeconds * 1000.0;
    state.counters["solveMs"] = stats.solveSeconds * 1000.0;
    state.counters["writeBackMs"] = stats.writeBackSeconds * 1000.0;
    VRIX::BundleAdjustProblem& problem = *orbit.task->problemFor(orbit.map->handle());
    double deferred = 0;
    // Counts points held back by the selection: deferred but not excluded. One with both flags set
    // adds nothing.
    for (VRIX::MapPoint* point : orbit.points)
        deferred += problem.recordOf(*point)->excluded == 0 && problem.recordOf(*point)->deferred != 0 ? 1 : 0;
    state.counters["deferredPoints"] = deferred;
}

// The same window's joint solve alone: the run's gather, marking,
// selection and solver set-up done untimed, then one solve.
void BM_LocalWindowBareSolve(benchmark::State& state)
{
    VRIX::selectLinAlgKernels(kVectorKernels);
    OrbitTask& orbit = Orbit();
    VRIX::BundleAdjustProblem& problem = *orbit.task->problemFor(orbit.map->handle());
    Solver solver;
    solver.minError = solver.minDecrease = solver.minStep = 1e-5f;
    solver.pointPasses = 1;
    solver.maxIterations = 10;
    solver.inverseFocal = 1.0f / orbit.map->calibration.focalX;
    // The squared inverse focal length is one pixel squared in normalised units: with a focal
    // length of 500, 0.002 squared is 4e-6.
    solver.robust.minimumThreshold = solver.inverseFocal * solver.inverseFocal;
    for (auto _ : state)
    {
        orbit.restore();
        VRIX::KitVector<VRIX::Keyframe*> K, W;
        VRIX::KitVector<VRIX::MapPoint*> P;
        for (VRIX::Keyframe* k : orbit.keyframes)
            K.pushBack(k);
        for (VRIX::MapPoint* p : orbit.points)
            P.pushBack(p);
        problem.mapPointCount = P.size();
        // The marking goes first because the selection takes the window W. Both must precede the
        // loops below, which read isFixed, excluded and deferred from the records.
        problem.markLocal(K, P, W, 5, 0, false);
        problem.selectPoints(K, P, W, 500);
        solver.reset(K.size(), P.size());
        for (uint64_t j = 0; j < K.size(); ++j)
        {
            VRIX::BundleAdjustKeyframeRecord& record = *problem.recordOf(*K[j]);
            // The index must match the order of the addCamera calls, so every keyframe is added,
            // fixed or not, with none skipped.
            record.cameraIndex = j;
            VRIX::ReprojectionModel::Camera camera;
            std::copy(K[j]->pose.rotation, K[j]->pose.rotation + 9, camera.rotation);
            std::copy(K[j]->pose.translation, K[j]->pose.translation + 3, camera.translation);
            solver.addCamera(camera, record.isFixed != 0);
        }
        // The list belongs to the problem and outlives the iteration, so entries from the previous
        // set-up are dropped first.
        problem.addedPoints.clear();
        uint64_t c = 0;
        for (uint64_t i = 0; i < P.size(); ++i)
        {
            const VRIX::BundleAdjustPointRecord& record = *problem.recordOf(*P[i]);
            // Leaves out invalid points and those deferred without being excluded. A valid point
            // with excluded set is still handed over, whatever its deferred flag says.
            if (!(record.excluded == 0 && record.deferred != 0) && P[i]->valid != 0)
                solver.addMapPoint(problem, *P[i], c, i);
        }
        VRIX::BundleAdjustStats stats;
        const auto started = std::chrono::steady_clock::now();
        const VRIX::BundleAdjustResult result = solver.solveLevenbergMarquardt(stats, false);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        orvex::bench::KeepValue(result.finalError);
    }
}

// 300 keyframes on a circle of 10 m, 30 points each, every point seen by
// its keyframe and the next two: one local run's window and selection.
void BM_SelectWindowAndPoints300(benchmark::State& state)
{
    static VRIX::SLAMConfiguration configuration;
    static VRIX::SLAMMapStore store;
    static VRIX::SLAMMap* map = store.createMap();
    static VRIX::SmartPtr<VRIX::BundleAdjusterTask> task(
        new VRIX::BundleAdjusterTask(VRIX::BundleAdjusterTask::kLocal, &store, configuration));
    static VRIX::KitVector<VRIX::Keyframe*> K;
    static VRIX::KitVector<VRIX::MapPoint*> P;
    // The library may call this function several times while it settles the iteration count, so
    // the statics are filled once and reused.
    if (K.empty())
    {
        VRIX::CameraCalibration camera = SlamCamera();
        std::vector<VRIX::Keyframe*> ring;
        for (int k = 0; k < 300; ++k)
        {
            VRIX::SmartPtr<VRIX::Keyframe> keyframe(new VRIX::Keyframe);
            const double a = 2 * M_PI * k / 300.0;
            const float r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
            // With an identity rotation the translation is minus the camera centre. Keyframe 75
            // has an angle of 90 degrees, so its centre is (0, 0, 10) and its translation (0, 0,
            // -10).
            const float t[3] = {-float(10 * std::cos(a)), 0, -float(10 * std::sin(a))};
            keyframe->pose.set(r, t);
            keyframe->handle.id = uint16_t(k);
            keyframe->calibration = keyframe->baseCalibration = camera;
            map->keyframes.insert(keyframe, VRIX::KeyframeHandle::kInvalid);
            ring.push_back(keyframe.get());
        }
        for (int k = 0; k < 300; ++k)
            for (int i = 0; i < 30; ++i)
            {
                VRIX::SmartPtr<VRIX::MapPoint> point = map->points.createPoint(0, 0, 1);
                for (int v = 0; v < 3; ++v)
                {
                    const float pixel[2] = {float(100 + 10 * i), float(100 + 30 * v)};
                    // The modulo closes the ring: keyframe 299's points are also seen by keyframes
                    // 0 and 1. In all, 9,000 points get 27,000 sightings.
                    RecordObservation(*point, *ring[size_t((k + v) % 300)], pixel);
                }
                map->points.addPoint(point);
            }
        map->keyframes.forEach([&](const VRIX::SmartPtr<VRIX::Keyframe>& k) { K.pushBack(k.get()); });
        map->points.forEach([&](const VRIX::SmartPtr<VRIX::MapPoint>& p) { P.pushBack(p.get()); });
    }
    VRIX::BundleAdjustProblem& problem = *task->problemFor(map->handle());
    problem.mapPointCount = P.size();
    VRIX::KitVector<VRIX::Keyframe*> W;
    for (auto _ : state)
    {
        // Nothing is restored between iterations: the marking and selection run again over the
        // records the previous pass left.
        problem.markLocal(K, P, W, 5, 0, false);
        problem.selectPoints(K, P, W, 500);
        orvex::bench::KeepValue(W.size());
    }
}
BENCHMARK(BM_LocalBundleAdjusterRun)->UseManualTime()->Apply(orvex::bench::Measure<1000, 3>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalWindowBareSolve)->UseManualTime()->Apply(orvex::bench::Measure<1000, 3>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectWindowAndPoints300)->Apply(orvex::bench::Measure<500, 3>)->Unit(benchmark::kMillisecond);
}

ORVEX_BENCH_TARGET_WITHIN("BM_LocalBundleAdjusterRun/manual_time", "BM_LocalWindowBareSolve/manual_time", 1.3);
// The selection is timed by the library's own clock, so its name has no suffix. If a local run
// takes 20 ms, the selection may take 2 ms.
ORVEX_BENCH_TARGET_WITHIN("BM_SelectWindowAndPoints300", "BM_LocalBundleAdjusterRun/manual_time", 0.1);
ORVEX_BENCH_TARGET_WITHIN("BM_LevenbergMarquardtLocal/manual_time", "BM_CeresLocal/manual_time", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_LevenbergMarquardtRegional/manual_time", "BM_CeresRegional/manual_time", 1.0);
ORVEX_BENCH_TARGET_FASTER("BM_ReductionVectorKernels/manual_time", "BM_ReductionPlainKernels/manual_time", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_CovariancesLocal", "BM_OneSolveLocal", 3.0);
