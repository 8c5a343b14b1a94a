// The animation blobs: the chained allocator against a bare pointer bump
// and against malloc and free of the same sizes; reading a dense clip muscle
// constant against reading its floats as one array with the same reader;
// reading a 100-node avatar constant against a budget of 100 microseconds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Animation/GalvrinMemory.h"
#include "Runtime/Serialize/MemoryCacher.h"
#include "Runtime/Serialize/StreamReadTransfer.h"
#include "Runtime/Serialize/StreamWriteTransfer.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/KeepValue.h"
#include "tests/support/AnimationFixtures.h"

namespace
{
// Times small allocations and stream reads, with each pace set against a baseline measured in the
// same run. Inputs are built before the timed loops, in fixtures that function statics make on
// first use and nothing deletes. The read benchmarks add up an element count taken from what they
// read and compare it after the loop, so a read that yields nothing is reported as an error
// instead of as a fast time. The targets at the end find benchmarks by name as text, so a renamed
// function or a changed budget argument has to be changed there too.
constexpr int kAllocations = 1024;
// Sizes of 16 to 64 bytes, as records and small arrays of a blob are.
constexpr uint64_t kSizes[8] = {16, 24, 32, 40, 48, 56, 64, 20};
// An upper bound for one batch: the largest size, 64, plus at most 15 bytes of padding to reach a
// 16-byte boundary, gives 1024 * 79 = 80,896 bytes. The real sizes need less: rounded up to 16
// they take 336 bytes per eight, about 43,000 in all.
constexpr uint64_t kBatchBytes = kAllocations * (64 + 15);

struct Engine
{
    Engine()
    {
        Thread::SetMainThreadID(Thread::GetCurrentThreadID());
        InitializeMainThreadAllocators();
        RunInitCallbacks();
    }
};

// The function static runs the constructor on the first call only, so every benchmark may call
// this whatever order or filter is used. The thread that makes that first call is the one recorded
// as the main thread.
void StartEngine()
{
    static Engine engine;
}

// One block reserved for the batch, as a stored blob's size reserves it.
void BM_ChainedAllocate(benchmark::State& state)
{
    StartEngine();
    galvrin::memory::ChainedAllocator allocator(4096);
    for (auto _ : state)
    {
        // Reserving and releasing are inside the timed loop, so their cost is spread over the
        // 1,024 allocations.
        allocator.AddBlock(kBatchBytes);
        // The mask walks the eight sizes round and round, so i = 9 takes kSizes[1], 24 bytes. It
        // works only while the table's length is a power of two and matches the mask.
        for (int i = 0; i < kAllocations; ++i)
            benchmark::DoNotOptimize(allocator.Allocate(kSizes[i & 7], 16));
        allocator.ReleaseAll();
    }
    // Counts allocations and not batches, which makes the items per second comparable among the
    // three allocation benchmarks.
    state.SetItemsProcessed(state.iterations() * kAllocations);
}
BENCHMARK(BM_ChainedAllocate)->Apply(orvex::bench::Measure<300, 3>);

// The same over a buffer taken and given back once a batch.
void BM_PointerBump(benchmark::State& state)
{
    StartEngine();
    for (auto _ : state)
    {
        uint8_t* buffer = static_cast<uint8_t*>(ORVEX_MALLOC(kMemAnimation, kBatchBytes));
        uintptr_t at = reinterpret_cast<uintptr_t>(buffer);
        for (int i = 0; i < kAllocations; ++i)
        {
            // Rounds up to a multiple of 16 by adding 15 and clearing the low four bits: 16 + 24 =
            // 40 becomes 48.
            at = (at + 15) & ~uintptr_t(15);
            // Nothing is written to the buffer, so without this the compiler could drop the
            // address arithmetic being timed.
            benchmark::DoNotOptimize(at);
            at += kSizes[i & 7];
        }
        ORVEX_FREE(kMemAnimation, buffer);
    }
    state.SetItemsProcessed(state.iterations() * kAllocations);
}
BENCHMARK(BM_PointerBump)->Apply(orvex::bench::Measure<300, 3>);

void BM_MallocFree(benchmark::State& state)
{
    StartEngine();
    void* blocks[kAllocations];
    for (auto _ : state)
    {
        for (int i = 0; i < kAllocations; ++i)
        {
            blocks[i] = std::malloc(kSizes[i & 7]);
            benchmark::DoNotOptimize(blocks[i]);
        }
        // Freed only after the whole batch is allocated, so all 1,024 blocks are live at once and
        // malloc cannot serve the batch by handing one block back and forth.
        for (int i = 0; i < kAllocations; ++i)
            std::free(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * kAllocations);
}
BENCHMARK(BM_MallocFree)->Apply(orvex::bench::Measure<300, 3>);

// A dense clip of 60 curves by 300 frames, stored.
struct StoredDenseClip
{
    orvex::test::MuscleClipHolder holder;
    dynamic_array<uint8_t> bytes;
    dynamic_array<uint8_t> floats;
    StoredDenseClip()
    {
        // The read benchmarks reach this constructor through Dense() without starting the engine
        // themselves.
        StartEngine();
        // 60 curves times 300 frames make the 18,000 samples that both read benchmarks check for,
        // so a change here has to be made there as well.
        orvex::test::BuildMuscleClip(holder, {0, 0, 60, 300, 0, false});
        bytes = orvex::test::WriteValueBytes(holder);
        // The same samples as one array of the same reader.
        const galvrin::DenseClip& dense = holder.constant->m_Clip->m_DenseClip;
        dynamic_array<float> samples;
        samples.assign(dense.m_SampleArray.Get(), dense.m_SampleArray.Get() + dense.m_SampleArraySize);
        MemoryCacheWriter cacher(floats);
        StreamWriteTransfer writer;
        writer.SetupWrite(cacher);
        writer.Transfer(samples, "m_SampleArray");
        writer.CompleteWriting();
    }
};

StoredDenseClip& Dense()
{
    static StoredDenseClip* clip = new StoredDenseClip();
    return *clip;
}

void BM_ReadDenseMuscleClip(benchmark::State& state)
{
    StoredDenseClip& clip = Dense();
    uint64_t samples = 0;
    for (auto _ : state)
    {
        // A new holder for each read, so making and destroying it is part of the time, as it is
        // for the array in the float baseline.
        orvex::test::MuscleClipHolder read;
        MemoryCacheReader cacher(clip.bytes);
        StreamReadTransfer reader;
        reader.SetupRead(cacher, 0, clip.bytes.size());
        reader.Transfer(read, "Base");
        reader.EndRead();
        samples += read.constant->m_Clip->m_DenseClip.m_SampleArraySize;
    }
    // Ten iterations must add up to 180,000. The product is taken in 64 bits because it would pass
    // 32 bits after some 238,600 iterations.
    if (samples != uint64_t(state.iterations()) * 18000)
        state.SkipWithError("the dense samples were not read");
}
BENCHMARK(BM_ReadDenseMuscleClip)->Apply(orvex::bench::Measure<300, 3>);

void BM_ReadSameFloats(benchmark::State& state)
{
    StoredDenseClip& clip = Dense();
    uint64_t samples = 0;
    for (auto _ : state)
    {
        dynamic_array<float> read(kMemAnimation);
        MemoryCacheReader cacher(clip.floats);
        StreamReadTransfer reader;
        reader.SetupRead(cacher, 0, clip.floats.size());
        reader.Transfer(read, "m_SampleArray");
        reader.EndRead();
        samples += read.size();
    }
    if (samples != uint64_t(state.iterations()) * 18000)
        state.SkipWithError("the floats were not read");
}
BENCHMARK(BM_ReadSameFloats)->Apply(orvex::bench::Measure<300, 3>);

struct Avatar
{
    orvex::test::AvatarHolder holder;
    dynamic_array<uint8_t> bytes;
    Avatar()
    {
        StartEngine();
        orvex::test::BuildChainAvatar(holder, 100);
        bytes = orvex::test::WriteValueBytes(holder);
    }
};

void BM_ReadAvatar100(benchmark::State& state)
{
    static Avatar* avatar = new Avatar();
    uint64_t nodes = 0;
    for (auto _ : state)
    {
        orvex::test::AvatarHolder read;
        MemoryCacheReader cacher(avatar->bytes);
        StreamReadTransfer reader;
        reader.SetupRead(cacher, 0, avatar->bytes.size());
        reader.Transfer(read, "Base");
        reader.EndRead();
        nodes += read.constant->m_AvatarSkeleton->m_Count;
    }
    if (nodes != uint64_t(state.iterations()) * 100)
        state.SkipWithError("the avatar was not read");
}
BENCHMARK(BM_ReadAvatar100)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// Spins for a fixed time, which turns an absolute limit into a benchmark that others can be
// compared with.
void Budget(benchmark::State& state)
{
    const auto length = std::chrono::microseconds(state.range(0));
    for (auto _ : state)
        orvex::bench::SpinFor(length);
}
BENCHMARK(Budget)->Arg(100)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_ChainedAllocate", "BM_PointerBump", 1.5);
ORVEX_BENCH_TARGET_FASTER("BM_ChainedAllocate", "BM_MallocFree", 5.0);
ORVEX_BENCH_TARGET_WITHIN("BM_ReadDenseMuscleClip", "BM_ReadSameFloats", 2.0);
// The library appends the argument to the name, so Arg(100) above is what makes Budget/100 exist.
ORVEX_BENCH_TARGET_WITHIN("BM_ReadAvatar100", "Budget/100", 1.0);
