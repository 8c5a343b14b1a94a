// The scene mapping's renderer look-up against the plain form of the same
// search: 100,000 renderer records under distinct random instance IDs, the
// table built as a read builds it, and 4,096 look-ups (most of them hits)
// through FindRenderer; the baseline is std::lower_bound over a sorted
// vector of the same (ID, index) pairs, then the record. And the key sets'
// sorted difference of two 10,000-key sets differing in 100 keys, both
// marked changed (sorted and hashed again), against 1 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Runtime/GI/GIKeySet.h"
#include "Runtime/Textures/EnlightenSceneMapping.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/ObjectModelEngine.h"

namespace
{
constexpr int kRecords = 100000;
constexpr int kQueries = 4096;

struct GIBench
{
    EnlightenSceneMapping mapping{kMemDynamicArray};
    std::vector<std::pair<InstanceID, uint32_t>> sorted;
    std::vector<InstanceID> queries;

    GIBench()
    {
        orvex::bench::StartObjectModelEngine(false);
        std::mt19937 random(11);
        std::unordered_set<InstanceID> used;
        mapping.m_Renderers.resize_initialized(kRecords);
        for (int i = 0; i < kRecords; ++i)
        {
            InstanceID id = 0;
            do
                id = static_cast<InstanceID>(random() & 0x7FFFFFFF) - 0x3FFFFFFF;
            while (!used.insert(id).second);
            mapping.m_Renderers[static_cast<size_t>(i)].renderer = id;
            mapping.m_Renderers[static_cast<size_t>(i)].systemId = i;
            sorted.emplace_back(id, static_cast<uint32_t>(i));
        }
        mapping.BuildRendererTable();
        std::sort(sorted.begin(), sorted.end());
        for (int q = 0; q < kQueries; ++q)
            queries.push_back((q % 8) == 7 ? static_cast<InstanceID>(random())
                                           : mapping.m_Renderers[random() % kRecords].renderer);
    }
};

GIBench& Bench()
{
    static GIBench bench;
    return bench;
}

void BM_FindRenderer(benchmark::State& state)
{
    GIBench& bench = Bench();
    for (auto _ : state)
    {
        int64_t sum = 0;
        for (InstanceID id : bench.queries)
            if (const EnlightenRendererInformation* record = bench.mapping.FindRenderer(id))
                sum += record->systemId;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_FindRenderer)->Apply(orvex::bench::Measure<500, 3>);

void BM_LowerBound(benchmark::State& state)
{
    GIBench& bench = Bench();
    const auto& records = bench.mapping.m_Renderers;
    for (auto _ : state)
    {
        int64_t sum = 0;
        for (InstanceID id : bench.queries)
        {
            const auto at = std::lower_bound(bench.sorted.begin(), bench.sorted.end(), std::make_pair(id, 0u),
                                             [](const auto& a, const auto& b) { return a.first < b.first; });
            if (at != bench.sorted.end() && at->first == id)
                sum += records[at->second].systemId;
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_LowerBound)->Apply(orvex::bench::Measure<500, 3>);

void BM_KeySetSortedDifference(benchmark::State& state)
{
    GIKeySet<GIKeyGuidRecord> present;
    GIKeySet<GIKeyRecord> desired;
    std::mt19937_64 random(5);
    for (int i = 0; i < 10000; ++i)
    {
        const Hash128 key(random(), random());
        present.Append(GIKeyGuidRecord{key, key});
        // 50 present keys replaced by 50 new ones: 100 differences.
        desired.Append(GIKeyRecord{i % 200 == 0 ? Hash128(random(), random()) : key});
    }
    size_t differences = 0;
    for (auto _ : state)
    {
        present.MarkChanged();
        desired.MarkChanged();
        GIKeySet<GIKeyRecord> added;
        GIKeySet<GIKeyGuidRecord> removed;
        differences = SortedDifference(present, desired, added, removed);
        benchmark::DoNotOptimize(added.size() + removed.size());
    }
    if (differences != 100)
        state.SkipWithError("not 100 differences");
}
BENCHMARK(BM_KeySetSortedDifference)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<500, 3>);

void BM_OneMillisecond(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::milliseconds(1));
}
BENCHMARK(BM_OneMillisecond)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<500, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_FindRenderer", "BM_LowerBound", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_KeySetSortedDifference", "BM_OneMillisecond", 1.0);
