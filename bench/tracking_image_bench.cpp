// The kit's image routines in the same run as their baselines:
// - scale-downs on their library path against a copy of the source:
//   downsampleBy2 of a 640 x 480 grey image within 2x of memcpy of its
//   307,200 bytes, downsampleBy4 within 1.5x;
// - FAST-9 on a textured 640 x 480 image (about 3,000 corners at threshold
//   20): the library's scored detection plus suppression within a 2 ms
//   budget and at least 2x faster than the portable detection and scoring;
//   the grid feature extractor's extract (SLAM settings) within 3 ms;
// - NCC search with r = 5 and sub-pixel refinement: 100 searches within
//   200 us (500k searches/s).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Image/Fast9.h"
#include "Tracking/Image/GridFeatureExtractor.h"
#include "Tracking/Image/PatchNcc.h"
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

void Budget(benchmark::State& state)
{
    const auto length = std::chrono::microseconds(state.range(0));
    for (auto _ : state)
        orvex::bench::SpinFor(length);
}
BENCHMARK(Budget)->Arg(200)->Arg(2000)->Arg(3000)->Apply(orvex::bench::Measure<300, 3>);

// ---- FAST-9

// The textured image, aligned (library) and one byte off (portable).
orvex::test::TrackingImage& Textured(uint32_t offset)
{
    static orvex::test::TrackingImage aligned(kWidth, kHeight, kWidth, kHeight, 0, orvex::test::GreyPattern::Textured, 3);
    static orvex::test::TrackingImage shifted(kWidth, kHeight, kWidth, kHeight, 1, orvex::test::GreyPattern::Textured, 3);
    return offset == 0 ? aligned : shifted;
}

void BM_Fast9LibraryWithSuppression(benchmark::State& state)
{
    const uint8_t* pixels = Textured(0).pixels();
    VRIX::CornerList corners, kept;
    VRIX::ScoreList scores, keptScores;
    for (auto _ : state)
    {
        VRIX::fast9DetectScored(pixels, kWidth, kHeight, 20, 3, corners, scores, kWidth, VRIX::kFastCapacityFraction);
        VRIX::fast9NonMaxSuppression(corners, scores, kept, keptScores);
        benchmark::DoNotOptimize(kept.data());
    }
    state.counters["corners"] = static_cast<double>(corners.size());
}
BENCHMARK(BM_Fast9LibraryWithSuppression)->Apply(orvex::bench::Measure<300, 3>);

void BM_Fast9Portable(benchmark::State& state)
{
    const uint8_t* pixels = Textured(1).pixels();
    VRIX::CornerList corners;
    VRIX::ScoreList scores;
    for (auto _ : state)
    {
        corners.resize(0);
        VRIX::fast9Detect(pixels, kWidth, kHeight, 20, 3, corners, kWidth, VRIX::kFastCapacityFraction);
        VRIX::fast9ScoreAll(pixels, kWidth, kHeight, 20, corners, scores, kWidth);
        benchmark::DoNotOptimize(scores.data());
    }
    state.counters["corners"] = static_cast<double>(corners.size());
}
BENCHMARK(BM_Fast9Portable)->Apply(orvex::bench::Measure<300, 3>);

void BM_GridFeatureExtract(benchmark::State& state)
{
    static orvex::test::TrackingImage& noise = Textured(0);
    VRIX::ImageBuffer levels[3];
    const VRIX::ImageBuffer* previous = &noise.image();
    for (VRIX::ImageBuffer& level : levels)
    {
        previous->downsampleBy2(level);
        previous = &level;
    }
    const VRIX::FeaturePyramid pyramid = {{&noise.image(), &levels[0], &levels[1], &levels[2]}};
    VRIX::GridFeatureExtractorConfig config = VRIX::GridFeatureExtractorConfig::Slam();
    auto extractor = std::make_unique<VRIX::GridFeatureExtractor>(&config);
    VRIX::ExtractionTimings timings = {};
    for (auto _ : state)
    {
        extractor->extract(pyramid, timings, false);
        benchmark::DoNotOptimize(extractor->selectedPoints().data());
    }
    state.counters["features"] = static_cast<double>(extractor->selectedPoints().size());
}
BENCHMARK(BM_GridFeatureExtract)->Apply(orvex::bench::Measure<300, 3>);

// 100 searches of templates cut from the textured image, predicted 2 pixels off.
void BM_MatchPatchNcc100(benchmark::State& state)
{
    VRIX::ImageBuffer& image = Textured(0).image();
    VRIX::NccSearchBuffer buffer;
    buffer.clearBorders();
    std::vector<VRIX::NccPatch> patches(100);
    std::vector<VRIX::Point2I> points(100);
    for (int i = 0; i < 100; ++i)
    {
        points[i] = {20 + (i % 10) * 60, 20 + (i / 10) * 44};
        patches[i].extract(image, points[i].x, points[i].y);
        points[i].x += 2;
    }
    float out[2];
    for (auto _ : state)
        for (int i = 0; i < 100; ++i)
            benchmark::DoNotOptimize(VRIX::MatchPatchNcc(buffer, patches[i], image, points[i], 5, out, true, 0, 1500));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 100);
}
BENCHMARK(BM_MatchPatchNcc100)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_DownsampleBy2", "BM_CopySource", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_DownsampleBy4", "BM_CopySource", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_Fast9LibraryWithSuppression", "Budget/2000", 1.0);
ORVEX_BENCH_TARGET_FASTER("BM_Fast9LibraryWithSuppression", "BM_Fast9Portable", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_GridFeatureExtract", "Budget/3000", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_MatchPatchNcc100", "Budget/200", 1.0);
