// The depth-fusion volume's tables, one core, against the standard library
// in the same run:
// - OrderedProbeTable inserting 100,000 block keys (a 50 x 50 x 40 box of
//   blocks in shuffled order, from an empty table) and then finding each of
//   them and as many absent ones, at least 1.5x faster than
//   std::unordered_map with the same hash.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "Tracking/SLAMMap/Fusion/OrderedProbeTable.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/KeepValue.h"

namespace
{
using namespace VRIX;

struct BlockKeys
{
    std::vector<CornerKey> present;
    std::vector<CornerKey> absent;
    BlockKeys()
    {
        for (int32_t x = 0; x < 50; ++x)
            for (int32_t y = 0; y < 50; ++y)
                for (int32_t z = 0; z < 40; ++z)
                {
                    present.push_back({x - 25, y - 25, z - 20});
                    absent.push_back({x - 25, y - 25, z + 20});
                }
        std::mt19937 random(7);
        std::shuffle(present.begin(), present.end(), random);
        std::shuffle(absent.begin(), absent.end(), random);
    }
};
const BlockKeys& Keys()
{
    static const BlockKeys keys;
    return keys;
}

struct StdHash
{
    size_t operator()(const CornerKey& key) const { return static_cast<size_t>(CornerKeyHash{}(key)); }
};

void BM_OrderedProbeTableInsertAndFind100kBlockKeys(benchmark::State& state)
{
    const BlockKeys& keys = Keys();
    for (auto _ : state)
    {
        OrderedProbeTable<CornerKey, uint64_t, CornerKeyHash> table;
        uint64_t n = 0;
        for (const CornerKey& key : keys.present)
            table.insert(key, n++);
        uint64_t found = 0;
        for (const CornerKey& key : keys.present)
            found += table.find(key) != nullptr;
        for (const CornerKey& key : keys.absent)
            found += table.find(key) != nullptr;
        if (found != keys.present.size())
            state.SkipWithError("a key was lost");
        orvex::bench::KeepValue(found);
    }
}
BENCHMARK(BM_OrderedProbeTableInsertAndFind100kBlockKeys)->Apply(orvex::bench::Measure<300, 3>);

void BM_UnorderedMapInsertAndFind100kBlockKeys(benchmark::State& state)
{
    const BlockKeys& keys = Keys();
    for (auto _ : state)
    {
        std::unordered_map<CornerKey, uint64_t, StdHash> table;
        uint64_t n = 0;
        for (const CornerKey& key : keys.present)
            table.emplace(key, n++);
        uint64_t found = 0;
        for (const CornerKey& key : keys.present)
            found += table.find(key) != table.end();
        for (const CornerKey& key : keys.absent)
            found += table.find(key) != table.end();
        if (found != keys.present.size())
            state.SkipWithError("a key was lost");
        orvex::bench::KeepValue(found);
    }
}
BENCHMARK(BM_UnorderedMapInsertAndFind100kBlockKeys)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_FASTER("BM_OrderedProbeTableInsertAndFind100kBlockKeys",
                          "BM_UnorderedMapInsertAndFind100kBlockKeys", 1.5);
