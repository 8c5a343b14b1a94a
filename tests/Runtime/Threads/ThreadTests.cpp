/*
 * Drives real platform threads through Thread's life cycle, from an idle object through Run to
 * WaitForExit, and checks the state that can be read at each point. The entry functions take one
 * pointer as user data, and plain fields they write are read back after a join or after an atomic
 * flag was seen, so the test and the thread do not race on them. Loops in which a test waits for
 * another thread carry a deadline, so a missing state change becomes a failed expectation instead
 * of a hang. The rest covers the priority and sleep arithmetic as pure functions, and two threads
 * contending for one recursive mutex.
 */
#include <gtest/gtest.h>

#include <limits>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/Thread.h"
#include "tests/support/LogCapture.h"

using orvex::test::LogCapture;

namespace
{
void* ReturnUserData(void* data)
{
    return data;
}

struct NameProbe
{
    char name[32] = {};
    // Starts as the wrong answer for a worker, so the check after the join passes only if the
    // thread ran and wrote it.
    bool isMain = true;
};

// Runs on the started thread, because both queries answer for the calling thread. The name is read
// at once, so the test holds only if it is applied before the entry function is called.
void* ReadOwnName(void* data)
{
    NameProbe* probe = static_cast<NameProbe*>(data);
    pthread_getname_np(pthread_self(), probe->name, sizeof(probe->name));
    probe->isMain = Thread::CurrentThreadIsMainThread();
    return nullptr;
}

// The user data must be the Thread that runs this body. It ends on a quit request alone: a join
// without SignalQuit or WaitForExit(true) would wait forever.
void* SpinUntilQuit(void* data)
{
    Thread* self = static_cast<Thread*>(data);
    while (!self->IsQuitSignaled())
        Thread::Sleep(0.0005);
    return nullptr;
}
}

TEST(Thread, ConstructedIdle)
{
    Thread t;
    EXPECT_FALSE(t.IsRunning());
    EXPECT_FALSE(t.IsQuitSignaled());
    EXPECT_FALSE(t.HasHandle());
    EXPECT_EQ(kNormalPriority, t.GetPriority());
    EXPECT_EQ(0, t.GetDefaultSchedulingPriority());
    EXPECT_EQ(nullptr, t.GetName());
    // Joining an idle object touches no platform thread.
    t.WaitForExit(true);
    // Asking an idle object to quit leaves no request behind.
    EXPECT_FALSE(t.IsQuitSignaled());
}

TEST(Thread, RunsNamesAndJoins)
{
    Thread t;
    NameProbe probe;
    t.SetName("OrvexWorkerWithAVeryLongName");
    ASSERT_TRUE(t.Run(&ReadOwnName, &probe, 0, 3));
    // This checks the stored request, not the CPU the thread really ran on.
    EXPECT_EQ(3, t.GetProcessor());
    t.WaitForExit(false);
    EXPECT_FALSE(t.IsRunning());
    EXPECT_FALSE(t.HasHandle());
    // Linux keeps 16 bytes for a thread name, the closing zero included.
    EXPECT_STREQ("OrvexWorkerWith", probe.name) << "names are cut to 15 characters";
    EXPECT_FALSE(probe.isMain);
    EXPECT_TRUE(Thread::CurrentThreadIsMainThread());

    // The same object runs again, with a given stack size.
    NameProbe second;
    t.SetName(nullptr);
    ASSERT_TRUE(t.Run(&ReadOwnName, &second, 256 * 1024));
    t.WaitForExit();
    // On Linux a new thread inherits its creator's name, which depends on the test runner, so the
    // check is just that the old name is gone.
    EXPECT_STRNE("OrvexWorkerWith", second.name) << "an unnamed thread keeps the platform's name";
}

TEST(Thread, OtherThreadsOfTheProcessAreListedUntilJoined)
{
    // The process may already have other threads, so counts are compared with this baseline and
    // not with fixed numbers.
    const int before = Thread::CountOtherThreadsOfProcess(nullptr, 0);
    Thread t;
    t.SetName("OrvexListedOne");
    ASSERT_TRUE(t.Run(&SpinUntilQuit, &t));
    char names[1024];
    EXPECT_EQ(before + 1, Thread::CountOtherThreadsOfProcess(names, sizeof(names)));
    // The thread names itself once it runs.
    const auto named = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::strstr(names, "OrvexListedOne") == nullptr && std::chrono::steady_clock::now() < named)
    {
        Thread::Sleep(0.001);
        Thread::CountOtherThreadsOfProcess(names, sizeof(names));
    }
    EXPECT_NE(nullptr, std::strstr(names, "OrvexListedOne")) << names;
    // A short buffer is cut and still ends in a zero.
    char tiny[4];
    // Filled with a non-zero byte, so the zero found at the end must come from the call. The count
    // stays complete even though the names are cut.
    std::memset(tiny, 'x', sizeof(tiny));
    EXPECT_EQ(before + 1, Thread::CountOtherThreadsOfProcess(tiny, sizeof(tiny)));
    EXPECT_EQ('\0', tiny[3]);
    t.WaitForExit(true);
    // The system drops a joined thread from its list right after the join.
    int after = Thread::CountOtherThreadsOfProcess(nullptr, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (after != before && std::chrono::steady_clock::now() < deadline)
    {
        Thread::Sleep(0.001);
        after = Thread::CountOtherThreadsOfProcess(nullptr, 0);
    }
    EXPECT_EQ(before, after);
}

TEST(Thread, RunningFlagClearsWhenEntryReturns)
{
    Thread t;
    ASSERT_TRUE(t.Run(&ReturnUserData, nullptr));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (t.IsRunning() && std::chrono::steady_clock::now() < deadline)
        Thread::Sleep(0.001);
    EXPECT_FALSE(t.IsRunning()) << "the thread clears the flag before it is joined";
    // Flag and handle are separate states: a finished thread keeps its handle until WaitForExit
    // joins it.
    EXPECT_TRUE(t.HasHandle());
    t.WaitForExit();
}

TEST(Thread, WaitForExitSignalsQuitOnlyWhenAsked)
{
    Thread t;
    ASSERT_TRUE(t.Run(&SpinUntilQuit, &t));
    t.WaitForExit(true);
    EXPECT_TRUE(t.IsQuitSignaled());
    EXPECT_FALSE(t.IsRunning());

    // Run clears the request; SignalQuit sets it for a polling body.
    ASSERT_TRUE(t.Run(&SpinUntilQuit, &t));
    // The first round left the request set. If Run kept it, the new body would return at its first
    // poll.
    EXPECT_FALSE(t.IsQuitSignaled());
    t.SignalQuit();
    t.WaitForExit(false);
    EXPECT_FALSE(t.IsRunning());
}

TEST(Thread, RefusedCreationIsReportedAndLeavesTheObjectIdle)
{
    LogCapture capture;
    Thread t;
    t.SetName("TooBig");
    // No machine gives a thread a stack of 2^60 bytes.
    EXPECT_FALSE(t.Run(&ReturnUserData, nullptr, size_t(1) << 60));
    EXPECT_FALSE(t.IsRunning());
    EXPECT_FALSE(t.HasHandle());
    EXPECT_EQ(1u, capture.CountContaining("Could not start thread 'TooBig'"));
    t.WaitForExit();  // nothing to join
    // The total is still one, so the join of a thread that never started logs nothing.
    EXPECT_EQ(1u, capture.Count());
}

namespace
{
struct JoinSelf
{
    Thread thread;
    // Written before done is stored and read after done was seen true, so it needs no atomic of
    // its own.
    pthread_t platformThread;
    std::atomic<bool> done{false};
};

void* JoinOwnThread(void* data)
{
    JoinSelf* self = static_cast<JoinSelf*>(data);
    self->platformThread = pthread_self();
    // This has to return although the thread is still running; if it blocked, done would stay
    // false until the deadline.
    self->thread.WaitForExit(false);
    self->done.store(true);
    return nullptr;
}
}

TEST(Thread, JoiningItselfIsReported)
{
    LogCapture capture;
    JoinSelf self;
    self.thread.SetName("Selfish");
    ASSERT_TRUE(self.thread.Run(&JoinOwnThread, &self));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!self.done.load() && std::chrono::steady_clock::now() < deadline)
        Thread::Sleep(0.001);
    ASSERT_TRUE(self.done.load());
    EXPECT_EQ(1u, capture.CountContaining("***Thread 'Selfish' tried to join itself!***"));
    EXPECT_EQ(1u, capture.CountContaining("Error joining threads: "));
    // The object let go of the platform thread; join it here.
    EXPECT_EQ(0, pthread_join(self.platformThread, nullptr));
}

// Below normal lies halfway between minimum and default, rounded down: 1 and 50 give 25, -5 and 0
// give -3, where a division cutting toward zero would give -2. The raw values 3 and 17 take the
// minimum.
TEST(Thread, PriorityTargets)
{
    struct Case
    {
        int priority, minimum, maximum, defaultPriority, expected;
    } const cases[] = {
        {kLowPriority, 1, 99, 50, 1},         {kBelowNormalPriority, 1, 99, 50, 25},
        {kBelowNormalPriority, -5, 5, 0, -3}, {kNormalPriority, 1, 99, 50, 50},
        {kHighPriority, 1, 99, 50, 99},       {3, 1, 99, 50, 1},
        {17, 1, 99, 50, 1},                   {kNormalPriority, 0, 0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Thread::ComputeSchedulingPriority(c.priority, c.minimum, c.maximum, c.defaultPriority))
            << "priority " << c.priority;
}

TEST(Thread, SetPriorityStoresAndAppliesWhileRunning)
{
    Thread t;
    t.SetPriority(kHighPriority);
    EXPECT_EQ(kHighPriority, t.GetPriority());
    ASSERT_TRUE(t.Run(&SpinUntilQuit, &t));
    // The normal policy has a single priority here: the targets equal it.
    int policy = 0;
    sched_param parameters{};
    ASSERT_EQ(0, pthread_getschedparam(pthread_self(), &policy, &parameters));
    EXPECT_EQ(parameters.sched_priority, t.GetDefaultSchedulingPriority());
    t.SetPriority(kLowPriority);
    t.SetPriority(kLowPriority);
    EXPECT_EQ(kLowPriority, t.GetPriority());
    // SpinUntilQuit needs a quit request to end, so this relies on the default argument making
    // one.
    t.WaitForExit();
}

// Times resolve to whole microseconds: 0.0000004 s gives 0, 0.000001 s gives 1000 ns. The bound
// for huge values is 2^62 seconds, with its sign kept.
TEST(Thread, SleepTimeConversion)
{
    struct Case
    {
        double seconds;
        long whole, nanoseconds;
    } const cases[] = {
        {1.5, 1, 500000000}, {0.0000004, 0, 0}, {0.25, 0, 250000000}, {2.0, 2, 0}, {0.000001, 0, 1000},
        // Values no whole-seconds count holds are taken at its bound; not a
        // number sleeps not at all.
        {std::numeric_limits<double>::quiet_NaN(), 0, 0},
        {1e30, 4611686018427387904L, 0},
        {std::numeric_limits<double>::infinity(), 4611686018427387904L, 0},
        {-1e30, -4611686018427387904L, 0},
    };
    for (const Case& c : cases)
    {
        long whole = -1, nanoseconds = -1;
        Thread::ComputeSleepTime(c.seconds, whole, nanoseconds);
        EXPECT_EQ(c.whole, whole) << c.seconds;
        EXPECT_EQ(c.nanoseconds, nanoseconds) << c.seconds;
    }

    const auto start = std::chrono::steady_clock::now();
    Thread::Sleep(0.02);
    // Sleep may last longer than asked, so just a lower bound is checked, with 1 ms of slack.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(19));
}

namespace
{
struct Counter
{
    RecursiveMutex mutex;
    long value = 0;
};

// The second lock is taken by the thread that already holds the first; a plain mutex would
// deadlock in the first pass.
void* CountALot(void* data)
{
    Counter* counter = static_cast<Counter*>(data);
    for (int i = 0; i < 20000; ++i)
    {
        MutexLock outer(counter->mutex);
        MutexLock inner(counter->mutex);  // recursive
        ++counter->value;
    }
    return nullptr;
}
}

TEST(RecursiveMutex, SerialisesAndNests)
{
    Counter counter;
    Thread a, b;
    ASSERT_TRUE(a.Run(&CountALot, &counter));
    ASSERT_TRUE(b.Run(&CountALot, &counter));
    a.WaitForExit();
    b.WaitForExit();
    // Two threads times 20000 increments; an increment lost to a race would leave less.
    EXPECT_EQ(40000, counter.value);

    EXPECT_TRUE(counter.mutex.TryLock());
    EXPECT_TRUE(counter.mutex.TryLock());
    counter.mutex.Unlock();
    counter.mutex.Unlock();
}
