#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Threads/Thread.h"
#include "bench/support/BenchTargets.h"

namespace
{
const int kTextureCount = 1000;

// 1,000 textures registered with their native handles, as the devices do
// when they create textures; the ids as the counter gives them out, looked
// up in a shuffled order (plug-ins ask for the textures they draw).
struct NativeTextureBench
{
    std::unique_ptr<GfxDeviceNull> device;
    std::unordered_map<uint64_t, uint64_t> map;
    std::vector<TextureID> lookups;

    NativeTextureBench()
    {
        Thread::SetMainThreadID(Thread::GetCurrentThreadID());
        InitializeMainThreadAllocators();
        device = std::make_unique<GfxDeviceNull>();
        for (int i = 0; i < kTextureCount; ++i)
        {
            const TextureID id = device->AllocateTextureID();
            const uint64_t handle = 0x7F0000000000ull + 64ull * static_cast<uint64_t>(i);
            device->RegisterNativeTexture(id, handle);
            map.emplace(id.m_ID, handle);
            lookups.push_back(id);
        }
        std::shuffle(lookups.begin(), lookups.end(), std::mt19937(99));
    }
};

NativeTextureBench& Bench()
{
    static NativeTextureBench bench;
    return bench;
}

void BM_GetNativeTextureID(benchmark::State& state)
{
    NativeTextureBench& bench = Bench();
    GfxDevice* device = bench.device.get();
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(device->GetNativeTextureID(bench.lookups[i]));
        i = i + 1 == bench.lookups.size() ? 0 : i + 1;
    }
}
BENCHMARK(BM_GetNativeTextureID)->Apply(orvex::bench::Measure<500, 5>);

void BM_UnorderedMapFind(benchmark::State& state)
{
    NativeTextureBench& bench = Bench();
    size_t i = 0;
    for (auto _ : state)
    {
        const auto found = bench.map.find(bench.lookups[i].m_ID);
        benchmark::DoNotOptimize(found != bench.map.end() ? static_cast<uint32_t>(found->second) : 0u);
        i = i + 1 == bench.lookups.size() ? 0 : i + 1;
    }
}
BENCHMARK(BM_UnorderedMapFind)->Apply(orvex::bench::Measure<500, 5>);
}

// Plug-ins and the shell's texture paths ask for native handles per draw.
ORVEX_BENCH_TARGET_WITHIN("BM_GetNativeTextureID", "BM_UnorderedMapFind", 1.2);
