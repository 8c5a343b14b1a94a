// The per-frame objects of the public API: taking 100 image-target snapshots
// and 50 results from the state-object pool and giving them back, against
// new and delete of the same objects with the same copies, in the same run
// (the pool at least 1.5x faster).
#include <benchmark/benchmark.h>

#include <vector>

#include "Tracking/Api/State.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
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
}

ORVEX_BENCH_TARGET_FASTER("BM_PooledSnapshotsAndResults", "BM_NewAndDeleteSnapshotsAndResults", 1.5);
