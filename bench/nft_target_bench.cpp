// The natural-feature tracker's target data against its load budgets:
// - extracting the edgels of a 640 x 480 drawn texture (detection, thinning,
//   refinement, placement on the target plane) within 10 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "Tracking/NaturalFeatureTracker/TargetEdgels.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "tests/support/DetectorTextures.h"

namespace
{
orvex::bench::EngineMemory g_EngineMemory;

void BM_ExtractTargetEdgels640x480(benchmark::State& state)
{
    static const std::vector<uint8_t> pixels = orvex::test::DrawTexture(640, 480, 11);
    const VRIX::ImageBuffer texture(const_cast<uint8_t*>(pixels.data()), VRIX::KitSize{640, 480}, 640);
    const VRIX::NaturalFeatures::LineProfileTable profiles;
    const float targetSize[2] = {0.32f, 0.24f};
    const int32_t imageSize[2] = {640, 480};
    uint64_t edgels = 0;
    for (auto _ : state)
    {
        VRIX::NaturalFeatures::ContourModel model;
        VRIX::NaturalFeatures::extractTargetEdgels(profiles, texture, targetSize, imageSize, model, 0, 9);
        edgels = model.modelEdgels.size();
        benchmark::DoNotOptimize(edgels);
    }
    if (edgels == 0)
        state.SkipWithError("the texture gave no edgels");
    state.counters["edgels"] = static_cast<double>(edgels);
}
BENCHMARK(BM_ExtractTargetEdgels640x480)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<300, 3>);

void Budget10ms(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::milliseconds(10));
}
BENCHMARK(Budget10ms)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<300, 3>);

ORVEX_BENCH_TARGET_WITHIN("BM_ExtractTargetEdgels640x480", "Budget10ms", 1.0);
}
