// Locating a frame against a map, one core, against plain work or a peer of
// the same run.

// ---- the pose refiner against Ceres
// PoseRefinerGN::refine on 300 inliers (about a pixel of noise at a
// 500-pixel focal length, the start 3.3 degrees and 3.5 cm off; scale from
// the median at every step, 5 to 10 steps) faster than Ceres minimising the
// same Tukey-weighted reprojection cost from the same start (the scale rule
// applied between rounds of at most 10 iterations, dense, one thread), its
// final cost within 1% of Ceres's (checked in the run).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "Tracking/SLAMMap/Estimators/PoseEstimatorHooks.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/KeepValue.h"
#include "tests/support/CeresPoseRefinementPeer.h"

namespace
{
using namespace VRIX;

struct RefinerProblem
{
    orvex::test::PoseRefinementProblem peer;  // weights all 1
    KitVector<PoseCorrespondence> correspondences;
    KitVector<uint32_t> indices;
};

const RefinerProblem& RefinerData()
{
    static const RefinerProblem data = [] {
        RefinerProblem r;
        r.peer = orvex::test::MakePoseRefinementProblem(300, 0.002f, 0, 7);
        for (uint64_t i = 0; i < r.peer.measurements.size(); ++i)
        {
            const PointMeasurement& m = r.peer.measurements[i];
            PoseCorrespondence c{};
            for (int k = 0; k < 3; ++k)
                c.point[k] = m.world[k];
            c.observed[0] = m.x;
            c.observed[1] = m.y;
            r.correspondences.pushBack(c);
            r.indices.pushBack(uint32_t(i));
            r.peer.weights[i] = 1.0f;
        }
        return r;
    }();
    return data;
}

void BM_PoseRefinerGN300(benchmark::State& state)
{
    const RefinerProblem& p = RefinerData();
    PoseRefinerGN refiner;
    for (auto _ : state)
        orvex::bench::KeepValue(refiner.refine(p.peer.start, p.correspondences.data(), p.indices));
    orvex::test::CeresPoseRefinement peer(p.peer.start, p.peer, 0.0, 10);
    const double ceres = peer.solve();
    const double ours = orvex::test::TukeyPoseCost(refiner.pose, p.peer, peer.scale);
    state.counters["percentAboveCeres"] = 100.0 * (ours / ceres - 1.0);
    state.counters["steps"] = double(refiner.steps);
    if (!(ours <= 1.01 * ceres))
        state.SkipWithError("the final cost is more than 1% above Ceres's");
}
BENCHMARK(BM_PoseRefinerGN300)->Apply(orvex::bench::Measure<300, 3>);

void BM_CeresPoseRefiner300(benchmark::State& state)
{
    const RefinerProblem& p = RefinerData();
    orvex::test::CeresPoseRefinement peer(p.peer.start, p.peer, 0.0, 10);
    for (auto _ : state)
    {
        peer.reset(p.peer.start);
        orvex::bench::KeepValue(peer.solve());
    }
    state.counters["rounds"] = double(peer.rounds);
}
BENCHMARK(BM_CeresPoseRefiner300)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_FASTER("BM_PoseRefinerGN300", "BM_CeresPoseRefiner300", 1.0);
