// The tracking kit's base types against the plain forms they stand for,
// measured in the same run: reference counts against a mutex-guarded counter,
// vector appends and string assignments against the standard library, aligned
// platform blocks against the engine's allocation entry points.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"

namespace
{
// The engine is up in the application, so its standard allocators serve the kit.
orvex::bench::EngineMemory g_EngineMemory;

// Makes a value visible to the optimiser. (Input-only: the library's
// read-write DoNotOptimize has been seen to lose stores next to it under the
// sanitizers.)
template<class T>
inline void Escape(T value)
{
    asm volatile("" : : "r"(value) : "memory");
}

// ---- reference counting ------------------------------------------------------
void BM_KitRefCountedRetainRelease(benchmark::State& state)
{
    VRIX::SmartPtr<VRIX::KitMemoryBuffer> object(new VRIX::KitMemoryBuffer(16, 16));
    VRIX::KitRefCounted* counted = object.get();
    for (auto _ : state)
    {
        Escape(counted->retain());
        Escape(counted->release());
    }
}
BENCHMARK(BM_KitRefCountedRetainRelease)->Apply(orvex::bench::Measure<300, 3>);

// The same two count changes, each locked and unlocked on a plain mutex.
void BM_MutexCountUnlock(benchmark::State& state)
{
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    int count = 1;
    for (auto _ : state)
    {
        pthread_mutex_lock(&mutex);
        ++count;
        Escape(count);
        pthread_mutex_unlock(&mutex);
        pthread_mutex_lock(&mutex);
        --count;
        Escape(count);
        pthread_mutex_unlock(&mutex);
    }
}
BENCHMARK(BM_MutexCountUnlock)->Apply(orvex::bench::Measure<300, 3>);

// ---- vector appends ------------------------------------------------------------
constexpr int kAppends = 100000;

void BM_KitVectorPushBack(benchmark::State& state)
{
    for (auto _ : state)
    {
        VRIX::KitVector<int> values;
        for (int i = 0; i < kAppends; ++i)
            values.pushBack(i);
        Escape(values.data());
    }
}
BENCHMARK(BM_KitVectorPushBack)->Apply(orvex::bench::Measure<300, 3>);

void BM_StdVectorPushBack(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::vector<int> values;
        for (int i = 0; i < kAppends; ++i)
            values.push_back(i);
        Escape(values.data());
    }
}
BENCHMARK(BM_StdVectorPushBack)->Apply(orvex::bench::Measure<300, 3>);

// ---- string assignment ------------------------------------------------------------
const char kTextA[] = "camera-image/0123456789abcdefghi";
const char kTextB[] = "gyroscope-data/0123456789abcdefg";
static_assert(sizeof(kTextA) == 33 && sizeof(kTextB) == 33, "32-character texts");

void BM_KitStringAssign32(benchmark::State& state)
{
    VRIX::KitString text(kTextA);
    for (auto _ : state)
    {
        text.assign(kTextB, 32);
        Escape(text.c_str());
        text.assign(kTextA, 32);
        Escape(text.c_str());
    }
}
BENCHMARK(BM_KitStringAssign32)->Apply(orvex::bench::Measure<300, 3>);

void BM_StdStringAssign32(benchmark::State& state)
{
    std::string text(kTextA);
    for (auto _ : state)
    {
        text.assign(kTextB, 32);
        Escape(text.data());
        text.assign(kTextA, 32);
        Escape(text.data());
    }
}
BENCHMARK(BM_StdStringAssign32)->Apply(orvex::bench::Measure<300, 3>);

// ---- aligned platform blocks ----------------------------------------------------
void BM_PLAlignedAlloc256(benchmark::State& state)
{
    for (auto _ : state)
    {
        void* block = PLAlignedAlloc(256, 16);
        Escape(block);
        PLAlignedFree(block);
    }
}
BENCHMARK(BM_PLAlignedAlloc256)->Apply(orvex::bench::Measure<300, 3>);

void BM_AllocateWithLabel256(benchmark::State& state)
{
    for (auto _ : state)
    {
        void* block = AllocateWithLabel(256, 16, kMemMallocFree, kAllocateOptionNone, "", __LINE__);
        Escape(block);
        FreeWithLabel(block, kMemMallocFree);
    }
}
BENCHMARK(BM_AllocateWithLabel256)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_KitRefCountedRetainRelease", "BM_MutexCountUnlock", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_KitVectorPushBack", "BM_StdVectorPushBack", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_KitStringAssign32", "BM_StdStringAssign32", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_PLAlignedAlloc256", "BM_AllocateWithLabel256", 1.5);
