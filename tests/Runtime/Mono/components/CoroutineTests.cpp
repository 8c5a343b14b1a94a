/*
 * Runs coroutines over managed enumerators built from C++ steps and checks the frame, the place in
 * the frame and the log entries that follow. The first step runs inside the start call; later ones
 * run from PlayerLoop, which the tests call frame by frame, or from an operation's continuation.
 * The fixture notes the number of live coroutine records before a test and compares it after
 * tearing down, so a leaked record fails the test that left it.
 */
#include <gtest/gtest.h>

#include "Runtime/BaseClasses/DelayedCallManager.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/Coroutine.h"
#include "Runtime/Preload/AsyncOperation.h"
#include "tests/Runtime/Mono/components/ComponentFixture.h"
#include "tests/support/LogCapture.h"

namespace component_tests
{
namespace
{
typedef std::function<ScriptingObjectPtr()> Step;

// An operation whose completion the test decides.
struct TestOperation : AsyncOperation
{
    // Setting this resumes nobody by itself; the test has to call RunContinuation after it.
    bool done = false;
    bool IsDone() override { return done; }
    float GetProgress() override { return done ? 1.0f : 0.0f; }
};

class CoroutineTest : public ScriptComponentTest
{
protected:
    void SetUp() override
    {
        ScriptComponentTest::SetUp();
        // Taken before any start of the test, so the checks are differences and records that
        // already exist do not disturb them.
        baseline = GetLiveCoroutineCount();
        host = &AddScript(orvex::test::MakeGameObject("host"), Script("Host", {}));
    }
    void TearDown() override
    {
        // The scene goes first: a record without references has to be out of its behaviour's list
        // when its managed object lets go, or ReleaseManagedCoroutine logs an assertion and keeps
        // the record.
        ClearScene();
        // What the finaliser of each managed Coroutine object does.
        for (ScriptingGCHandle handle : managed)
        {
            Coroutine** field = ScriptingObjectGetDataAs<Coroutine*>(ScriptingGCHandleGetTarget(handle));
            ReleaseManagedCoroutine(*field);
            *field = nullptr;
            ScriptingGCHandleFree(handle);
        }
        ScriptComponentTest::TearDown();
        EXPECT_EQ(baseline, GetLiveCoroutineCount());
    }

    // Starts a coroutine over the steps on the host; its record, null when
    // it finished at once.
    Coroutine* Start(const std::string& name, std::vector<Step> steps)
    {
        return CreateCoroutine(*host, Enumerator(name, std::move(steps)), nullptr);
    }
    // The scripts' StartCoroutine: the managed Coroutine object, held (and
    // released) by the fixture.
    ScriptingObjectPtr StartManaged(const std::string& name, std::vector<Step> steps)
    {
        ScriptingObjectPtr object = StartCoroutineManaged(*host, Enumerator(name, std::move(steps)));
        if (object != nullptr)
            managed.push_back(ScriptingGCHandleNew(object));
        return object;
    }
    // Runs frames; each step records the frame it ran in (0: before the first).
    void RunFrames(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            // Counted before the loop runs, so the steps of the first frame record 1 and those run
            // by Start itself record 0.
            ++frame;
            PlayerLoop(false, true, nullptr);
        }
    }
    Step At(std::vector<int>& frames, ScriptingObjectPtr (*yield)())
    {
        // Holds frames by reference, so the vector has to outlive the coroutine. A null yield
        // function stands for yield null.
        return [this, &frames, yield] {
            frames.push_back(frame);
            return yield != nullptr ? yield() : nullptr;
        };
    }
    static DelayedCallManager& Delayed()
    {
        return *static_cast<DelayedCallManager*>(GetManagerFromContext(kDelayedCallManager));
    }

    size_t baseline = 0;
    // Dangles after ClearScene; a test that clears the scene itself has to set a new host before
    // it calls Start.
    MonoBehaviour* host = nullptr;
    std::vector<ScriptingGCHandle> managed;
    int frame = 0;
};

TEST_F(CoroutineTest, EachYieldNamesTheFrameOfTheNextStep)
{
    struct Case
    {
        const char* name;
        ScriptingObjectPtr (*yield)();
        std::vector<int> expected;  // frames of the three steps
    };
    // At 16 frames a second 0.25 s is 4 frames and 2 s is 32, each wait counted from the step
    // before: 0, 4, 8. The fixed-step case gives 1 twice because frame 1 holds at least two fixed
    // steps.
    const Case cases[] = {
        {"null", nullptr, {0, 1, 2}},
        {"WaitForSeconds(0)", [] { return WaitForSeconds(0.0f); }, {0, 1, 2}},
        {"WaitForSeconds(0.25) at 16 frames a second", [] { return WaitForSeconds(0.25f); }, {0, 4, 8}},
        {"WaitForSeconds(2)", [] { return WaitForSeconds(2.0f); }, {0, 32, 64}},
        {"WaitForFixedUpdate: the next fixed step, of the same frame too", [] { return YieldOf("WaitForFixedUpdate"); },
         {0, 1, 1}},
        {"WaitForEndOfFrame", [] { return YieldOf("WaitForEndOfFrame"); }, {0, 1, 2}},
        {"any other value", [] { return YieldOf("YieldInstruction"); }, {0, 1, 2}},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        std::vector<int> frames;
        frame = 0;
        EXPECT_NE(nullptr, Start("c", {At(frames, test.yield), At(frames, test.yield), At(frames, test.yield)}));
        // Past the end, which comes one wait after the last step.
        const size_t last = test.expected.size() - 1;
        // The coroutine ends one more interval after its last step, and two spare frames follow.
        // For 0, 4, 8 that is 2 * 8 - 4 + 2 = 14 frames, with the end due in frame 12.
        RunFrames(2 * test.expected[last] - test.expected[last - 1] + 2);
        EXPECT_EQ(test.expected, frames);
        EXPECT_EQ(baseline, GetLiveCoroutineCount());
    }
}

TEST_F(CoroutineTest, StepsRunAtTheirPlaceInTheFrame)
{
    ClearScene();
    GameObject& gameObject = orvex::test::MakeGameObject("ordered");
    host = &AddScript(gameObject, Script("Ordered", {MethodSpec{"FixedUpdate"}, MethodSpec{"Update"},
                                                     MethodSpec{"LateUpdate"}}));
    // One frame at 16 frames a second lasts 0.0625 s, so each frame gets one fixed step and
    // FixedUpdate shows once in the list.
    GetTimeManager().SetFixedDeltaTime(0.0625f);
    RunFrames(1);
    Start("next", {[] { return nullptr; }});
    Start("fixed", {[] { return YieldOf("WaitForFixedUpdate"); }});
    Start("end", {[] { return YieldOf("WaitForEndOfFrame"); }});
    // Frame() gives the calls of its own frame alone, so the first steps, already run by Start,
    // are missing. Each wait resumes after the script's method of its phase: fixed after
    // FixedUpdate, null after Update but before LateUpdate, end of frame last.
    EXPECT_EQ((CallList{"Ordered.FixedUpdate", "fixed.end", "Ordered.Update", "next.end", "Ordered.LateUpdate",
                        "end.end"}),
              Frame());
}

TEST_F(CoroutineTest, ChainsResumeTheWaiterWhenTheAwaitedOneEnds)
{
    ScriptingObjectPtr inner = nullptr;
    Start("outer", {[this, &inner] {
              inner = StartManaged("inner", {[] { return nullptr; }, [] { return nullptr; }});
              return inner;
          }});
    orvex::test::LogCapture log;
    // A second waiter is refused and never resumes.
    Start("second", {[&inner] { return inner; }});
    const auto refused = log.LogEntries();
    ASSERT_EQ(1u, refused.size());
    EXPECT_EQ("Another coroutine is already waiting for this coroutine!\nCurrently only one coroutine can wait for "
              "another coroutine!",
              refused[0].message);
    EXPECT_EQ(341, refused[0].line);
    EXPECT_EQ(kLogModeLog, refused[0].mode);
    EXPECT_EQ(host->GetInstanceID(), refused[0].instanceID);
    EXPECT_EQ((CallList{"outer.1", "inner.1", "second.1"}), Calls());
    EXPECT_EQ((CallList{"inner.2"}), Frame());
    // inner yields twice, so it ends in the second frame; outer is resumed in that same frame,
    // right behind it.
    EXPECT_EQ((CallList{"inner.end", "outer.end"}), Frame());
    EXPECT_EQ((CallList{}), Frame());

    // A coroutine already finished lets its waiter go on at once; its record
    // lives while its managed object does.
    EXPECT_EQ(baseline + 1, GetLiveCoroutineCount());
    Calls().clear();
    // Yielding a finished coroutine does not suspend: late runs to its end inside Start, so no
    // record comes back.
    EXPECT_EQ(nullptr, Start("late", {[&inner] { return inner; }}));
    EXPECT_EQ((CallList{"late.1", "late.end"}), Calls());
}

TEST_F(CoroutineTest, OperationsResumeTheirCoroutineWhenDone)
{
    TestOperation* waited = new TestOperation();
    TestOperation* done = new TestOperation();
    done->done = true;
    waited->Retain();
    done->Retain();
    ScriptingGCHandle waitedHandle = ScriptingGCHandleNew(CreateManagedAsyncOperation(waited));
    ScriptingGCHandle doneHandle = ScriptingGCHandleNew(CreateManagedAsyncOperation(done));
    auto handleOf = [](ScriptingGCHandle handle) { return [handle] { return ScriptingGCHandleGetTarget(handle); }; };

    Start("waiting", {handleOf(waitedHandle)});
    EXPECT_TRUE(waited->HasContinuation());
    // One reference is the test's and one is the waiting coroutine's; the latter is dropped on
    // resuming, which brings the count to 2 below.
    EXPECT_EQ(3, waited->GetRefCount());
    Start("already", {handleOf(doneHandle)});
    orvex::test::LogCapture log;
    Start("twice", {handleOf(waitedHandle)});
    ASSERT_EQ(1u, log.Count()) << log.AllText();
    EXPECT_EQ(381, log.LogEntries()[0].line);
    // The done operation and the refused one go on next frame; the waited one
    // when it completes.
    EXPECT_EQ((CallList{"already.end", "twice.end"}), Frame());
    EXPECT_EQ((CallList{}), Frame());
    waited->done = true;
    Calls().clear();
    waited->RunContinuation();
    EXPECT_EQ((CallList{"waiting.end"}), Calls());
    EXPECT_EQ(2, waited->GetRefCount());
    EXPECT_EQ(2, done->GetRefCount());
    ScriptingGCHandleFree(waitedHandle);
    ScriptingGCHandleFree(doneHandle);
    waited->Release();
    done->Release();
}

TEST_F(CoroutineTest, DeactivationStopsEveryWaitAndLeavesNoRecord)
{
    const size_t callsBefore = Delayed().GetCallCount();
    TestOperation* operation = new TestOperation();
    operation->Retain();
    ScriptingGCHandle operationHandle = ScriptingGCHandleNew(CreateManagedAsyncOperation(operation));

    // A web request that is never done: its wait is a repeating poll whose
    // clean-up drops the coroutine's reference.
    static int s_Polls = 0;
    s_Polls = 0;
    static const CoroutineWebRequestSupport web = {
        [](ScriptingObjectPtr, Object* owner, void* coroutine, void (*)(Object*, void*), void (*release)(void*)) {
            // The continuation handed to this hook is not used, so the coroutine does not resume;
            // release goes to the delayed call as its clean-up, and returning true reports that
            // the wait was taken on.
            GetDelayedCallManager().CallDelayed(web.poll, PPtr<Object>(owner), coroutine, release,
                                                DelayedCallManager::kRunDynamicFrameRate |
                                                    DelayedCallManager::kWaitForNextFrame,
                                                0.0f, -1.0f);
            return true;
        },
        [](Object*, void*) { ++s_Polls; }};
    SetCoroutineWebRequestSupport(&web);

    Start("null", {[] { return nullptr; }});
    Start("seconds", {[] { return WaitForSeconds(2.0f); }});
    Start("fixed", {[] { return YieldOf("WaitForFixedUpdate"); }});
    Start("end", {[] { return YieldOf("WaitForEndOfFrame"); }});
    Start("waiter", {[this] { return StartManaged("awaited", {[] { return nullptr; }}); }});
    Start("operation", {[operationHandle] { return ScriptingGCHandleGetTarget(operationHandle); }});
    Start("web", {[] { return YieldOf("WWW"); }});
    // Seven starts and the awaited coroutine that waiter starts in its step.
    EXPECT_EQ(baseline + 8, GetLiveCoroutineCount());
    EXPECT_EQ(3, operation->GetRefCount());
    // After this frame the one-frame waits have run out and the poll has run once; the two-second
    // wait, the operation and the web request are still pending.
    RunFrames(1);
    EXPECT_EQ(1, s_Polls);

    host->GetGameObject().Deactivate();
    EXPECT_TRUE(host->GetCoroutineList().empty());
    EXPECT_FALSE(operation->HasContinuation());
    EXPECT_EQ(2, operation->GetRefCount());
    // The poll's delayed call is cancelled with its coroutine, as is any other call the waits had
    // queued.
    EXPECT_EQ(callsBefore, Delayed().GetCallCount());
    // Only the record a managed Coroutine object points to is left.
    EXPECT_EQ(baseline + 1, GetLiveCoroutineCount());
    Calls().clear();
    // Longer than the 32 frames of the two-second wait, so a wait that survived would show up in
    // the calls.
    RunFrames(40);
    EXPECT_EQ((CallList{}), Calls());
    EXPECT_EQ(1, s_Polls);

    SetCoroutineWebRequestSupport(nullptr);
    ScriptingGCHandleFree(operationHandle);
    operation->Release();
}

TEST_F(CoroutineTest, StartingFailuresAndExceptionsLeaveNoRecord)
{
    orvex::test::LogCapture log;
    // Finishes at once: no Coroutine object.
    EXPECT_EQ(nullptr, StartManaged("quick", {}));
    // No MoveNext: refused, by the method's name when known.
    ScriptingObjectPtr plain = ScriptingObjectNew(Script("NoSteps", {}));
    EXPECT_EQ(nullptr, CreateCoroutine(*host, plain, nullptr));
    ScriptingClassPtr routines = Script("Routines", {MethodSpec{"Run", nullptr, {}, &mrt::kIEnumeratorClass}});
    EXPECT_EQ(nullptr, CreateCoroutine(*host, plain, ScriptingClassGetMethod(routines, "Run", 0)));
    // A step that throws ends the coroutine; the exception is logged.
    EXPECT_EQ(nullptr, Start("throwing", {[]() -> ScriptingObjectPtr {
                                    ThrowManagedException("System", "InvalidOperationException", "%s", "step failed");
                                }}));
    // An inactive game object starts none.
    host->GetGameObject().Deactivate();
    EXPECT_EQ(nullptr, StartManaged("inactive", {[] { return nullptr; }}));

    const auto entries = log.LogEntries();
    // In order: two refused enumerators, the exception, the inactive game object; quick adds no
    // entry.
    ASSERT_EQ(4u, entries.size()) << log.AllText();
    EXPECT_EQ("Coroutine couldn't be started!", entries[0].message);
    EXPECT_EQ(741, entries[0].line);
    EXPECT_EQ(kLogModeLog, entries[0].mode);
    EXPECT_EQ("Coroutine 'Run' couldn't be started!", entries[1].message);
    EXPECT_NE(std::string::npos, entries[2].message.find("step failed"));
    EXPECT_EQ("Coroutine couldn't be started because the the game object 'host' is inactive!", entries[3].message);
    EXPECT_EQ(804, entries[3].line);
    EXPECT_EQ(kLogModeError, entries[3].mode);
    for (const auto& entry : entries)
        EXPECT_EQ(host->GetInstanceID(), entry.instanceID);
    // inactive.1 is absent: the game object is checked before the first step runs.
    EXPECT_EQ((CallList{"quick.end", "throwing.1"}), Calls());
}

TEST_F(CoroutineTest, AManagedObjectReleasedWhileItsRecordIsListedLeavesTheRecord)
{
    // A record no reference holds that is still in its behaviour's list.
    Coroutine* record = new Coroutine();
    record->refCount = 0;
    record->hasManagedObject = 1;
    host->GetCoroutineList().push_back(*record);
    orvex::test::LogCapture log;
    ReleaseManagedCoroutine(record);
    ASSERT_EQ(1u, log.Count());
    EXPECT_EQ("coroutine->IsInList()", log.LogEntries()[0].message);
    EXPECT_EQ(151, log.LogEntries()[0].line);
    EXPECT_TRUE(record->IsInList());
    // The list links the record itself, so it has to be unlinked before the delete; the release
    // left both to the test.
    record->RemoveFromList();
    delete record;
}
}
}
