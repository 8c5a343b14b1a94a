// Map commands through the mapper's back end, one core each side, against
// plain work of the same run:
// - 10,000 EmptyMapCommands queued from one thread and executed on the back
//   end (blocking queue) within 3x of handing 10,000 heap objects to a
//   worker thread through a mutex, a condition and a std::deque;
// - the same through the 32-entry ring within 2x of that deque when its
//   producer, like the ring's, waits for room once 31 are outstanding (the
//   same producer and consumer meetings in both);
// - a scheduler step that runs a task summing 100,000 floats, ranked among
//   14 tasks on 2 maps, within 1.2x of that task's run called directly
//   under a lock;
// - reported only: one EmptyMapCommand from its queueing to its finish,
//   heard through an event, beside an event ping-pong between the same two
//   threads (both a wake-up each way, bound by the machine's load).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/KeepValue.h"

namespace
{
using namespace VRIX;

constexpr int kCommands = 10000;

// The producers' wait for room below 31 outstanding, alike for the ring and
// its deque baseline.
template<class Outstanding>
void WaitForRoom(Outstanding outstanding)
{
    for (int spin = 0; outstanding() >= uint64_t(SLAMMapperBackend::kRingSize - 1); ++spin)
        if (spin > 200)
            std::this_thread::yield();
}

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
            if (!blocking)
                WaitForRoom([&] { return backend->waitingCount(); });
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

// Heap objects through a deque to a worker; bounded, the producer waits
// for room as the ring's does.
void HeapObjectsThroughADeque(benchmark::State& state, bool bounded)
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
        const uint64_t start = done.load();
        for (int i = 0; i < kCommands; ++i)
        {
            if (bounded)
                WaitForRoom([&] { return uint64_t(i) - (done.load(std::memory_order_acquire) - start); });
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

void BM_HeapObjectsThroughADeque(benchmark::State& state)
{
    HeapObjectsThroughADeque(state, false);
}
BENCHMARK(BM_HeapObjectsThroughADeque)->Apply(orvex::bench::Measure<300, 3>)->UseRealTime();

void BM_HeapObjectsThroughABoundedDeque(benchmark::State& state)
{
    HeapObjectsThroughADeque(state, true);
}
BENCHMARK(BM_HeapObjectsThroughABoundedDeque)->Apply(orvex::bench::Measure<300, 3>)->UseRealTime();

constexpr int kFloats = 100000;

// Sums its floats once per run; the other tasks of the ranking never run
// (their priority stays below the floor the scheduler skips).
class SumTask final : public MapperTask
{
public:
    SumTask(SLAMMapStore* store, const std::vector<float>& values, bool runs)
        : MapperTask("Sum", runs ? 0 : 1, store,
                     MapperTaskSchedule::of(1, 100, runs ? Runnable() : Idle(), -1)),
          m_Values(values)
    {
    }
    int32_t run(MapHandle, void*) override
    {
        float sum = 0.0f;
        for (float value : m_Values)
            sum += value;
        orvex::bench::KeepValue(sum);
        return 0;
    }

private:
    static const float (&Runnable())[5]
    {
        static const float values[5] = {1, 15, 2, 0.01f, 1};
        return values;
    }
    static const float (&Idle())[5]
    {
        static const float values[5] = {-1, -1, 0, 0, -1};
        return values;
    }
    const std::vector<float>& m_Values;
};

void BM_SchedulerStepRunningASum(benchmark::State& state)
{
    SLAMConfiguration configuration;
    configuration.backend.synchronous = 1;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    const std::vector<float> values(kFloats, 0.5f);
    std::vector<std::unique_ptr<SumTask>> tasks;
    for (int i = 0; i < 14; ++i)
    {
        tasks.emplace_back(new SumTask(&backend->mapStore(), values, i == 0));
        backend->addTask(tasks.back().get());
    }
    for (int i = 0; i < 2; ++i)
        backend->activateTasks(backend->mapStore().createMap()->handle());
    for (auto _ : state)
        while (!backend->runTaskStep())
        {
            // Idle after its rounds: a command batch (whose own pass runs a
            // step, untimed) starts the next.
            state.PauseTiming();
            backend->queueEmptyCommand(0);
            state.ResumeTiming();
        }
}
BENCHMARK(BM_SchedulerStepRunningASum)->Apply(orvex::bench::Measure<300, 3>);

void BM_SumTaskRunUnderALock(benchmark::State& state)
{
    SLAMConfiguration configuration;
    configuration.backend.synchronous = 1;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    const std::vector<float> values(kFloats, 0.5f);
    SumTask task(&backend->mapStore(), values, true);
    const MapHandle handle = backend->mapStore().createMap()->handle();
    KitMutex lock;
    for (auto _ : state)
    {
        KitLockGuard<KitMutex> guard(lock);
        orvex::bench::KeepValue(task.run(handle, nullptr));
    }
}
BENCHMARK(BM_SumTaskRunUnderALock)->Apply(orvex::bench::Measure<300, 3>);

// Tells the waiting producer that its command finished.
class FinishedEvent final : public MapCommandListener
{
public:
    void commandFinished(MapCommand*, int32_t) override { finished.set(); }
    KitAutoResetEvent finished;
};

void BM_EmptyCommandToItsFinish(benchmark::State& state)
{
    SLAMConfiguration configuration;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    SmartPtr<FinishedEvent> listener(new FinishedEvent());
    for (auto _ : state)
    {
        auto* command = new EmptyMapCommand(0);
        command->setListener(listener.get());
        backend->enqueueCommand(command, true);
        listener->finished.wait();
    }
}
BENCHMARK(BM_EmptyCommandToItsFinish)->Apply(orvex::bench::Measure<300, 3>)->UseRealTime();

void BM_EventPingPong(benchmark::State& state)
{
    KitAutoResetEvent ping, pong;
    std::atomic<bool> stop{false};
    std::thread other([&] {
        for (;;)
        {
            ping.wait();
            if (stop.load())
                return;
            pong.set();
        }
    });
    for (auto _ : state)
    {
        ping.set();
        pong.wait();
    }
    stop.store(true);
    ping.set();
    other.join();
}
BENCHMARK(BM_EventPingPong)->Apply(orvex::bench::Measure<300, 3>)->UseRealTime();
}

ORVEX_BENCH_TARGET_WITHIN("BM_EmptyCommandsThroughTheBlockingQueue/real_time", "BM_HeapObjectsThroughADeque/real_time", 3.0);
ORVEX_BENCH_TARGET_WITHIN("BM_EmptyCommandsThroughTheRing/real_time", "BM_HeapObjectsThroughABoundedDeque/real_time", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_SchedulerStepRunningASum", "BM_SumTaskRunUnderALock", 1.2);
