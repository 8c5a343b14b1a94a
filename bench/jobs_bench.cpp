#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "Platform/SystemInfo.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Threads/CommandStreamBuffer.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "bench/support/BenchTargets.h"

namespace
{
// The job system needs the engine's start-up steps; one queue serves every benchmark.
struct JobBenchEngine
{
    JobBenchEngine()
    {
        Thread::SetMainThreadID(Thread::GetCurrentThreadID());
        InitializeMainThreadAllocators();
        RunInitCallbacks();
        CreateJobQueue();
    }
    ~JobBenchEngine()
    {
        DestroyJobQueue();
        RunCleanupCallbacks();
        CleanupThreadAllocators();
    }
};
JobBenchEngine& Engine()
{
    static JobBenchEngine engine;
    return engine;
}

void EmptyJob(void*, unsigned)
{
}

void EmptyPlainJob(void*)
{
}

// Reference: one microsecond per job, spent on the clock.
void BM_OneMicrosecondPerJob(benchmark::State& state)
{
    const auto perRound = std::chrono::microseconds(state.range(0));
    for (auto _ : state)
    {
        const auto until = std::chrono::steady_clock::now() + perRound;
        while (std::chrono::steady_clock::now() < until)
        {
        }
    }
}
BENCHMARK(BM_OneMicrosecondPerJob)->Arg(1024)->UseRealTime();

void BM_ScheduleForEachAndSync(benchmark::State& state)
{
    Engine();
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        JobFence fence;
        ScheduleJobForEach(fence, &EmptyJob, nullptr, count);
        SyncFence(fence);
    }
    state.counters["workers"] = GetJobQueueThreadCount();
}
BENCHMARK(BM_ScheduleForEachAndSync)->Arg(1024)->UseRealTime();

// One empty job scheduled and waited for: the fixed cost of a schedule.
void BM_EmptyJob(benchmark::State& state)
{
    Engine();
    for (auto _ : state)
    {
        JobFence fence;
        ScheduleJob(fence, &EmptyPlainJob, nullptr);
        SyncFence(fence);
    }
    state.counters["workers"] = GetJobQueueThreadCount();
}
BENCHMARK(BM_EmptyJob)->UseRealTime();

// A compute-bound loop, whole on one thread and split into job batches.
const int64_t kComputeItems = 1 << 20;
double ComputeItem(int64_t i)
{
    double x = static_cast<double>(i) * 1e-6;
    for (int k = 0; k < 16; ++k)
        x = std::sin(x) * 0.5 + std::sqrt(x * x + 1.0);
    return x;
}

struct ComputeWork
{
    JobBatch batches[16];
    double sums[16];
};

void ComputeBatch(void* data, unsigned index)
{
    ComputeWork* work = static_cast<ComputeWork*>(data);
    const JobBatch& batch = work->batches[index];
    double sum = 0;
    for (int64_t i = batch.start; i < batch.start + batch.count; ++i)
        sum += ComputeItem(i);
    work->sums[index] = sum;
}

void BM_ComputeSingleThread(benchmark::State& state)
{
    for (auto _ : state)
    {
        double sum = 0;
        for (int64_t i = 0; i < kComputeItems; ++i)
            sum += ComputeItem(i);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ComputeSingleThread)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ComputeJobBatches(benchmark::State& state)
{
    Engine();
    ComputeWork work;
    for (auto _ : state)
    {
        const int n = SplitJobBatches(work.batches, kComputeItems, 1024);
        JobFence fence;
        ScheduleJobForEach(fence, &ComputeBatch, &work, n);
        SyncFence(fence);
        double sum = 0;
        for (int i = 0; i < n; ++i)
            sum += work.sums[i];
        benchmark::DoNotOptimize(sum);
    }
    state.counters["workers"] = GetJobQueueThreadCount();
}
BENCHMARK(BM_ComputeJobBatches)->UseRealTime()->Unit(benchmark::kMillisecond);

// 64-byte items through a 1 MiB ring from this thread to a reader thread.
void BM_CommandStreamRing64(benchmark::State& state)
{
    Engine();
    const uint32_t kItems = 1 << 16;
    CommandStreamBuffer stream(CommandStreamBuffer::kModeThreaded, 1 << 20);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        uint64_t checksum = 0;
        for (;;)
        {
            const uint8_t* item = static_cast<const uint8_t*>(stream.GetReadDataPointer(64));
            uint64_t first;
            std::memcpy(&first, item, 8);
            checksum += first;
            stream.ReleaseReadData();
            if (first == UINT64_MAX)
                break;
        }
        benchmark::DoNotOptimize(checksum);
        done = true;
    });
    uint8_t payload[64] = {};
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < kItems; ++i)
        {
            uint64_t value = i;
            std::memcpy(payload, &value, 8);
            std::memcpy(stream.GetWriteDataPointer(64), payload, 64);
            if ((i & 15) == 15)
                stream.SubmitWrites();
        }
        stream.SubmitWrites();
    }
    const uint64_t stop = UINT64_MAX;
    std::memcpy(payload, &stop, 8);
    std::memcpy(stream.GetWriteDataPointer(64), payload, 64);
    stream.SubmitWrites();
    reader.join();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kItems * 64);
}
BENCHMARK(BM_CommandStreamRing64)->UseRealTime();
}

// Scheduling 1,024 empty jobs over the workers and syncing: at most 150 ns per
// job, scheduling and the wait included.
ORVEX_BENCH_TARGET_WITHIN("BM_ScheduleForEachAndSync/1024/real_time", "BM_OneMicrosecondPerJob/1024/real_time", 0.15);
// Batches of a compute-bound loop: at most 0.75x of one thread, on two or more processors.
ORVEX_BENCH_TARGET_WITHIN("BM_ComputeJobBatches/real_time", "BM_ComputeSingleThread/real_time", 0.75);
// The command ring between two threads: at least 500 MB/s of 64-byte items.
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_CommandStreamRing64/real_time", 500e6);
