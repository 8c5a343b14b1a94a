// The solver against Ceres on the same windows: least squares to
// convergence from the same start must end at Ceres's cost or lower, by
// Levenberg-Marquardt and by the dogleg; the robust solve with gross
// outliers must do as well on the inliers as least squares on the inliers
// alone, and give no outlier weight.
#include <gtest/gtest.h>

#include "Tracking/SLAMMapper/BundleAdjustment/BundleAdjustSolver.h"
#include "tests/support/BundleWindows.h"
#include "tests/support/CeresBundlePeer.h"

namespace
{
using namespace orvex::test;
using Solver = VRIX::BundleAdjustSolver<VRIX::ReprojectionModel>;

// Runs the solver and a reference on the same generated window and compares where they end, not
// the paths they take. Each test fills a fresh solver, sets it to run to convergence, solves,
// reads poses and points back, and scores them with a shared measure that does not depend on the
// solver's own reported error. Ceres is the reference for plain least squares; for the robust
// solve it is this solver's own least squares on the inliers.
void ToConvergence(Solver& solver)
{
    // With zero limits, a small error, decrease or step does not end the solve early, which would
    // leave the cost short of the minimum being compared.
    solver.minError = solver.minDecrease = solver.minStep = 0.0f;
    solver.maxIterations = 100;
}

struct WindowCase
{
    const char* name;
    // A function pointer carries no default arguments, so callers pass both the seed and the
    // outlier setting.
    BundleWindow (*make)(uint32_t, double);
};

class BundleAdjustPeer : public ::testing::TestWithParam<WindowCase>
{
};

TEST_P(BundleAdjustPeer, LeastSquaresEndsAtCeresCostOrLower)
{
    const BundleWindow window = GetParam().make(1, 0.0);
    const CeresBundleResult ceres = SolveWithCeres(window);
    const double start = BundleCost(window, window.startPoses, window.startPoints);
    // Ceres must first cut the starting cost at least tenfold; otherwise matching it would prove
    // little, and the test stops here.
    ASSERT_LT(ceres.cost, start * 0.1);
    // Method 0 is Levenberg-Marquardt and 1 the dogleg, each from the window's unchanged start.
    for (int method = 0; method < 2; ++method)
    {
        Solver solver;
        FillBundleSolver(solver, window, true);
        ToConvergence(solver);
        VRIX::BundleAdjustStats stats;
        const VRIX::BundleAdjustResult result =
            method == 0 ? solver.solveLevenbergMarquardt(stats, false) : solver.solveDogleg(stats, false);
        std::vector<SlamPose> poses;
        std::vector<SlamVec3> points;
        ReadBundleSolver(solver, poses, points);
        const double cost = BundleCost(window, poses, points);
        // The bound is one-sided: a lower cost passes, and a Ceres cost of 100 admits up to
        // 100.0001.
        EXPECT_LE(cost, ceres.cost * (1.0 + 1e-6))
            << GetParam().name << " method " << method << ": ours " << cost << " Ceres " << ceres.cost
            << " iterations " << result.iterations << " steps " << result.steps;
        EXPECT_GT(result.steps, 0);
    }
}

TEST_P(BundleAdjustPeer, RobustSolveMatchesLeastSquaresOnTheInliers)
{
    const BundleWindow window = GetParam().make(2, 0.1);
    Solver robust;
    FillBundleSolver(robust, window, false);
    ToConvergence(robust);
    VRIX::BundleAdjustStats stats;
    robust.solveLevenbergMarquardt(stats, false);
    std::vector<SlamPose> poses;
    std::vector<SlamVec3> points;
    ReadBundleSolver(robust, poses, points);
    const double robustRms = InlierRmsPixels(window, poses, points);

    Solver clean;
    // The last argument restricts the fill to inliers, so this solve gives the accuracy to aim
    // for.
    FillBundleSolver(clean, window, true, false, 1.0, true);
    ToConvergence(clean);
    clean.solveLevenbergMarquardt(stats, false);
    std::vector<SlamPose> cleanPoses;
    std::vector<SlamVec3> cleanPoints;
    ReadBundleSolver(clean, cleanPoses, cleanPoints);
    const double cleanRms = InlierRmsPixels(window, cleanPoses, cleanPoints);
    // Robust weights also reduce the pull of good sightings, so the two minima differ slightly.
    // The 5% margin allows for that: 0.50 pixels admits 0.525.
    EXPECT_LE(robustRms, cleanRms * 1.05) << GetParam().name;

    // At the robust minimum every outlier lies beyond the Tukey limit.
    robust.robustError();
    for (size_t i = 0; i < window.sightings.size(); ++i)
    {
        const BundleSighting& s = window.sightings[i];
        if (!s.outlier)
            continue;
        // Indexing observations by i relies on the robust fill having added the sightings in
        // window order with none left out. The error is a squared norm, matching the squared
        // threshold.
        const float r2 = VRIX::ReprojectionModel::squaredError(robust.cameras[size_t(s.camera)],
                                                               robust.points[size_t(s.point)].x,
                                                               robust.observations[i], 1.0f);
        EXPECT_GT(r2, robust.robust.threshold) << "outlier " << i;
    }
}

// Both tests run on each window, and the name becomes the test's suffix, so names must be unique
// and free of spaces.
INSTANTIATE_TEST_SUITE_P(Windows, BundleAdjustPeer,
                         ::testing::Values(WindowCase{"local", LocalBundleWindow},
                                           WindowCase{"regional", RegionalBundleWindow}),
                         [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });
}
