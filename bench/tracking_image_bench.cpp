// The kit's image routines in the same run as their baselines:
// - scale-downs on their library path against a copy of the source:
//   downsampleBy2 of a 640 x 480 grey image within 2x of memcpy of its
//   307,200 bytes, downsampleBy4 within 1.5x;
// - FAST-9 on a textured 640 x 480 image (about 3,000 corners at threshold
//   20): the library's scored detection plus suppression within a 2 ms
//   budget and at least 2x faster than the portable detection and scoring;
//   the grid feature extractor's extract (SLAM settings) within 3 ms;
// - NCC search with r = 5 and sub-pixel refinement: 100 searches within
//   200 us (500k searches/s);
// - camera-frame conversion of a 640 x 480 NV21 frame: RGB565 at full and
//   half size at least 200 Mpx/s of output (counted as bytes per second),
//   grey at full size within 1.2x of memcpy of the frame's luma to the
//   same destination;
// - the camera motion-state tracker's processFrame with 100 tracks on a
//   640 x 480 frame within 3 ms;
// - the small linear-algebra kernels: the vector forms of dot (n = 4096) and
//   matVec (64 x 64) at least 2x faster than the plain forms, outer6 and
//   times6x3 over 1,000 terms at least 1.5x;
// - the BlurD detector on the textured 640 x 480 image with room for 2,000
//   keypoints within 60 ms;
// - alignRotationTranslation of two 80 x 60 images over 10 iterations
//   within 1 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Image/BlurDDetector.h"
#include "Tracking/Image/CameraFrameConversion.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Image/Core/LinAlgKernels.h"
#include "Tracking/Image/Fast9.h"
#include "Tracking/Image/Graph/FramePyramidSource.h"
#include "Tracking/Image/Graph/MotionStateTracker.h"
#include "Tracking/Image/GridFeatureExtractor.h"
#include "Tracking/Image/PatchNcc.h"
#include "Tracking/Image/Core/SmallImageAlignment.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/KeepValue.h"
#include "tests/Tracking/Image/Graph/MotionScenes.h"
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
    orvex::bench::HideValue(destination);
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
BENCHMARK(Budget)->Arg(1000)->Arg(60000)->Apply(orvex::bench::Measure<1000, 3>);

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

// ---- camera frames

// The camera frame and the full-size grey destination are shared by the
// conversion and its luma copy: two copies of 300 KB between different
// pages swing by a quarter from process to process on a 512 KB L2 (the
// pages' cache sets), so the baseline copies the very bytes the conversion
// does, between the same pages.
std::vector<uint8_t>& CameraFrame()
{
    static std::vector<uint8_t> frame = orvex::test::NvFrame(kWidth, kHeight, true, [](int32_t x, int32_t y) {
        return static_cast<uint8_t>(x * 3 + y * 5);
    }, 90, 170);
    return frame;
}

VRIX::SharedImage& FullGreyDestination()
{
    static VRIX::SmartPtr<VRIX::SharedImage> destination(
        VRIX::SharedImage::create(VRIX::KitSize{kWidth, kHeight}, VRIX::kPixelFormatGrayscale, 16));
    return *destination;
}

void BM_CopyFrameLuma(benchmark::State& state)
{
    const uint8_t* luma = CameraFrame().data();
    uint8_t* destination = FullGreyDestination().pixels();
    orvex::bench::HideValue(destination);
    const size_t bytes = static_cast<size_t>(kWidth) * kHeight;
    for (auto _ : state)
    {
        std::memcpy(destination, luma, bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_CopyFrameLuma)->Apply(orvex::bench::Measure<200, 3>);

// Args: destination format, half size. Bytes processed: output pixels.
void BM_ConvertCameraFrame(benchmark::State& state)
{
    const uint32_t format = static_cast<uint32_t>(state.range(0));
    const bool half = state.range(1) != 0;
    VRIX::SmartPtr<VRIX::SharedImage> source(new VRIX::SharedImage());
    source->wrap(VRIX::KitSize{kWidth, kHeight}, VRIX::kPixelFormatNV21, CameraFrame().data(), 0);
    const VRIX::KitSize size{kWidth >> (half ? 1 : 0), kHeight >> (half ? 1 : 0)};
    VRIX::SmartPtr<VRIX::SharedImage> made;
    if (format != VRIX::kPixelFormatGrayscale || half)
        made = VRIX::SharedImage::create(size, format, 16);
    VRIX::SharedImage& destination = made ? *made : FullGreyDestination();
    VRIX::YuvToRgbConverter converter;
    converter.init();
    const float scale[2] = {half ? 0.5f : 1.0f, half ? 0.5f : 1.0f};
    VRIX::SharedImage* from = source.get();
    for (auto _ : state)
    {
        if (VRIX::convertCameraFrame(converter, from, destination, scale, 0, 0, 0, 0, 0) != 1)
            state.SkipWithError("conversion refused");
        benchmark::ClobberMemory();
    }
    converter.free();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size.width * size.height);
}
BENCHMARK(BM_ConvertCameraFrame)
    ->Args({VRIX::kPixelFormatRGB565, 0})
    ->Args({VRIX::kPixelFormatRGB565, 1})
    ->Args({VRIX::kPixelFormatGrayscale, 0})
    ->Apply(orvex::bench::Measure<200, 3>);

// ---- the motion-state tracker

// A graph's store holding one block-scene frame of the camera, a tracker
// following 100 of its corners.
struct MotionRig
{
    MotionRig() : graph(VRIX::NodeGraph::create()), tracker(100)
    {
        VRIX::SeedRandom(5);
        VRIX::SmartPtr<VRIX::SharedImage> image(
            graph->imagePool().acquire(VRIX::KitSize{kWidth, kHeight}, VRIX::kPixelFormatGrayscale, 16));
        orvex::test::DrawBlocks(image->pixels(), kWidth, kHeight, image->stride(), 0);
        auto* attribute = graph->attributePool().acquire<VRIX::AttributeImage>();
        attribute->setName("camera-image");
        attribute->setSource("camera");
        attribute->setDataTime(VRIX::KitTimestamp::fromNanoseconds(1000));
        attribute->setImage(image.get());
        graph->store().publish(attribute);
        source.setSource(graph.get());
        source.configureLevels(VRIX::KitString("camera"), VRIX::KitSize{kWidth, kHeight});
        tracker.frameSource = &source;
        tracker.detectionInterval = 1e6f;  // one detection, then tracking only
        tracker.setMaskSize(kWidth, VRIX::KitSize{kWidth, kHeight});
        tracker.processFrame();
    }
    ~MotionRig() { graph->tearDown(); }
    VRIX::SmartPtr<VRIX::NodeGraph> graph;
    VRIX::FramePyramidSource source;
    VRIX::MotionStateTracker tracker;
};

void BM_MotionStateProcessFrame(benchmark::State& state)
{
    MotionRig rig;
    for (auto _ : state)
        rig.tracker.processFrame();
    VRIX::KitLockGuard<VRIX::KitMutex> guard(rig.tracker.tracksLock());
    state.counters["tracks"] = static_cast<double>(rig.tracker.tracks().size());
    state.counters["state"] = rig.tracker.state();
}
BENCHMARK(BM_MotionStateProcessFrame)->Apply(orvex::bench::Measure<300, 3>);
}

// ---- small linear-algebra kernels: argument 0 plain, 1 vector ---------------

const VRIX::LinAlgKernelTable& KernelForm(const benchmark::State& state)
{
    return state.range(0) == 0 ? VRIX::plainLinAlgKernels() : VRIX::vectorLinAlgKernels();
}

std::vector<float> KernelValues(size_t n, uint32_t seed)
{
    std::vector<float> values(n);
    for (size_t i = 0; i < n; ++i)
        values[i] = static_cast<float>(orvex::test::TexturedValue(static_cast<int32_t>(i), 3, seed) % 1000) / 500.0f - 1.0f;
    return values;
}

void BM_KernelDot(benchmark::State& state)
{
    const VRIX::LinAlgKernelTable& kernels = KernelForm(state);
    const std::vector<float> a = KernelValues(4096, 1);
    const std::vector<float> b = KernelValues(4096, 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(kernels.dot(a.data(), b.data(), 4096));
}
BENCHMARK(BM_KernelDot)->Arg(0)->Arg(1);

void BM_KernelMatVec(benchmark::State& state)
{
    const VRIX::LinAlgKernelTable& kernels = KernelForm(state);
    const std::vector<float> m = KernelValues(64 * 64, 3);
    const std::vector<float> x = KernelValues(64, 4);
    std::vector<float> y(64);
    for (auto _ : state)
    {
        kernels.matVec(m.data(), x.data(), 64, 64, y.data());
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_KernelMatVec)->Arg(0)->Arg(1);

struct KernelTerms
{
    std::vector<float> values = KernelValues(1000 * 3 * 21, 5);
    std::vector<const float*> a, b;
    std::vector<float> results = std::vector<float>(1000 * 18);
    std::vector<float*> c;
    KernelTerms()
    {
        for (size_t i = 0; i < 1000; ++i)
        {
            a.push_back(values.data() + i * 63);
            b.push_back(values.data() + i * 63 + 21);
            c.push_back(results.data() + i * 18);
        }
    }
};

void BM_KernelOuter6(benchmark::State& state)
{
    const VRIX::LinAlgKernelTable& kernels = KernelForm(state);
    static const KernelTerms terms;
    float out[36];
    for (auto _ : state)
    {
        kernels.outer6(terms.a.data(), terms.b.data(), 1000, out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_KernelOuter6)->Arg(0)->Arg(1);

void BM_KernelTimes6x3(benchmark::State& state)
{
    const VRIX::LinAlgKernelTable& kernels = KernelForm(state);
    static KernelTerms terms;
    for (auto _ : state)
    {
        kernels.times6x3(terms.a.data(), terms.b.data(), 1000, terms.c.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_KernelTimes6x3)->Arg(0)->Arg(1);

// ---- BlurD

void BM_DetectBlurDKeypoints(benchmark::State& state)
{
    static orvex::test::TrackingImage image(kWidth, kHeight, orvex::test::GreyPattern::Textured, 3);
    std::vector<VRIX::BlurDKeypoint> out(2000);
    int32_t count = 0;
    for (auto _ : state)
    {
        if (VRIX::detectBlurDKeypoints(image.pixels(), kWidth, kHeight, kWidth, out.data(), 2000, &count) != 1)
            state.SkipWithError("detectBlurDKeypoints failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["keypoints"] = count;
}
BENCHMARK(BM_DetectBlurDKeypoints)->Apply(orvex::bench::Measure<1000, 3>);

// ---- small-image alignment

// Two unrelated blurred thumbnails, so that all ten iterations run.
void BM_AlignRotationTranslation(benchmark::State& state)
{
    static orvex::test::TrackingImage source(80, 60, orvex::test::GreyPattern::Textured, 4);
    static orvex::test::TrackingImage templ(80, 60, orvex::test::GreyPattern::Textured, 9);
    VRIX::AlignmentWorkspace workspace;
    VRIX::AlignmentResult result;
    VRIX::RigidTransform2D transform, initial;
    initial.tx = 1.5f;
    for (auto _ : state)
    {
        VRIX::alignRotationTranslation(source.image(), templ.image(), transform, workspace, result, initial, 10);
        benchmark::DoNotOptimize(transform);
    }
}
BENCHMARK(BM_AlignRotationTranslation)->Apply(orvex::bench::Measure<300, 3>);

ORVEX_BENCH_TARGET_WITHIN("BM_DownsampleBy2", "BM_CopySource", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_DownsampleBy4", "BM_CopySource", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_Fast9LibraryWithSuppression", "Budget/2000", 1.0);
ORVEX_BENCH_TARGET_FASTER("BM_Fast9LibraryWithSuppression", "BM_Fast9Portable", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_GridFeatureExtract", "Budget/3000", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_MatchPatchNcc100", "Budget/200", 1.0);
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_ConvertCameraFrame/268439810/0", 200e6);
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_ConvertCameraFrame/268439810/1", 200e6);
ORVEX_BENCH_TARGET_WITHIN("BM_ConvertCameraFrame/268439809/0", "BM_CopyFrameLuma", 1.2);
ORVEX_BENCH_TARGET_WITHIN("BM_MotionStateProcessFrame", "Budget/3000", 1.0);
ORVEX_BENCH_TARGET_FASTER("BM_KernelDot/1", "BM_KernelDot/0", 2.0);
ORVEX_BENCH_TARGET_FASTER("BM_KernelMatVec/1", "BM_KernelMatVec/0", 2.0);
ORVEX_BENCH_TARGET_FASTER("BM_KernelOuter6/1", "BM_KernelOuter6/0", 1.5);
ORVEX_BENCH_TARGET_FASTER("BM_KernelTimes6x3/1", "BM_KernelTimes6x3/0", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_DetectBlurDKeypoints", "Budget/60000", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_AlignRotationTranslation", "Budget/1000", 1.0);
