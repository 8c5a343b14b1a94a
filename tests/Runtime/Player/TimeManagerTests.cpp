#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Utilities/PlatformUtilities.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace time_manager_tests
{
// A time manager on the manual clock, reset at a clock reading of 100 s.
class TimeManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetManualTimeSinceStartupForTests(100.0);
        time = static_cast<TimeManager*>(Object::Produce(TimeManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        time->ResetTime(true);
    }
    void TearDown() override
    {
        DestroySingleObject(time);
        ClearManualTimeSinceStartupForTests();
    }
    // One frame after realSeconds of real time.
    double Frame(double realSeconds)
    {
        AdvanceManualTimeSinceStartupForTests(realSeconds);
        time->Update();
        return time->GetFrameTime();
    }
    // The fixed steps the frame grants: the fixed clock's time at each.
    std::vector<double> FixedSteps()
    {
        std::vector<double> steps;
        while (time->StepFixed())
        {
            EXPECT_TRUE(time->IsInsideFixedStep());
            EXPECT_EQ(time->GetFixedTime(), time->GetCurTime());
            steps.push_back(time->GetFixedTime());
        }
        EXPECT_FALSE(time->IsInsideFixedStep());
        EXPECT_EQ(time->GetFrameTime(), time->GetCurTime());
        return steps;
    }
    TimeManager* time = nullptr;
};

// Frame times after each frame of given real length, from a reset.
struct FrameTimeCase
{
    const char* name;
    float timeScale;
    int captureFramerate;
    std::vector<double> realSeconds;
    std::vector<double> frameTimes;
};

TEST_F(TimeManagerTest, FrameTimesFollowTheRules)
{
    const float third = 1.0f / 3.0f;
    const FrameTimeCase cases[] = {
        // The first frame adds nothing, the second one default step whatever
        // the real time; then real time at scale 1.
        {"first frames", 1.0f, 0, {5.0, 5.0, 0.25}, {0.0, 0.02f, 0.02f + 0.25}},
        {"a frame of 2 s is clamped", 1.0f, 0, {0.0, 0.0, 2.0}, {0.0, 0.02f, 0.02f + third}},
        {"half speed", 0.5f, 0, {0.0, 0.0, 0.1}, {0.0, 0.01f, 0.01f + 0.05f}},
        // The smallest step is scaled too.
        {"time scale 0", 0.0f, 0, {0.0, 0.1, 0.1, 0.0}, {0.0, 0.0, 0.0, 0.0}},
        {"no real time passes", 1.0f, 0, {0.0, 0.0, 0.0}, {0.0, 0.02f, 0.02f + 0.00001f}},
        // Capture frame rate: exact steps from the first frame, whatever the real time.
        {"capture 25", 1.0f, 25, {3.0, 0.0, 0.5}, {0.04f, 0.04f + 0.04f, 0.04f + 0.04f + 0.04f}},
        {"capture 25 at double speed", 2.0f, 25, {0.0, 1.0}, {0.08f, 0.08f + 0.08f}},
    };
    for (const FrameTimeCase& row : cases)
    {
        SCOPED_TRACE(row.name);
        time->ResetTime(true);
        time->SetTimeScale(row.timeScale);
        time->SetCaptureFramerate(row.captureFramerate);
        for (size_t i = 0; i < row.realSeconds.size(); ++i)
            EXPECT_NEAR(row.frameTimes[i], Frame(row.realSeconds[i]), 1e-6) << "frame " << i;
        EXPECT_EQ(static_cast<int>(row.realSeconds.size()), time->GetFrameCount());
        EXPECT_EQ(time->GetFrameCount(), time->GetRenderFrameCount());
    }
}

TEST_F(TimeManagerTest, AtScaleOneTheFrameTimeIsTheRealTimeWithoutDrift)
{
    Frame(0.0);
    Frame(0.0);
    const double zero = GetTimeSinceStartup() - time->GetFrameTime();
    for (int i = 0; i < 1000; ++i)
        Frame(1.0 / 60.0);
    EXPECT_EQ(GetTimeSinceStartup() - zero, time->GetFrameTime());
    EXPECT_NEAR(1000.0 / 60.0, time->GetRealtimeAtLastUpdate(), 1e-9);
    EXPECT_FLOAT_EQ(1.0f / 60.0f, time->GetDeltaTime());
    EXPECT_NEAR(60.0f, time->GetInvDeltaTime(), 0.01f);
    EXPECT_NEAR(1.0 / 60.0, time->GetSmoothDeltaTime(), 1e-6);
}

TEST_F(TimeManagerTest, FixedStepsCatchUpWithTheFrameClock)
{
    // Right after a reset the first step is granted at the current fixed time.
    EXPECT_EQ((std::vector<double>{0.0}), FixedSteps());
    // A frame at 0.05 s: two steps of 0.02 s, the fixed clock left at 0.04.
    time->SetCaptureFramerate(20);
    EXPECT_NEAR(0.05, Frame(0.0), 1e-9);
    const std::vector<double> steps = FixedSteps();
    ASSERT_EQ(2u, steps.size());
    EXPECT_NEAR(0.02, steps[0], 1e-9);
    EXPECT_NEAR(0.04, steps[1], 1e-9);
    EXPECT_NEAR(0.04, time->GetFixedTime(), 1e-9);
    EXPECT_FLOAT_EQ(0.02f, time->GetFixedTimeHolder().deltaTime);
    // The next frame at 0.1 s: 0.06, 0.08 and 0.1.
    Frame(0.0);
    EXPECT_EQ(3u, FixedSteps().size());

    // At time scale 0 no step comes after the first one.
    time->ResetTime(true);
    time->SetCaptureFramerate(0);
    time->SetTimeScale(0.0f);
    Frame(0.0);
    EXPECT_EQ(1u, FixedSteps().size());
    for (int i = 0; i < 5; ++i)
    {
        Frame(0.5);
        EXPECT_EQ(0u, FixedSteps().size());
    }
}

TEST_F(TimeManagerTest, ALevelLoadAndAPauseRestartTheFirstFrameSteps)
{
    Frame(0.0);
    Frame(0.0);
    Frame(0.5);  // 0.02 + 1/3
    const double before = time->GetFrameTime();
    time->DidLoadLevel();
    EXPECT_EQ(0.0, time->GetTimeSinceLevelLoad());
    EXPECT_EQ(before, Frame(3.0));              // the first frame adds nothing
    EXPECT_NEAR(before + 0.02, Frame(3.0), 1e-6);  // then one default step
    EXPECT_NEAR(0.02, time->GetTimeSinceLevelLoad(), 1e-6);

    time->MarkFirstFrameAfterReset();
    const double paused = time->GetFrameTime();
    EXPECT_NEAR(paused + 0.02, Frame(10.0), 1e-6);
}

TEST_F(TimeManagerTest, StoredStepsAreCorrectedAndDescribed)
{
    struct Case
    {
        float fixedStep, maximumStep;
        float expectedFixed, expectedMaximum;
    } cases[] = {
        {0.02f, 1.0f / 3.0f, 0.02f, 1.0f / 3.0f},
        {0.0f, 0.1f, 0.0001f, 0.1f},
        {50.0f, 1.0f, 10.0f, 10.0f},  // the maximum step never below the fixed one
        {0.5f, 0.1f, 0.5f, 0.5f},
    };
    for (const Case& row : cases)
    {
        time->SetFixedDeltaTime(row.fixedStep);
        time->SetMaximumDeltaTime(row.maximumStep);
        EXPECT_FLOAT_EQ(row.expectedFixed, time->GetFixedDeltaTime()) << row.fixedStep;
        EXPECT_FLOAT_EQ(row.expectedMaximum, time->GetMaximumDeltaTime()) << row.fixedStep;
        EXPECT_FLOAT_EQ(1.0f / row.expectedFixed, time->GetFixedTimeHolder().invDeltaTime);
    }

    TypeTree tree;
    GenerateTypeTree(*time, tree);
    EXPECT_STREQ("TimeManager", tree.Root().GetTypeName());
    const char* const names[] = {"Fixed Timestep", "Maximum Allowed Timestep", "m_TimeScale"};
    ASSERT_EQ(3u, tree.Root().ChildCount());
    int index = 0;
    for (TypeTreeIterator child = tree.Root().FirstChild(); !child.IsNull(); child = child.NextSibling(), ++index)
    {
        EXPECT_STREQ(names[index], child.GetFieldName());
        EXPECT_STREQ("float", child.GetTypeName());
    }
}

TEST_F(TimeManagerTest, ScriptsSeeTheActiveClock)
{
    RegisterRuntimeBindings();
    SetManagerInContext(kTimeManager, time);
    typedef float (*TimeGetter)();
    TimeGetter getTime = FindInternalCallAs<TimeGetter>("OrvexEngine.Time::get_time()");
    TimeGetter getDeltaTime = FindInternalCallAs<TimeGetter>("OrvexEngine.Time::get_deltaTime()");
    ASSERT_NE(nullptr, getTime);
    ASSERT_NE(nullptr, getDeltaTime);
    time->SetCaptureFramerate(10);
    Frame(0.0);
    EXPECT_FLOAT_EQ(0.1f, getTime());
    EXPECT_FLOAT_EQ(0.1f, getDeltaTime());
    ASSERT_TRUE(time->StepFixed());  // inside a fixed step scripts see the fixed clock
    EXPECT_FLOAT_EQ(0.0f, getTime());
    EXPECT_FLOAT_EQ(0.02f, getDeltaTime());
    SetManagerInContext(kTimeManager, nullptr);
}
}
