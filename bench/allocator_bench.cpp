// Speed of the labelled allocators against the C library's heap, measured in
// the same run with the same sequence of requests.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "Runtime/Allocator/DynamicHeapAllocator.h"
#include "Runtime/Allocator/FixedBlockAllocator.h"
#include "Runtime/Allocator/LowLevelAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/TempString.h"
#include "bench/support/BenchTargets.h"

namespace
{
// The engine's first start-up step: the benchmarks measure the standard
// allocators, not the fallback.
struct EngineMemory
{
    EngineMemory()
    {
        Thread::SetMainThreadID(Thread::GetCurrentThreadID());
        InitializeMainThreadAllocators();
    }
    ~EngineMemory() { CleanupThreadAllocators(); }
} g_EngineMemory;

// Makes a block's address visible to the optimiser, so that no allocation is
// left out. (Input-only: the library's read-write DoNotOptimize has been seen
// to lose stores next to it under the sanitizers.)
inline void Escape(void* p)
{
    asm volatile("" : : "r"(p) : "memory");
}

std::vector<size_t> LogUniformSizes(size_t count, double minLog2, double maxLog2, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> exponent(minLog2, maxLog2);
    std::vector<size_t> sizes(count);
    for (size_t& v : sizes)
        v = static_cast<size_t>(std::pow(2.0, exponent(random)));
    return sizes;
}

// --- General-purpose blocks of 16 to 256 bytes -----------------------------
// A working set of live blocks in which each step frees a block at random and
// allocates one of a random size: objects with mixed lifetimes.
constexpr int kWorkingSet = 256;
constexpr int kStepsPerIteration = 64;
constexpr int kSequence = 1 << 16;

struct SmallSequence
{
    std::vector<size_t> sizes;
    std::vector<int> slots;
    SmallSequence()
    {
        std::mt19937 random(11);
        sizes.resize(kSequence);
        slots.resize(kSequence);
        for (int i = 0; i < kSequence; ++i)
        {
            sizes[i] = 16 + random() % 241;
            slots[i] = static_cast<int>(random() % kWorkingSet);
        }
    }
} const g_Small;

template<class Allocate, class Free>
void RunWorkingSet(benchmark::State& state, Allocate allocate, Free release)
{
    std::vector<void*> live(kWorkingSet);
    for (int i = 0; i < kWorkingSet; ++i)
        live[i] = allocate(g_Small.sizes[i]);
    int step = 0;
    for (auto _ : state)
    {
        for (int k = 0; k < kStepsPerIteration; ++k, step = (step + 1) & (kSequence - 1))
        {
            void*& slot = live[g_Small.slots[step]];
            release(slot);
            void* fresh = allocate(g_Small.sizes[step]);
            Escape(fresh);
            slot = fresh;
        }
    }
    for (void* p : live)
        release(p);
}

void BM_MallocFreeSmall(benchmark::State& state)
{
    RunWorkingSet(state, [](size_t n) { return std::malloc(n); }, [](void* p) { std::free(p); });
}
BENCHMARK(BM_MallocFreeSmall);

void BM_DefaultLabelSmall(benchmark::State& state)
{
    RunWorkingSet(
        state, [](size_t n) { return AllocateWithLabel(n, 16, kMemDefault, 0, "", __LINE__); },
        [](void* p) { FreeWithLabel(p, kMemDefault); });
}
BENCHMARK(BM_DefaultLabelSmall);

void BM_GlobalNewDelete(benchmark::State& state)
{
    RunWorkingSet(state, [](size_t n) { return ::operator new(n); }, [](void* p) { ::operator delete(p); });
}
BENCHMARK(BM_GlobalNewDelete);

// --- Temporary buffers ------------------------------------------------------
// Scratch arrays and texts of 32 bytes to 32 KiB (log-uniform), a few nested
// at a time and released in reverse order.
constexpr int kTempDepth = 8;
constexpr size_t kTempSizeCount = 4096;  // a power of two: the index wraps with a mask
const std::vector<size_t> g_TempSizes = LogUniformSizes(kTempSizeCount, 5.0, 15.0, 77);

template<class Allocate, class Free>
void RunNested(benchmark::State& state, Allocate allocate, Free release)
{
    void* blocks[kTempDepth];
    size_t round = 0;
    for (auto _ : state)
    {
        const size_t* sizes = g_TempSizes.data() + ((round++ * kTempDepth) & (kTempSizeCount - 1));
        for (int i = 0; i < kTempDepth; ++i)
        {
            void* fresh = allocate(sizes[i]);
            Escape(fresh);
            blocks[i] = fresh;
        }
        for (int i = kTempDepth; i-- > 0;)
            release(blocks[i]);
        benchmark::ClobberMemory();
    }
}

void BM_MallocFreeTemp(benchmark::State& state)
{
    RunNested(state, [](size_t n) { return std::malloc(n); }, [](void* p) { std::free(p); });
}
BENCHMARK(BM_MallocFreeTemp);

void BM_TempAllocLifo(benchmark::State& state)
{
    RunNested(
        state, [](size_t n) { return AllocateWithLabel(n, 16, kMemTempAlloc, 0, "", __LINE__); },
        [](void* p) { FreeWithLabel(p, kMemTempAlloc); });
}
BENCHMARK(BM_TempAllocLifo);

void BM_TempJobAlloc(benchmark::State& state)
{
    RunNested(
        state, [](size_t n) { return AllocateWithLabel(n, 16, kMemTempJobAlloc, 0, "", __LINE__); },
        [](void* p) { FreeWithLabel(p, kMemTempJobAlloc); });
}
BENCHMARK(BM_TempJobAlloc);

// --- The dynamic heap: 16 bytes to 64 KiB ------------------------------------
// 512 live blocks (log-uniform sizes); each step frees one and allocates another.
constexpr int kLive = 512;
constexpr size_t kMixedSizeCount = 4096;
const std::vector<size_t> g_MixedSizes = LogUniformSizes(kMixedSizeCount, 4.0, 16.0, 2024);

template<class Allocate, class Free>
void RunMixed(benchmark::State& state, Allocate allocate, Free release)
{
    std::vector<void*> live(kLive);
    for (int i = 0; i < kLive; ++i)
        live[i] = allocate(g_MixedSizes[i]);
    size_t step = 0;
    for (auto _ : state)
    {
        void*& slot = live[(step * 97) % kLive];
        release(slot);
        void* fresh = allocate(g_MixedSizes[step & (kMixedSizeCount - 1)]);
        Escape(fresh);
        slot = fresh;
        ++step;
    }
    for (void* p : live)
        release(p);
}

void BM_MallocMixed(benchmark::State& state)
{
    RunMixed(state, [](size_t n) { return std::malloc(n); }, [](void* p) { std::free(p); });
}
BENCHMARK(BM_MallocMixed);

void BM_DynamicHeapMixed(benchmark::State& state)
{
    // Configured as the fallback allocator: 1 MiB pools, locking on.
    DynamicHeapAllocator<LowLevelAllocator> heap(1024 * 1024, 0, true, "BENCH_HEAP");
    RunMixed(state, [&](size_t n) { return heap.Allocate(n, 16); }, [&](void* p) { heap.Deallocate(p); });
}
BENCHMARK(BM_DynamicHeapMixed);

// --- Fixed-size records -------------------------------------------------------
constexpr int kBatch = 64;

template<class Allocate, class Free>
void RunBatch(benchmark::State& state, Allocate allocate, Free release)
{
    void* blocks[kBatch];
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
        {
            void* fresh = allocate();
            Escape(fresh);
            blocks[i] = fresh;
        }
        for (int i = 0; i < kBatch; ++i)
            release(blocks[i]);
        benchmark::ClobberMemory();
    }
}

void BM_MallocFreeFixed(benchmark::State& state)
{
    RunBatch(state, [] { return std::malloc(64); }, [](void* p) { std::free(p); });
}
BENCHMARK(BM_MallocFreeFixed);

void BM_FixedBlockAllocator(benchmark::State& state)
{
    FixedBlockAllocator pool(false, "bench", 64, 64 * 1024, kMemPoolAlloc);
    RunBatch(state, [&] { return pool.Allocate(); }, [&](void* p) { pool.Deallocate(p); });
}
BENCHMARK(BM_FixedBlockAllocator);

// --- Formatting ---------------------------------------------------------------
void BM_Snprintf(benchmark::State& state)
{
    int i = 0;
    char buffer[256];
    for (auto _ : state)
    {
        const int n = std::snprintf(buffer, sizeof(buffer), "object %s #%d at %.3f", "Camera", i++, 1.25);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_Snprintf);

void BM_FormatTemp(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state)
    {
        TempString text = FormatTemp("object %s #%d at %.3f", "Camera", i++, 1.25);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_FormatTemp);
}

// The header, the address bitmap and the statistics of the default label
// cost at most half again a plain heap pair.
ORVEX_BENCH_TARGET_WITHIN("BM_DefaultLabelSmall", "BM_MallocFreeSmall", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_GlobalNewDelete", "BM_MallocFreeSmall", 2.5);
ORVEX_BENCH_TARGET_FASTER("BM_TempAllocLifo", "BM_MallocFreeTemp", 3.0);
ORVEX_BENCH_TARGET_FASTER("BM_TempJobAlloc", "BM_MallocFreeTemp", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_DynamicHeapMixed", "BM_MallocMixed", 1.5);
ORVEX_BENCH_TARGET_FASTER("BM_FixedBlockAllocator", "BM_MallocFreeFixed", 5.0);
ORVEX_BENCH_TARGET_WITHIN("BM_FormatTemp", "BM_Snprintf", 1.5);
