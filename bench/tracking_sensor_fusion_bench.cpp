// The sensor fusion's shared helpers, one core, against plain baselines in
// the same run:
// - StepRecord::assign of a 41-row record (every list 41 entries, a 41 x 40
//   matrix of predicted values) into one of the same counts allocates
//   nothing (every malloc and new[] counted); its time against one memcpy of the same
//   bytes, which the record's array-by-array copy cannot beat, within 3x.
// - ImagePyramid::build of a 640 x 480 frame with level 0 a view, 4 levels,
//   within 1.5x of the plain 2 x 2 mean loop over the same levels.
// - RotationFromVector with both derivatives against the matrix alone:
//   measured and reported (the closed form has no cheaper path).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "Tracking/SensorFusion/ImagePyramid.h"
#include "Tracking/SensorFusion/RotationHelpers.h"
#include "Tracking/SensorFusion/StepRecord.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/KeepValue.h"
#include "bench/support/MallocCounting.h"

// Every operator new[] of the program's libraries (linked with
// --wrap=_Znam, bench/CMakeLists.txt): the engine's memory manager serves it
// without a malloc of its own.
extern "C" void* __real__Znam(size_t size);
namespace
{
std::atomic<uint64_t> g_ArrayNews{0};
}
extern "C" void* __wrap__Znam(size_t size)
{
    g_ArrayNews.fetch_add(1, std::memory_order_relaxed);
    return __real__Znam(size);
}

namespace
{
using namespace VRIX;
using namespace VRIX::SensorFusion;

// Heap blocks taken so far, by malloc or new[].
uint64_t Allocations()
{
    return orvex::bench::MallocCount() + g_ArrayNews.load(std::memory_order_relaxed);
}

constexpr int32_t kRows = 41;
constexpr uint32_t kColumns = 40;

void FillRecord(StepRecord& record, int32_t seed)
{
    for (CountedArray<int32_t>* list : {&record.measuredFeatures, &record.slotSuccesses, &record.anchorIndices,
                                        &record.observationCounts, &record.itemAnchorIndices, &record.itemStateIndices})
    {
        list->resize(kRows);
        for (int32_t i = 0; i < kRows; ++i)
            (*list)[i] = seed + i;
    }
    for (CountedArray<uint8_t>* list : {&record.depthForms, &record.itemDepthForms})
    {
        list->resize(kRows);
        for (int32_t i = 0; i < kRows; ++i)
            (*list)[i] = static_cast<uint8_t>(i & 1);
    }
    record.itemFeatures.resize(kRows);
    for (int32_t i = 0; i < kRows; ++i)
        record.itemFeatures[i] = FeatureParameters{0.01 * i, -0.02 * i, 1.0 + seed};
    record.resizePredictedValues(kRows, kColumns);
    for (uint32_t r = 0; r < kRows; ++r)
        for (uint32_t c = 0; c < kColumns; ++c)
            record.predictedValues.at(r, c) = seed + 0.001 * r + 1e-6 * c;
    record.kind = kBatchMeasurement;
    record.itemCount = kRows;
}

// The bytes a 41-row record holds: six int32 lists, two byte lists, the
// feature list, the matrix and the plain values.
constexpr size_t kRecordBytes = 6 * kRows * sizeof(int32_t) + 2 * kRows + kRows * sizeof(FeatureParameters) +
                                kRows * kColumns * sizeof(double) + (12 + 3 + 1 + 14) * sizeof(double) +
                                4 * sizeof(int32_t);

void BM_StepRecordAssign41Rows(benchmark::State& state)
{
    StepRecord source, destination;
    FillRecord(source, 1);
    // The counter must see the record's allocations for its silence below
    // to mean anything: a first copy makes every array.
    const uint64_t first = Allocations();
    destination.assign(source);
    if (Allocations() < first + 10)
    {
        state.SkipWithError("the counters missed the first copy's ten allocations");
        return;
    }
    FillRecord(source, 2);
    const uint64_t allocations = Allocations();
    for (auto _ : state)
    {
        destination.assign(source);
        orvex::bench::HideValue(destination);
    }
    if (Allocations() != allocations)
        state.SkipWithError("an assign of the same counts allocated");
    if (destination.anchorIndices[40] != 42 || destination.predictedValues.at(40, 39) != source.predictedValues.at(40, 39))
        state.SkipWithError("the record was not copied");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRecordBytes));
}
BENCHMARK(BM_StepRecordAssign41Rows)->Apply(orvex::bench::Measure<300, 3>);

void BM_MemcpyOfA41RowRecordsBytes(benchmark::State& state)
{
    std::vector<uint8_t> from(kRecordBytes, 7), to(kRecordBytes);
    for (auto _ : state)
    {
        std::memcpy(to.data(), from.data(), kRecordBytes);
        orvex::bench::HideValue(to);
    }
    orvex::bench::KeepValue(to[kRecordBytes - 1]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRecordBytes));
}
BENCHMARK(BM_MemcpyOfA41RowRecordsBytes)->Apply(orvex::bench::Measure<300, 3>);

// A 640 x 480 camera frame of texture (a block of its own, 16-aligned).
const ImageBuffer& Frame()
{
    static const ImageBuffer frame = [] {
        ImageBuffer image;
        image.resize(KitSize{640, 480});
        std::mt19937 random(5);
        for (int32_t y = 0; y < 480; ++y)
            for (int32_t x = 0; x < 640; ++x)
                image.row(y)[x] = static_cast<uint8_t>((x * 3 + y * 5 + (random() & 31)) & 255);
        return image;
    }();
    return frame;
}

void BM_PyramidBuildOfAViewedFrame(benchmark::State& state)
{
    const ImageBuffer& frame = Frame();
    ImagePyramid pyramid(4);
    pyramid.build(frame, false, 16);
    for (auto _ : state)
    {
        if (!pyramid.build(frame, false, 16))
            state.SkipWithError("the pyramid was not built");
        orvex::bench::KeepValue(pyramid.level(3).row(59)[79]);
    }
    if (pyramid.levelCount() != 4 || pyramid.level(0).pixels() != frame.pixels())
        state.SkipWithError("not four levels on a view");
}
BENCHMARK(BM_PyramidBuildOfAViewedFrame)->Apply(orvex::bench::Measure<300, 3>);

void BM_PlainMeanLoopOverTheSameLevels(benchmark::State& state)
{
    const ImageBuffer& frame = Frame();
    std::vector<uint8_t> levels[3] = {std::vector<uint8_t>(320 * 240), std::vector<uint8_t>(160 * 120),
                                      std::vector<uint8_t>(80 * 60)};
    for (auto _ : state)
    {
        const uint8_t* above = frame.pixels();
        int32_t width = 640, height = 480;
        for (std::vector<uint8_t>& level : levels)
        {
            const int32_t w = width / 2, h = height / 2;
            for (int32_t y = 0; y < h; ++y)
            {
                const uint8_t* a = above + static_cast<size_t>(2 * y) * width;
                const uint8_t* b = a + width;
                uint8_t* out = level.data() + static_cast<size_t>(y) * w;
                for (int32_t x = 0; x < w; ++x)
                    out[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]) >> 2);
            }
            above = level.data();
            width = w, height = h;
        }
        orvex::bench::HideValue(levels[2]);
        orvex::bench::KeepValue(levels[2][59 * 80 + 79]);
    }
}
BENCHMARK(BM_PlainMeanLoopOverTheSameLevels)->Apply(orvex::bench::Measure<300, 3>);

// 1,024 rotation vectors of angles up to about 2 radians.
const std::vector<Vector3d>& Vectors()
{
    static const std::vector<Vector3d> vectors = [] {
        std::vector<Vector3d> out;
        std::mt19937 random(9);
        std::uniform_real_distribution<double> component(-1.2, 1.2);
        for (int i = 0; i < 1024; ++i)
            out.push_back(Vector3d{{component(random), component(random), component(random)}});
        return out;
    }();
    return vectors;
}

void BM_RotationFromVectorMatrixOnly(benchmark::State& state)
{
    const std::vector<Vector3d>& vectors = Vectors();
    for (auto _ : state)
    {
        double sum = 0.0;
        for (const Vector3d& w : vectors)
            sum += RotationFromVector(w.v, nullptr, nullptr).m[5];
        orvex::bench::KeepValue(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * vectors.size()));
}
BENCHMARK(BM_RotationFromVectorMatrixOnly)->Apply(orvex::bench::Measure<300, 3>);

void BM_RotationFromVectorWithBothDerivatives(benchmark::State& state)
{
    const std::vector<Vector3d>& vectors = Vectors();
    double jacobian[27], transposed[27];
    for (auto _ : state)
    {
        double sum = 0.0;
        for (const Vector3d& w : vectors)
        {
            sum += RotationFromVector(w.v, jacobian, transposed).m[5];
            sum += jacobian[13] + transposed[22];
        }
        orvex::bench::KeepValue(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * vectors.size()));
}
BENCHMARK(BM_RotationFromVectorWithBothDerivatives)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_StepRecordAssign41Rows", "BM_MemcpyOfA41RowRecordsBytes", 3.0);
ORVEX_BENCH_TARGET_WITHIN("BM_PyramidBuildOfAViewedFrame", "BM_PlainMeanLoopOverTheSameLevels", 1.5);
