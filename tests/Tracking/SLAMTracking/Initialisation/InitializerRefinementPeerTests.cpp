// The initialiser's two refinements against Ceres on the same pose-and-
// inverse-depth problem: same residuals, parameters and start, Ceres's dense
// Schur solver on one thread, run to convergence.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/CeresRefinementPeer.h"

using namespace VRIX;
using orvex::test::CeresRefinement;
using orvex::test::MakeRefinementProblem;
using orvex::test::RefinementCost;

// 200 features with a pixel of noise (the robust problem with 20 of them
// 25 pixels off, threshold 5 pixels), the start a degree and 2 cm off and
// every depth 5% too far: one call of each refinement, pose alone and with
// depths, ends within 1% of Ceres's cost. (Depth steps damped as
// (1 + lambda) / V and the robust weight put on the Jacobians but not on the
// residuals left the depth refinements 2.1 and 1.1 times above it.)
TEST(InitializerRefinementPeers, OneCallReachesTheCostOfCeres)
{
    struct Case
    {
        bool robust, depths;
    };
    for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}})
    {
        const double threshold = c.robust ? 0.01 : 0.0;
        const orvex::test::RefinementProblem p = MakeRefinementProblem(200, 0.002f, c.robust ? 20 : 0, 5);
        CeresRefinement peer(p.start, p.features, threshold, 200);
        peer.options.function_tolerance = peer.options.gradient_tolerance = peer.options.parameter_tolerance = 1e-14;
        if (!c.depths)
            for (double& rho : peer.rhos)
                peer.problem->SetParameterBlockConstant(&rho);
        const double ceres = peer.solve();
        ASSERT_TRUE(peer.summary.IsSolutionUsable()) << peer.summary.BriefReport();

        InitializerFeatures features = p.features;
        float cosine = 1.0f, out[12];
        int32_t refined = 0;
        if (c.robust)
            RefinePoseAndDepthsRobust(p.start, features, refined, c.depths, 10, cosine, float(threshold), out);
        else
            RefinePoseAndDepths(p.start, features, refined, c.depths, 10, cosine, out);
        const double ours = RefinementCost(out, features, threshold);
        EXPECT_LT(ceres, 0.6 * RefinementCost(p.start, p.features, threshold)) << c.robust << c.depths;
        EXPECT_LE(ours, 1.01 * ceres) << "robust " << c.robust << " depths " << c.depths;
        // Ceres's solution is a minimum of the function the refinements
        // measure: evaluated the same way it gives the cost Ceres reports.
        InitializerFeatures solution = p.features;
        float pose[12];
        peer.result(pose, solution);
        EXPECT_NEAR(RefinementCost(pose, solution, threshold), ceres, 1e-3 * ceres);
    }
}
