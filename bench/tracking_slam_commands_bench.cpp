// Map commands through the mapper's back end, one core each side, against
// plain work of the same run:
// - 10,000 EmptyMapCommands queued from one thread and executed on the back
//   end (blocking queue) within 3x of handing 10,000 heap objects to a
//   worker thread through a mutex, a condition and a std::deque;
// - the same through the 32-entry ring within 2x of that baseline.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "Tracking/SLAMMapCommands/Backend/SLAMMapperBackend.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/KeepValue.h"

namespace
{
using namespace VRIX;

constexpr int kCommands = 10000;

void QueueThroughBackend(benchmark::State& state, bool blocking)
{
    SLAMConfiguration configuration;
    configuration.backend.blockingQueue = blocking ? 1 : 0;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    for (auto _ : state)
    {
        const uint64_t target = backend->executedCount() + kCommands;
        for (int i = 0; i < kCommands; ++i)
        {
            // A full ring refuses a command: wait for room first.
            for (int spin = 0; !blocking && backend->waitingCount() >= SLAMMapperBackend::kRingSize - 1; ++spin)
                if (spin > 200)
                    std::this_thread::yield();
            while (!backend->enqueueCommand(new EmptyMapCommand(0), true))
                std::this_thread::yield();
        }
        while (backend->executedCount() < target)
            std::this_thread::yield();
    }
}

void BM_EmptyCommandsThroughTheBlockingQueue(benchmark::State& state)
{
    QueueThroughBackend(state, true);
}
BENCHMARK(BM_EmptyCommandsThroughTheBlockingQueue)->Apply(orvex::bench::Measure<300, 3>)->UseRealTime();

void BM_EmptyCommandsThroughTheRing(benchmark::State& state)
{
    QueueThroughBackend(state, false);
}
BENCHMARK(BM_EmptyCommandsThroughTheRing)->Apply(orvex::bench::Measure<300, 3>)->UseRealTime();

struct Work
{
    int value;
};

void BM_HeapObjectsThroughADeque(benchmark::State& state)
{
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Work*> queue;
    bool stop = false;
    std::atomic<uint64_t> done{0};
    std::thread worker([&] {
        std::unique_lock<std::mutex> guard(lock);
        for (;;)
        {
            ready.wait(guard, [&] { return stop || !queue.empty(); });
            if (queue.empty() && stop)
                return;
            Work* work = queue.front();
            queue.pop_front();
            guard.unlock();
            orvex::bench::KeepValue(work->value);
            delete work;
            done.fetch_add(1, std::memory_order_release);
            guard.lock();
        }
    });
    for (auto _ : state)
    {
        const uint64_t target = done.load() + kCommands;
        for (int i = 0; i < kCommands; ++i)
        {
            auto* work = new Work{i};
            {
                std::lock_guard<std::mutex> guard(lock);
                queue.push_back(work);
            }
            ready.notify_one();
        }
        while (done.load(std::memory_order_acquire) < target)
            std::this_thread::yield();
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        stop = true;
    }
    ready.notify_one();
    worker.join();
}
BENCHMARK(BM_HeapObjectsThroughADeque)->Apply(orvex::bench::Measure<300, 3>)->UseRealTime();
}

ORVEX_BENCH_TARGET_WITHIN("BM_EmptyCommandsThroughTheBlockingQueue/real_time", "BM_HeapObjectsThroughADeque/real_time", 3.0);
ORVEX_BENCH_TARGET_WITHIN("BM_EmptyCommandsThroughTheRing/real_time", "BM_HeapObjectsThroughADeque/real_time", 2.0);
