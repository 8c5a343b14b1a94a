// The kit's image scale-downs on their library path against a copy of the
// source in the same run: downsampleBy2 of a 640 x 480 grey image within 2x
// of memcpy of its 307,200 bytes, downsampleBy4 within 1.5x.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Tracking/Image/Core/ImageBuffer.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "tests/support/TrackingImages.h"

namespace
{
orvex::bench::EngineMemory g_EngineMemory;

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 480;

orvex::test::TrackingImage& Source()
{
    static orvex::test::TrackingImage source(kWidth, kHeight, orvex::test::GreyPattern::Noise, 11);
    return source;
}

void BM_CopySource(benchmark::State& state)
{
    const uint8_t* source = Source().pixels();
    std::vector<uint8_t> copy(static_cast<size_t>(kWidth) * kHeight);
    uint8_t* destination = copy.data();
    benchmark::DoNotOptimize(destination);
    for (auto _ : state)
    {
        std::memcpy(destination, source, copy.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_CopySource)->Apply(orvex::bench::Measure<300, 3>);

void BM_DownsampleBy2(benchmark::State& state)
{
    VRIX::ImageBuffer half;
    for (auto _ : state)
    {
        if (!Source().image().downsampleBy2(half))
            state.SkipWithError("downsampleBy2 failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_DownsampleBy2)->Apply(orvex::bench::Measure<300, 3>);

void BM_DownsampleBy4(benchmark::State& state)
{
    VRIX::ImageBuffer quarter;
    for (auto _ : state)
    {
        if (!Source().image().downsampleBy4(quarter))
            state.SkipWithError("downsampleBy4 failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_DownsampleBy4)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_DownsampleBy2", "BM_CopySource", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_DownsampleBy4", "BM_CopySource", 1.5);
