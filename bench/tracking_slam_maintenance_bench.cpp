// The SLAM back end's maintenance tasks, one core, against a peer or plain
// work of the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "Tracking/SLAMMapCommands/ICPPoseGraphSolver.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/KeepValue.h"
#include "tests/support/CeresPoseGraphPeer.h"
#include "tests/support/PoseGraphFixtures.h"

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

struct PoseGraphBench
{
    PoseGraphFixture graph;
    std::vector<PoseGraphEdge> edges;
    double startThreshold = 0;
};

const PoseGraphBench& PoseGraphData()
{
    static const PoseGraphBench data = [] {
        PoseGraphBench b;
        b.graph = MakeOrbitPoseGraph(50, 5, 0.5f, 0.005f, 17, 1.0f, 0.01f, 5);
        for (const PoseGraphMeasurement& m : b.graph.measurements)
        {
            PoseGraphEdge edge{m.first, m.second, {}};
            std::copy(m.pose, m.pose + 12, edge.measured);
            b.edges.push_back(edge);
        }
        b.startThreshold = PoseGraphCostsAt(b.graph.start, b.graph.measurements, 1.0).threshold;
        return b;
    }();
    return data;
}

void BM_ICPPoseGraphSolve50(benchmark::State& state)
{
    const PoseGraphBench& b = PoseGraphData();
    ICPPoseGraphSolver solver(1e-10, 1e-10, 1e-8, 10);
    ICPSolveResult solved;
    for (auto _ : state)
    {
        state.PauseTiming();
        LoadPoseGraph(solver, b.graph.start, b.graph.measurements);
        state.ResumeTiming();
        ICPRunStatistics statistics;
        solved = solver.solve(statistics);
        orvex::bench::KeepValue(solved.cost);
    }
    const double threshold = solver.threshold();
    std::vector<float> theirs = b.graph.start;
    SolvePoseGraphWithCeres(theirs, b.edges, b.startThreshold, threshold);
    const double ours = PoseGraphCostsAt(SolverPoses(solver), b.graph.measurements, threshold).tukey;
    const double ceres = PoseGraphCostsAt(theirs, b.graph.measurements, threshold).tukey;
    state.counters["percentAboveCeres"] = 100.0 * (ours / ceres - 1.0);
    state.counters["iterations"] = double(solved.iterations);
    state.counters["pairs"] = double(solver.pairs().size());
    if (!(ours <= 1.01 * ceres && ceres <= 1.01 * ours))
        state.SkipWithError("the final cost is not within 1% of Ceres's");
}
BENCHMARK(BM_ICPPoseGraphSolve50)->Apply(orvex::bench::Measure<500, 3>);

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
        std::vector<float> poses = b.graph.start;
        const ceres::Solver::Summary summary = SolvePoseGraphWithCeres(poses, b.edges, b.startThreshold, threshold);
        iterations = int(summary.iterations.size());
        orvex::bench::KeepValue(poses[0]);
    }
    state.counters["lastRoundIterations"] = double(iterations);
}
BENCHMARK(BM_CeresPoseGraph50)->Apply(orvex::bench::Measure<500, 3>);
}

ORVEX_BENCH_TARGET_FASTER("BM_ICPPoseGraphSolve50", "BM_CeresPoseGraph50", 1.0);
