// Worker threads, locks, events and barriers: tests where threads meet.
// Threads wait on events and conditions here, never on sleeps.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitThread.h"
#include "Tracking/Platform/Core/PlatformCoreTesting.h"

namespace VRIX
{
namespace
{
// Runs until released through its go event.
class GatedWorker : public KitThread
{
public:
    // An auto-reset event lets one run() through per set(), so a second start blocks again until
    // the test sets it anew.
    KitAutoResetEvent go;
    // The counters and the flag are written on the worker thread and read by the test, hence
    // atomic. The counters add up over restarts, while the flag holds the latest run's answer.
    std::atomic<int> runs{0};
    std::atomic<int> exits{0};
    std::atomic<bool> sawStopRequest{false};

    void run() override
    {
        go.wait();
        sawStopRequest = isStopRequested();
        ++runs;
    }
    void onExit() override { ++exits; }
};

// Runs a function once on its thread.
class FunctionThread : public KitThread
{
public:
    // The body runs on the new thread. The lambdas below capture test locals by reference, so a
    // test has to join before those locals go away.
    explicit FunctionThread(std::function<void()> body) : m_Body(std::move(body)) {}
    void run() override { m_Body(); }

private:
    std::function<void()> m_Body;
};

TEST(KitThread, StartsOnceAndAgainAfterRunReturns)
{
    GatedWorker worker;
    EXPECT_EQ(worker.join(), -1) << "no thread yet";
    ASSERT_TRUE(worker.start());
    EXPECT_TRUE(worker.isRunning());
    // The worker is still held at its gate, so this second start surely meets a running thread and
    // has to be refused.
    EXPECT_FALSE(worker.start()) << "already running";
    // The request comes before the gate opens; the other way round, run() could sample the flag
    // before it was raised.
    worker.requestStop();
    worker.go.set();
    EXPECT_EQ(worker.join(), 0);
    EXPECT_FALSE(worker.isRunning());
    EXPECT_EQ(worker.runs, 1);
    EXPECT_EQ(worker.exits, 1);
    EXPECT_TRUE(worker.sawStopRequest);

    ASSERT_TRUE(worker.start());
    EXPECT_FALSE(worker.isStopRequested()) << "a start clears an earlier stop request";
    worker.go.set();
    EXPECT_EQ(worker.join(), 0);
    EXPECT_EQ(worker.runs, 2);
    EXPECT_FALSE(worker.sawStopRequest);
}

TEST(KitThread, RefusedThreadLeavesTheWorkerStartable)
{
    GatedWorker worker;
    PLSetThreadCreationRefusedForTests(true);
    EXPECT_FALSE(worker.start());
    PLSetThreadCreationRefusedForTests(false);
    EXPECT_FALSE(worker.isRunning());
    EXPECT_EQ(worker.join(), -1);
    ASSERT_TRUE(worker.start());
    worker.go.set();
    EXPECT_EQ(worker.join(), 0);
    EXPECT_EQ(worker.runs, 1);
}

TEST(KitLocks, ConditionWaitsAndTimesOut)
{
    KitMutex mutex;
    KitCondition condition;
    mutex.lock();
    // The caller holds the mutex for a timed wait. With a timeout of 0 and no signal the result is
    // 8, where a signalled wait gives 0.
    EXPECT_EQ(condition.waitTimed(mutex, 0), 8);
    mutex.unlock();

    bool ready = false;
    FunctionThread producer([&] {
        KitLockGuard<KitMutex> guard(mutex);
        ready = true;
        condition.signal();
    });
    {
        KitLockGuard<KitMutex> guard(mutex);
        // Started with the mutex held: the producer cannot set ready or signal before wait() lets
        // the mutex go, so its signal cannot slip by. The loop covers a wake-up without ready.
        ASSERT_TRUE(producer.start());
        while (!ready)
            ASSERT_EQ(condition.wait(mutex), 0);
    }
    EXPECT_EQ(producer.join(), 0);

    EXPECT_TRUE(mutex.tryLock());
    mutex.unlock();
}

TEST(KitLocks, AutoResetEventPassesOneWaitPerSet)
{
    KitAutoResetEvent event;
    event.set();
    event.set();
    EXPECT_TRUE(event.isSet());
    event.wait();
    EXPECT_FALSE(event.isSet()) << "two sets before one wait let exactly one wait pass";

    KitAutoResetEvent started(true);
    started.wait();
    std::atomic<bool> passed{false};
    FunctionThread waiter([&] {
        event.wait();
        passed = true;
    });
    ASSERT_TRUE(waiter.start());
    // Either order works: a set() made before the waiter arrives is kept for it, and its wait()
    // consumes it.
    event.set();
    EXPECT_EQ(waiter.join(), 0);
    EXPECT_TRUE(passed);
    EXPECT_FALSE(event.isSet());
}

TEST(KitLocks, EventWaitersRecheckTheirState)
{
    // A signal given while nobody waits is lost: the waiter re-checks its flag
    // and the signaller repeats until the waiter is through.
    KitEvent event;
    std::atomic<bool> flag{false};
    std::atomic<bool> done{false};
    FunctionThread waiter([&] {
        while (!flag)
            event.wait();
        done = true;
    });
    ASSERT_TRUE(waiter.start());
    flag = true;
    // One signal might fall between the waiter's flag check and its wait, so signalling goes on
    // until done is seen.
    while (!done)
        event.signal();
    EXPECT_EQ(waiter.join(), 0);
}

TEST(KitLocks, BarrierOfThreeOpensEachCycleForAll)
{
    KitBarrier barrier;
    EXPECT_EQ(barrier.threshold(), 1);
    barrier.wait();  // a threshold of 1 returns at once
    barrier.setThreshold(3);

    constexpr int kCycles = 2;
    std::atomic<int> arrivals{0};
    std::atomic<int> early{0};
    std::vector<std::unique_ptr<FunctionThread>> threads;
    for (int t = 0; t < 3; ++t)
    {
        threads.push_back(std::make_unique<FunctionThread>([&] {
            for (int cycle = 0; cycle < kCycles; ++cycle)
            {
                // Counted before the wait, so leaving the second cycle implies at least 3 * 2 = 6
                // arrivals. A faster thread may already have counted its next arrival, so the
                // check is for fewer, not for an exact number.
                ++arrivals;
                barrier.wait();
                // Past the barrier only when all three arrived for this cycle.
                if (arrivals.load() < 3 * (cycle + 1))
                    ++early;
            }
        }));
        ASSERT_TRUE(threads.back()->start());
    }
    for (auto& thread : threads)
        EXPECT_EQ(thread->join(), 0);
    EXPECT_EQ(arrivals, 3 * kCycles);
    EXPECT_EQ(early, 0);
}

TEST(KitRefCounted, CountsStayExactAcrossThreads)
{
    SmartPtr<KitMemoryBuffer> shared(new KitMemoryBuffer(16, 16));
    std::vector<std::unique_ptr<FunctionThread>> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.push_back(std::make_unique<FunctionThread>([&] {
            for (int i = 0; i < 2000; ++i)
            {
                // The copy takes one reference and drops it at the end of the pass, with an
                // explicit pair inside it. After 4 * 2000 passes a lost update would leave the
                // count off 1.
                SmartPtr<KitMemoryBuffer> copy = shared;
                copy->retain();
                copy->release();
            }
        }));
        ASSERT_TRUE(threads.back()->start());
    }
    for (auto& thread : threads)
        EXPECT_EQ(thread->join(), 0);
    EXPECT_EQ(shared->getRefCount(), 1);
}

// Each holder writes its own slot, unsynchronised, before letting go; the
// destructor reads every slot on whichever thread released last.
class SlotsObject : public KitRefCounted
{
public:
    explicit SlotsObject(std::atomic<int>* sum) : m_Sum(sum) {}
    // Each holder writes its index plus one, so an object whose writes are all seen adds 1 + 2 + 3
    // = 6.
    ~SlotsObject() override { *m_Sum += slots[0] + slots[1] + slots[2]; }
    int slots[3] = {};

private:
    std::atomic<int>* m_Sum;
};

TEST(KitRefCounted, TheLastReleaseSeesEveryHoldersWrites)
{
    // Under ThreadSanitizer a release that does not publish the holder's
    // writes to the deleting thread is reported as a race here.
    constexpr int kObjects = 200;
    std::atomic<int> sum{0};
    std::vector<SlotsObject*> objects;
    for (int i = 0; i < kObjects; ++i)
    {
        // A new object starts without a reference of its own: the three retains belong to the
        // three holders, and the third release deletes it.
        objects.push_back(new SlotsObject(&sum));
        for (int holder = 0; holder < 3; ++holder)
            objects.back()->retain();
    }
    std::vector<std::unique_ptr<FunctionThread>> threads;
    for (int holder = 0; holder < 3; ++holder)
    {
        threads.push_back(std::make_unique<FunctionThread>([&, holder] {
            for (SlotsObject* object : objects)
            {
                // The slot must be written before the release, since the object may be gone right
                // after it.
                object->slots[holder] = holder + 1;
                ReleaseReference(object);
            }
        }));
    }
    for (auto& thread : threads)
        ASSERT_TRUE(thread->start());
    for (auto& thread : threads)
        EXPECT_EQ(thread->join(), 0);
    EXPECT_EQ(sum.load(), kObjects * 6);
}

TEST(KitIdPool, ConcurrentAcquiresAreDistinct)
{
    KitIdPool pool;
    pool.setReuse(true);
    // Each thread fills its own inner vector and the outer one is not resized, so the pool is what
    // the threads share.
    std::vector<std::vector<uint64_t>> ids(4);
    std::vector<std::unique_ptr<FunctionThread>> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.push_back(std::make_unique<FunctionThread>([&, t] {
            for (int i = 0; i < 300; ++i)
            {
                ids[t].push_back(pool.acquire());
                // Passes 0, 3, 6 and so on give their id back, 100 of 300, so a thread keeps 200
                // and the total comes to 800. With reuse on, a returned id may go to another
                // thread.
                if (i % 3 == 0)
                {
                    pool.releaseId(ids[t].back());
                    ids[t].pop_back();
                }
            }
        }));
        ASSERT_TRUE(threads.back()->start());
    }
    std::set<uint64_t> all;
    size_t total = 0;
    for (int t = 0; t < 4; ++t)
    {
        EXPECT_EQ(threads[t]->join(), 0);
        total += ids[t].size();
        all.insert(ids[t].begin(), ids[t].end());
    }
    EXPECT_EQ(all.size(), total) << "an id in use was never handed out twice";
}

// Four threads logging into one file, reopened for every message: each
// message arrives whole, as one line.
TEST(KitLogger, FileMessagesFromSeveralThreadsStayWhole)
{
    KitLogger& logger = KitLogger::instance();
    const std::string path = "/tmp/kit_logger_threads_" + std::to_string(getpid()) + ".log";
    std::remove(path.c_str());
    logger.setLogPath(StoragePath(path.c_str(), kStorageFull));
    // Without the timestamp a whole line begins with "thread ", which the check below relies on.
    logger.setFlags(KitLogger::kFlagTimestamp, false);
    logger.setCloseAfterWrite(true);
    std::vector<std::unique_ptr<FunctionThread>> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.push_back(std::make_unique<FunctionThread>([&logger, t] {
            for (int i = 0; i < 50; ++i)
                logger.infof("thread %d message %d", t, i);
        }));
        ASSERT_TRUE(threads.back()->start());
    }
    for (auto& thread : threads)
        EXPECT_EQ(thread->join(), 0);
    // The logger is one shared instance, so its settings are put back for whatever runs after this
    // test.
    logger.setCloseAfterWrite(false);
    logger.setLogPath(StoragePath());
    logger.setFlags(KitLogger::kFlagTimestamp, true);
    std::ifstream in(path);
    std::string line;
    int lines = 0;
    while (std::getline(in, line))
    {
        // A split or merged message shows as a line with another beginning or as a count other
        // than 4 * 50 = 200.
        EXPECT_EQ(0u, line.find("thread ")) << line;
        ++lines;
    }
    EXPECT_EQ(200, lines);
    std::remove(path.c_str());
}
}
}
