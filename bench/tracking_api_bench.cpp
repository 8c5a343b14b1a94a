// The per-frame objects of the public API: taking 100 image-target snapshots
// and 50 results from the state-object pool and giving them back, against
// new and delete of the same objects with the same copies, in the same run
// (the pool at least 1.5x faster); the state updater's frame over two active
// datasets of 50 image targets with 50 results, against a fixed 100 us
// (within, and allocating nothing once warm); and the load of a signed 16 MiB
// dataset against SHA-256 over the same bytes in memory (within 1.5x).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "Tracking/Api/State.h"
#include "Tracking/Api/StateUpdater.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/Base/KitMemory.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Platform/Crypto/PlatformCrypto.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "tests/support/SignedFiles.h"
#include "tests/support/TrackingFakes.h"

namespace
{
orvex::bench::EngineMemory g_EngineMemory;

constexpr int kSnapshots = 100;
constexpr int kResults = 50;

struct Targets
{
    Targets()
    {
        orvex::test::ResetTrackingApi();
        targets = std::make_unique<orvex::test::FakeTargets>();
        for (int i = 0; i < kSnapshots; ++i)
            live.push_back(&targets->addImageTarget("target with a name", 2, 1));
    }
    std::unique_ptr<orvex::test::FakeTargets> targets;
    std::vector<VRIX::ImageTargetLive*> live;
};

Targets& Live()
{
    static Targets targets;
    return targets;
}

void BM_PooledSnapshotsAndResults(benchmark::State& state)
{
    const std::vector<VRIX::ImageTargetLive*>& live = Live().live;
    VRIX::StateObjectPool& pool = VRIX::StateObjectPool::instance();
    const VRIX::ImageTargets::ImageTargetResult record;
    std::vector<VRIX::ImageTargetState*> snapshots(kSnapshots);
    std::vector<VRIX::ImageTargetResult*> results(kResults);
    for (auto _ : state)
    {
        for (int i = 0; i < kSnapshots; ++i)
            snapshots[i] = pool.takeImageTargetState(*live[i]);
        for (int i = 0; i < kResults; ++i)
        {
            results[i] = pool.takeImageTargetResult();
            results[i]->set(snapshots[i], record);
        }
        benchmark::DoNotOptimize(results.data());
        for (VRIX::ImageTargetResult* result : results)
            pool.releaseResult(result);
        for (VRIX::ImageTargetState* snapshot : snapshots)
            pool.releaseTrackable(snapshot);
    }
}
BENCHMARK(BM_PooledSnapshotsAndResults)->Apply(orvex::bench::Measure<300, 3>);

void BM_NewAndDeleteSnapshotsAndResults(benchmark::State& state)
{
    const std::vector<VRIX::ImageTargetLive*>& live = Live().live;
    const VRIX::ImageTargets::ImageTargetResult record;
    std::vector<VRIX::ImageTargetState*> snapshots(kSnapshots);
    std::vector<VRIX::ImageTargetResult*> results(kResults);
    for (auto _ : state)
    {
        for (int i = 0; i < kSnapshots; ++i)
            snapshots[i] = new VRIX::ImageTargetState(*live[i]);
        for (int i = 0; i < kResults; ++i)
        {
            results[i] = new VRIX::ImageTargetResult();
            results[i]->set(snapshots[i], record);
        }
        benchmark::DoNotOptimize(results.data());
        for (VRIX::ImageTargetResult* result : results)
            delete result;
        for (VRIX::ImageTargetState* snapshot : snapshots)
            delete snapshot;
    }
}
BENCHMARK(BM_NewAndDeleteSnapshotsAndResults)->Apply(orvex::bench::Measure<300, 3>);

// ---- the state updater's frame ------------------------------------------------------------------

// The object tracker, with the dataset key installed. The pool benchmarks'
// targets are made first: their reset of the kit's objects comes before.
VRIX::ObjectTracker* Tracker()
{
    Live();
    orvex::test::InstallDataSetKey();
    VRIX::TrackerManager& manager = VRIX::TrackerManager::instance();
    const uint16_t type = VRIX::ObjectTracker::getClassType();
    VRIX::Tracker* tracker = manager.getTracker(type);
    return static_cast<VRIX::ObjectTracker*>(tracker != nullptr ? tracker : manager.initTracker(type));
}

// Two active datasets of 50 image targets, and a camera frame with a result
// for 50 of them.
struct UpdaterScene
{
    UpdaterScene()
    {
        tracker = Tracker();
        for (int d = 0; d < 2; ++d)
        {
            std::string elements;
            for (int i = 0; i < 50; ++i)
                elements += orvex::test::ImageTargetElement("t" + std::to_string(d) + "-" + std::to_string(i));
            auto* dataSet = static_cast<VRIX::DataSetImpl*>(tracker->createDataSet());
            dataSet->load(folder.writeSigned("set" + std::to_string(d), elements).c_str(), 2);
            tracker->activateDataSet(dataSet);
            for (int i = d; i < 50; i += 2)
                frame.addTargetResult<VRIX::ImageTargets::ImageTargetResult>(
                    static_cast<VRIX::ImageTargetLive*>(dataSet->getTrackable(i))->target(), float(i));
        }
        frame.addImage(VRIX::kPixelFormatGrayscale, 64, 48);
    }
    orvex::test::SignedDataSetFolder folder;
    VRIX::ObjectTracker* tracker = nullptr;
    orvex::test::FakeCameraFrame frame;
};

void BM_StateUpdaterFrame(benchmark::State& state)
{
    static UpdaterScene scene;
    VRIX::StateUpdater& updater = VRIX::StateUpdater::instance();
    for (int i = 0; i < 4; ++i)
        updater.update(scene.frame.get());
    const int blocks = VRIX::LiveBlockCount() + orvex::bench::LiveAllocationCount();
    const uint64_t free = VRIX::StateObjectPool::instance().freeCount(VRIX::StateObjectPool::kImageTargetState);
    for (auto _ : state)
        updater.update(scene.frame.get());
    if (updater.getState().getNumTrackables() != 100 || updater.getState().getNumTrackableResults() != 50)
        state.SkipWithError("the frame lost trackables");
    // Warm: the pool hands back what the last frame gave, nothing is added.
    if (VRIX::LiveBlockCount() + orvex::bench::LiveAllocationCount() != blocks ||
        VRIX::StateObjectPool::instance().freeCount(VRIX::StateObjectPool::kImageTargetState) != free)
        state.SkipWithError("the warm frame allocated");
}
BENCHMARK(BM_StateUpdaterFrame)->Apply(orvex::bench::Measure<300, 3>);

void BM_HundredMicroseconds(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(100));
}
BENCHMARK(BM_HundredMicroseconds)->Apply(orvex::bench::Measure<300, 3>);

// ---- a signed dataset's load ------------------------------------------------------------------------

constexpr size_t kDataFileBytes = 16u << 20;

struct BigDataSet
{
    BigDataSet()
    {
        const size_t size = orvex::bench::IsSmokeRun() ? (1u << 20) : kDataFileBytes;
        std::string payload(size - 1024, '\0');
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<char>((i * 2654435761u) >> 13);
        data = orvex::test::SignedDataFile({{"payload.bin", payload, false}});
        path = folder.write("big", orvex::test::DataSetDescription(orvex::test::ImageTargetElement("big")), &data);
    }
    orvex::test::SignedDataSetFolder folder;
    std::vector<uint8_t> data;
    std::string path;
};

BigDataSet& Big()
{
    static BigDataSet big;
    return big;
}

void BM_SignedDataSetLoad(benchmark::State& state)
{
    Big();
    VRIX::ObjectTracker* tracker = Tracker();
    for (auto _ : state)
    {
        VRIX::DataSet* dataSet = tracker->createDataSet();
        if (!dataSet->load(Big().path.c_str(), 2))
            state.SkipWithError("the signed dataset did not load");
        tracker->destroyDataSet(dataSet);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Big().data.size()));
}
BENCHMARK(BM_SignedDataSetLoad)->Apply(orvex::bench::Measure<1000, 3>);

void BM_Sha256OfTheSameBytes(benchmark::State& state)
{
    const std::vector<uint8_t>& data = Big().data;
    for (auto _ : state)
    {
        uint64_t length = 0;
        uint8_t* digest = PLDigestSHA256(data.data(), data.size() - 256, &length);
        benchmark::DoNotOptimize(digest);
        PLFree(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Sha256OfTheSameBytes)->Apply(orvex::bench::Measure<1000, 3>);
}

ORVEX_BENCH_TARGET_FASTER("BM_PooledSnapshotsAndResults", "BM_NewAndDeleteSnapshotsAndResults", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_StateUpdaterFrame", "BM_HundredMicroseconds", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_SignedDataSetLoad", "BM_Sha256OfTheSameBytes", 1.5);
