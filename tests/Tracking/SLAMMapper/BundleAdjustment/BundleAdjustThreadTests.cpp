// A stop requested from another thread while the solver runs: the solve
// returns with its last accepted state, reports the stop in the statistics'
// stop byte, and recovers no covariance. A stop asked of the global bundle
// adjuster while it runs reaches its solver, on a thread of the test's and
// on the threaded back end (a queued command, the back end's destruction).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/BundleAdjustment/BundleAdjustSolver.h"
#include "Tracking/SLAMMapper/BundleAdjustment/BundleAdjusterTask.h"
#include "tests/support/BundleWindows.h"
#include "tests/support/SlamTrueKeyframeMaps.h"

namespace
{
using Solver = VRIX::BundleAdjustSolver<VRIX::ReprojectionModel>;

TEST(BundleAdjustThreads, StopFromAnotherThreadEndsTheSolve)
{
    const orvex::test::BundleWindow window = orvex::test::RegionalBundleWindow(4);
    for (int method = 0; method < 2; ++method)
    {
        Solver solver;
        orvex::test::FillBundleSolver(solver, window, false);
        solver.minError = solver.minDecrease = solver.minStep = 0.0f;
        solver.maxIterations = 1000;
        const float start = solver.robustError();
        std::atomic<bool> done{false};
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            while (!done.load())
            {
                solver.requestStop(true);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        VRIX::BundleAdjustStats stats;
        const VRIX::BundleAdjustResult result =
            method == 0 ? solver.solveLevenbergMarquardt(stats, true) : solver.solveDogleg(stats, true);
        done.store(true);
        stopper.join();
        EXPECT_EQ(stats.stopped, 1) << method;
        EXPECT_FALSE(result.covarianceComputed);
        EXPECT_LT(result.iterations, 1000);
        EXPECT_LE(result.finalError, start);
        for (const VRIX::BAPoint& p : solver.points)
            for (float v : p.x)
                ASSERT_TRUE(std::isfinite(v));
    }
}

// The global adjuster on the loop map, run on a thread of its own as the
// back end runs it; the stop request comes from another thread as a queued
// command's does (the task's start), once the solve is under way: the
// solve ends at its next check and the run returns with the map whole.
TEST(BundleAdjusterThreads, AStopRequestedDuringAGlobalRunEndsItsSolve)
{
    using namespace VRIX;
    SLAMConfiguration configuration;
    SLAMMapStore store;
    SmartPtr<BundleAdjusterTask> global(new BundleAdjusterTask(BundleAdjusterTask::kGlobal, &store, configuration));
    SLAMMap* map = store.createMap();
    const orvex::test::SlamScene scene = orvex::test::SlamScene::Room(11);
    const orvex::test::SlamPath path = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kLoop, 240);
    std::vector<orvex::test::SlamPose> poses;
    for (int32_t f = 0; f < 240; f += 10)
        poses.push_back(path.poses[size_t(f)]);
    map->calibration = orvex::test::SlamCamera();
    orvex::test::FillTrueKeyframeMap(*map, scene, map->calibration, poses);
    map->keyframes.forEach([](const SmartPtr<Keyframe>& keyframe) {
        if (keyframe->handle.id != 0)
            keyframe->pose.translation[0] += 0.02f;
    });
    ASSERT_TRUE(SLAMMap::commit(map));
    // A first run makes the problem and its solver; the second is stopped.
    ASSERT_EQ(global->run(map->handle(), nullptr), 0);
    map->keyframes.forEach([](const SmartPtr<Keyframe>& keyframe) {
        if (keyframe->handle.id != 0)
            keyframe->pose.translation[1] += 0.02f;
    });
    BundleAdjustProblem* problem = global->problemFor(map->handle());
    std::atomic<bool> done{false};
    std::thread backEnd([&] {
        global->clearAbort();
        global->run(map->handle(), nullptr);
        global->releaseSolvers();
        done.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    global->start();
    backEnd.join();
    ASSERT_TRUE(done.load());
    EXPECT_TRUE(global->abortRequested());
    // Stopped in the solve, or before it (set-up on a slow machine).
    if (problem->stats.solveSeconds > 0.0f)
    {
        EXPECT_EQ(problem->stats.stopped, 1);
        EXPECT_LT(problem->state->lastResult.iterations, 10);
    }
    EXPECT_EQ(problem->state->solverType0->stopRequested.load(), 0);
    EXPECT_TRUE(SLAMMap::checkIntegrity(map));
    map->points.forEach([](const SmartPtr<MapPoint>& point) {
        for (float v : point->position)
            ASSERT_TRUE(std::isfinite(v));
    });
    std::printf("stopped %.1f ms after the request: %lld iterations\n", global->abortLatencySeconds() * 1000,
                (long long)problem->state->lastResult.iterations);
}
}

namespace
{
using namespace VRIX;

// The task the back end is running now is the global adjuster; polled
// until it is seen or the wait runs out.
bool WaitForRunning(SLAMMapperBackend& backend, const char* name, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until)
    {
        if (MapperTask* running = backend.runningTask())
            if (std::strcmp(running->name(), name) == 0)
                return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// The threaded back end with the local and regional windows 0 and the
// global adjustment on: the loop map (keyframes moved off by 2 cm) is
// activated by a command, and the scheduler starts the global adjuster on
// the back end's own thread. A command queued during that run stops it at
// its next check and runs next; once the global run is under way again,
// the back end goes (its destruction stops and joins the thread) while it
// runs. Each time the map comes out whole, with finite positions.
TEST(BundleAdjusterThreads, TheBackEndsGlobalRunStopsForACommandAndForItsDestruction)
{
    SLAMConfiguration configuration;
    // The keyframes moved off make every point an outlier until adjusted:
    // the outlier remover, running between two global runs, would leave the
    // global adjuster a map without points.
    configuration.keyframeRemover.enabled = 0;
    configuration.outlierRemovalEnabled = 0;
    configuration.bundleAdjustment.localWindowKeyframes = 0;
    configuration.bundleAdjustment.regionalWindowKeyframes = 0;
    configuration.bundleAdjustment.globalAdjustmentEnabled = 1;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    ASSERT_TRUE(backend->initialise());
    bool registered = false;
    for (uint64_t i = 0; i < backend->taskCount(); ++i)
        registered = registered || std::strcmp(backend->task(i)->name(), BundleAdjusterTask::kGlobalName) == 0;
    ASSERT_TRUE(registered);
    const MapHandle handle = backend->mapStore().createMap()->handle();
    const orvex::test::SlamScene scene = orvex::test::SlamScene::Room(11);
    const orvex::test::SlamPath path = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kLoop, 240);
    std::vector<orvex::test::SlamPose> poses;
    for (int32_t f = 0; f < 240; f += 10)
        poses.push_back(path.poses[size_t(f)]);
    auto moveOff = [](SLAMMap& map, int axis) {
        map.keyframes.forEach([axis](const SmartPtr<Keyframe>& keyframe) {
            if (keyframe->handle.id != 0)
                keyframe->pose.translation[axis] += 0.02f;
        });
    };
    ASSERT_TRUE(backend->visitMap(handle, [&](SLAMMap& map) {
        map.calibration = orvex::test::SlamCamera();
        orvex::test::FillTrueKeyframeMap(map, scene, map.calibration, poses);
        moveOff(map, 0);
        ASSERT_TRUE(SLAMMap::commit(&map));
    }));
    auto sound = [&] {
        bool whole = false;
        EXPECT_TRUE(backend->visitMap(handle, [&](SLAMMap& map) {
            whole = SLAMMap::checkIntegrity(&map);
            map.points.forEach([&](const SmartPtr<MapPoint>& point) {
                for (float v : point->position)
                    whole = whole && std::isfinite(v);
            });
            map.keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) {
                for (float v : keyframe->pose.translation)
                    whole = whole && std::isfinite(v);
            });
        }));
        return whole;
    };
    auto* activate = new MapCommandActivateMap();
    activate->map = handle;
    ASSERT_TRUE(backend->enqueueCommand(activate, true));
    ASSERT_TRUE(WaitForRunning(*backend, BundleAdjusterTask::kGlobalName, 60.0));

    // A command queued during the run: the run stops and the command runs.
    const uint64_t executed = backend->executedCount();
    const auto queued = std::chrono::steady_clock::now();
    ASSERT_TRUE(backend->queueEmptyCommand(handle));
    while (backend->executedCount() <= executed)
        std::this_thread::yield();
    const double commandSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - queued).count();
    EXPECT_TRUE(sound());

    // The map moved off again brings the global run back (a short run may
    // end between two looks: moved off once more); the back end goes while
    // it runs.
    bool again = false;
    for (int attempt = 0; attempt < 5 && !again; ++attempt)
    {
        ASSERT_TRUE(backend->visitMap(handle, [&](SLAMMap& map) { moveOff(map, 1 + attempt % 2); }));
        ASSERT_TRUE(backend->queueEmptyCommand(handle));
        again = WaitForRunning(*backend, BundleAdjusterTask::kGlobalName, 10.0);
    }
    ASSERT_TRUE(again);
    const auto asked = std::chrono::steady_clock::now();
    backend = nullptr;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    std::printf("a command queued during a global run ran %.1f ms later; the back end went %.1f ms after it was let "
                "go during one\n",
                commandSeconds * 1000, seconds * 1000);
}
}
