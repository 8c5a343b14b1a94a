// The ICP pose-graph solver against Ceres minimising the same pose graph
// (the solver's measured pairs) with a Tukey loss at the solver's final
// threshold, both from the same moved poses.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Tracking/SLAMMapper/ICP/ICPPoseGraphSolver.h"
#include "tests/support/CeresPoseGraphPeer.h"
#include "tests/support/PoseGraphFixtures.h"

namespace
{
using namespace VRIX;
using namespace orvex::test;

TEST(ICPPoseGraphPeer, ReachesTheMinimumCeresReaches)
{
    struct Case
    {
        const char* name;
        int keyframes, reach, wildEvery;
        float noiseDegrees, noiseMetres;
    };
    const Case cases[] = {
        {"neighbours, no wild pair", 12, 2, 0, 0.3f, 0.003f},
        {"wider graph with wild pairs", 20, 4, 9, 0.5f, 0.005f},
        {"every pair", 10, 10, 13, 0.3f, 0.004f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const PoseGraphFixture graph =
            MakeOrbitPoseGraph(c.keyframes, c.reach, c.noiseDegrees, c.noiseMetres, c.wildEvery, 1.0f, 0.01f, 11);
        ICPPoseGraphSolver solver(1e-10, 1e-10, 1e-8, 10);
        LoadPoseGraph(solver, graph.start, graph.measurements);
        ICPRunStatistics statistics;
        const ICPSolveResult solved = solver.solve(statistics);
        ASSERT_GT(solved.accepted, 0);
        const double threshold = solver.threshold();
        const std::vector<float> ours = SolverPoses(solver);

        std::vector<float> theirs = graph.start;
        std::vector<PoseGraphEdge> edges;
        for (const PoseGraphMeasurement& m : graph.measurements)
        {
            PoseGraphEdge edge{m.first, m.second, {}};
            std::copy(m.pose, m.pose + 12, edge.measured);
            edges.push_back(edge);
        }
        const PoseGraphCosts start = PoseGraphCostsAt(graph.start, graph.measurements, threshold);
        const ceres::Solver::Summary summary = SolvePoseGraphWithCeres(theirs, edges, start.threshold, threshold);
        ASSERT_TRUE(summary.IsSolutionUsable()) << summary.BriefReport();

        // Both at the objective of the final threshold (Ceres's own), and
        // the solver's own cost far below that of the start.
        const PoseGraphCosts mine = PoseGraphCostsAt(ours, graph.measurements, threshold);
        const PoseGraphCosts peer = PoseGraphCostsAt(theirs, graph.measurements, threshold);
        EXPECT_NEAR(mine.tukey, peer.tukey, 0.01 * peer.tukey) << solved.iterations << " iterations";
        EXPECT_LT(mine.cost, 0.1 * start.cost);
    }
}
}
