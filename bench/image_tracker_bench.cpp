// The image tracker's per-frame work in the same run as its budgets:
// - the plane finder's rating of a 320 x 240 level (the level chosen out of a
//   640 x 480 pyramid, its corners counted, the window and quality updated)
//   within 1 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "Tracking/ImageTargets/PlaneFinder.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/KeepValue.h"
#include "tests/support/DetectorTextures.h"

namespace
{
orvex::bench::EngineMemory g_EngineMemory;

// ---- the plane finder's rating

namespace plane_finder
{
// A drawn camera frame's three levels.
struct Pyramid
{
    Pyramid()
        : big(orvex::test::DrawTexture(640, 480, 21)), mid(orvex::test::DrawTexture(320, 240, 22)),
          small(orvex::test::DrawTexture(160, 120, 23)), levels{VRIX::ImageBuffer(big.data(), VRIX::KitSize{640, 480}, 0),
                                                               VRIX::ImageBuffer(mid.data(), VRIX::KitSize{320, 240}, 0),
                                                               VRIX::ImageBuffer(small.data(), VRIX::KitSize{160, 120}, 0)}
    {
    }
    std::vector<uint8_t> big, mid, small;
    VRIX::ImageBuffer levels[3];
};

void BM_PlaneFinderRatesA320x240Level(benchmark::State& state)
{
    static Pyramid* pyramid = new Pyramid();
    static VRIX::FrameQualityEstimator* estimator = new VRIX::FrameQualityEstimator();
    const VRIX::ImageBuffer* levels[] = {&pyramid->levels[0], &pyramid->levels[1], &pyramid->levels[2]};
    for (auto _ : state)
    {
        const bool rated = estimator->rate(levels, 3);
        orvex::bench::KeepValue(rated);
    }
    if (estimator->lastCornerCount() <= 0)
        state.SkipWithError("no corners were counted");
}
BENCHMARK(BM_PlaneFinderRatesA320x240Level)->Apply(orvex::bench::Measure<300, 3>);

void PlaneFinderBudget1ms(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::milliseconds(1));
}
BENCHMARK(PlaneFinderBudget1ms)->Apply(orvex::bench::Measure<300, 3>);

ORVEX_BENCH_TARGET_WITHIN("BM_PlaneFinderRatesA320x240Level", "PlaneFinderBudget1ms", 1.0);
}
}
