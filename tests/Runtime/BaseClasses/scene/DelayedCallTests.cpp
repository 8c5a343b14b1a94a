/*
 * Drives the delayed call manager frame by frame and checks which callbacks run, in what order,
 * and when their cleanups follow. Callbacks and cleanups append the tag passed as user data to the
 * shared list g_Calls; Frame advances the clocks, runs one update and returns that list. Call
 * queues work for the target object with a mode, a delay and an optional repeat rate. Special
 * callbacks queue, cancel or clear calls while a run is in progress.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/DelayedCallManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Player/TimeManager.h"
#include "tests/support/SceneFixtures.h"

using namespace orvex::test;

namespace
{
typedef std::vector<std::string> Calls;
// Global because the callbacks are plain functions and have no fixture to write to; SetUp and
// Frame empty it.
Calls g_Calls;

void RecordCall(Object*, void* userData)
{
    g_Calls.push_back(static_cast<const char*>(userData));
}

void RecordCleanup(void* userData)
{
    g_Calls.push_back(std::string("cleanup ") + static_cast<const char*>(userData));
}

// Queues a further call from inside a callback.
void QueueAnotherCall(Object* object, void* userData)
{
    RecordCall(object, userData);
    // The null cleanup means that "queued" appears in a result without a matching cleanup entry.
    // Its delay is 0, so it is due at the current time.
    GetDelayedCallManager().CallDelayed(&RecordCall, PPtr<Object>(object), const_cast<char*>("queued"), nullptr,
                                        DelayedCallManager::kRunDynamicFrameRate, 0.0f, 0.0f);
}

// Compares the text and not the addresses, so a cancel can use another copy of the tag. Both
// pointers must lead to null-terminated text.
bool MatchesText(void* callData, void* cancelData)
{
    return std::string(static_cast<const char*>(callData)) == static_cast<const char*>(cancelData);
}

// Cancels the object's calls tagged "b" from inside a callback.
void CancelTaggedB(Object* object, void* userData)
{
    RecordCall(object, userData);
    GetDelayedCallManager().CancelCallDelayed(PPtr<Object>(object), &RecordCall, &MatchesText, const_cast<char*>("b"));
}

void ClearFromCallback(Object* object, void* userData)
{
    RecordCall(object, userData);
    GetDelayedCallManager().ClearAll();
}

class DelayedCallTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        g_Calls.clear();
        target = &MakeGameObject("target");
    }
    // The tag is passed on as a bare pointer, so it must outlive the queued call; the tests pass
    // string literals.
    void Call(const char* tag, int mode, float delay, float repeat = 0.0f,
              DelayedCallManager::DelayedCall* callback = &RecordCall)
    {
        Manager().CallDelayed(callback, PPtr<Object>(target), const_cast<char*>(tag), &RecordCleanup, mode, delay,
                              repeat);
    }
    // One frame: the clocks advance, then the moments of the player loop.
    Calls Frame(double time, int mask = DelayedCallManager::kRunDynamicFrameRate)
    {
        g_Calls.clear();
        TimeManager& clocks = GetTimeManager();
        clocks.Update();  // counts the frame
        clocks.SetTime(time);
        Manager().Update(mask);
        return g_Calls;
    }
    DelayedCallManager& Manager() { return GetDelayedCallManager(); }
    GameObject* target = nullptr;
};

TEST_F(DelayedCallTest, DueCallsRunInTheOrderTheyWereMadeOnce)
{
    Call("late", DelayedCallManager::kRunDynamicFrameRate, 2.0f);
    Call("first", DelayedCallManager::kRunDynamicFrameRate, 1.0f);
    Call("second", DelayedCallManager::kRunDynamicFrameRate, 1.0f);
    EXPECT_EQ(Calls{}, Frame(0.5));
    // A call due at 1 runs when the time is exactly 1.0, and each cleanup follows its own callback
    // before the next call starts.
    EXPECT_EQ((Calls{"first", "cleanup first", "second", "cleanup second"}), Frame(1.0));
    // Another moment's run leaves frame calls alone.
    EXPECT_EQ(Calls{}, Frame(3.0, DelayedCallManager::kRunFixedFrameRate));
    EXPECT_EQ((Calls{"late", "cleanup late"}), Frame(3.0));
    EXPECT_EQ(0u, Manager().GetCallCount());
}

TEST_F(DelayedCallTest, EqualTimesRunInTheOrderMadeAcrossRuns)
{
    // One call is queued before a run, the others after it; an earlier time
    // made later still goes first. A time that is no number never comes due
    // and holds nothing up.
    Call("never", DelayedCallManager::kRunDynamicFrameRate, std::numeric_limits<float>::quiet_NaN());
    Call("first at 1", DelayedCallManager::kRunDynamicFrameRate, 1.0f);
    EXPECT_EQ(Calls{}, Frame(0.5));
    // The clock stands at 0.5 now, so a delay of 0.5 comes due at 1.0, level with the call made
    // earlier; the 0.25 below gives 0.75.
    Call("second at 1", DelayedCallManager::kRunDynamicFrameRate, 0.5f);
    Call("at 0.75", DelayedCallManager::kRunDynamicFrameRate, 0.25f);
    Call("third at 1", DelayedCallManager::kRunDynamicFrameRate, 0.5f);
    EXPECT_EQ((Calls{"at 0.75", "cleanup at 0.75", "first at 1", "cleanup first at 1", "second at 1",
                     "cleanup second at 1", "third at 1", "cleanup third at 1"}),
              Frame(1.0));
    EXPECT_EQ(1u, Manager().GetCallCount());
}

TEST_F(DelayedCallTest, CancellingDuringARun)
{
    const int frameMode = DelayedCallManager::kRunDynamicFrameRate;
    Call("a", frameMode, 0.0f, 0.0f, &CancelTaggedB);
    Call("b", frameMode, 0.0f);
    Call("c", frameMode, 0.0f);
    Call("b", DelayedCallManager::kRunFixedFrameRate, -1.0f);  // due, passed over by this run
    Call("b", frameMode, 5.0f);                                // not yet due
    // The callback of a cancels three calls tagged b: one in the current run, one for another
    // moment and one not yet due. Their cleanups run inside the cancel, hence before the cleanup
    // of a, which waits for its callback to return.
    EXPECT_EQ((Calls{"a", "cleanup b", "cleanup b", "cleanup b", "cleanup a", "c", "cleanup c"}), Frame(0.0));
    EXPECT_EQ(0u, Manager().GetCallCount());
    EXPECT_EQ(Calls{}, Frame(10.0, DelayedCallManager::kRunFixedFrameRate | frameMode));

    // Clearing from a callback ends the run: the rest only clean up.
    Call("clear", frameMode, 0.0f, 0.0f, &ClearFromCallback);
    Call("after", frameMode, 0.0f);
    // ClearAll cleans up the waiting call at once; the running one is cleaned up after its
    // callback returns.
    EXPECT_EQ((Calls{"clear", "cleanup after", "cleanup clear"}), Frame(10.0));
    EXPECT_EQ(0u, Manager().GetCallCount());
}

TEST_F(DelayedCallTest, ARepeatCopyRunsAgainOnlyWhenItSortsAfterTheNextCall)
{
    struct Case
    {
        float rate;
        float other;
        Calls calls;
    };
    // Take r due at 0 and repeating every 0.5, with x due at 0.25: the copy of r is due at 0.5,
    // behind x, and is reached in the same run. With x at 0.75 the copy at 0.5 falls ahead of the
    // next call and waits for a later run.
    const Case cases[] = {
        {0.5f, 0.25f, {"r", "x", "cleanup x", "r"}},
        {0.25f, 0.25f, {"r", "x", "cleanup x", "r"}},  // equal times: the copy is queued later
        {0.5f, 0.75f, {"r", "x", "cleanup x"}},       // queued before the next call: not in this run
    };
    double clock = 0.0;  // the times count from the last frame's
    for (const Case& test : cases)
    {
        Call("r", DelayedCallManager::kRunDynamicFrameRate, 0.0f, test.rate);
        Call("x", DelayedCallManager::kRunDynamicFrameRate, test.other);
        clock += 1.0;
        EXPECT_EQ(test.calls, Frame(clock)) << test.rate << " " << test.other;
        // A repeating call stays queued after it runs, so it is cancelled before the next row. The
        // null predicate lets the cancel match whatever the tag is.
        Manager().CancelCallDelayed(PPtr<Object>(target), &RecordCall, nullptr, nullptr);
        EXPECT_EQ(0u, Manager().GetCallCount());
    }
}

// The call x makes during the run sorts ahead of r's repeat copy: the copy
// sorts after the run's next call, so the run still reaches it.
TEST_F(DelayedCallTest, ACallMadeDuringARunIsTheNextCallARepeatCopyFollows)
{
    Call("x", DelayedCallManager::kRunDynamicFrameRate, 0.0f, 0.0f, &QueueAnotherCall);
    Call("r", DelayedCallManager::kRunDynamicFrameRate, 0.5f, 0.5f);
    // At time 1.0 x queues a call due at 1.0. Then r, due at 0.5, makes a copy also due at 1.0 but
    // queued later, so it sorts behind and runs. The next frame, still at 1.0, reaches the queued
    // call but not the following copy of r, due at 1.5.
    EXPECT_EQ((Calls{"x", "cleanup x", "r", "r"}), Frame(1.0));
    EXPECT_EQ((Calls{"queued"}), Frame(1.0));
}

TEST_F(DelayedCallTest, CallsMadeDuringARunWaitForALaterOne)
{
    Call("outer", DelayedCallManager::kRunDynamicFrameRate, 0.0f, 0.0f, &QueueAnotherCall);
    EXPECT_EQ((Calls{"outer", "cleanup outer"}), Frame(0.0));
    EXPECT_EQ((Calls{"queued"}), Frame(0.0));
}

TEST_F(DelayedCallTest, NextFrameCallsWaitForTheNextFrame)
{
    Call("next", DelayedCallManager::kRunDynamicFrameRate | DelayedCallManager::kWaitForNextFrame, 0.0f);
    g_Calls.clear();
    // Updates without advancing the clocks, so the frame is still the one the call was made in and
    // it must wait although its delay is 0.
    Manager().Update(DelayedCallManager::kRunDynamicFrameRate);
    EXPECT_EQ(Calls{}, g_Calls);
    EXPECT_EQ((Calls{"next", "cleanup next"}), Frame(0.0));
}

TEST_F(DelayedCallTest, CallsOfDestroyedObjectsOnlyCleanUp)
{
    Call("gone", DelayedCallManager::kRunDynamicFrameRate, 0.0f);
    DestroyObjectChecked(target);
    // The callback is dropped, but the cleanup still runs so that the user data can be released.
    EXPECT_EQ((Calls{"cleanup gone"}), Frame(1.0));
}

TEST_F(DelayedCallTest, RepeatingCalls)
{
    // A tiny rate still runs once per run.
    Call("tick", DelayedCallManager::kRunDynamicFrameRate, 0.0f, 0.0001f);
    // A rate of 0.0001 would fit 10000 times into the step from 0 to 1; the missed repeats are not
    // made up.
    EXPECT_EQ((Calls{"tick"}), Frame(1.0));
    EXPECT_EQ((Calls{"tick"}), Frame(1.0));
    Manager().CancelCallDelayed(PPtr<Object>(target), &RecordCall, nullptr, nullptr);
    EXPECT_EQ(Calls{}, Frame(2.0));

    // Polling: once in the first frame run of every frame until cancelled.
    g_Calls.clear();
    Call("poll", DelayedCallManager::kRunDynamicFrameRate | DelayedCallManager::kWaitForNextFrame, 0.0f, -1.0f);
    for (int frame = 0; frame < 3; ++frame)
    {
        EXPECT_EQ((Calls{"poll"}), Frame(2.0));
        Manager().Update(DelayedCallManager::kRunDynamicFrameRate);
        EXPECT_EQ((Calls{"poll"}), g_Calls);
    }
    g_Calls.clear();
    // Matches calls made with either callback; poll uses the second of the two. A repeating call
    // is cleaned up here, at its end, and not after each round.
    Manager().CancelCallDelayedPair(PPtr<Object>(target), &QueueAnotherCall, &RecordCall);
    EXPECT_EQ((Calls{"cleanup poll"}), g_Calls);
    EXPECT_EQ(Calls{}, Frame(3.0));
}

TEST_F(DelayedCallTest, AScriptsFirstStartRunsAtTheFirstMatchingRun)
{
    const int startMode = DelayedCallManager::kRunFixedFrameRate | DelayedCallManager::kRunDynamicFrameRate |
                          DelayedCallManager::kRunStartupFrame;
    for (int mask : {DelayedCallManager::kRunStartupFrame, DelayedCallManager::kRunFixedFrameRate,
                     DelayedCallManager::kRunDynamicFrameRate})
    {
        // The delay of -10 makes the call due from the start, so the mode alone decides: a mask
        // sharing no moment with it does nothing, and the first that shares one runs it.
        Call("start", startMode, -10.0f);
        EXPECT_EQ(Calls{}, Frame(0.0, DelayedCallManager::kEndOfFrame));
        EXPECT_EQ((Calls{"start", "cleanup start"}), Frame(0.0, mask)) << mask;
    }
}

TEST_F(DelayedCallTest, CancellingPicksByCallbackAndPredicate)
{
    Call("a", DelayedCallManager::kRunDynamicFrameRate, 1.0f);
    Call("b", DelayedCallManager::kRunDynamicFrameRate, 1.0f);
    char other[] = "b";
    EXPECT_TRUE(Manager().HasDelayedCall(PPtr<Object>(target), &RecordCall, &MatchesText, other));
    g_Calls.clear();
    Manager().CancelCallDelayed(PPtr<Object>(target), &RecordCall, &MatchesText, other);
    EXPECT_EQ((Calls{"cleanup b"}), g_Calls);
    EXPECT_EQ((Calls{"a", "cleanup a"}), Frame(1.0));
}

TEST_F(DelayedCallTest, ClearingRunsTheCallsMarkedForItAndEveryCleanup)
{
    Call("kept", DelayedCallManager::kRunDynamicFrameRate | DelayedCallManager::kRunOnClearAll, 100.0f);
    Call("dropped", DelayedCallManager::kRunDynamicFrameRate, 100.0f);
    g_Calls.clear();
    Manager().ClearAll();
    // The delay of 100 is far off, so kept runs because of its mark and not because it is due;
    // dropped is just cleaned up.
    EXPECT_EQ((Calls{"kept", "cleanup kept", "cleanup dropped"}), g_Calls);
    EXPECT_EQ(0u, Manager().GetCallCount());
}

TEST_F(DelayedCallTest, DelayedDestroy)
{
    const InstanceID id = target->GetInstanceID();
    DestroyObjectDelayed(target, 1.0f);
    DestroyObjectDelayed(nullptr, 0.0f);
    Frame(0.5);
    EXPECT_NE(nullptr, FindLoadedObject(id));
    Frame(1.0);
    EXPECT_EQ(nullptr, FindLoadedObject(id));
    EXPECT_EQ(0u, Manager().GetCallCount());

    // Clearing the manager destroys what was scheduled.
    GameObject& later = MakeGameObject("later");
    const InstanceID laterID = later.GetInstanceID();
    DestroyObjectDelayed(&later, 60.0f);
    Manager().ClearAll();
    EXPECT_EQ(nullptr, FindLoadedObject(laterID));
}
}
