#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/ObjectModelEngine.h"

namespace
{
const int kSheetVectors = 32;
const int kNames = 5000;
// The ids set, in an order too long for the branch predictor to learn.
const int kSteps = 4096;

// A material's sheet of 32 vectors under interned names, and 5,000 interned
// names with their hashes (what animation bindings resolve), with plain
// standard containers of the same keys beside them.
struct ShadersBench
{
    Prismel::PropertySheet* sheet = nullptr;
    std::vector<int> steps;
    // The value set at each step, read from memory by both loops.
    std::vector<Vector4f> values;
    std::map<int, Vector4f> vectorMap;
    std::vector<uint32_t> hashes;
    std::unordered_map<uint32_t, int32_t> hashMap;

    ShadersBench()
    {
        orvex::bench::StartObjectModelEngine();
        sheet = ORVEX_NEW(Prismel::PropertySheet, kMemShader)();
        std::vector<int> ids;
        for (int i = 0; i < kSheetVectors; ++i)
        {
            const int id = FastPropertyName::FromText(("_Vector" + std::to_string(i)).c_str());
            sheet->SetVector(id, Vector4f(1, 2, 3, 4));
            vectorMap[id] = Vector4f(1, 2, 3, 4);
            ids.push_back(id);
        }
        std::mt19937 random(7);
        std::uniform_int_distribution<int> pick(0, kSheetVectors - 1);
        for (int i = 0; i < kSteps; ++i)
        {
            steps.push_back(ids[pick(random)]);
            values.push_back(Vector4f(static_cast<float>(i), 0.25f, 0.125f, 1.0f));
        }
        for (int i = 0; i < kNames; ++i)
        {
            const std::string text = "_Property" + std::to_string(i);
            const int32_t id = FastPropertyName::FromText(text.c_str());
            const uint32_t hash = GetPropertyNameHash(text.c_str());
            hashMap.emplace(hash, id);
            hashes.push_back(hash);
        }
        std::shuffle(hashes.begin(), hashes.end(), random);
    }
};

ShadersBench& Bench()
{
    static ShadersBench bench;
    return bench;
}

void BM_PropertySheetSetVector(benchmark::State& state)
{
    ShadersBench& bench = Bench();
    Prismel::PropertySheet& sheet = *bench.sheet;
    size_t i = 0;
    for (auto _ : state)
    {
        sheet.SetVector(bench.steps[i], bench.values[i]);
        i = (i + 1) & (kSteps - 1);
    }
    benchmark::DoNotOptimize(sheet.FindVector(bench.steps[0]));
}
BENCHMARK(BM_PropertySheetSetVector)->Apply(orvex::bench::Measure<500, 5>);

void BM_StdMapFindAndAssign(benchmark::State& state)
{
    ShadersBench& bench = Bench();
    size_t i = 0;
    for (auto _ : state)
    {
        const auto found = bench.vectorMap.find(bench.steps[i]);
        if (found != bench.vectorMap.end())
            found->second = bench.values[i];
        i = (i + 1) & (kSteps - 1);
    }
    benchmark::DoNotOptimize(bench.vectorMap.begin()->second);
}
BENCHMARK(BM_StdMapFindAndAssign)->Apply(orvex::bench::Measure<500, 5>);

void BM_FindPropertyNameByHash(benchmark::State& state)
{
    ShadersBench& bench = Bench();
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(FindPropertyNameByHash(bench.hashes[i]));
        i = i + 1 == bench.hashes.size() ? 0 : i + 1;
    }
}
BENCHMARK(BM_FindPropertyNameByHash)->Apply(orvex::bench::Measure<500, 5>);

void BM_UnorderedMapFindHash(benchmark::State& state)
{
    ShadersBench& bench = Bench();
    size_t i = 0;
    for (auto _ : state)
    {
        const auto found = bench.hashMap.find(bench.hashes[i]);
        benchmark::DoNotOptimize(found != bench.hashMap.end() ? found->second : -1);
        i = i + 1 == bench.hashes.size() ? 0 : i + 1;
    }
}
BENCHMARK(BM_UnorderedMapFindHash)->Apply(orvex::bench::Measure<500, 5>);
}

// Materials set their vectors every frame; loaded animation bindings resolve
// every property name by its hash.
ORVEX_BENCH_TARGET_WITHIN("BM_PropertySheetSetVector", "BM_StdMapFindAndAssign", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_FindPropertyNameByHash", "BM_UnorderedMapFindHash", 2.0);
