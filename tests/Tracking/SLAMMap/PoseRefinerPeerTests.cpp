// The map's pose refiner against Ceres on the same Tukey-weighted
// reprojection cost from the same start: the refiner's scale comes from the
// median at every step; Ceres solves round by round at the scale the same
// rule gives at its last solution, until it settles.
#include <gtest/gtest.h>

#include <cmath>

#include "Tracking/SLAMMap/Estimators/PoseEstimatorHooks.h"
#include "tests/support/CeresPoseRefinementPeer.h"

using namespace VRIX;

// 300 inliers with about a pixel of noise at a 500-pixel focal length, and
// the same with every tenth 15 pixels off, from a start 3.3 degrees and
// 3.5 cm off: the refiner's 5 to 10 steps end on Ceres's scale and within 1%
// of its converged cost.
TEST(PoseRefinerPeers, RefineReachesTheCostOfCeres)
{
    for (const int32_t outlierEvery : {0, 10})
    {
        orvex::test::PoseRefinementProblem p = orvex::test::MakePoseRefinementProblem(300, 0.002f, outlierEvery, 11);
        KitVector<PoseCorrespondence> correspondences;
        KitVector<uint32_t> indices;
        for (uint64_t i = 0; i < p.measurements.size(); ++i)
        {
            PoseCorrespondence c{};
            for (int k = 0; k < 3; ++k)
                c.point[k] = p.measurements[i].world[k];
            c.observed[0] = p.measurements[i].x;
            c.observed[1] = p.measurements[i].y;
            correspondences.pushBack(c);
            indices.pushBack(uint32_t(i));
            p.weights[i] = 1.0f;
        }
        PoseRefinerGN refiner;
        ASSERT_TRUE(refiner.refine(p.start, correspondences.data(), indices));
        const double scale = std::sqrt(double(refiner.squaredThreshold));

        orvex::test::CeresPoseRefinement peer(p.start, p, 0.0, 200);
        peer.options.function_tolerance = peer.options.gradient_tolerance = peer.options.parameter_tolerance = 1e-14;
        const double ceres = peer.solve();
        ASSERT_TRUE(peer.summary.IsSolutionUsable()) << peer.summary.BriefReport();
        EXPECT_NEAR(peer.scale, scale, 0.02 * scale) << outlierEvery;
        EXPECT_LT(ceres, 0.6 * orvex::test::TukeyPoseCost(p.start, p, peer.scale)) << outlierEvery;
        EXPECT_LE(orvex::test::TukeyPoseCost(refiner.pose, p, peer.scale), 1.01 * ceres) << outlierEvery;
        EXPECT_GE(refiner.steps, 5u);
        EXPECT_LE(refiner.steps, 10u);
    }
}
