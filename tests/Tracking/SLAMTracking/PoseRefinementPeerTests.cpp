// The map tracker's pose refinement against Ceres on the same measurements:
// same residuals, weights and start, Ceres's Tukey loss at the scale the
// refinement's rule gives, solved to convergence round by round until that
// scale settles.
#include <gtest/gtest.h>

#include <cmath>

#include "Tracking/SLAMTracking/Pose/WeightedReprojectionCost.h"
#include "tests/support/CeresPoseRefinementPeer.h"

using namespace VRIX;
using orvex::test::CeresPoseRefinement;
using orvex::test::MakePoseRefinementProblem;
using orvex::test::TukeyPoseCost;

// 300 measurements with about a pixel of noise (at a 500-pixel focal
// length), with and without every tenth 15 pixels off, the start 3.3 degrees
// and 3.5 cm off: one refinement as a level runs it (scale from the median,
// 5 to 10 steps) ends on Ceres's scale and within 1% of its cost there
// (a single Ceres solve at that final scale from the start, where most
// points lie beyond it, stopped at 5.6 times the cost);
// and the final pass's second refinement (a fixed scale half that, three
// steps from the first's result) within 1% of Ceres's from the same place.
TEST(PoseRefinementPeers, OneRefinementReachesTheCostOfCeres)
{
    struct Case
    {
        int32_t outlierEvery;
        bool fixedScale;
    };
    for (const Case k : {Case{0, false}, Case{10, false}, Case{10, true}})
    {
        const orvex::test::PoseRefinementProblem p = MakePoseRefinementProblem(300, 0.002f, k.outlierEvery, 7);
        WeightedReprojectionCost cost;
        ASSERT_TRUE(cost.bind(p.measurements, p.weights, 0.0f));
        SE3GaussNewton level;
        level.robustError = 1;
        ASSERT_EQ(SE3GaussNewton::refine(level, p.start, cost), 1);
        double scale = std::sqrt(double(cost.thresholdSquared()));
        const float* start = p.start;
        const float* ours = level.pose;
        SE3GaussNewton second = level;
        if (k.fixedScale)
        {
            scale *= 0.5;
            second.minIterations = second.maxIterations = 3;
            second.convergenceThreshold = 0.0f;
            cost.fixedThreshold = float(scale);
            ASSERT_EQ(SE3GaussNewton::refine(second, level.pose, cost), 1);
            start = level.pose;
            ours = second.pose;
        }
        ASSERT_GT(scale, 0.0);

        CeresPoseRefinement peer(start, p, k.fixedScale ? scale : 0.0, 200);
        peer.options.function_tolerance = peer.options.gradient_tolerance = peer.options.parameter_tolerance = 1e-14;
        const double ceres = peer.solve();
        ASSERT_TRUE(peer.summary.IsSolutionUsable()) << peer.summary.BriefReport();
        EXPECT_NEAR(peer.scale, scale, 0.01 * scale);
        scale = peer.scale;
        const double mine = TukeyPoseCost(ours, p, scale);
        if (!k.fixedScale)
        {
            EXPECT_LT(ceres, 0.6 * TukeyPoseCost(p.start, p, scale));
        }
        EXPECT_LE(mine, 1.01 * ceres) << "outliers every " << k.outlierEvery << " fixed " << k.fixedScale;
        // Ceres's solution evaluated the refinement's way gives the cost it
        // reports: both measure one function.
        float solution[12];
        peer.result(solution);
        EXPECT_NEAR(TukeyPoseCost(solution, p, scale), ceres, 1e-3 * ceres);
    }
}
