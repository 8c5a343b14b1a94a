#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "Runtime/Animation/AnimationNameHash.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/ClipMuscleConstant.h"
#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Galvrin/ControllerBindings.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/ControllerRecords.h"
#include "Runtime/Galvrin/StateMachines.h"
#include "tests/support/AnimationFixtures.h"
#include "tests/support/SceneFixtures.h"

namespace state_machine_tests
{
using namespace galvrin;
using orvex::test::MakeArray;
using orvex::test::MakeRecord;
using orvex::test::MakeSlots;

constexpr uint32_t kSpeedID = 100, kCycleID = 101, kMirrorID = 102, kTriggerID = 103;

// A state machine of `states` states over `sets` motion sets: state s plays,
// in motion set m, one clip of ID 10 s + m (animation-set slot s * sets + m,
// one second long unless Length says otherwise) through a one-leaf tree.
// Parameters: floats speed and cycle, bools mirror and a trigger. The
// records come from the runtime's own creators.
struct Machine
{
    memory::ChainedAllocator allocator{4096};
    ValueArrayConstant parameters;
    ValueArray values;
    StateMachineConstant machine;
    std::vector<std::unique_ptr<orvex::test::MuscleClipHolder>> clips;
    std::vector<AnimationSetClip> slots;
    AnimationSet set;
    StateMachineMemory* memory = nullptr;
    StateMachineOutput* output = nullptr;
    StateMachineWorkspace* workspace = nullptr;
    GotoStateRequest request;
    float motionSetWeights[2] = {1.0f, 0.0f};
    uint8_t resets[2] = {};
    StateMachineInput input;
    static constexpr uint32_t kCapacity = 4;

    Machine(uint32_t states, uint32_t sets = 1)
    {
        SetArrayCount(parameters.m_Count, parameters.m_ValueArray, allocator, 4);
        parameters.m_ValueArray[0] = ValueConstant{kSpeedID, 0, kFloatType, 0};
        parameters.m_ValueArray[1] = ValueConstant{kCycleID, 0, kFloatType, 1};
        parameters.m_ValueArray[2] = ValueConstant{kMirrorID, 0, kBoolType, 0};
        parameters.m_ValueArray[3] = ValueConstant{kTriggerID, 0, kTriggerType, 1};
        MakeArray(values.m_FloatCount, values.m_FloatValues, allocator, {1.0f, 0.0f});
        MakeArray(values.m_BoolCount, values.m_BoolValues, allocator, {false, false});

        machine.m_MotionSetCount = sets;
        MakeSlots(machine.m_StateConstantCount, machine.m_StateConstantArray, allocator, states);
        slots.resize(states * sets);
        for (uint32_t s = 0; s < states; ++s)
        {
            StateConstant& state = *machine.m_StateConstantArray[s];
            state.m_NameID = 1000 + s;
            state.m_PathID = 2000 + s;
            state.m_FullPathID = 3000 + s;
            SetArrayCount(state.m_BlendTreeConstantIndexCount, state.m_BlendTreeConstantIndexArray, allocator, sets);
            SetArrayCount(state.m_BlendTreeConstantIndexCount, state.m_LeafInfoArray, allocator, sets);
            MakeSlots(state.m_BlendTreeConstantCount, state.m_BlendTreeConstantArray, allocator, sets);
            for (uint32_t m = 0; m < sets; ++m)
            {
                state.m_BlendTreeConstantIndexArray[m] = static_cast<int32_t>(m);
                MakeArray(state.m_LeafInfoArray[m].m_IDCount, state.m_LeafInfoArray[m].m_IDArray, allocator,
                          {10 * s + m});
                state.m_LeafInfoArray[m].m_IndexOffset = s * sets + m;
                BlendTreeConstant& tree = *state.m_BlendTreeConstantArray[m];
                MakeSlots(tree.m_NodeCount, tree.m_NodeArray, allocator, 1);
                tree.m_NodeArray[0]->m_ClipID = 10 * s + m;
                tree.m_NodeArray[0]->m_Duration = 1.0f;
                Length(s * sets + m, 1.0f);
            }
        }
        set.m_ClipCount = static_cast<uint32_t>(slots.size());
        set.m_ClipConstant = slots.data();
        set.m_BlendCapacity = kCapacity;
        Build();
    }
    // Makes the records again after the constant changed.
    void Build()
    {
        memory = CreateStateMachineMemory(machine, allocator);
        output = CreateStateMachineOutput(machine, kCapacity, allocator);
        workspace = CreateStateMachineWorkspace(machine, kCapacity, allocator);
        input.parameters = &parameters;
        input.values = &values;
        input.motionSetWeights = motionSetWeights;
        input.motionSetWeightCount = 2;
        input.request = &request;
        input.triggerResetFlags = resets;
        input.triggerResetCount = 2;
    }
    void Length(uint32_t slot, float seconds)
    {
        clips.push_back(std::make_unique<orvex::test::MuscleClipHolder>());
        orvex::test::BuildMuscleClip(*clips.back(), {0, 0, 1, 2, 0, false});
        clips.back()->constant->m_StartTime = 0.0f;
        clips.back()->constant->m_StopTime = seconds;
        slots[slot].m_Clip = clips.back()->constant;
    }
    StateConstant& State(uint32_t s) { return *machine.m_StateConstantArray[s]; }
    // A transition without conditions from state `from` to `to` on exit time.
    TransitionConstant& Transition(uint32_t from, uint32_t to, float exitTime, float duration, float offset = 0.0f)
    {
        StateConstant& state = State(from);
        MakeSlots(state.m_TransitionConstantCount, state.m_TransitionConstantArray, allocator, 1);
        TransitionConstant& transition = *state.m_TransitionConstantArray[0];
        transition.m_DestinationState = to;
        transition.m_HasExitTime = true;
        transition.m_ExitTime = exitTime;
        transition.m_TransitionDuration = duration;
        transition.m_TransitionOffset = offset;
        return transition;
    }
    bool Step(float dt)
    {
        input.deltaTime = dt;
        return UpdateStateMachine(machine, input, *output, *memory, *workspace, &set);
    }
};

TEST(StateMachines, StateTimeByDurationAndSpeed)
{
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* what;
        float length;      // of the state's clip (0: none in the animation set)
        float stateSpeed;  // m_Speed
        bool speedParameter;
        float parameter;   // the speed parameter's value
        float dt;
        float time;        // after the frame
        float duration;    // effective
        float multiplier;
    } cases[] = {
        {"a 2 s clip", 2.0f, 1.0f, false, 0.0f, 0.5f, 0.25f, 2.0f, 1.0f},
        {"delta time 0", 2.0f, 1.0f, false, 0.0f, 0.0f, 0.0f, 2.0f, 1.0f},
        {"the speed parameter", 2.0f, 1.0f, true, 2.0f, 0.5f, 0.5f, 1.0f, 2.0f},
        {"m_Speed's sign ignored", 2.0f, -0.5f, false, 0.0f, 1.0f, 0.25f, 4.0f, 1.0f},
        {"a negative parameter runs back", 2.0f, 1.0f, true, -1.0f, 0.5f, -0.25f, 2.0f, -1.0f},
        {"speed 0", 2.0f, 0.0f, false, 0.0f, 0.5f, 0.0f, kInf, 1.0f},
        {"no clip: duration 1", 0.0f, 1.0f, false, 0.0f, 0.5f, 0.5f, 1.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        Machine m(1);
        if (c.length == 0.0f)
            m.slots[0].m_Clip = nullptr;
        else
            m.Length(0, c.length);
        m.State(0).m_Speed = c.stateSpeed;
        m.State(0).m_SpeedParamID = c.speedParameter ? kSpeedID : 0;
        m.values.m_FloatValues[0] = c.parameter;
        ASSERT_TRUE(m.Step(c.dt));
        EXPECT_FLOAT_EQ(c.time, m.output->currentState.normalizedTime) << c.what;
        EXPECT_EQ(0.0f, m.output->currentState.previousNormalizedTime) << c.what;
        EXPECT_EQ(c.duration, m.memory->m_CurrentStateDuration) << c.what;
        EXPECT_EQ(c.multiplier, m.output->currentState.speedMultiplier) << c.what;
        EXPECT_EQ(3000u, m.output->currentState.fullPathID) << c.what;
        EXPECT_EQ(kStateRunningMessages, m.output->currentState.messageMask) << c.what;
        EXPECT_EQ(kNoStateMessages, m.output->nextState.messageMask) << c.what;
    }

    // The first evaluation enters the state; the next frame goes on from it.
    Machine m(1);
    m.input.firstEval = 1;
    ASSERT_TRUE(m.Step(0.25f));
    EXPECT_EQ(kStateStartMessages, m.output->currentState.messageMask);
    m.input.firstEval = 0;
    ASSERT_TRUE(m.Step(0.25f));
    EXPECT_EQ(0.25f, m.output->currentState.previousNormalizedTime);
    EXPECT_EQ(0.5f, m.output->currentState.normalizedTime);
    EXPECT_EQ(1u, m.output->currentState.motionSets[0].count);
    EXPECT_EQ(1.0f, m.memory->m_MotionSetAutoWeightArray[0]);
}

TEST(StateMachines, ATransitionStartsAdvancesAndCompletes)
{
    Machine m(2);
    m.Transition(0, 1, 0.5f, 0.25f, 0.1f);
    ASSERT_TRUE(m.Step(0.3f));
    EXPECT_FALSE(m.memory->m_InTransition);
    // 0.3 -> 0.6 passes the exit time by 0.1: the transition starts with that
    // excess (0.1 / 0.25 of it done), the next state at its offset plus the
    // excess in seconds of the current state.
    ASSERT_TRUE(m.Step(0.3f));
    ASSERT_TRUE(m.memory->m_InTransition);
    EXPECT_NEAR(0.4f, m.output->blendWeight, 1e-6f);
    EXPECT_NEAR(0.2f, m.output->nextState.normalizedTime, 1e-6f);
    EXPECT_FALSE(m.memory->m_ActiveGotoState);
    EXPECT_EQ(0.0f, m.request.timeOffset);
    EXPECT_EQ(3001u, m.output->nextState.fullPathID);
    EXPECT_EQ(kStateStartMessages, m.output->nextState.messageMask);
    EXPECT_EQ(kStateRunningMessages, m.output->currentState.messageMask);
    EXPECT_EQ(1u, m.output->nextState.motionSets[0].count);
    // 0.3 of a one-second state over a 0.25 transition completes it.
    ASSERT_TRUE(m.Step(0.3f));
    EXPECT_FALSE(m.memory->m_InTransition);
    EXPECT_EQ(1u, m.memory->m_CurrentStateIndex);
    EXPECT_EQ(0u, m.memory->m_ExitStateIndex);
    EXPECT_EQ(1.0f, m.output->blendWeight);
    EXPECT_EQ(kStateLeftMessages, m.output->currentState.messageMask);
    EXPECT_NEAR(0.5f, m.memory->m_CurrentStatePreviousTime, 1e-6f);
    EXPECT_EQ(-1, m.memory->m_TransitionIndex);
    EXPECT_EQ(0.0f, m.memory->m_TransitionTime);
    // Idle in the new state.
    ASSERT_TRUE(m.Step(0.1f));
    EXPECT_EQ(3001u, m.output->currentState.fullPathID);
    EXPECT_NEAR(0.6f, m.output->currentState.normalizedTime, 1e-6f);

    // Duration 0 completes on its first advance; a fixed duration counts seconds.
    Machine zero(2);
    zero.Transition(0, 1, 0.5f, 0.0f);
    ASSERT_TRUE(zero.Step(0.6f));
    EXPECT_EQ(1u, zero.memory->m_CurrentStateIndex);
    EXPECT_EQ(kStateLeftMessages, zero.output->currentState.messageMask);
    Machine fixed(2);
    fixed.Length(0, 2.0f);
    fixed.Transition(0, 1, 0.5f, 1.0f).m_HasFixedDuration = true;
    ASSERT_TRUE(fixed.Step(1.0f));
    ASSERT_TRUE(fixed.memory->m_InTransition);
    ASSERT_TRUE(fixed.Step(0.5f));
    EXPECT_NEAR(0.5f, fixed.output->blendWeight, 1e-6f) << "0.5 s of a 1 s transition";

    // Delta time 0 moves nothing, but a transition due this frame still
    // begins (on the trigger, which it marks for the reset).
    Machine still(2);
    TransitionConstant& onTrigger = still.Transition(0, 1, 0.0f, 0.5f);
    onTrigger.m_HasExitTime = false;
    MakeSlots(onTrigger.m_ConditionConstantCount, onTrigger.m_ConditionConstantArray, still.allocator, 1);
    onTrigger.m_ConditionConstantArray[0]->m_ConditionMode = kConditionIf;
    onTrigger.m_ConditionConstantArray[0]->m_EventID = kTriggerID;
    still.values.m_BoolValues[1] = true;
    ASSERT_TRUE(still.Step(0.0f));
    EXPECT_TRUE(still.memory->m_InTransition);
    EXPECT_EQ(1, still.resets[1]);
    EXPECT_EQ(0.0f, still.output->blendWeight);
    ASSERT_TRUE(still.Step(0.0f));
    EXPECT_EQ(0.0f, still.output->blendWeight);
    EXPECT_EQ(0.0f, still.output->currentState.normalizedTime);
}

TEST(StateMachines, PlayRequests)
{
    Machine m(3);
    m.Transition(0, 1, 0.25f, 0.5f);
    // An unknown state: the request waits, frame after frame.
    m.request.stateID = 999;
    m.memory->m_ActiveGotoState = true;
    m.memory->m_InTransition = false;
    for (int frame = 0; frame < 2; ++frame)
    {
        ASSERT_TRUE(m.Step(0.05f));
        EXPECT_TRUE(m.memory->m_ActiveGotoState);
        EXPECT_FALSE(m.memory->m_InTransition);
    }
    // State 2 by its name: a dynamic transition, the transition lists not walked.
    m.request = GotoStateRequest{1002, 0.25f, 0.5f, 0.1f, 0.0f, 0};
    ASSERT_TRUE(m.Step(0.1f));
    EXPECT_FALSE(m.memory->m_ActiveGotoState);
    EXPECT_TRUE(m.memory->m_InDynamicTransition);
    EXPECT_EQ(2u, m.memory->m_NextStateIndex);
    EXPECT_EQ(-1, m.memory->m_TransitionIndex);
    EXPECT_EQ(0, m.output->interrupted);
    EXPECT_EQ(3002u, m.output->nextState.fullPathID);
    EXPECT_EQ(kStateStartMessages, m.output->nextState.messageMask);
    EXPECT_NEAR(0.35f, m.output->nextState.normalizedTime, 1e-6f) << "normalizedTime + transitionTime";
    // 0.1 s of a one-second state over a 0.5 transition, after 0.1 of it.
    EXPECT_NEAR(0.3f, m.output->blendWeight, 1e-6f);
    // The exit time passed, but a dynamic transition walks no list.
    ASSERT_TRUE(m.Step(0.1f));
    EXPECT_EQ(2u, m.memory->m_NextStateIndex);
    EXPECT_NEAR(0.45f, m.output->nextState.normalizedTime, 1e-6f);

    // A request during a transition interrupts it.
    m.request.stateID = 3000;
    m.memory->m_ActiveGotoState = true;
    ASSERT_TRUE(m.Step(0.1f));
    EXPECT_EQ(1, m.output->interrupted);
    EXPECT_TRUE(m.memory->m_InInterruptedTransition);
    EXPECT_EQ(0u, m.memory->m_NextStateIndex);
}

TEST(StateMachines, MotionSetsOfSyncedLayers)
{
    // Motion set 1 (a synced layer's) has clips in state 1 only.
    Machine m(2, 2);
    m.State(0).m_BlendTreeConstantIndexArray[1] = -1;
    m.Length(0, 2.0f);  // state 0, set 0
    m.Length(2, 1.0f);  // state 1, set 0
    m.Length(3, 3.0f);  // state 1, set 1
    m.Transition(0, 1, 0.5f, 1.0f);
    m.motionSetWeights[1] = 0.5f;
    ASSERT_TRUE(m.Step(0.5f));
    EXPECT_EQ(1.0f, m.memory->m_MotionSetAutoWeightArray[0]);
    EXPECT_EQ(0.0f, m.memory->m_MotionSetAutoWeightArray[1]);
    EXPECT_EQ(2.0f, m.memory->m_CurrentStateDuration) << "set 1 plays nothing in state 0";
    ASSERT_TRUE(m.Step(0.6f));
    ASSERT_TRUE(m.memory->m_InTransition);
    ASSERT_TRUE(m.Step(0.5f));
    // Set 1 fades in with the next state; set 0 plays in both and stays.
    const float b = m.output->blendWeight;
    EXPECT_GT(b, 0.0f);
    EXPECT_EQ(b, m.memory->m_MotionSetAutoWeightArray[1]);
    EXPECT_EQ(1.0f, m.memory->m_MotionSetAutoWeightArray[0]);
    // State 1: set 0's 1 s under the later set's 0.5, plus 3 s x 0.5.
    EXPECT_FLOAT_EQ(2.0f, m.memory->m_NextStateDuration);
    ASSERT_EQ(1u, m.output->nextState.motionSets[1].count);
    EXPECT_EQ(3u, m.output->nextState.motionSets[1].clipIndex[0]);
    // A synced layer that does not affect timing weighs 0: only set 0 counts.
    m.motionSetWeights[1] = 0.0f;
    ASSERT_TRUE(m.Step(0.1f));
    EXPECT_FLOAT_EQ(1.0f, m.memory->m_NextStateDuration);

    // Without states: only the auto weights are cleared.
    Machine none(1, 2);
    none.machine.m_StateConstantCount = 0;
    none.memory->m_MotionSetAutoWeightArray[0] = 0.7f;
    ASSERT_TRUE(none.Step(0.1f));
    EXPECT_EQ(0.0f, none.memory->m_MotionSetAutoWeightArray[0]);
}

TEST(StateMachines, ClipsOfAStateWithMirrorAndCycleOffsets)
{
    Machine m(1);
    StateInfo& info = m.output->currentState;
    struct Case
    {
        const char* what;
        bool mirror;
        bool mirrorParameter;
        bool parameterValue;
        float cycle;
        bool cycleParameter;
        float cycleValue;
        uint8_t mirrored;
        float cycleOffset;
    } cases[] = {
        {"plain", false, false, false, 0.25f, false, 0.0f, 0, 0.25f},
        {"a mirrored state adds half a loop", true, false, false, 0.25f, false, 0.0f, 1, 0.75f},
        {"the mirror parameter wins", true, true, false, 0.25f, false, 0.0f, 0, 0.25f},
        {"the cycle parameter, clamped", false, false, false, 0.25f, true, 3.0f, 0, 1.0f},
        {"a cycle below 0 clamped", false, false, false, -0.5f, false, 0.0f, 0, 0.0f},
    };
    for (const Case& c : cases)
    {
        StateConstant& state = m.State(0);
        state.m_Mirror = c.mirror;
        state.m_MirrorParamID = c.mirrorParameter ? kMirrorID : 0;
        m.values.m_BoolValues[0] = c.parameterValue;
        state.m_CycleOffset = c.cycle;
        state.m_CycleOffsetParamID = c.cycleParameter ? kCycleID : 0;
        m.values.m_FloatValues[1] = c.cycleValue;
        state.m_Speed = 2.0f;
        info.motionSets[0].count = 0;
        EXPECT_EQ(1.0f, ComputeStateLeaves(state, info, *m.workspace, m.input, &m.set, 0.5f)) << c.what;
        ASSERT_EQ(1u, info.motionSets[0].count) << c.what;
        EXPECT_EQ(0u, info.motionSets[0].clipIndex[0]) << c.what;
        EXPECT_EQ(0.5f, info.motionSets[0].weight[0]) << c.what;
        EXPECT_EQ(2.0f, info.motionSets[0].speed[0]) << c.what;
        EXPECT_EQ(c.mirrored, info.motionSets[0].mirror[0]) << c.what;
        EXPECT_EQ(c.cycleOffset, info.motionSets[0].cycleOffset[0]) << c.what;
    }
    // A leaf whose clip the state's IDs do not hold does not count.
    m.State(0).m_LeafInfoArray[0].m_IDArray[0] = 77;
    info.motionSets[0].count = 0;
    ComputeStateLeaves(m.State(0), info, *m.workspace, m.input, &m.set, 1.0f);
    EXPECT_EQ(0u, info.motionSets[0].count);
}

// The pass through an animator playing the sample controller: the base
// layer owns the state machine, the synced layer (weight 0.5) fades motion
// set 1, the third layer has none.
class StateMachinePassTest : public orvex::test::SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        controller = static_cast<AnimatorController*>(
            Object::Produce(AnimatorController::kClassID, 0, kMemBaseObject, kCreateDefault));
        orvex::test::BuildController(*controller);
        controller->OnAfterLoad(0);
        GameObject& go = orvex::test::MakeGameObject("animated");
        animator = static_cast<Animator*>(AddComponent(go, Animator::kClassID));
        animator->SetRuntimeAnimatorController(controller);
        ASSERT_TRUE(animator->SetupController());
    }
    void TearDown() override
    {
        if (animator != nullptr)
            animator->ClearRuntimeRecords();
        orvex::test::SceneTest::TearDown();
    }
    void Pass(float dt)
    {
        animator->PrepareFrame(dt);
        AnimatorEvaluationBlock& block = animator->GetEvaluationBlock();
        EvaluateStateMachines(block.avatarConstant, *block.input, *block.output, *block.memory, *block.workspace,
                              block.controllerConstant, block.animationSetHolder->animationSet);
    }
    ControllerWorkspace& Workspace() { return *animator->GetEvaluationBlock().workspace->m_ControllerWorkspace; }
    StateMachineMemory& Memory() { return *animator->GetEvaluationBlock().memory->m_ControllerMemory->m_StateMachineMemory[0]; }
    ValueArray& Values() { return *animator->GetEvaluationBlock().memory->m_ControllerMemory->m_Values; }
    static uint32_t ID(const char* name) { return ComputeAnimationNameHash(name, std::strlen(name)); }
    AnimatorController* controller = nullptr;
    Animator* animator = nullptr;
};

TEST_F(StateMachinePassTest, LayersRequestsAndTriggers)
{
    Pass(0.1f);
    const StateMachineOutput& output = *Workspace().stateMachineOutputs[0];
    EXPECT_EQ(ID("Base Layer.State0"), output.currentState.fullPathID);
    EXPECT_EQ(kStateStartMessages, output.currentState.messageMask) << "the first evaluation";
    EXPECT_EQ(1.0f, Workspace().motionSetWeights[0]);
    EXPECT_EQ(0.5f, Workspace().motionSetWeights[1]) << "the synced layer's weight";
    EXPECT_EQ(1, animator->GetEvaluationBlock().workspace->m_IKOnFeet) << "state 0 has IK on its feet";

    // Requests: layers without a state machine or past the last refuse; an
    // unknown state waits; a known one by name with duration 0 is there at once.
    EXPECT_FALSE(animator->RequestState(2, ID("State2"), 0.0f, 0.0f, 0.0f, false));
    EXPECT_FALSE(animator->RequestState(3, ID("State2"), 0.0f, 0.0f, 0.0f, false));
    ASSERT_TRUE(animator->RequestState(0, 12345u, 0.0f, 0.0f, 0.0f, false));
    Pass(0.1f);
    EXPECT_TRUE(Memory().m_ActiveGotoState);
    EXPECT_EQ(0u, Memory().m_CurrentStateIndex);
    ASSERT_TRUE(animator->RequestState(0, ID("State2"), 0.5f, 0.0f, 0.0f, false));
    Pass(0.1f);
    EXPECT_FALSE(Memory().m_ActiveGotoState);
    EXPECT_EQ(2u, Memory().m_CurrentStateIndex);
    EXPECT_EQ(kStateLeftMessages, output.currentState.messageMask);

    // The trigger fires the any-state transition (duration 0: done at once)
    // and is reset after the pass; the bool it did not use stays.
    Values().m_BoolValues[1] = true;
    Pass(0.1f);
    EXPECT_EQ(0u, Memory().m_CurrentStateIndex);
    EXPECT_EQ(2u, Memory().m_ExitStateIndex);
    EXPECT_FALSE(Values().m_BoolValues[1]);
    EXPECT_TRUE(Values().m_BoolValues[0]);

    // A synced layer that does not affect timing weighs nothing.
    const_cast<LayerConstant&>(*controller->GetControllerConstant()->m_LayerArray[1]).m_SyncedLayerAffectsTiming =
        false;
    Pass(0.1f);
    EXPECT_EQ(0.0f, Workspace().motionSetWeights[1]);
}
}
