// A stop requested from another thread while the solver runs: the solve
// returns with its last accepted state, reports the stop in the statistics'
// stop byte, and recovers no covariance. A stop asked of the global bundle
// adjuster while it runs reaches its solver.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Tracking/SLAMMap/SLAMMap.h"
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
