// Targets built at run time from a camera image, against their budgets:
// - building a target from a 640 x 480 image with the default options
//   (corners, selection, features; edgels when few features) within 40 ms;
// - the Harris detector over a 640 x 480 image within 2x of its row kernels
//   (gradient products, both window sums, responses) run over the same
//   strips without the maxima;
// - an interface query made through one of the tracker node's adapters
//   within 2x of the same query on the node's own table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "Tracking/Image/Fast9.h"
#include "Tracking/NaturalFeatureTracker/TargetBuilder.h"
#include "Tracking/NaturalFeatureTracker/TargetCorners.h"
#include "Tracking/NaturalFeatureTracker/TrackerNode.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/KeepValue.h"
#include "tests/support/DetectorTextures.h"

namespace
{
// Measures three operations and pairs two of them with a slower-bound reference run in the same
// process. Target building and corner detection both work on one shared 640 x 480 image, and the
// two query benchmarks both ask one shared node. Each benchmark carries its last results out of
// the timed loop and marks the run as an error when they are empty, so a fast time cannot come
// from work that produced nothing. The pairs are tied together by benchmark name, so renaming a
// function means changing its string in the matching ORVEX_BENCH_TARGET_WITHIN line.
orvex::bench::EngineMemory g_EngineMemory;

const VRIX::ImageBuffer& CameraImage()
{
    static const std::vector<uint8_t> pixels = orvex::test::DrawTexture(640, 480, 17);
    // The cast drops the const of the vector's data, so nothing may write pixels through this
    // image. Both objects are static and the pixels come first, which makes them outlive the
    // image.
    static const VRIX::ImageBuffer image(const_cast<uint8_t*>(pixels.data()), VRIX::KitSize{640, 480}, 640);
    return image;
}

void BM_BuildTargetFromImage640x480(benchmark::State& state)
{
    const VRIX::ImageBuffer& image = CameraImage();
    // Both axes give the same scale: 0.32 / 640 and 0.24 / 480 are each 0.0005 per pixel.
    const float size[2] = {0.32f, 0.24f};
    const int32_t sides[2] = {640, 480};
    uint64_t features = 0;
    bool built = true;
    for (auto _ : state)
    {
        // A new target each iteration keeps one build from starting on the features of the
        // previous one; its construction and destruction are therefore part of the measured time.
        VRIX::NaturalFeatures::TrackingTarget target("camera", size[0], size[1]);
        VRIX::NaturalFeatures::TargetBuildOptions options;
        // The call stands left of `&& built`, so the build still runs after an earlier failure,
        // and one failure keeps the flag false to the end.
        built = VRIX::NaturalFeatures::buildTargetFromImage(options, target, size, image, sides, 0, nullptr,
                                                            VRIX::StoragePath("", VRIX::kStorageFull)) &&
                built;
        // Copied out because the target is gone once the iteration ends.
        features = target.featureSet().features().size();
        orvex::bench::KeepValue(features);
    }
    if (!built || features == 0)
        state.SkipWithError("the image gave no target");
    state.counters["features"] = static_cast<double>(features);
}
BENCHMARK(BM_BuildTargetFromImage640x480)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<300, 3>);

void Budget40ms(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::milliseconds(40));
}
BENCHMARK(Budget40ms)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<300, 3>);

ORVEX_BENCH_TARGET_WITHIN("BM_BuildTargetFromImage640x480", "Budget40ms", 1.0);

void BM_HarrisDetect640x480(benchmark::State& state)
{
    const VRIX::ImageBuffer& image = CameraImage();
    // One detector serves every iteration, so the candidates read after the loop are those of the
    // last pass.
    VRIX::NaturalFeatures::HarrisCornerDetector detector;
    for (auto _ : state)
    {
        detector.detect(image);
        orvex::bench::KeepValue(detector.candidates.data());
    }
    if (detector.candidates.empty())
        state.SkipWithError("no corners");
    state.counters["corners"] = static_cast<double>(detector.candidates.size());
}
BENCHMARK(BM_HarrisDetect640x480)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// The detector's strips and rows with its row kernels alone.
void BM_HarrisRowKernels640x480(benchmark::State& state)
{
    const VRIX::ImageBuffer& image = CameraImage();
    // Gradients of the last five rows, with row y in slot (y - 1) % 5.
    static VRIX::CornerGradientSlot ring[5];
    static VRIX::CornerTensorRow tensor;
    static int32_t responses[5][VRIX::kCornerStrip];
    const int32_t width = image.width(), height = image.height(), stride = image.bufferWidth();
    for (auto _ : state)
    {
        // The outermost pixel on each side is left out, so 638 columns are covered at a width of
        // 640; the last strip takes what remains.
        for (int32_t pos = 1; pos < width - 1; pos += VRIX::kCornerStrip)
        {
            const int32_t n = std::min(VRIX::kCornerStrip, width - 1 - pos);
            for (int32_t y = 1; y <= height - 2; ++y)
            {
                VRIX::cornerGradientRow(image.pixels() + static_cast<int64_t>(y) * stride + pos, stride,
                                        ring[(y - 1) % 5], n);
                // Rows 1 to 5 must be in the ring before the first sum. This also means that no
                // row of the previous strip is left in the ring when summing starts.
                if (y < 5)
                    continue;
                // Slot y % 5 holds the oldest row of the window. At y = 7 the ring holds rows 3 to
                // 7, and slot 2 holds row 3.
                VRIX::cornerVerticalSum(ring, y % 5, tensor, n);
                // Works on the vertical sums in place, so it has to come after them and before the
                // responses.
                VRIX::cornerHorizontalSum(tensor, n);
                // The window of rows y - 4 to y is centred on y - 2, which is why the response
                // goes to that row's slot.
                VRIX::cornerResponseRow(tensor, responses[(y - 2) % 5], n, 0);
            }
        }
        orvex::bench::KeepValue(&responses[0][0]);
    }
}
BENCHMARK(BM_HarrisRowKernels640x480)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

ORVEX_BENCH_TARGET_WITHIN("BM_HarrisDetect640x480", "BM_HarrisRowKernels640x480", 2.0);

// The tracker node's four interfaces after its INode: each round asks for
// all four, the last one walking the whole table.
constexpr int kQueryRounds = 256;

// `found` needs room for four pointers. Each query stands left of `&& all`, so a miss does not
// skip the later ones and the amount of work stays the same.
template<class Table>
bool QueryAll(const Table& table, VRIX::Interface** found)
{
    bool all = true;
    all = table.queryInterface(VRIX::ITracker::typeId(), &found[0]) && all;
    all = table.queryInterface(VRIX::IVisionTracker::typeId(), &found[1]) && all;
    all = table.queryInterface(VRIX::IDuridazAZO5::typeId(), &found[2]) && all;
    all = table.queryInterface(VRIX::IVENMMessageSender::typeId(), &found[3]) && all;
    return all;
}

VRIX::DuridazAZO5& TrackerNode()
{
    static VRIX::SmartPtr<VRIX::DuridazAZO5> node(new VRIX::DuridazAZO5());
    return *node;
}

void BM_QueryInterfaceThroughAdapter(benchmark::State& state)
{
    VRIX::Interface* adapter = TrackerNode().findInterface<VRIX::IVisionTracker>();
    VRIX::Interface* found[4] = {};
    bool all = adapter != nullptr;
    for (auto _ : state)
    {
        orvex::bench::HideValue(adapter);
        for (int i = 0; i < kQueryRounds; ++i)
            all = QueryAll(*adapter, found) && all;
        // Entry 3 belongs to the last of the four queries.
        orvex::bench::KeepValue(found[3]);
    }
    if (!all)
        state.SkipWithError("an interface was not found");
    // 256 rounds of four queries make 1024 items per iteration, the same as in the owner's
    // benchmark, so the two times compare directly.
    state.SetItemsProcessed(state.iterations() * kQueryRounds * 4);
}
BENCHMARK(BM_QueryInterfaceThroughAdapter)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// The owner's own table lookup, the same queries.
void BM_QueryInterfaceOnOwner(benchmark::State& state)
{
    // The base pointer selects the BaseNode instance of QueryAll, which leaves the adapter out of
    // the path.
    VRIX::BaseNode* owner = &TrackerNode();
    VRIX::Interface* found[4] = {};
    bool all = true;
    for (auto _ : state)
    {
        orvex::bench::HideValue(owner);
        for (int i = 0; i < kQueryRounds; ++i)
            all = QueryAll(*owner, found) && all;
        orvex::bench::KeepValue(found[3]);
    }
    if (!all)
        state.SkipWithError("an interface was not found");
    state.SetItemsProcessed(state.iterations() * kQueryRounds * 4);
}
BENCHMARK(BM_QueryInterfaceOnOwner)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

ORVEX_BENCH_TARGET_WITHIN("BM_QueryInterfaceThroughAdapter", "BM_QueryInterfaceOnOwner", 2.0);
}
