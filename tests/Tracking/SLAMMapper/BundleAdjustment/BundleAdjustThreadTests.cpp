// A stop requested from another thread while the solver runs: the solve
// returns with its last accepted state, reports the stop in the statistics'
// stop byte, and recovers no covariance.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "Tracking/SLAMMapper/BundleAdjustment/BundleAdjustSolver.h"
#include "tests/support/BundleWindows.h"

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
}
