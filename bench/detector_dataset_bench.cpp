// The detector's run-time targets in the same run as their baselines:
// - the kd-tree searcher over 20k features: 100 queries at least 10x faster
//   than the linear searcher over the same features, and within 1 ms (100k
//   queries/s);
// - the Lanczos resampler from 640 x 480 to 426 x 320 within 3 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "Tracking/ImageTargets/KdTreeSearcher.h"
#include "Tracking/ImageTargets/TargetFeatures.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "tests/support/DetectorFixtures.h"
#include "tests/support/DetectorTextures.h"

namespace
{
orvex::bench::EngineMemory g_EngineMemory;

constexpr int kQueries = 100;

struct RunTimeSearches
{
    RunTimeSearches()
    {
        const uint32_t count = orvex::bench::IsSmokeRun() ? 500 : 20000;
        store.lists.resize(1);
        for (uint32_t i = 0; i < count; ++i)
        {
            const orvex::test::Descriptor36 d = orvex::test::RandomDescriptor(9000 + i);
            VRIX::DetectorFeature f{};
            std::memcpy(f.descriptor, d.v, 36);
            f.inverseNorm = VRIX::DescriptorInverseNorm(f.descriptor);
            f.index = i;
            store.lists[0].pushBack(f);
        }
        // Queries near stored features: one component halved.
        for (int q = 0; q < kQueries; ++q)
        {
            VRIX::DetectorFeature f = store.lists[0][(static_cast<uint64_t>(q) * 197) % count];
            f.descriptor[q % 36] = static_cast<int8_t>(f.descriptor[q % 36] / 2);
            f.inverseNorm = VRIX::DescriptorInverseNorm(f.descriptor);
            queries.push_back(f);
        }
        tree = new VRIX::KdTreeSearcher();
        tree->attach(&store, nullptr, 0);
        linear.attach(&store, nullptr, 0);
    }
    VRIX::DetectorFeatureStore store;
    VRIX::SmartPtr<VRIX::KdTreeSearcher> tree;
    VRIX::LinearSearcher linear;
    std::vector<VRIX::DetectorFeature> queries;
};

RunTimeSearches& Data()
{
    static RunTimeSearches* data = new RunTimeSearches();
    return *data;
}

void Budget(benchmark::State& state)
{
    const auto length = std::chrono::microseconds(state.range(0));
    for (auto _ : state)
        orvex::bench::SpinFor(length);
}
BENCHMARK(Budget)->Arg(1000)->Arg(3000)->Apply(orvex::bench::Measure<300, 3>);

template<class Searcher>
void RunQueries(benchmark::State& state, Searcher& searcher)
{
    VRIX::NeighbourList list;
    uint64_t found = 0;
    for (auto _ : state)
    {
        for (const VRIX::DetectorFeature& q : Data().queries)
        {
            searcher.query(q.descriptor, q.inverseNorm, list, 0.5f);
            found += list.count;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kQueries);
}

void BM_KdTreeQuery100(benchmark::State& state)
{
    RunQueries(state, *Data().tree);
}
BENCHMARK(BM_KdTreeQuery100)->Apply(orvex::bench::Measure<300, 3>);

void BM_LinearQuery100(benchmark::State& state)
{
    RunQueries(state, Data().linear);
}
BENCHMARK(BM_LinearQuery100)->Apply(orvex::bench::Measure<300, 3>);

void BM_LanczosResample(benchmark::State& state)
{
    const std::vector<uint8_t> pixels = orvex::test::DrawTexture(640, 480, 5);
    VRIX::ImageBuffer source(const_cast<uint8_t*>(pixels.data()), VRIX::KitSize{640, 480}, 640);
    VRIX::ImageBuffer destination;
    destination.resize(VRIX::KitSize{426, 320});
    for (auto _ : state)
    {
        VRIX::FilteredResampler resampler;
        resampler.prepare(source.size(), destination.size(), VRIX::FilteredResampler::kLanczos3);
        benchmark::DoNotOptimize(resampler.apply(source, destination));
    }
}
BENCHMARK(BM_LanczosResample)->Apply(orvex::bench::Measure<300, 3>);

ORVEX_BENCH_TARGET_FASTER("BM_KdTreeQuery100", "BM_LinearQuery100", 10.0);
ORVEX_BENCH_TARGET_WITHIN("BM_KdTreeQuery100", "Budget/1000", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_LanczosResample", "Budget/3000", 1.0);
}
