/*
 * Drives the preload manager with fake operations and checks the order in which they run on the
 * loader thread, integrate and finish on the main thread. The fakes write what happens to them
 * into a shared, locked log, and their switches let a test hold an operation at a chosen stage. A
 * queued operation has one reference for the test and one for the queue, so a test releases its
 * own at the end. The fixture stops the loader in TearDown while the log still exists. Further
 * tests cover the reference count and continuation of AsyncOperation, coroutines that wait for
 * one, and managed handles to one.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Mono/AsyncOperationCoroutine.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Mono/ManagedRuntime.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Preload/PreloadManager.h"
#include "Runtime/Preload/PreloadRegistration.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/ScrubStack.h"

namespace preload_manager_tests
{
// Makes a managed handle in a frame of its own, so that no copy of its
// pointer outlives the call on the stack.
__attribute__((noinline)) void MakeGarbageAsyncOperationHandle(AsyncOperation* operation)
{
    // The returned handle is not stored, so after the return nothing here refers to it and the
    // collector may free it.
    ASSERT_NE(nullptr, CreateManagedAsyncOperation(operation));
}

using namespace orvex::test;

// What the operations did, from both threads, in order.
struct OperationLog
{
    // Guards `events`, which the loader thread appends to while the test reads.
    std::mutex lock;
    std::vector<std::string> events;

    void Record(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(event);
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> guard(lock);
        // A copy made under the lock, so the caller can walk it while operations go on recording.
        return events;
    }
    bool Has(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const std::string& e : events)
            if (e == event)
                return true;
        return false;
    }
};

// Waits a bounded time for a condition another thread makes true.
bool WaitFor(const std::function<bool()>& condition)
{
    // Polls once a millisecond for up to ten seconds. The condition runs without a lock, so
    // whatever it reads from another thread has to be atomic or locked by itself.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// An operation whose behaviour the test sets through its fields. `holdRun` and `running` are
// atomic because the test and the loader thread use them at the same time.
class FakeOperation : public PreloadManagerOperation
{
public:
    FakeOperation(const std::string& name, OperationLog& log) : m_Name(name), m_Log(log) {}
    // Recorded on destruction, so the log must outlive the last reference to the operation.
    ~FakeOperation() override { m_Log.Record(m_Name + ".destroyed"); }

    void RunOnLoader() override
    {
        // Recorded before `running` is set: a test that has seen the flag can count on the event
        // being in the log.
        m_Log.Record(m_Name + ".run");
        running = true;
        // Held until the test lets it go (bounded, so a fault cannot hang the run).
        WaitFor([this] { return !holdRun.load(); });
    }
    bool IntegrateStep(int budget) override
    {
        lastBudget = budget;
        // Counts down one step a call. With 0 the first call is done; with 3 the calls see 3, 2
        // and 1 and return false, and the fourth sees 0 and returns true.
        return integrateFrames-- <= 0;
    }
    void FinishOnMainThread() override { m_Log.Record(m_Name + ".finish"); }
    bool NeedsImmediateCompletion() override { return immediate; }
    bool LoaderMayContinue() override { return mayContinue; }
    bool GetActivationAllowed() override { return activationAllowed; }

    std::atomic<bool> holdRun{false};
    std::atomic<bool> running{false};
    int integrateFrames = 0;
    int lastBudget = -1;
    bool immediate = false;
    bool mayContinue = true;
    bool activationAllowed = true;

private:
    std::string m_Name;
    OperationLog& m_Log;
};

// Each test makes its own loader and stops and destroys it.
class PreloadManagerTest : public SceneTest
{
protected:
    // Destroying the manager ends the loader thread before the base fixture and the members of
    // this one go.
    void TearDown() override
    {
        DestroyPreloadManager();
        SceneTest::TearDown();
    }

    // The caller owns the reference that `new` gave and must release it; the queue takes another
    // for itself. The priority is set before Enqueue, so the operation already has it when the
    // queue takes it in.
    FakeOperation* Queue(const std::string& name, int priority = 0)
    {
        FakeOperation* operation = new FakeOperation(name, log);
        operation->SetPriority(priority);
        GetPreloadManager().Enqueue(operation);
        return operation;
    }
    // The continuation records the completion with the owner's name.
    void Continue(FakeOperation* operation, GameObject& owner, const std::string& name)
    {
        // The callbacks are captureless lambdas passed as plain functions, so the log travels as
        // their data pointer. A completed continuation records "<owner>.resumed" and then
        // "cleanup"; a cancelled one records "cleanup" alone.
        operation->SetContinuation(
            [](Object* object, void* data) {
                static_cast<OperationLog*>(data)->Record(std::string(object->GetName()) + ".resumed");
            },
            &owner, &log, [](void* data) { static_cast<OperationLog*>(data)->Record("cleanup"); });
        (void)name;
    }
    // Frames until the condition holds (bounded).
    bool FramesUntil(const std::function<bool()>& condition)
    {
        // Runs a frame before each check, so even a condition that already holds costs one frame.
        return WaitFor([&] {
            GetPreloadManager().UpdatePerFrame();
            return condition();
        });
    }

    // Written by the operations through a reference, and alive until TearDown has stopped the
    // loader.
    OperationLog log;
};

// Reads the names of the process's threads from /proc, where Linux keeps one directory for each. A
// thread that ends during the walk has no readable name and is skipped; without the directory the
// list is empty.
std::vector<std::string> ThreadNames()
{
    std::vector<std::string> names;
    if (DIR* tasks = opendir("/proc/self/task"))
    {
        while (dirent* entry = readdir(tasks))
        {
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            if (std::getline(comm, name))
                names.push_back(name);
        }
        closedir(tasks);
    }
    return names;
}

// Needs the scene environment for the continuation owners but no loader, so it has no TearDown of
// its own.
class AsyncOperationTest : public SceneTest
{
};

TEST_F(AsyncOperationTest, CountsReferencesAndRunsItsContinuationOnce)
{
    // The smallest operation: it overrides only what it has to, so the test sees the base class's
    // defaults. The flag is held by reference and set on destruction.
    struct Plain : AsyncOperation
    {
        explicit Plain(bool& destroyed) : destroyed(destroyed) {}
        ~Plain() override { destroyed = true; }
        bool IsDone() override { return false; }
        float GetProgress() override { return 0.5f; }
        bool& destroyed;
    };
    bool destroyed = false;
    Plain* operation = new Plain(destroyed);
    // Without overrides: priority 0 and activation allowed, setters ignored.
    operation->SetPriority(7);
    operation->SetActivationAllowed(false);
    EXPECT_EQ(0, operation->GetPriority());
    EXPECT_TRUE(operation->GetActivationAllowed());

    GameObject& owner = MakeGameObject("owner");
    int calls = 0;
    int cleanups = 0;
    struct Counts
    {
        int* calls;
        int* cleanups;
    } counts{&calls, &cleanups};
    operation->CancelContinuation();  // none: nothing
    operation->SetContinuation([](Object*, void* data) { ++*static_cast<Counts*>(data)->calls; }, &owner, &counts,
                               [](void* data) { ++*static_cast<Counts*>(data)->cleanups; });
    EXPECT_TRUE(operation->HasContinuation());
    operation->RunContinuation();
    // The second run finds no continuation: the first one used it up together with its clean-up.
    operation->RunContinuation();
    EXPECT_EQ(1, calls);
    EXPECT_EQ(1, cleanups);
    EXPECT_FALSE(operation->HasContinuation());

    // An owner gone by then: the clean-up only. A cancelled one: the clean-up only.
    GameObject& gone = MakeGameObject("gone");
    operation->SetContinuation([](Object*, void* data) { ++*static_cast<Counts*>(data)->calls; }, &gone, &counts,
                               [](void* data) { ++*static_cast<Counts*>(data)->cleanups; });
    // Destroyed after the continuation was set and before it runs, so the operation has to notice
    // by itself that the owner is gone.
    DestroyObjectChecked(&gone);
    operation->RunContinuation();
    operation->SetContinuation([](Object*, void* data) { ++*static_cast<Counts*>(data)->calls; }, &owner, &counts,
                               [](void* data) { ++*static_cast<Counts*>(data)->cleanups; });
    operation->CancelContinuation();
    EXPECT_EQ(1, calls);
    // One clean-up for the continuation that ran, one for the lost owner and one for the
    // cancellation. The call count stays at 1.
    EXPECT_EQ(3, cleanups);

    // The count goes from 1 to 2, back to 1 and then to 0, and the object is destroyed at 0 and
    // not before.
    operation->Retain();
    EXPECT_EQ(2, operation->GetRefCount());
    operation->Release();
    EXPECT_FALSE(destroyed);
    operation->Release();
    EXPECT_TRUE(destroyed);
}

TEST_F(PreloadManagerTest, TheThreadStartsWithTheFirstFrameAfterSomethingIsQueued)
{
    // This getter does not create the manager; the call on the next line does.
    EXPECT_EQ(nullptr, GetPreloadManagerPtr());
    PreloadManager& manager = GetPreloadManager();
    EXPECT_EQ(kBelowNormalPriority, manager.GetThreadPriority());
    manager.UpdatePerFrame();
    EXPECT_FALSE(manager.IsThreadRunning());  // nothing queued
    FakeOperation* operation = Queue("a");
    EXPECT_FALSE(manager.IsThreadRunning());
    EXPECT_EQ(2, operation->GetRefCount());  // the creator's and the queue's
    EXPECT_FALSE(operation->IsDone());
    ASSERT_TRUE(FramesUntil([&] { return operation->IsDone(); }));
    EXPECT_TRUE(manager.IsThreadRunning());  // idle, not ended
    std::vector<std::string> names = ThreadNames();
    // The name is looked up in the running process, which shows that the thread exists and not
    // merely that the manager says so.
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "OrvexPreload"));
    // The queue gave its reference back when the operation completed; the test's is left.
    EXPECT_EQ(1, operation->GetRefCount());
    EXPECT_EQ(4, operation->lastBudget);  // below normal: 4 ms
    EXPECT_EQ((std::vector<std::string>{"a.run", "a.finish"}), log.Events());
    operation->Release();
    EXPECT_TRUE(log.Has("a.destroyed"));
    EXPECT_FALSE(manager.HasPendingOperations());
}

TEST(PreloadManager, TheBudgetFollowsTheLoaderPriority)
{
    // Indexed by priority: 2 gives 10 and 4 gives 50, while 3 and 5 get the same 4 as priority 1.
    const int budgets[] = {2, 4, 10, 4, 50, 4};
    for (int priority = 0; priority < 6; ++priority)
        EXPECT_EQ(budgets[priority], PreloadManager::GetIntegrationBudget(priority)) << priority;
}

TEST_F(PreloadManagerTest, HigherPrioritiesGoFirstButNeverOvertakeWhatRuns)
{
    FakeOperation* first = Queue("first");
    // Keeps the loader busy while the others are queued, so that their order comes from the queue
    // and not from how quickly the thread picks them up.
    first->holdRun = true;
    GetPreloadManager().UpdatePerFrame();
    ASSERT_TRUE(WaitFor([&] { return first->running.load(); }));
    FakeOperation* a = Queue("a");
    FakeOperation* b = Queue("b");
    FakeOperation* urgent = Queue("urgent", 5);
    FakeOperation* c = Queue("c", 5);
    first->holdRun = false;
    // `b` runs last, so once it is done the others are too.
    ASSERT_TRUE(FramesUntil([&] { return b->IsDone(); }));
    std::vector<std::string> runs;
    for (const std::string& event : log.Events())
        if (event.size() > 4 && event.compare(event.size() - 4, 4, ".run") == 0)
            runs.push_back(event);
    // The two with priority 5 pass `a` and `b` but keep their own order, and `first` stays ahead
    // because it was already running.
    EXPECT_EQ((std::vector<std::string>{"first.run", "urgent.run", "c.run", "a.run", "b.run"}), runs);
    for (FakeOperation* operation : {first, a, b, urgent, c})
        operation->Release();
}

// Activation holds back completion on the main thread, not the loader: both operations run, and
// then both wait.
TEST_F(PreloadManagerTest, AnOperationWithoutActivationHoldsBackEveryLaterOne)
{
    FakeOperation* gated = Queue("gated");
    gated->activationAllowed = false;
    FakeOperation* later = Queue("later");
    // Both are performed; neither completes.
    ASSERT_TRUE(FramesUntil([&] { return later->GetStatus() == PreloadManagerOperation::kStatusPerformed; }));
    // Frames in which the later operation could complete if it did not have to wait for the one
    // before it.
    for (int frame = 0; frame < 5; ++frame)
        GetPreloadManager().UpdatePerFrame();
    EXPECT_EQ(PreloadManagerOperation::kStatusPerformed, gated->GetStatus());
    EXPECT_FALSE(later->IsDone());
    EXPECT_FALSE(log.Has("gated.finish"));

    gated->activationAllowed = true;
    GetPreloadManager().UpdatePerFrame();
    EXPECT_TRUE(gated->IsDone());
    EXPECT_FALSE(later->IsDone());  // one completes per frame
    // The first frame after the gate opens finishes `gated` alone, so `later` needs this second
    // one.
    GetPreloadManager().UpdatePerFrame();
    EXPECT_TRUE(later->IsDone());
    gated->Release();
    later->Release();
}

TEST_F(PreloadManagerTest, AnOperationThatMustCompleteMakesTheFrameWaitForAll)
{
    FakeOperation* before = Queue("before");
    // Needs four integration steps, more than one ordinary step, yet has to finish within the
    // single frame below.
    before->integrateFrames = 3;
    FakeOperation* must = Queue("must");
    must->immediate = true;
    FakeOperation* after = Queue("after");
    after->activationAllowed = false;  // waiting for all passes the gate too
    // One frame finishes the operation before the urgent one, the urgent one itself and the one
    // after it.
    GetPreloadManager().UpdatePerFrame();
    EXPECT_TRUE(before->IsDone());
    EXPECT_TRUE(must->IsDone());
    EXPECT_TRUE(after->IsDone());
    EXPECT_EQ(50, must->lastBudget);  // high priority while waiting
    // The raised priority lasts only for the wait and is put back afterwards.
    EXPECT_EQ(kBelowNormalPriority, GetPreloadManager().GetThreadPriority());
    for (FakeOperation* operation : {before, must, after})
        operation->Release();
}

TEST_F(PreloadManagerTest, AnOperationThatStopsTheLoaderIsFinishedBeforeTheNextRuns)
{
    FakeOperation* exclusive = Queue("exclusive");
    exclusive->mayContinue = false;
    // Keeps the operation from finishing for as long as the test needs it to stay performed but
    // incomplete.
    exclusive->integrateFrames = 1000000;
    FakeOperation* next = Queue("next");
    ASSERT_TRUE(FramesUntil([&] { return exclusive->GetStatus() == PreloadManagerOperation::kStatusPerformed; }));
    // Time for the loader thread to take the next one, which it must not.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(log.Has("next.run"));
    // The next integration step now returns true, which finishes the operation and lets the loader
    // go on.
    exclusive->integrateFrames = 0;
    ASSERT_TRUE(FramesUntil([&] { return next->IsDone(); }));
    // The finish of the first comes before the run of the second; operations that let the loader
    // continue may run while earlier ones still wait to finish.
    EXPECT_EQ((std::vector<std::string>{"exclusive.run", "exclusive.finish", "next.run", "next.finish"}),
              log.Events());
    exclusive->Release();
    next->Release();
}

TEST_F(PreloadManagerTest, StoppingCompletesWhatRunsAndCancelsWhatWaits)
{
    GameObject& owner = MakeGameObject("owner");
    FakeOperation* running = Queue("running");
    running->holdRun = true;
    // Stopping must complete a running operation even though its activation is not allowed.
    running->activationAllowed = false;
    FakeOperation* waiting = Queue("waiting");
    Continue(running, owner, "running");
    Continue(waiting, owner, "waiting");
    GetPreloadManager().UpdatePerFrame();
    // The operation must be on the loader thread before the stop begins, or it would count as
    // waiting and be cancelled.
    ASSERT_TRUE(WaitFor([&] { return running->running.load(); }));
    // Let it go from another thread once the stop has begun (a fixed delay
    // alone may end before a descheduled main thread reaches the stop).
    std::thread release([running] {
        WaitFor([] { return GetPreloadManager().IsStopping(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        running->holdRun = false;
    });
    // Blocks until the running operation is let go, which is why another thread has to do it.
    GetPreloadManager().Stop();
    release.join();
    EXPECT_TRUE(running->IsDone());
    EXPECT_FALSE(waiting->IsDone());
    EXPECT_FALSE(GetPreloadManager().IsThreadRunning());
    EXPECT_FALSE(GetPreloadManager().HasPendingOperations());
    // `waiting` leaves neither a run nor a finish. The second "cleanup" without a "resumed" before
    // it is its cancelled continuation.
    EXPECT_EQ((std::vector<std::string>{"running.run", "running.finish", "owner.resumed", "cleanup", "cleanup"}),
              log.Events());
    // The queue drops its reference to a cancelled operation as well, so the test's release frees
    // it.
    EXPECT_EQ(1, waiting->GetRefCount());
    running->Release();
    waiting->Release();

    // A stopped loader starts again with the next queued operation.
    FakeOperation* again = Queue("again");
    ASSERT_TRUE(FramesUntil([&] { return again->IsDone(); }));
    again->Release();
}

TEST_F(PreloadManagerTest, ACoroutineWaitsOnceForAnOperation)
{
    GameObject& first = MakeGameObject("first");
    GameObject& second = MakeGameObject("second");
    FakeOperation* operation = Queue("op");
    // Keeps the operation unfinished while two coroutines ask to wait for it.
    operation->integrateFrames = 1000000;
    auto resume = [](Object* behaviour, void* data) {
        static_cast<OperationLog*>(data)->Record(std::string(behaviour->GetName()) + ".resumed");
    };
    auto release = [](void* data) { static_cast<OperationLog*>(data)->Record("coroutine released"); };
    EXPECT_EQ(kAsyncOperationWaitForCompletion, AsyncOperationCoroutineSupport(*operation, &first, &log, resume, release));
    EXPECT_EQ(3, operation->GetRefCount());  // creator, queue, coroutine
    LogCapture capture;
    // The second coroutine is turned away: it gets a message and goes on in the next frame, and
    // its callbacks are not kept, so the log below shows only the first one resumed.
    EXPECT_EQ(kAsyncOperationContinueNextFrame,
              AsyncOperationCoroutineSupport(*operation, &second, &log, resume, release));
    EXPECT_EQ(1u, capture.CountContaining("This asynchronous operation is already being yielded from another "
                                          "coroutine. An asynchronous operation can only be yielded once."));
    operation->integrateFrames = 0;
    ASSERT_TRUE(FramesUntil([&] { return operation->IsDone(); }));
    EXPECT_EQ((std::vector<std::string>{"op.run", "op.finish", "first.resumed", "coroutine released"}), log.Events());
    // The released coroutine gives its reference back; a done operation goes on at once.
    AsyncOperationCoroutineReleased(*operation);
    // The queue's reference went at completion and the coroutine's just now, which leaves the
    // creator's.
    EXPECT_EQ(1, operation->GetRefCount());
    // On a finished operation the call stores no continuation and takes no reference, so the
    // single release below is enough.
    EXPECT_EQ(kAsyncOperationContinueNextFrame, AsyncOperationCoroutineSupport(*operation, &first, &log, resume, release));
    operation->Release();
}

TEST_F(PreloadManagerTest, TheManagedHandleGivesItsReferenceBackOnce)
{
    FakeOperation* operation = Queue("op");
    // Raises the count to 3. The handle takes over one of these references rather than adding its
    // own, so releasing it leaves 2.
    operation->Retain();  // the test's own
    ScriptingObjectPtr handle = CreateManagedAsyncOperation(operation);
    EXPECT_EQ(operation, GetManagedAsyncOperationPtr(handle));
    ReleaseManagedAsyncOperation(handle);
    // The second release finds the handle already empty and must not lower the count again.
    ReleaseManagedAsyncOperation(handle);
    EXPECT_EQ(nullptr, GetManagedAsyncOperationPtr(handle));
    EXPECT_EQ(2, operation->GetRefCount());  // the test's and the queue's
    // A handle the collector frees gives its reference back through its
    // finaliser, on the main thread.
    operation->Retain();
    MakeGarbageAsyncOperationHandle(operation);
    // Still 3, for the handle has taken over the reference just added. No frame has run yet, so
    // the queue keeps its own.
    EXPECT_EQ(3, operation->GetRefCount());
    // Overwrites stack space used by earlier calls, where a stale copy of the handle's pointer
    // could keep the collector from freeing it.
    orvex::test::ScrubStack();
    ScriptingGCCollect();
    EXPECT_EQ(2, operation->GetRefCount());
    ASSERT_TRUE(FramesUntil([&] { return operation->IsDone(); }));
    operation->Release();
    // Completion dropped the queue's reference and the release above dropped the test's, so the
    // handles have left none behind.
    EXPECT_TRUE(log.Has("op.destroyed"));
}
}
