/*
 * Drives animation states through scripted global times and checks the wrapped time, stopping,
 * fades, events, clip notifications, transform mixing and curve tables; a last test covers the
 * stored form of an event. State hands out an enabled state at full weight, and Play updates it at
 * each time and collects what fired. Times given to UpdateAnimation are absolute: a state moves on
 * by the difference from its previous update, or from the moment it was enabled again. Fired
 * events land in a list reached through a static function, so it has to be emptied before each
 * step that is measured.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"
#include "tests/Runtime/Animation/BlobChecks.h"
#include "tests/Runtime/Animation/FiredEvents.h"
#include "tests/support/AnimationFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TransferRoundTrip.h"

namespace animation_state_tests
{
// The comma expression runs the registration for its side effect while statics are initialised,
// before the tests run.
const bool g_Registered = (RegisterAnimationClasses(), true);

using Fired = animation_test_support::FiredEvents;

class AnimationStateTest : public orvex::test::SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        watch = std::make_unique<Fired>();
        owner = orvex::test::MakeGameObject("owner").GetTransformComponent();
    }
    void TearDown() override
    {
        // The recorder and the states go first, while the scene they were used in still stands;
        // the base class tears down last.
        watch.reset();
        states.clear();
        SceneTest::TearDown();
    }
    // A clip whose range is [start, stop], with events at the given times.
    static AnimationClip& Clip(float start, float stop, std::initializer_list<float> events = {})
    {
        return orvex::test::MakeRangeClip("clip", start, stop, events);
    }
    AnimationState& State(AnimationClip& clip, int wrapMode)
    {
        // Each state has its own heap allocation, so references handed out earlier stay valid when
        // the vector grows; Fades holds several at once.
        states.push_back(std::make_unique<AnimationState>());
        AnimationState& state = *states.back();
        state.Init("state", &clip, wrapMode, false, 0.0);
        state.SetEnabled(true);
        state.SetWeightImmediate(false, 1.0f);
        return state;
    }
    // Updates the state at each global time; the fired event times of each.
    std::vector<std::vector<float>> Play(AnimationState& state, std::initializer_list<double> times)
    {
        std::vector<std::vector<float>> fired;
        for (double t : times)
        {
            // Emptied before the update, so each entry holds the events of one step alone and an
            // empty entry means the step fired nothing.
            Fired::Times().clear();
            state.UpdateAnimation(*owner, t);
            fired.push_back(Fired::Times());
        }
        return fired;
    }

    // Not owned: the transform belongs to the game object made in SetUp.
    Component* owner = nullptr;
    std::unique_ptr<Fired> watch;
    std::vector<std::unique_ptr<AnimationState>> states;
};

TEST_F(AnimationStateTest, WrapModesMapTimesIntoTheRange)
{
    AnimationClip& clip = Clip(0.0f, 2.0f);
    struct Case
    {
        int mode;
        float time, wrapped;
    };
    // With the range [0, 2], Loop takes 5.5 - 2 * 2 = 1.5, and the end itself wraps to 0. PingPong
    // has a period of 4: 2.5 is 0.5 past the turn, so 1.5, and 4.5 is 0.5 into the second period.
    // Once and ClampForever clamp at both ends, while Default and the unknown mode 3 return the
    // time as it is.
    const Case cases[] = {
        {kWrapLoop, 5.5f, 1.5f},         {kWrapLoop, -0.5f, 1.5f},       {kWrapLoop, 2.0f, 0.0f},
        {kWrapPingPong, 2.5f, 1.5f},     {kWrapPingPong, 4.5f, 0.5f},    {kWrapPingPong, -0.5f, 0.5f},
        {kWrapOnce, 3.0f, 2.0f},         {kWrapOnce, -1.0f, 0.0f},       {kWrapClampForever, 3.0f, 2.0f},
        {kWrapDefault, 3.0f, 3.0f},      {kWrapDefault, 1.25f, 1.25f},   {3, 7.0f, 7.0f},
    };
    for (const Case& c : cases)
    {
        AnimationState& state = State(clip, c.mode);
        state.SetTime(c.time);
        EXPECT_FLOAT_EQ(c.wrapped, state.GetWrappedTime()) << c.mode << " " << c.time;
    }
    // Stop times: the range's end for Default and Once, none for the others.
    EXPECT_EQ(2.0f, State(clip, kWrapOnce).GetStopTime());
    // No stop time is reported as infinity, which no finite time reaches.
    EXPECT_EQ(std::numeric_limits<float>::infinity(), State(clip, kWrapLoop).GetStopTime());

    // A range of no length keeps a cycling state at its start instead of
    // dividing by 0 (a NaN pose).
    AnimationClip& still = Clip(1.0f, 1.0f);
    for (int mode : {kWrapLoop, kWrapPingPong})
    {
        AnimationState& state = State(still, mode);
        state.SetTime(3.7f);
        EXPECT_EQ(1.0f, state.GetWrappedTime()) << mode;
        // Advancing goes through the wrap as well as SetTime does, so the empty range is checked
        // again after an update.
        state.UpdateAnimation(*owner, 0.5);
        EXPECT_EQ(1.0f, state.GetWrappedTime()) << mode;
    }
}

TEST_F(AnimationStateTest, ClampedStatesStopAtTheEndAndAreSampledThereOnce)
{
    AnimationClip& clip = Clip(0.0f, 2.0f);
    struct Case
    {
        int mode;
        bool stops;
        float wrappedAfterTwoAndAHalf;
    };
    // Default does not clamp, so its final sample lies at 2.5, half a second past the range, where
    // Once is held at 2.
    for (const Case& c : {Case{kWrapOnce, true, 2.0f}, Case{kWrapDefault, true, 2.5f},
                          Case{kWrapClampForever, false, 2.0f}})
    {
        AnimationState& state = State(clip, c.mode);
        EXPECT_FALSE(state.UpdateAnimation(*owner, 1.5));
        // The result tells whether this update stopped the state. The step from 1.5 to 2.5 crosses
        // the stop time of 2 for Once and Default; ClampForever has none and stays enabled.
        const bool stopped = state.UpdateAnimation(*owner, 2.5);
        EXPECT_EQ(c.stops, stopped) << c.mode;
        EXPECT_EQ(!c.stops, state.IsEnabled()) << c.mode;
        if (!c.stops)
        {
            EXPECT_EQ(c.wrappedAfterTwoAndAHalf, state.GetWrappedTime());
            EXPECT_FALSE(state.UpdateAnimation(*owner, 10.0));
            continue;
        }
        // Stopped: back at 0 with its weight; the final sample is where it stopped.
        EXPECT_EQ(0.0f, state.GetWrappedTime());
        EXPECT_EQ(0.0f, state.GetWeight());
        // A weight set between the stop and the final sample, unlike both 0 and 1, shows that
        // EndFinalSample puts back the weight BeginFinalSample found.
        state.SetWeight(0.75f);
        state.BeginFinalSample();
        EXPECT_EQ(c.wrappedAfterTwoAndAHalf, state.GetWrappedTime()) << c.mode;
        EXPECT_EQ(AnimationState::kFinalSampleWeight, state.GetWeight());
        EXPECT_TRUE(state.IsEnabled());
        // Ends what BeginFinalSample lent the state: the time returns to 0 and the state is
        // disabled again.
        state.EndFinalSample();
        EXPECT_EQ(0.0f, state.GetWrappedTime());
        EXPECT_EQ(0.75f, state.GetWeight());
        EXPECT_FALSE(state.IsEnabled());
    }
}

TEST_F(AnimationStateTest, Fades)
{
    AnimationClip& clip = Clip(0.0f, 2.0f);
    // Up to a millisecond a fade is immediate; just above it is not.
    for (float length : {0.001f, 0.0011f})
    {
        AnimationState& state = State(clip, kWrapLoop);
        state.SetWeightImmediate(false, 0.0f);
        state.SetupFade(false, 1.0f, length);
        // Half a millisecond in, the 0.0011 fade has only reached about 0.45, while the 0.001 one
        // is already at 1.
        state.UpdateAnimation(*owner, 0.0005);
        EXPECT_EQ(length == 0.001f, state.GetWeight() == 1.0f) << length << " " << state.GetWeight();
    }

    // A second fade to the same target keeps a faster one that runs.
    AnimationState& state = State(clip, kWrapLoop);
    state.SetWeightImmediate(false, 0.0f);
    state.SetupFade(false, 1.0f, 0.1f);
    EXPECT_FLOAT_EQ(10.0f, state.GetFadeSpeed());
    // Alone this fade would have speed 1 / 1 = 1, slower than the running 1 / 0.1 = 10, so the
    // running speed stays.
    state.SetupFade(false, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ(10.0f, state.GetFadeSpeed());
    // A new target replaces the running fade. No update has moved the weight from 0, so the speed
    // is 0.5 / 1.
    state.SetupFade(false, 0.5f, 1.0f);
    EXPECT_FLOAT_EQ(0.5f, state.GetFadeSpeed());
    // A fade to stop disables the state when it arrives.
    state.SetWeightImmediate(false, 1.0f);
    // The speed is 1 / 0.5 = 2: the weight is 0.5 after the first update and reaches 0 within the
    // second. The state loops, so the end of the clip cannot be what stops it.
    state.SetupFade(true, 0.0f, 0.5f);
    EXPECT_FALSE(state.UpdateAnimation(*owner, 0.25));
    EXPECT_TRUE(state.IsEnabled());
    EXPECT_TRUE(state.UpdateAnimation(*owner, 0.75));
    EXPECT_FALSE(state.IsEnabled());
    EXPECT_EQ(0.0f, state.GetWeight());

    // A queued clone stopped while enabled is marked for deletion, not when disabled.
    AnimationState& clone = State(clip, kWrapLoop);
    clone.SetAutoCleanup(true);
    clone.Stop();
    // Stop only sets the mark; the fixture still owns the clone, so its flags can be read.
    EXPECT_NE(0, clone.GetFlags() & AnimationState::kMarkedForDeletion);
    AnimationState& idle = State(clip, kWrapLoop);
    idle.SetEnabled(false);
    idle.SetAutoCleanup(true);
    idle.Stop();
    EXPECT_EQ(0, idle.GetFlags() & AnimationState::kMarkedForDeletion);
}

TEST_F(AnimationStateTest, EnablingMeasuresTheNextStepFromNow)
{
    // The range is long enough that no wrap can hide a wrong step: counting the pause would give
    // 11.5 instead of 1.5.
    AnimationClip& clip = Clip(0.0f, 100.0f);
    AnimationState& state = State(clip, kWrapLoop);
    state.UpdateAnimation(*owner, 1.0);
    state.SetEnabled(false);
    // Set before enabling, because SetEnabled takes the manager's time as the start of the next
    // step: 1.0 + (11.5 - 11.0) = 1.5.
    GetTimeManager().SetTime(11.0);
    state.SetEnabled(true);
    state.UpdateAnimation(*owner, 11.5);
    EXPECT_FLOAT_EQ(1.5f, state.GetWrappedTime());
}

TEST_F(AnimationStateTest, LoopingEventsFireOncePerCycle)
{
    // The event sits at the end of the range, a time that itself wraps to 0. It must still fire
    // when a step crosses global time 1 (0.9 to 1.1) and again at 2 (1.5 to 2.05).
    AnimationClip& clip = Clip(0.0f, 1.0f, {1.0f});
    AnimationState& state = State(clip, kWrapLoop);
    const std::vector<std::vector<float>> expected = {{}, {}, {1.0f}, {}, {1.0f}};
    EXPECT_EQ(expected, Play(state, {0.5, 0.9, 1.1, 1.5, 2.05}));
}

TEST_F(AnimationStateTest, PingPongTurningEventsFireOncePerTurn)
{
    AnimationClip& clip = Clip(0.0f, 1.0f, {0.0f, 0.5f, 1.0f});
    AnimationState& state = State(clip, kWrapPingPong);
    // The wrapped time goes 0 to 0.6, up to 1 and back to 0.8, down to 0.3, down to 0 and up to
    // 0.2, then up to 0.7. The events at 0 and 1 are where the direction turns, and fire once
    // there, not once for each direction.
    const std::vector<std::vector<float>> expected = {{0.0f, 0.5f}, {1.0f}, {0.5f}, {0.0f}, {0.5f}};
    EXPECT_EQ(expected, Play(state, {0.6, 1.2, 1.7, 2.2, 2.7}));
}

TEST_F(AnimationStateTest, AHandlerThatSetsTheTimeEndsTheFiring)
{
    AnimationClip& clip = Clip(0.0f, 2.0f, {0.2f, 0.4f, 0.6f});
    AnimationState& state = State(clip, kWrapLoop);
    Fired::OnFire() = [](const AnimationEvent& event) {
        if (event.time == 0.2f)
            event.stateSender->SetTime(0.3f);
    };
    // One step spans all three events. The handler moves the state at the first, so the other two
    // are dropped and the time stays 0.3 instead of going on to 0.7.
    const std::vector<std::vector<float>> fired = Play(state, {0.7});
    EXPECT_EQ(std::vector<float>{0.2f}, fired[0]);
    EXPECT_FLOAT_EQ(0.3f, state.GetWrappedTime());
    // The next step, from 0.7 to 1.1 in global time, is 0.4 long and takes the state from 0.3 to
    // 0.7, past both remaining events.
    Fired::OnFire() = nullptr;
    // The later events fire from the new time.
    EXPECT_EQ((std::vector<std::vector<float>>{{0.4f, 0.6f}}), Play(state, {1.1}));
}

TEST_F(AnimationStateTest, UnknownWrapModesAdvanceWithoutEvents)
{
    AnimationClip& clip = Clip(0.0f, 1.0f, {0.5f});
    AnimationState& state = State(clip, 3);
    orvex::test::LogCapture log;
    // The first update passes the event at 0.5 without firing it; the second has no length.
    // Together they log one entry, not two.
    EXPECT_EQ((std::vector<std::vector<float>>{{}, {}}), Play(state, {0.75, 0.75}));
    EXPECT_EQ(1u, log.LogEntriesContaining("Unknown wrapMode").size());
    EXPECT_FLOAT_EQ(0.75f, state.GetWrappedTime());
}

TEST_F(AnimationStateTest, ClipsTellTheirStates)
{
    AnimationClip& clip = Clip(0.0f, 1.0f);
    AnimationState& state = State(clip, kWrapLoop);
    // Drops the bits raised by setting the state up, so the exact comparisons below see only what
    // the clip's notifications raise.
    state.TakeDirtyBits();
    AnimationClip::SetStateHook(&AnimationState::ClipStateHook);
    AnimationEvent event;
    event.time = 3.0f;
    clip.m_Events.push_back(event);
    // Pushing into m_Events tells nobody; this call passes the change on to the state. The event
    // at 3 lies past the range [0, 1] and stretches its stop to 3.
    clip.OnAfterLoad(0);
    EXPECT_EQ(3.0f, state.GetRangeStop());
    EXPECT_NE(0, state.GetFlags() & AnimationState::kClipHasEvents);
    EXPECT_EQ(uint32_t(AnimationState::kRebuildBindings), state.TakeDirtyBits());
    // The state must let go of the clip here, as the reference dangles from now on.
    DestroySingleObject(&clip);
    EXPECT_EQ(nullptr, state.GetClip());
    EXPECT_EQ(0, state.GetFlags() & AnimationState::kClipHasEvents);
    EXPECT_EQ(uint32_t(AnimationState::kRebuildBindings), state.TakeDirtyBits());
    EXPECT_EQ("state", state.GetName());
    // A state without its clip still advances, firing nothing.
    EXPECT_FALSE(state.UpdateAnimation(*owner, 0.5));
}

TEST_F(AnimationStateTest, MixingTransformsAndCurveTables)
{
    Transform& root = *orvex::test::MakeGameObject("root").GetTransformComponent();
    Transform& arm = *orvex::test::MakeGameObject("arm", &root).GetTransformComponent();
    Transform& hand = *orvex::test::MakeGameObject("hand", &arm).GetTransformComponent();
    Transform& leg = *orvex::test::MakeGameObject("leg", &root).GetTransformComponent();
    AnimationClip& clip = Clip(0.0f, 1.0f);
    AnimationState& state = State(clip, kWrapLoop);
    // Without mixing transforms a state applies to every transform; the first one added turns this
    // into a list of those allowed.
    EXPECT_TRUE(state.ShouldMixTransform(leg));
    // True takes in the descendants, so hand is mixed without being added. The root, above both
    // entries, is not.
    state.AddMixingTransform(arm, true);
    state.AddMixingTransform(leg, false);
    EXPECT_TRUE(state.ShouldMixTransform(arm));
    EXPECT_TRUE(state.ShouldMixTransform(hand));
    EXPECT_TRUE(state.ShouldMixTransform(leg));
    EXPECT_FALSE(state.ShouldMixTransform(root));

    state.AllocateCurves(3);
    ASSERT_NE(nullptr, state.GetCurves());
    EXPECT_EQ(nullptr, state.GetCurves()[2]);
    AnimationState& clone = State(clip, kWrapLoop);
    // The clone points at the same table but lacks the owner flag, which leaves freeing it to the
    // first state.
    clone.ShareCurves(state);
    EXPECT_EQ(state.GetCurves(), clone.GetCurves());
    EXPECT_EQ(0, clone.GetFlags() & AnimationState::kOwnsCurves);
    clone.FreeCurves();  // not its own: the table stays
    EXPECT_NE(nullptr, state.GetCurves());
}

TEST(AnimationEventStoredForm, EveryReader)
{
    AnimationEvent event;
    // The number fields all differ, so values read in the wrong order would show.
    event.time = 1.25f;
    event.functionName = "OnStep";
    event.data = "left";
    event.floatParameter = 0.5f;
    event.intParameter = -3;
    event.messageOptions = 1;
    TypeTree tree = orvex::test::ValueTypeTree(event);
    blob_checks::ExpectStoredNodes(tree, {
        {"time", "float", 1},
        {"functionName", "string", 1},
        {"data", "string", 1},
        {"objectReferenceParameter", "PPtr<Object>", 1},
        {"floatParameter", "float", 1},
        {"intParameter", "int", 1},
        {"messageOptions", "int", 1},
    });
    const dynamic_array<uint8_t> bytes = orvex::test::WriteValueBytes(event);
    // 4, "OnStep" 4 + 6 + 2 padding, "left" 4 + 4, the reference 12, then 12.
    EXPECT_EQ(48u, bytes.size());
    for (orvex::test::Reader kind : orvex::test::kAllReaders)
    {
        // A fresh event for each reader, so nothing left by an earlier one can satisfy the checks.
        AnimationEvent read;
        ASSERT_TRUE(orvex::test::ReadValueBytes(read, bytes, tree, kind)) << orvex::test::ReaderName(kind);
        EXPECT_EQ(1.25f, read.time);
        EXPECT_EQ("OnStep", read.functionName);
        EXPECT_EQ("left", read.data);
        EXPECT_EQ(0.5f, read.floatParameter);
        EXPECT_EQ(-3, read.intParameter);
        EXPECT_EQ(1, read.messageOptions);
    }
}
}
