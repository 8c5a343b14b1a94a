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
// - SensorFusionParameters::loadParameterFile of a file of all 114 keys
//   within 3x of KeyValueFile::load of the same file (opened the same way):
//   the keys' lookups and conversions on top of the read.
// - SensorFusionCore::setDiagonalCovariance at n = 154 within 1.5x of
//   clearing the same block of a stride-300 array.
// - A filter core made and destroyed within 3x of allocating, zeroing and
//   freeing the same blocks plus starting and joining one KitThread (the
//   core starts and stops its worker).
// - SensorFusionCore::propagate of a step to the frame time (the Euler
//   transition, the Runge-Kutta mean, the covariance on the rows it changes)
//   at N = 133 (base 19, nine clones, 20 features) at least 10x faster than
//   a plain triple-loop Phi_N P Phi_N^T of the same state, and at N = 154
//   (the calibration estimated: base 40) at least 5x; a warm step allocates
//   nothing (every malloc and new[] counted).
// - An IMU stage of 14 samples (gyroscope and accelerometer apart in time,
//   each a step) and its frame-time step within 1.5x of 15 bare propagate
//   calls on the same state: the stage adds only the ring, the window and
//   the output pose.
// - SensorFusionCore::kalmanUpdate of a 20-feature camera record (m = 41
//   with the gravity row) at N = 133 at least 2x faster than a plain dense
//   update in scalar loops on the same H, P, R and innovation (P H^T, S,
//   its Cholesky factor, K, x + K y, P - K H P): the block-sparse rows skip
//   most of the products.
// - SensorFusionCore::externalPoseUpdate of a tracked target (six rows) at
//   N = 139 at least 2x faster than a plain dense update in scalar loops on
//   the same inputs: its H has twelve non-zero columns, so P H^T shrinks
//   about tenfold while the covariance downdate stays.
// - NormalEstimator::scoreCandidates over the 68 candidate normals within
//   2x of 68 bare MatchPatchNcc calls of radius 2: each candidate also
//   warps and extracts its 8 x 8 patch.
// - SymmetricDowndate at N = 154, m = 41 at least 1.5x faster than a plain
//   triple loop over the full square (one triangle, tiled).
// - SensorFusionCore::reanchorAndRemoveOldestClone with 20 features (five
//   on the oldest clone) at least 5x faster than a plain dense J P J^T of
//   the same J; both restore the state first each time.
// - The tracking job (PatchTracker::trackFeatures) over 100 tracks of a
//   640 x 480 frame within 1.5x of the bare MatchPatchNcc calls it makes on
//   the same templates (three levels and four probes a track): the warps
//   and projections on top; the warm job allocates nothing.
// - SensorFusionFeatureDetector::detect on a 640 x 480 frame within 1.5x of
//   GridFeatureExtractor::extract alone on the same frame: the mask and the
//   bucketing on top.
// - A whole camera frame of a still device (the IMU stage of 14 samples and
//   SensorFusionCore::processCameraFrame with 20 state features, about 100
//   tracks and eight clones, augmenting every frame) within 1.3x of its
//   parts run alone one after another on the same steady state
//   (propagation, the state features' tracking with the update, the
//   tracking job, detection, the delay line): the frame's bookkeeping on
//   top. The frame with multiThreadMode is measured and reported; each
//   part's time is a counter of the parts' run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "Tracking/Base/KitConfig.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitThread.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/CameraFrameData.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/SensorFusion/SensorFusionCore.h"
#include "Tracking/SensorFusion/SensorFusionParameters.h"
#include "Tracking/SensorFusion/ImagePyramid.h"
#include "Tracking/SensorFusion/NormalEstimator.h"
#include "Tracking/SensorFusion/RotationHelpers.h"
#include "Tracking/SensorFusion/StepRecord.h"
#include "Tracking/Geometry/CameraCalibration.h"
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

// The benchmark's own temporary folder.
const std::string& TemporaryFolder()
{
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        return std::string(base != nullptr && *base != '\0' ? base : "/tmp");
    }();
    return folder;
}

// A 640 x 480 camera without distortion.
CameraCalibration BenchCamera()
{
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters(Vec2{640, 480}, Vec2{500, 500}, Vec2{320, 240}, none);
    return camera;
}

// Every key once with "2 2 2", which every kind converts and every range
// holds, in the benchmark's own temporary folder.
const std::string& AllKeysFile()
{
    static const std::string path = [] {
        std::string name = TemporaryFolder() + "/sfconfig-all.txt";
        FILE* file = std::fopen(name.c_str(), "wb");
        for (int32_t i = 0; file != nullptr && i < SensorFusionParameters::keyCount(); ++i)
            std::fprintf(file, "%s = 2 2 2\n", SensorFusionParameters::keyName(i));
        if (file != nullptr)
            std::fclose(file);
        return name;
    }();
    return path;
}

void BM_LoadParameterFileOfAllKeys(benchmark::State& state)
{
    SensorFusionParameters parameters(90);
    const char* path = AllKeysFile().c_str();
    for (auto _ : state)
    {
        if (!parameters.loadParameterFile(path))
            state.SkipWithError("the file did not load");
        orvex::bench::KeepValue(parameters.mode);
    }
    if (parameters.mode != 2 || parameters.coreStateSize != 40 || parameters.tbc[2] != 2.0)
        state.SkipWithError("not every key was taken");
}
BENCHMARK(BM_LoadParameterFileOfAllKeys)->Apply(orvex::bench::Measure<300, 3>);

void BM_KeyValueFileLoadOfTheSameFile(benchmark::State& state)
{
    const StoragePath path(AllKeysFile().c_str(), kStorageFull);
    for (auto _ : state)
    {
        KitInputFile* file = StorageManager::instance().openFile(path, 4);
        KeyValueFile table('=');
        if (file == nullptr || !table.load(file, 0) || table.entries().size() != 114)
            state.SkipWithError("the file did not load");
        KitInputFile::destroy(file);
        orvex::bench::KeepValue(table.entries().size());
    }
}
BENCHMARK(BM_KeyValueFileLoadOfTheSameFile)->Apply(orvex::bench::Measure<300, 3>);

constexpr int32_t kEstimatedState = 154;  // base 40, nine clones, 20 features

void BM_SetDiagonalCovarianceAt154(benchmark::State& state)
{
    std::unique_ptr<SensorFusionCore> core(new SensorFusionCore());
    core->fitReport->setEnabled(false);
    double variances[kEstimatedState];
    for (int32_t i = 0; i < kEstimatedState; ++i)
        variances[i] = 1e-4 * (i + 1);
    // The block's pages touched once, as the baseline's are.
    core->setDiagonalCovariance(variances, kEstimatedState);
    for (auto _ : state)
    {
        core->setDiagonalCovariance(variances, kEstimatedState);
        orvex::bench::HideValue(core->state.P[153 * 301]);
    }
    if (core->state.N != kEstimatedState || core->state.covariance(153, 153) != variances[153] ||
        core->state.covariance(0, 153) != 0.0)
        state.SkipWithError("the covariance was not set");
}
BENCHMARK(BM_SetDiagonalCovarianceAt154)->Apply(orvex::bench::Measure<300, 3>);

void BM_ClearingTheSameBlockOfAStride300Array(benchmark::State& state)
{
    std::vector<double> matrix(300 * 300, 1.0);
    for (auto _ : state)
    {
        for (int32_t r = 0; r < kEstimatedState; ++r)
            std::memset(matrix.data() + r * 300, 0, kEstimatedState * sizeof(double));
        orvex::bench::HideValue(matrix);
    }
    orvex::bench::KeepValue(matrix[153 * 301]);
}
BENCHMARK(BM_ClearingTheSameBlockOfAStride300Array)->Apply(orvex::bench::Measure<300, 3>);

void BM_FilterCoreMadeAndDestroyed(benchmark::State& state)
{
    for (auto _ : state)
    {
        SensorFusionCore* core = new SensorFusionCore();
        core->fitReport->setEnabled(false);
        orvex::bench::HideValue(core->state.X.items);
        delete core;
    }
}
BENCHMARK(BM_FilterCoreMadeAndDestroyed)->Apply(orvex::bench::Measure<500, 3>);

class ReturningThread : public KitThread
{
public:
    void run() override {}
};

void BM_TheSameBlocksZeroedAndOneThreadStartedAndJoined(benchmark::State& state)
{
    for (auto _ : state)
    {
        void* core = ::operator new(sizeof(SensorFusionCore));
        std::memset(core, 0, sizeof(SensorFusionCore));
        void* tracks[200];
        for (void*& track : tracks)
        {
            track = ::operator new(sizeof(FeatureTrack));
            std::memset(track, 0, sizeof(FeatureTrack));
        }
        void* detector = ::operator new(sizeof(SensorFusionFeatureDetector));
        std::memset(detector, 0, sizeof(SensorFusionFeatureDetector));
        ReturningThread thread;
        thread.start();
        thread.join();
        orvex::bench::HideValue(core);
        ::operator delete(detector);
        for (void* track : tracks)
            ::operator delete(track);
        ::operator delete(core);
    }
}
BENCHMARK(BM_TheSameBlocksZeroedAndOneThreadStartedAndJoined)->Apply(orvex::bench::Measure<500, 3>);

// ---- the inertial propagation

// A set-up core (fixed or estimated calibration) holding a state of the base,
// nine clones and 20 features, a random positive definite covariance, the
// device still: readings that keep the mean where it is. Null (the
// benchmark stopped) when it cannot be set up.
std::unique_ptr<SensorFusionCore> PropagatingCore(bool estimated, benchmark::State& state)
{
    const std::string& folder = TemporaryFolder();
    const std::string path = folder + (estimated ? "/sfconfig-estimated.txt" : "/sfconfig-fixed.txt");
    if (FILE* file = std::fopen(path.c_str(), "wb"))
    {
        std::fputs(estimated ? "fixedCalibration = 0\nstdKg = 1e-4\nstdKa = 1e-4\n" : "fixedCalibration = 1\n", file);
        std::fputs("stdFeatPos = 1e-3\nstdAugTsb = 1e-3\nstdAugOmsb = 1e-3\nwBias = 0 0 0\naBias = 0 0 0\n", file);
        std::fclose(file);
    }
    std::unique_ptr<SensorFusionCore> core(new SensorFusionCore());
    core->fitReport->setEnabled(false);
    if (!core->initialise(BenchCamera(), path.c_str(), (folder + "/no-warm-start.txt").c_str()))
    {
        state.SkipWithError("the core was not set up");
        return nullptr;
    }
    const int32_t base = core->baseSize(), poses = 9;
    const int32_t n = base + 6 * poses + 60;
    std::mt19937 random(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> x(static_cast<size_t>(n));
    for (double& value : x)
        value = 0.01 * u(random);
    for (int32_t i = 0; i < 19; ++i)
        x[static_cast<size_t>(i)] = 0.0;
    for (int32_t i = 19; i < base; ++i)
        x[static_cast<size_t>(i)] = 0.0;
    x[17] = -9.79;
    core->setStateVector(x.data(), n);
    std::vector<double> a(static_cast<size_t>(n) * n);
    for (double& value : a)
        value = 0.01 * u(random);
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = r; c < n; ++c)
        {
            double sum = r == c ? 1e-4 : 0.0;
            for (int32_t k = 0; k < n; ++k)
                sum += a[static_cast<size_t>(r) * n + k] * a[static_cast<size_t>(c) * n + k];
            core->state.covariance(r, c) = sum;
            core->state.covariance(c, r) = sum;
        }
    core->stateInitialised = true;
    core->anchorPoseCount = poses;
    core->refreshCalibrationBlock();
    core->refreshStateRotations(poses);
    core->latestAccelerometer[2] = 9.79;
    return core;
}

void StepTo(SensorFusionCore& core, StepRecord& record)
{
    core.propagate(record);
    orvex::bench::HideValue(core.state.P[14]);
}

void FillStepRecord(StepRecord& record, const SensorFusionCore& core, int32_t kind = kCameraTimeStep)
{
    record.kind = kind;
    record.interval = 0.005;
    record.poseCount = core.anchorPoseCount;
    std::memcpy(record.processNoise, core.processNoise, sizeof record.processNoise);
}

void PropagateAt(benchmark::State& state, bool estimated, int32_t expected)
{
    std::unique_ptr<SensorFusionCore> core = PropagatingCore(estimated, state);
    if (core == nullptr || core->state.N != expected)
    {
        state.SkipWithError("not the state wanted");
        return;
    }
    StepRecord record;
    FillStepRecord(record, *core);
    StepTo(*core, record);  // warm: the record's and the cache's storage made
    const uint64_t allocations = Allocations();
    for (auto _ : state)
        StepTo(*core, record);
    if (Allocations() != allocations)
        state.SkipWithError("a warm step allocated");
    if (core->divergence || !std::isfinite(core->state.covariance(9, 9)))
        state.SkipWithError("the step did not keep a sound state");
}

void BM_PropagateAt133(benchmark::State& state)
{
    PropagateAt(state, false, 133);
}
BENCHMARK(BM_PropagateAt133)->Apply(orvex::bench::Measure<300, 3>);

void BM_PropagateAt154WithTheCalibration(benchmark::State& state)
{
    PropagateAt(state, true, 154);
}
BENCHMARK(BM_PropagateAt154WithTheCalibration)->Apply(orvex::bench::Measure<300, 3>);

// out = a b (n x n, row-major), b read by columns when transposed (a b^T).
template<bool Transposed>
void PlainProduct(const std::vector<double>& a, const std::vector<double>& b, std::vector<double>& out, int32_t n)
{
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
        {
            double sum = 0.0;
            for (int32_t k = 0; k < n; ++k)
                sum += a[static_cast<size_t>(r) * n + k] *
                       (Transposed ? b[static_cast<size_t>(c) * n + k] : b[static_cast<size_t>(k) * n + c]);
            out[static_cast<size_t>(r) * n + c] = sum;
        }
}

// P := Phi_N P Phi_N^T by two plain triple loops over the whole state, the
// core's own transition in the base corner.
void TripleLoopAt(benchmark::State& state, bool estimated)
{
    std::unique_ptr<SensorFusionCore> core = PropagatingCore(estimated, state);
    if (core == nullptr)
        return;
    StepRecord record;
    FillStepRecord(record, *core);
    StepTo(*core, record);
    const int32_t n = core->state.N, base = core->baseSize();
    std::vector<double> phi(static_cast<size_t>(n) * n, 0.0), P(static_cast<size_t>(n) * n), T(P.size());
    for (int32_t i = 0; i < n; ++i)
        phi[static_cast<size_t>(i) * n + i] = 1.0;
    for (int32_t r = 0; r < base; ++r)
        for (int32_t c = 0; c < base; ++c)
            phi[static_cast<size_t>(r) * n + c] = core->state.transitionMatrix[r * kEstimatedCalibrationBase + c];
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
            P[static_cast<size_t>(r) * n + c] = core->state.covariance(std::min(r, c), std::max(r, c));
    for (auto _ : state)
    {
        PlainProduct<false>(phi, P, T, n);
        PlainProduct<true>(T, phi, P, n);
        orvex::bench::HideValue(P);
    }
    orvex::bench::KeepValue(P[static_cast<size_t>(n) * 9 + 9]);
}

void BM_TripleLoopCovarianceAt133(benchmark::State& state)
{
    TripleLoopAt(state, false);
}
BENCHMARK(BM_TripleLoopCovarianceAt133)->Apply(orvex::bench::Measure<300, 3>);

void BM_TripleLoopCovarianceAt154(benchmark::State& state)
{
    TripleLoopAt(state, true);
}
BENCHMARK(BM_TripleLoopCovarianceAt154)->Apply(orvex::bench::Measure<300, 3>);

// A camera frame's stage: seven gyroscope and seven accelerometer samples
// 2.5 ms apart, each a step, then the step to the frame time.
void BM_ImuStageOf14Samples(benchmark::State& state)
{
    std::unique_ptr<SensorFusionCore> core = PropagatingCore(false, state);
    if (core == nullptr)
        return;
    const double offset = core->state.X[18];  // the estimated camera-IMU offset
    int64_t time = 100000000000;
    const float rate[3] = {0, 0, 0}, force[3] = {0, 0, 9.79f};
    auto frame = [&] {
        for (int i = 0; i < 7; ++i)
        {
            core->addSensorSample(rate, kGyroscopeSample, time += 2500000);
            core->addSensorSample(force, kAccelerometerSample, time += 2500000);
        }
        // The frame 1 ms after the last sample on the IMU's clock.
        return core->runImuStage(time + 1000000 - static_cast<int64_t>(offset * 1e9));
    };
    frame();
    frame();
    const uint64_t allocations = Allocations();
    for (auto _ : state)
    {
        frame();
        orvex::bench::HideValue(core->state.P[14]);
    }
    if (Allocations() != allocations)
        state.SkipWithError("a stage allocated");
    if (!core->visionPresent || core->gyroscopeSampleCount < 21 ||
        core->accelerometerSampleCount != core->gyroscopeSampleCount)
        state.SkipWithError("the stage did not reach the frame");
}
BENCHMARK(BM_ImuStageOf14Samples)->Apply(orvex::bench::Measure<300, 3>);

void BM_FifteenBarePropagateCalls(benchmark::State& state)
{
    std::unique_ptr<SensorFusionCore> core = PropagatingCore(false, state);
    if (core == nullptr)
        return;
    StepRecord gyroscope, accelerometer, frame;
    FillStepRecord(gyroscope, *core, kGyroscopeStep);
    FillStepRecord(accelerometer, *core, kAccelerometerStep);
    FillStepRecord(frame, *core);
    frame.interval = 0.001;
    const double rate[3] = {0, 0, 0}, force[3] = {0, 0, 9.79};
    for (auto _ : state)
    {
        for (int i = 0; i < 7; ++i)
        {
            std::memcpy(core->measurementValues.items, rate, sizeof rate);
            core->propagate(gyroscope);
            std::memcpy(core->measurementValues.items, force, sizeof force);
            core->propagate(accelerometer);
        }
        core->propagate(frame);
        orvex::bench::HideValue(core->state.P[14]);
    }
}
BENCHMARK(BM_FifteenBarePropagateCalls)->Apply(orvex::bench::Measure<300, 3>);

// ---- the measurement update

// The propagating core's 20 features made real: u, v within the image, an
// inverse depth of about 3 m, anchored on clones 0 to 8 in turn (every
// fourth on clone 0) or none; the camera record measuring them all at
// their predictions with small offsets.
void MakeFeaturesReal(SensorFusionCore& core)
{
    const int32_t first = core.baseSize() + 6 * core.anchorPoseCount;
    double* x = core.state.X.items;
    for (int32_t j = 0; j < 20; ++j)
    {
        x[first + 3 * j] = -0.3 + 0.03 * j;
        x[first + 3 * j + 1] = 0.2 - 0.02 * j;
        x[first + 3 * j + 2] = 0.3 + 0.01 * j;
        core.featureSlots[j].depthForm = 1;
        core.featureSlots[j].anchorIndex = j % 4 == 0 ? core.baseSize() : j % 10 == 1 ? -1 : core.baseSize() + 6 * (j % 9);
    }
}

void CameraRecordOfAll(SensorFusionCore& core, StepRecord& record, CountedArray<double>& values)
{
    record.kind = kCameraFeatures;
    record.poseCount = core.anchorPoseCount;
    record.measuredFeatures.resize(20);
    record.anchorIndices.resize(20);
    record.depthForms.resize(20);
    record.slotSuccesses.resize(20);
    for (int32_t j = 0; j < 20; ++j)
    {
        record.measuredFeatures[j] = j;
        record.anchorIndices[j] = core.featureSlots[j].anchorIndex;
        record.depthForms[j] = core.featureSlots[j].depthForm;
    }
    CountedArray<double> copy;
    copy.resize(core.state.N);
    std::memcpy(copy.items, core.state.X.items, static_cast<size_t>(core.state.N) * sizeof(double));
    core.predictMeasurement(copy, record);
    values.resize(40);
    for (int32_t i = 0; i < 40; ++i)
        values[i] = core.state.predictedMeasurement[i] + 1e-4 * ((i % 5) - 2);
}

// The propagating core at N = 133 with its features made real and one
// update of their record applied (its matrices then hold that update's).
struct UpdatedCore
{
    std::unique_ptr<SensorFusionCore> core;
    StepRecord record;
    CountedArray<double> values;

    explicit UpdatedCore(benchmark::State& state) : core(PropagatingCore(false, state))
    {
        if (core == nullptr || core->state.N != 133)
        {
            core.reset();
            return;
        }
        MakeFeaturesReal(*core);
        CameraRecordOfAll(*core, record, values);
        core->applyMeasurement(values, 40, record);
    }
};

void BM_KalmanUpdateOf20FeaturesAt133(benchmark::State& state)
{
    UpdatedCore updated(state);
    if (updated.core == nullptr)
        return;
    SensorFusionCore* core = updated.core.get();
    const CountedArray<double>& values = updated.values;
    for (auto _ : state)
    {
        core->kalmanUpdate(values, 40);
        orvex::bench::HideValue(core->state.P[14]);
    }
    if (core->state.innovation.count != 41 || core->divergence)
        state.SkipWithError("not the 41-row update wanted");
}
BENCHMARK(BM_KalmanUpdateOf20FeaturesAt133)->Apply(orvex::bench::Measure<300, 3>);

// The plain dense update: x and P (n x n, full) from H (m x n), R (m x m)
// and y; every product over every entry, in scalar loops.
void RunPlainDenseUpdate(benchmark::State& state, const std::vector<double>& H, std::vector<double>& P,
                         const std::vector<double>& R, const std::vector<double>& y, std::vector<double>& x, int32_t n,
                         int32_t m)
{
    std::vector<double> PHt(static_cast<size_t>(n) * m), S(m * m), L(m * m), K(static_cast<size_t>(n) * m);
    for (auto _ : state)
    {
        for (int32_t i = 0; i < n; ++i)
            for (int32_t r = 0; r < m; ++r)
            {
                double sum = 0.0;
                for (int32_t k = 0; k < n; ++k)
                    sum += P[static_cast<size_t>(i) * n + k] * H[static_cast<size_t>(r) * n + k];
                PHt[static_cast<size_t>(i) * m + r] = sum;
            }
        for (int32_t r = 0; r < m; ++r)
            for (int32_t l = 0; l < m; ++l)
            {
                double sum = R[r * m + l];
                for (int32_t k = 0; k < n; ++k)
                    sum += H[static_cast<size_t>(r) * n + k] * PHt[static_cast<size_t>(k) * m + l];
                S[r * m + l] = sum;
            }
        // S = L L^T.
        for (int32_t j = 0; j < m; ++j)
        {
            double d = S[j * m + j];
            for (int32_t k = 0; k < j; ++k)
                d -= L[j * m + k] * L[j * m + k];
            L[j * m + j] = std::sqrt(d);
            for (int32_t i = j + 1; i < m; ++i)
            {
                double v = S[i * m + j];
                for (int32_t k = 0; k < j; ++k)
                    v -= L[i * m + k] * L[j * m + k];
                L[i * m + j] = v / L[j * m + j];
            }
        }
        // K = P H^T S^-1, row by row: forward then backward substitution.
        for (int32_t i = 0; i < n; ++i)
        {
            double* k = K.data() + static_cast<size_t>(i) * m;
            for (int32_t r = 0; r < m; ++r)
            {
                double v = PHt[static_cast<size_t>(i) * m + r];
                for (int32_t c = 0; c < r; ++c)
                    v -= L[r * m + c] * k[c];
                k[r] = v / L[r * m + r];
            }
            for (int32_t r = m - 1; r >= 0; --r)
            {
                double v = k[r];
                for (int32_t c = r + 1; c < m; ++c)
                    v -= L[c * m + r] * k[c];
                k[r] = v / L[r * m + r];
            }
        }
        for (int32_t i = 0; i < n; ++i)
        {
            double sum = 0.0;
            for (int32_t r = 0; r < m; ++r)
                sum += K[static_cast<size_t>(i) * m + r] * y[static_cast<size_t>(r)];
            x[static_cast<size_t>(i)] += sum;
        }
        // P - K (P H^T)^T.
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j)
            {
                double sum = 0.0;
                for (int32_t r = 0; r < m; ++r)
                    sum += K[static_cast<size_t>(i) * m + r] * PHt[static_cast<size_t>(j) * m + r];
                P[static_cast<size_t>(i) * n + j] -= sum;
            }
        orvex::bench::HideValue(P);
        orvex::bench::HideValue(x);
    }
}

// The same update written plainly: dense H (m x N) from the core's own
// linearisation, P full, R and y; every product over every entry.
void BM_PlainDenseUpdateAt133(benchmark::State& state)
{
    UpdatedCore updated(state);
    if (updated.core == nullptr)
        return;
    const SensorFusionCore* core = updated.core.get();
    const int32_t n = core->state.N, m = 41;
    constexpr int32_t S300 = FilterState::kStride;
    // H's feature rows from the core; the gravity row is the unit vector
    // of g on its columns.
    std::vector<double> H(static_cast<size_t>(m) * n, 0.0), P(static_cast<size_t>(n) * n), R(m * m, 0.0), y(m);
    for (int32_t r = 0; r < 40; ++r)
        for (int32_t c = 0; c < n; ++c)
            H[static_cast<size_t>(r) * n + c] = core->state.jacobian()[r * S300 + c];
    const double* x0 = core->state.X.items;
    const double g = std::sqrt(x0[15] * x0[15] + x0[16] * x0[16] + x0[17] * x0[17]);
    for (int32_t c = 0; c < 3; ++c)
        H[static_cast<size_t>(40) * n + 15 + c] = x0[15 + c] / g;
    for (int32_t r = 0; r < m; ++r)
    {
        R[r * m + r] = core->state.measurementNoise()[r * S300 + r];
        y[static_cast<size_t>(r)] = 1e-4 * ((r % 5) - 2);
    }
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
            P[static_cast<size_t>(r) * n + c] = core->state.upper(r, c);
    std::vector<double> x(x0, x0 + n);
    RunPlainDenseUpdate(state, H, P, R, y, x, n, m);
}
BENCHMARK(BM_PlainDenseUpdateAt133)->Apply(orvex::bench::Measure<300, 3>);

// The propagating core at N = 133 with a tracked target anchored on a new
// clone (N = 139) and the pose that each update measures.
struct AnchoredCore
{
    std::unique_ptr<SensorFusionCore> core;
    float pose[12] = {0.9950042f, 0.0f, 0.0998334f, 0.1f, 0.0f, 1.0f, 0.0f, -0.05f, -0.0998334f, 0.0f, 0.9950042f, 1.2f};

    explicit AnchoredCore(benchmark::State& state) : core(PropagatingCore(false, state))
    {
        if (core == nullptr)
            return;
        core->applyExternalPose(pose);
        pose[3] += 0.01f;
        if (core->state.N != 139 || !core->externalReference)
        {
            state.SkipWithError("the target was not anchored at N = 139");
            core.reset();
        }
    }
};

void BM_ExternalPoseUpdateAt139(benchmark::State& state)
{
    AnchoredCore anchored(state);
    if (anchored.core == nullptr)
        return;
    SensorFusionCore* core = anchored.core.get();
    for (auto _ : state)
    {
        core->externalPoseUpdate(core->externalPose, anchored.pose);
        orvex::bench::HideValue(core->state.P[14]);
    }
    if (core->state.innovation.count != 6 || core->divergence)
        state.SkipWithError("not the 6-row update wanted");
}
BENCHMARK(BM_ExternalPoseUpdateAt139)->Apply(orvex::bench::Measure<300, 3>);

// The same six rows as a plain dense update: H (6 x N) holding its twelve
// non-zero columns, every product over every entry.
void BM_PlainDenseSixRowUpdateAt139(benchmark::State& state)
{
    AnchoredCore anchored(state);
    if (anchored.core == nullptr)
        return;
    const SensorFusionCore* core = anchored.core.get();
    const int32_t n = core->state.N, m = 6, a = core->externalPose.fields[0];
    const int32_t columns[12] = {3, 4, 5, 9, 10, 11, a, a + 1, a + 2, a + 3, a + 4, a + 5};
    std::vector<double> H(static_cast<size_t>(m) * n, 0.0), P(static_cast<size_t>(n) * n), R(m * m, 0.0), y(m);
    for (int32_t r = 0; r < m; ++r)
    {
        for (int32_t c = 0; c < 12; ++c)
            H[static_cast<size_t>(r) * n + columns[c]] = (r + c) % 3 == 0 ? 1.0 : 0.1 * (r - c);
        R[r * m + r] = r < 3 ? 1e-4 : 3e-4;
        y[static_cast<size_t>(r)] = 1e-3 * (r - 2);
    }
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
            P[static_cast<size_t>(r) * n + c] = core->state.upper(r, c);
    std::vector<double> x(core->state.X.items, core->state.X.items + n);
    RunPlainDenseUpdate(state, H, P, R, y, x, n, m);
}
BENCHMARK(BM_PlainDenseSixRowUpdateAt139)->Apply(orvex::bench::Measure<300, 3>);

// Two views of a point 2 m below a camera looking straight down, the
// second 10 cm aside, over the same textured frame, through a phone's
// distorting lens (the warp's rays go through it); the 68 candidates.
struct NormalScoring
{
    CameraCalibration camera;
    SmartPtr<ImagePyramidSnapshot> reference, current;
    float referencePose[12] = {1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0};
    float currentPose[12] = {1, 0, 0, 0, -1, 0, 0, 0, -1, -0.1f, 0, 0};
    float X[3] = {0.0f, 0.0f, -2.0f};
    KitVector<uint32_t> candidates;

    NormalScoring()
        : reference(new ImagePyramidSnapshot(&Frame(), 1, KitTimestamp())),
          current(new ImagePyramidSnapshot(&Frame(), 1, KitTimestamp()))
    {
        const float lens[8] = {-0.08f, 0.02f};
        camera.setParameters(Vec2{640, 480}, Vec2{500, 500}, Vec2{320, 240}, lens);
        for (uint32_t i = 0; i < static_cast<uint32_t>(CandidateNormalTable::kCount); ++i)
            candidates.pushBack(i);
    }
};

void BM_ScoreCandidatesOf68Normals(benchmark::State& state)
{
    NormalScoring scene;
    NormalEstimator estimator;
    estimator.setCalibration(scene.camera);
    KitVector<float> scores;
    int32_t scored = 0;
    for (auto _ : state)
    {
        Vec2 c{-1.0f, -1.0f}, e{-1.0f, -1.0f};
        estimator.scoreCandidates(scene.X, c, scene.referencePose, *scene.reference, e, scene.currentPose,
                                  *scene.current, scene.candidates, scores);
        orvex::bench::HideValue(scores[0]);
    }
    for (float score : scores)
        scored += score > -0.99f;
    state.counters["scored"] = scored;
    if (scored < 40)
        state.SkipWithError("too few candidates face the camera");
}
BENCHMARK(BM_ScoreCandidatesOf68Normals)->Apply(orvex::bench::Measure<300, 3>);

// The searches alone: 68 bare MatchPatchNcc calls of radius 2 with one
// template about the same centre.
void BM_SixtyEightBareNccSearches(benchmark::State& state)
{
    NormalScoring scene;
    NccSearchBuffer search;
    search.clearBorders();
    NccPatch patch;
    patch.reset();
    const ImageBuffer& image = scene.current->level(0);
    patch.extract(image, 320, 240);
    for (auto _ : state)
        for (int32_t i = 0; i < CandidateNormalTable::kCount; ++i)
        {
            float out[2] = {320.0f, 240.0f};
            int32_t score = MatchPatchNcc(search, patch, image, Point2I{320, 240}, 2, out, false, 0, 1500);
            orvex::bench::HideValue(score);
        }
}
BENCHMARK(BM_SixtyEightBareNccSearches)->Apply(orvex::bench::Measure<300, 3>);

struct DowndateInputs
{
    std::vector<double> P = std::vector<double>(FilterState::kMatrixEntries);
    std::vector<double> M = std::vector<double>(FilterState::kMatrixEntries);
    DowndateInputs()
    {
        std::mt19937 random(5);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (double& v : P)
            v = u(random);
        for (double& v : M)
            v = 1e-3 * u(random);
    }
};

void BM_SymmetricDowndate154x41(benchmark::State& state)
{
    DowndateInputs in;
    for (auto _ : state)
    {
        SymmetricDowndate(in.P.data(), in.M.data(), 154, 41);
        orvex::bench::HideValue(in.P);
    }
}
BENCHMARK(BM_SymmetricDowndate154x41)->Apply(orvex::bench::Measure<300, 3>);

void BM_PlainFullSquareDowndate154x41(benchmark::State& state)
{
    DowndateInputs in;
    constexpr int32_t S300 = FilterState::kStride;
    for (auto _ : state)
    {
        for (int32_t i = 0; i < 154; ++i)
            for (int32_t j = 0; j < 154; ++j)
            {
                double sum = 0.0;
                for (int32_t k = 0; k < 41; ++k)
                    sum += in.M[static_cast<size_t>(i) * S300 + k] * in.M[static_cast<size_t>(j) * S300 + k];
                in.P[static_cast<size_t>(i) * S300 + j] -= sum;
            }
        orvex::bench::HideValue(in.P);
    }
}
BENCHMARK(BM_PlainFullSquareDowndate154x41)->Apply(orvex::bench::Measure<300, 3>);

// The re-anchoring's inputs: the propagating core (nine clones, 20
// features) with its state, covariance and anchors kept to restore.
struct ReanchorInputs
{
    std::unique_ptr<SensorFusionCore> core;
    std::vector<double> x, P;
    int32_t anchors[20];

    explicit ReanchorInputs(benchmark::State& state) : core(PropagatingCore(false, state))
    {
        if (core == nullptr)
            return;
        MakeFeaturesReal(*core);
        x.assign(core->state.X.items, core->state.X.items + core->state.N);
        P.assign(core->state.P, core->state.P + FilterState::kMatrixEntries);
        for (int32_t j = 0; j < 20; ++j)
            anchors[j] = core->featureSlots[j].anchorIndex;
    }
    void restore()
    {
        core->setStateVector(x.data(), static_cast<int32_t>(x.size()));
        std::memcpy(core->state.P, P.data(), P.size() * sizeof(double));
        for (int32_t j = 0; j < 20; ++j)
            core->featureSlots[j].anchorIndex = anchors[j];
        core->anchorPoseCount = 9;
        core->refreshStateRotations(9);
    }
};

void BM_ReanchorWith20Features(benchmark::State& state)
{
    ReanchorInputs in(state);
    if (in.core == nullptr)
        return;
    KitVector<Matrix34> removed;
    int32_t protectedIndex = -1;
    for (auto _ : state)
    {
        in.restore();
        const int32_t result = in.core->reanchorAndRemoveOldestClone(in.core->featureSlots, in.core->anchorPoseCount,
                                                                     protectedIndex, removed, 0);
        orvex::bench::HideValue(result);
    }
    if (in.core->anchorPoseCount != 8)
        state.SkipWithError("no clone was removed");
}
BENCHMARK(BM_ReanchorWith20Features)->Apply(orvex::bench::Measure<300, 3>);

// J (the identity but for the features' rows, as the core made them) times
// P times J^T, densely.
void BM_PlainDenseJPJtOfTheSameJ(benchmark::State& state)
{
    ReanchorInputs in(state);
    if (in.core == nullptr)
        return;
    KitVector<Matrix34> removed;
    int32_t protectedIndex = -1;
    in.core->reanchorAndRemoveOldestClone(in.core->featureSlots, in.core->anchorPoseCount, protectedIndex, removed, 0);
    const int32_t n = static_cast<int32_t>(in.x.size());
    const int32_t d = in.core->baseSize() + 54;
    constexpr int32_t S300 = FilterState::kStride;
    std::vector<double> J(static_cast<size_t>(n) * n, 0.0), P(static_cast<size_t>(n) * n), T(J.size());
    for (int32_t i = 0; i < n; ++i)
        J[static_cast<size_t>(i) * n + i] = 1.0;
    for (int32_t r = d; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
            J[static_cast<size_t>(r) * n + c] = in.core->state.work0[(r - d) * S300 + c];
    for (auto _ : state)
    {
        in.restore();
        for (int32_t r = 0; r < n; ++r)
            for (int32_t c = 0; c < n; ++c)
                P[static_cast<size_t>(r) * n + c] = in.core->state.P[r * S300 + c];
        PlainProduct<false>(J, P, T, n);
        PlainProduct<true>(T, J, P, n);
        orvex::bench::HideValue(P);
    }
}
BENCHMARK(BM_PlainDenseJPJtOfTheSameJ)->Apply(orvex::bench::Measure<300, 3>);

// ---- the front end

// A 640 x 480 frame of blobs and edges published in the graph and taken by
// a CameraFrameData of 4 levels.
bool FetchBlobFrame(NodeGraph& graph, CameraFrameData& frame)
{
    const KitSize size{640, 480};
    SharedImage* image = graph.imagePool().acquire(size, size, kPixelFormatGrayscale, 16);
    std::mt19937 random(11);
    for (int32_t y = 0; y < 480; ++y)
        for (int32_t x = 0; x < 640; ++x)
            image->pixels()[int64_t(y) * image->stride() + x] =
                static_cast<uint8_t>(((x / 9 + y / 7) % 2) * 110 + ((x * x + 3 * y) / 40) % 60 + random() % 20);
    auto* attribute = graph.attributePool().acquire<AttributeImage>();
    attribute->setName("camera-image");
    attribute->setSource("cam");
    attribute->setDataTime(KitTimestamp::fromNanoseconds(1000));
    attribute->setImage(image);
    graph.store().publish(attribute);
    frame.configure("cam", size, 2, 4);
    return frame.fetch(graph, KitTimestamp());
}

// A 640 x 480 frame of blobs and edges, taken by a CameraFrameData (4
// levels) from a graph of its own; a set-up core whose detection started
// 100 tracks on it at the identity pose.
struct FrontEndScene
{
    FrontEndScene() : graph(NodeGraph::create())
    {
        ready = FetchBlobFrame(*graph, frame);
        core.reset(new SensorFusionCore());
        core->fitReport->setEnabled(false);
        ready = ready && core->initialise(BenchCamera(), nullptr, (TemporaryFolder() + "/no-warm-start.txt").c_str());
        if (!ready)
            return;
        const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        std::memcpy(core->jobPose, identity, sizeof identity);
        core->jobFrame = &frame;
        const KitVector<Vec2> none2;
        core->detectNewFeatures(identity, none2, frame);
        ready = core->activeTracks.size() == 100;
    }
    ~FrontEndScene()
    {
        core.reset();
        frame.reset();
        graph->tearDown();
    }

    SmartPtr<NodeGraph> graph;
    CameraFrameData frame;
    std::unique_ptr<SensorFusionCore> core;
    bool ready = false;
};

void BM_TrackingJobOf100Tracks(benchmark::State& state)
{
    FrontEndScene scene;
    if (!scene.ready)
    {
        state.SkipWithError("the scene's 100 tracks did not start");
        return;
    }
    TrackFeaturesJob(*scene.core);  // warm
    const uint64_t allocations = Allocations();
    for (auto _ : state)
    {
        // Every track searched each time, as the baseline searches them
        // (a track the probes rejected would be skipped from then on).
        for (FeatureTrack* track : scene.core->activeTracks)
            track->trackedThisFrame = 1;
        TrackFeaturesJob(*scene.core);
    }
    if (Allocations() != allocations)
        state.SkipWithError("the warm job allocated");
    state.counters["tracked"] = static_cast<double>(scene.core->trackedPixels.size());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 100));
}
BENCHMARK(BM_TrackingJobOf100Tracks)->Apply(orvex::bench::Measure<300, 3>);

void BM_BareNccCallsOfTheSameTemplates(benchmark::State& state)
{
    FrontEndScene scene;
    if (!scene.ready)
    {
        state.SkipWithError("the scene's 100 tracks did not start");
        return;
    }
    // Per track the templates of its three levels, searched where the job
    // searches: levels 2, 1, 0 at radius 5, then four probes at radius 2.
    struct Search
    {
        NccPatch patch[3];
        Point2I at[3];
    };
    std::vector<Search> searches;
    for (const FeatureTrack* track : scene.core->activeTracks)
    {
        Search s;
        for (int32_t l = 0; l < 3; ++l)
        {
            s.at[l] = Point2I{static_cast<int32_t>(track->firstPixel.x) >> l, static_cast<int32_t>(track->firstPixel.y) >> l};
            s.patch[l].extract(scene.frame.level(l), s.at[l].x, s.at[l].y);
        }
        searches.push_back(s);
    }
    NccSearchBuffer buffer;
    buffer.clearBorders();
    const bool probes = scene.core->workerTracker.multiplePeakCheck != 0;
    float out[2];
    for (auto _ : state)
        for (Search& s : searches)
        {
            for (int32_t l = 2; l >= 0; --l)
            {
                s.patch[l].flags = 0;  // the job fills a new template each time
                MatchPatchNcc(buffer, s.patch[l], scene.frame.level(l), s.at[l], 5, out, true, kNccTextureCheck, 1500);
            }
            if (probes)
                for (const Point2I d : {Point2I{0, -4}, Point2I{0, 4}, Point2I{-4, 0}, Point2I{4, 0}})
                {
                    s.patch[0].flags = 0;
                    MatchPatchNcc(buffer, s.patch[0], scene.frame.level(0), Point2I{s.at[0].x + d.x, s.at[0].y + d.y}, 2,
                                  out, true, kNccTextureCheck, 1500);
                }
            orvex::bench::HideValue(out);
        }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 100));
}
BENCHMARK(BM_BareNccCallsOfTheSameTemplates)->Apply(orvex::bench::Measure<300, 3>);

void BM_FilterDetectorOf640x480(benchmark::State& state)
{
    FrontEndScene scene;
    if (!scene.ready)
    {
        state.SkipWithError("the scene was not set up");
        return;
    }
    const KitVector<Vec2> none;
    const float size[2] = {640.0f, 480.0f};
    DetectorTiming timing;
    for (auto _ : state)
        scene.core->featureDetector->detect(scene.frame, none, size, none, none, timing);
    state.counters["corners"] = static_cast<double>(scene.core->featureDetector->detectedPoints.size());
}
BENCHMARK(BM_FilterDetectorOf640x480)->Apply(orvex::bench::Measure<300, 3>);

void BM_GridExtractorAloneOfTheSameFrame(benchmark::State& state)
{
    FrontEndScene scene;
    if (!scene.ready)
    {
        state.SkipWithError("the scene was not set up");
        return;
    }
    GridFeatureExtractorConfig settings = scene.core->detectorSettings;
    GridFeatureExtractor extractor(&settings);
    FeaturePyramid pyramid{};
    for (int32_t i = 0; i < 4; ++i)
        pyramid.levels[i] = &scene.frame.level(i);
    ExtractionTimings timings;
    for (auto _ : state)
        extractor.extract(pyramid, timings, true);
    state.counters["corners"] = static_cast<double>(extractor.selectedPoints().size());
}
BENCHMARK(BM_GridExtractorAloneOfTheSameFrame)->Apply(orvex::bench::Measure<300, 3>);
// ---- the whole camera frame

// A still device before the blob frame, its core run along the whole road
// (gravity seeded, the bootstrap, tracks started, clones appended) until it
// holds 20 state features, about 100 tracks (90 to 100 after a frame's
// bookkeeping) and seven clones between frames. Augmentation is due on
// every frame (no least displacement), so each frame also detects, runs the
// delay line and appends its eighth clone before the oldest leaves: a
// steady frame of every stage. Frames 33 ms apart, seven gyroscope and seven accelerometer
// samples before each.
struct FrameScene
{
    explicit FrameScene(bool threaded) : graph(NodeGraph::create())
    {
        const std::string path = TemporaryFolder() + (threaded ? "/sfconfig-frame-mt.txt" : "/sfconfig-frame.txt");
        if (FILE* file = std::fopen(path.c_str(), "wb"))
        {
            std::fprintf(file, "fixedCalibration = 1\nwBias = 0 0 0\naBias = 0 0 0\nminTransDispForAugPose = 0\n"
                               "minRotDispForAugPose = 0\nmaxAugmentedFeatures = 20\nmultiThreadMode = %d\n",
                         threaded ? 1 : 0);
            std::fclose(file);
        }
        core.reset(new SensorFusionCore());
        core->fitReport->setEnabled(false);
        if (!FetchBlobFrame(*graph, frame) ||
            !core->initialise(BenchCamera(), path.c_str(), (TemporaryFolder() + "/no-warm-start.txt").c_str()))
            return;
        for (int32_t i = 0; i < 300 && !ready; ++i)
        {
            step();
            ready = core->stateInitialised && core->featureCount() == 20 && core->activeTracks.size() >= 90 &&
                    core->anchorPoseCount == 7;
        }
    }
    ~FrameScene()
    {
        core.reset();
        frame.reset();
        graph->tearDown();
    }
    // The samples of the next frame; its time on the camera's clock.
    int64_t samples()
    {
        const float rate[3] = {0, 0, 0}, force[3] = {0, 0, 9.79f};
        for (int i = 0; i < 7; ++i)
        {
            core->addSensorSample(rate, kGyroscopeSample, time += 2'380'000);
            core->addSensorSample(force, kAccelerometerSample, time += 2'380'000);
        }
        time += 1'000'000;
        return time - static_cast<int64_t>(core->state.X[18] * 1e9);
    }
    void step()
    {
        const int64_t at = samples();
        core->runImuStage(at);
        core->processCameraFrame(frame, at);
    }

    SmartPtr<NodeGraph> graph;
    CameraFrameData frame;
    std::unique_ptr<SensorFusionCore> core;
    int64_t time = 100'000'000'000;
    bool ready = false;
};

void FrameCounters(benchmark::State& state, const SensorFusionCore& core)
{
    state.counters["features"] = core.featureCount();
    state.counters["tracks"] = static_cast<double>(core.activeTracks.size());
    state.counters["clones"] = core.anchorPoseCount;
    if (core.resetCount != 0 || core.divergence || !core.stateInitialised)
        state.SkipWithError("the still device's filter reset");
}

void CameraFrame(benchmark::State& state, bool threaded)
{
    FrameScene scene(threaded);
    if (!scene.ready)
    {
        state.SkipWithError("the scene did not reach 20 features, 90 tracks and seven clones");
        return;
    }
    for (auto _ : state)
        scene.step();
    FrameCounters(state, *scene.core);
}

// The IMU stage of 14 samples and SensorFusionCore::processCameraFrame.
void BM_CameraFrameOf20FeaturesAnd100Tracks(benchmark::State& state)
{
    CameraFrame(state, false);
}
BENCHMARK(BM_CameraFrameOf20FeaturesAnd100Tracks)->Apply(orvex::bench::Measure<500, 3>);

// The same with the tracking job on the core's worker (multiThreadMode),
// overlapping the measurement update: measured and reported.
void BM_CameraFrameOf20FeaturesAnd100TracksThreaded(benchmark::State& state)
{
    CameraFrame(state, true);
}
BENCHMARK(BM_CameraFrameOf20FeaturesAnd100TracksThreaded)->Apply(orvex::bench::Measure<500, 3>);

// The frame's parts run alone, one after another, on the same steady state:
// the IMU stage (propagation), the state features' prediction and tracking
// with the measurement update, the tracking job over the tracks, the
// detection, and the delay line (candidates and their triangulation). Each
// part's mean time goes to a counter (milliseconds): "tracking_ms" over the
// single-thread frame's time is the share the worker could take off it
// (the job overlaps only the update).
void BM_CameraFramePartsRunAlone(benchmark::State& state)
{
    FrameScene scene(false);
    if (!scene.ready)
    {
        state.SkipWithError("the scene did not reach 20 features, 90 tracks and seven clones");
        return;
    }
    SensorFusionCore& core = *scene.core;
    double spent[5] = {};
    using Clock = std::chrono::steady_clock;
    KitVector<Vec2> predicted, points;
    for (auto _ : state)
    {
        Clock::time_point t0 = Clock::now();
        core.runImuStage(scene.samples());
        Clock::time_point t1 = Clock::now();
        float pose[12];
        std::memcpy(pose, core.jobPose, sizeof pose);
        predicted.truncate(0);
        core.predictFeatures();
        core.trackStateFeatures(pose, predicted, scene.frame);
        points.truncate(0);
        for (const Vec2& pixel : core.measuredPoints)
            points.pushBack(core.camera.undistort(Vec2{(pixel.x - core.camera.principalX) * core.camera.invFocalX,
                                                       (pixel.y - core.camera.principalY) * core.camera.invFocalY}));
        core.processCameraMeasurements(points);
        Clock::time_point t2 = Clock::now();
        core.trackFeatureTracks(pose, scene.frame);
        Clock::time_point t3 = Clock::now();
        core.detectNewFeatures(pose, predicted, scene.frame);
        Clock::time_point t4 = Clock::now();
        core.triangulateCandidates(core.collectDelayLineCandidates());
        Clock::time_point t5 = Clock::now();
        const Clock::time_point marks[6] = {t0, t1, t2, t3, t4, t5};
        for (int i = 0; i < 5; ++i)
            spent[i] += std::chrono::duration<double, std::milli>(marks[i + 1] - marks[i]).count();
    }
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    const char* names[5] = {"propagation_ms", "update_ms", "tracking_ms", "detection_ms", "delay_line_ms"};
    for (int i = 0; i < 5; ++i)
        state.counters[names[i]] = spent[i] / n;
    FrameCounters(state, core);
}
BENCHMARK(BM_CameraFramePartsRunAlone)->Apply(orvex::bench::Measure<500, 3>);

}

ORVEX_BENCH_TARGET_FASTER("BM_KalmanUpdateOf20FeaturesAt133", "BM_PlainDenseUpdateAt133", 2.0);
ORVEX_BENCH_TARGET_FASTER("BM_ExternalPoseUpdateAt139", "BM_PlainDenseSixRowUpdateAt139", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_ScoreCandidatesOf68Normals", "BM_SixtyEightBareNccSearches", 2.0);
ORVEX_BENCH_TARGET_FASTER("BM_SymmetricDowndate154x41", "BM_PlainFullSquareDowndate154x41", 1.5);
ORVEX_BENCH_TARGET_FASTER("BM_ReanchorWith20Features", "BM_PlainDenseJPJtOfTheSameJ", 5.0);
ORVEX_BENCH_TARGET_FASTER("BM_PropagateAt133", "BM_TripleLoopCovarianceAt133", 10.0);
ORVEX_BENCH_TARGET_FASTER("BM_PropagateAt154WithTheCalibration", "BM_TripleLoopCovarianceAt154", 5.0);
ORVEX_BENCH_TARGET_WITHIN("BM_ImuStageOf14Samples", "BM_FifteenBarePropagateCalls", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_StepRecordAssign41Rows", "BM_MemcpyOfA41RowRecordsBytes", 3.0);
ORVEX_BENCH_TARGET_WITHIN("BM_PyramidBuildOfAViewedFrame", "BM_PlainMeanLoopOverTheSameLevels", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_LoadParameterFileOfAllKeys", "BM_KeyValueFileLoadOfTheSameFile", 3.0);
ORVEX_BENCH_TARGET_WITHIN("BM_SetDiagonalCovarianceAt154", "BM_ClearingTheSameBlockOfAStride300Array", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_FilterCoreMadeAndDestroyed", "BM_TheSameBlocksZeroedAndOneThreadStartedAndJoined",
                          3.0);
ORVEX_BENCH_TARGET_WITHIN("BM_TrackingJobOf100Tracks", "BM_BareNccCallsOfTheSameTemplates", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_FilterDetectorOf640x480", "BM_GridExtractorAloneOfTheSameFrame", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_CameraFrameOf20FeaturesAnd100Tracks", "BM_CameraFramePartsRunAlone", 1.3);
