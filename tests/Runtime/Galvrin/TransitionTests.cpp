/*
 * Checks how transitions are decided and started, from single conditions and exit times up to
 * whole lists that write the outcome into memory, output and a goto request. Parameters supplies
 * five values with IDs 100 to 104, and Condition addresses them by the same numbering. Machine
 * puts those values under a ring of three states with two selectors and ties its own members
 * together through one context, which the evaluating calls both read and write. Because a started
 * transition changes that shared state, tests prepare the memory before the call and use another
 * Machine where they need a clean start.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/ControllerRecords.h"
#include "Runtime/Galvrin/Transitions.h"
#include "tests/support/AnimationFixtures.h"

namespace transition_tests
{
using namespace galvrin;
using orvex::test::MakeArray;
using orvex::test::MakeSlots;

// Parameters: 0 float "f" (index 0), 1 int "i", 2 bool "b", 3 trigger "t"
// (bool index 1), 4 position "p" (never in conditions).
struct Parameters
{
    // Declared first, so it is constructed before the arrays drawn from it and destroyed after the
    // members that refer to them.
    memory::ChainedAllocator allocator{4096};
    ValueArrayConstant constant;
    ValueArray values;
    Parameters()
    {
        // The index in each constant counts within the storage of its kind, not across the five
        // parameters. Bool and trigger share m_BoolValues, so the trigger takes index 1 there
        // while the first float, int, bool and position each take 0.
        SetArrayCount(constant.m_Count, constant.m_ValueArray, allocator, 5);
        const uint32_t types[] = {kFloatType, kInt32Type, kBoolType, kTriggerType, kPositionType};
        const uint32_t indices[] = {0, 0, 0, 1, 0};
        for (uint32_t i = 0; i < 5; ++i)
            constant.m_ValueArray[i] = ValueConstant{100 + i, 0, types[i], indices[i]};
        MakeArray(values.m_FloatCount, values.m_FloatValues, allocator, {2.5f});
        MakeArray(values.m_IntCount, values.m_IntValues, allocator, {int32_t(3)});
        // Both the bool and the trigger start out set, so a mode 1 condition on either holds until
        // a test changes the setup.
        MakeArray(values.m_BoolCount, values.m_BoolValues, allocator, {true, true});
        MakeArray(values.m_PositionCount, values.m_PositionValues, allocator, {float4{1, 2, 3, 0}});
    }
};

// Builds a condition on a parameter by its position: parameter 3 gives ID 103, the trigger. A
// position past the five values, such as 9, gives ID 109, which matches nothing and makes a
// condition that cannot hold.
ConditionConstant Condition(uint32_t mode, uint32_t parameter, float threshold)
{
    ConditionConstant condition;
    condition.m_ConditionMode = mode;
    condition.m_EventID = 100 + parameter;
    condition.m_EventThreshold = threshold;
    return condition;
}

TEST(Conditions, ModesByParameterKind)
{
    Parameters p;
    struct Case
    {
        uint32_t mode;
        uint32_t parameter;
        float threshold;
        bool holds;
    };
    // With the int at 3 and the float at 2.5, modes 3 and 4 are strict greater and less, and 6 and
    // 7 are equal and not equal for the int only. The 3.5 threshold shows that the int is not
    // compared with a truncated 3, since 3 < 3 would fail. A mode that does not suit the
    // parameter's kind yields false: mode 1 fails on the float though it is nonzero, and mode 6
    // fails on it even at exactly 2.5.
    const Case cases[] = {
        {6, 1, 3.0f, true},   {3, 1, 3.0f, false}, {4, 1, 3.5f, true},  {7, 1, 3.0f, false}, {7, 1, 2.0f, true},
        {3, 0, 2.0f, true},   {4, 0, 2.5f, false}, {6, 0, 2.5f, false}, {7, 0, 1.0f, false}, {1, 2, 0.0f, true},
        {2, 2, 0.0f, false},  {1, 3, 0.0f, true},  {1, 0, 0.0f, false}, {3, 2, 0.0f, false}, {5, 1, 3.0f, false},
        {0, 2, 0.0f, false},  {8, 2, 0.0f, false}, {3, 4, 0.0f, false}, {1, 9, 0.0f, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.holds, EvaluateCondition(Condition(c.mode, c.parameter, c.threshold), &p.constant, p.values))
            << "mode " << c.mode << " parameter " << c.parameter << " threshold " << c.threshold;
    // Without the constants an ID cannot be looked up, so the condition fails even though the bool
    // it names is true.
    EXPECT_FALSE(EvaluateCondition(Condition(1, 2, 0.0f), nullptr, p.values));
    // The result is the position among all parameters, 3 for the trigger, and not its index 1
    // within the bool storage. An unknown ID gives -1.
    EXPECT_EQ(3, FindValueIndex(&p.constant, 103));
    EXPECT_EQ(-1, FindValueIndex(&p.constant, 7));
}

TEST(Transitions, ExitTimesAcrossLoops)
{
    Parameters p;
    struct Case
    {
        float exit;
        float previous;
        float current;
        bool fires;
        float excess;
    };
    // An exit time below 1 recurs in each loop: from 2.6 to 3.1 the span passes 2.75, leaving 3.1
    // - 2.75 = 0.35 as excess, while from 2.8 the next point is 3.75. An exit time of 1.5 does not
    // recur, so passing 2.5 does nothing. The last row starts exactly on 1.5 and does not fire, so
    // the start of the span is excluded.
    const Case cases[] = {
        {0.75f, 2.6f, 3.1f, true, 0.35f},  // across a loop boundary
        {0.75f, 2.8f, 3.1f, false, 0.0f},  // already past in this loop
        {0.75f, 2.5f, 2.8f, true, 0.05f},  // inside one loop
        {1.5f, 1.2f, 1.6f, true, 0.1f},    // beyond 1: only its one frame
        {1.5f, 2.2f, 2.6f, false, 0.0f},
        {1.5f, 1.5f, 1.7f, false, 0.0f},
    };
    // Carries no conditions, so the exit time alone decides each case.
    TransitionConstant transition;
    transition.m_HasExitTime = true;
    for (const Case& c : cases)
    {
        transition.m_ExitTime = c.exit;
        // A new result for each case keeps the excess of one that fired from showing up in the
        // next.
        TransitionResult result;
        // TransitionTestTimes takes the current time first and the previous one second, the
        // reverse of the column order in the table.
        EvaluateTransition(transition, TransitionTestTimes{c.current, c.previous}, result, &p.constant, p.values);
        EXPECT_EQ(c.fires, result.fired) << c.exit << " " << c.previous << " " << c.current;
        EXPECT_NEAR(c.excess, result.excessTime, 1e-5f) << c.exit << " " << c.previous << " " << c.current;
    }
    // No exit time and no conditions: never; conditions hold: fires.
    TransitionConstant plain;
    TransitionResult result;
    EvaluateTransition(plain, TransitionTestTimes{0.5f, 0.4f}, result, &p.constant, p.values);
    EXPECT_FALSE(result.fired);
    // Two conditions must hold together: the bool is true and 2.5 > 2. Raising the second
    // threshold to 9 below breaks just one of them, and that is enough to stop the transition.
    MakeSlots(plain.m_ConditionConstantCount, plain.m_ConditionConstantArray, p.allocator, 2);
    *plain.m_ConditionConstantArray[0] = Condition(1, 2, 0.0f);
    *plain.m_ConditionConstantArray[1] = Condition(3, 0, 2.0f);
    EvaluateTransition(plain, TransitionTestTimes{0.5f, 0.4f}, result, &p.constant, p.values);
    EXPECT_TRUE(result.fired);
    *plain.m_ConditionConstantArray[1] = Condition(3, 0, 9.0f);
    // The result still says fired from the call before, so this also checks that evaluation clears
    // the flag.
    EvaluateTransition(plain, TransitionTestTimes{0.5f, 0.4f}, result, &p.constant, p.values);
    EXPECT_FALSE(result.fired);
}

// A state machine of three states and two selectors: each state's one
// transition, the any-state one and the entry's fire as the bool "b" holds.
struct Machine
{
    Parameters p;
    StateMachineConstant machine;
    StateMachineMemory memory;
    StateMachineOutput output;
    GotoStateRequest request;
    // One flag for each slot of the bool storage, so the trigger's flag is resets[1].
    uint8_t resets[2] = {0, 0};
    // Holds pointers to the other members of this same object. A copied Machine would keep
    // pointing into the one it was copied from.
    TransitionContext context;

    // Makes a list of exactly one transition with one mode 1 condition, which is why tests reach
    // for element 0 throughout. The list comes before its count here, while MakeSlots takes the
    // count first. The returned reference allows further changes to the transition.
    TransitionConstant& Add(OffsetPtr<OffsetPtr<TransitionConstant>>& slots, uint32_t& count, uint32_t destination,
                            uint32_t conditionParameter = 2)
    {
        MakeSlots(count, slots, p.allocator, 1);
        TransitionConstant& t = *slots[0];
        t.m_DestinationState = destination;
        MakeSlots(t.m_ConditionConstantCount, t.m_ConditionConstantArray, p.allocator, 1);
        *t.m_ConditionConstantArray[0] = Condition(1, conditionParameter, 0.0f);
        return t;
    }
    Machine()
    {
        MakeSlots(machine.m_StateConstantCount, machine.m_StateConstantArray, p.allocator, 3);
        for (uint32_t s = 0; s < 3; ++s)
        {
            StateConstant& state = *machine.m_StateConstantArray[s];
            // The three kinds of ID lie in separate thousands, so a lookup that succeeds shows
            // which kind matched.
            state.m_FullPathID = 1000 + s;
            state.m_PathID = 2000 + s;
            state.m_NameID = 3000 + s;
            // Destinations form a ring, 0 to 1, 1 to 2 and 2 to 0, so no state leads to itself
            // unless a test rewrites it.
            Add(state.m_TransitionConstantArray, state.m_TransitionConstantCount, (s + 1) % 3);
        }
        // Parameter 9 does not exist, so this transition stays quiet until a test gives it another
        // condition, and the states' own lists decide.
        Add(machine.m_AnyStateTransitionConstantArray, machine.m_AnyStateTransitionConstantCount, 2, 9);
        MakeSlots(machine.m_SelectorStateConstantCount, machine.m_SelectorStateConstantArray, p.allocator, 2);
        SelectorStateConstant& entry = *machine.m_SelectorStateConstantArray[0];
        entry.m_IsEntry = true;
        // The selector transitions get no conditions here and still hold, unlike a state's
        // transition, which needs a condition or an exit time to fire.
        MakeSlots(entry.m_TransitionConstantCount, entry.m_TransitionConstantArray, p.allocator, 1);
        entry.m_TransitionConstantArray[0]->m_Destination = 2;
        MakeSlots(machine.m_SelectorStateConstantArray[1]->m_TransitionConstantCount,
                  machine.m_SelectorStateConstantArray[1]->m_TransitionConstantArray, p.allocator, 1);
        // A destination from kSelectorStateEncoding upward names a selector by its offset, so this
        // one leads to selector 0, the entry.
        machine.m_SelectorStateConstantArray[1]->m_TransitionConstantArray[0]->m_Destination = kSelectorStateEncoding;
        context.machine = &machine;
        context.parameters = &p.constant;
        context.values = &p.values;
        context.memory = &memory;
        context.output = &output;
        context.request = &request;
        context.triggerResetFlags = resets;
        context.triggerResetCount = 2;
        // Turns a normalized excess into seconds: 0.35 of a loop becomes 0.7.
        memory.m_CurrentStateDuration = 2.0f;
    }
    StateConstant& State(uint32_t s) { return *machine.m_StateConstantArray[s]; }
};

TEST(Transitions, AFiringTransitionStartsAndUsesItsTriggers)
{
    Machine m;
    // State 0's transition on the trigger; the any-state one on nothing.
    *m.State(0).m_TransitionConstantArray[0]->m_ConditionConstantArray[0] = Condition(1, 3, 0.0f);
    m.State(0).m_TransitionConstantArray[0]->m_TransitionOffset = 0.25f;
    TransitionResult result;
    ASSERT_TRUE(EvaluateTransitionLists(TransitionTestTimes{0.4f, 0.3f}, result, m.context));
    EXPECT_TRUE(m.memory.m_InTransition);
    EXPECT_EQ(1u, m.memory.m_NextStateIndex);
    EXPECT_EQ(0, m.memory.m_TransitionIndex);
    EXPECT_EQ(0, m.memory.m_TransitionSourceStateIndex);
    // Without an exit time the transition starts at the current time, 0.4.
    EXPECT_EQ(0.4f, m.memory.m_TransitionStartTime);
    EXPECT_TRUE(m.memory.m_ActiveGotoState);
    // The request's stateID stays 0 although state 1 is the destination; the destination is found
    // in m_NextStateIndex.
    EXPECT_EQ(0u, m.request.stateID);
    EXPECT_EQ(0.25f, m.request.normalizedTime);
    EXPECT_EQ(1001u, m.output.nextState.fullPathID);
    EXPECT_EQ(25u, m.output.nextState.messageMask);
    EXPECT_EQ(0, m.output.interrupted);
    EXPECT_EQ(1, m.resets[1]) << "the firing transition's trigger";

    // A trigger tested by a transition that did not fire stays.
    Machine idle;
    // The trigger is set and its condition holds, but 2.5 > 9 fails, so the transition as a whole
    // does not fire and must not use up the trigger.
    MakeSlots(idle.State(0).m_TransitionConstantArray[0]->m_ConditionConstantCount,
              idle.State(0).m_TransitionConstantArray[0]->m_ConditionConstantArray, idle.p.allocator, 2);
    *idle.State(0).m_TransitionConstantArray[0]->m_ConditionConstantArray[0] = Condition(1, 3, 0.0f);
    *idle.State(0).m_TransitionConstantArray[0]->m_ConditionConstantArray[1] = Condition(3, 0, 9.0f);
    EXPECT_FALSE(EvaluateTransitionLists(TransitionTestTimes{0.4f, 0.3f}, result, idle.context));
    EXPECT_EQ(0, idle.resets[1]);
}

TEST(Transitions, SelfTransitionsOnlyWhileInATransition)
{
    Machine m;
    TransitionConstant& self = *m.State(0).m_TransitionConstantArray[0];
    // The condition on the bool still holds, so only the rule about self transitions can refuse
    // this one.
    self.m_DestinationState = 0;
    TransitionResult result;
    EXPECT_FALSE(EvaluateTransitionList(m.State(0).m_TransitionConstantArray, 1, TransitionTestTimes{0.4f, 0.3f},
                                        result, m.context, 0));
    // The same transition is now accepted without m_CanTransitionToSelf, and starting it on top of
    // a running one marks the memory as interrupted.
    m.memory.m_InTransition = true;
    EXPECT_TRUE(EvaluateTransitionList(m.State(0).m_TransitionConstantArray, 1, TransitionTestTimes{0.4f, 0.3f},
                                       result, m.context, 0));
    EXPECT_TRUE(m.memory.m_InInterruptedTransition);
    Machine allowed;
    allowed.State(0).m_TransitionConstantArray[0]->m_DestinationState = 0;
    allowed.State(0).m_TransitionConstantArray[0]->m_CanTransitionToSelf = true;
    EXPECT_TRUE(EvaluateTransitionList(allowed.State(0).m_TransitionConstantArray, 1, TransitionTestTimes{0.4f, 0.3f},
                                       result, allowed.context, 0));
}

TEST(Transitions, DestinationsThroughSelectors)
{
    Machine m;
    EXPECT_EQ(1u, ResolveDestination(1, m.context));
    // No destination falls back to state 0, the same value the failures below give, so a caller
    // cannot tell them from a real state 0.
    EXPECT_EQ(0u, ResolveDestination(kNoDestination, m.context));
    // Resolving adds bits to the type already in memory, so a known starting value is needed: 1
    // with the entry's 2 gives 3.
    m.memory.m_TransitionType = 1;
    EXPECT_EQ(2u, ResolveDestination(kSelectorStateEncoding, m.context));
    EXPECT_EQ(3u, m.memory.m_TransitionType) << "bit 2: through an entry selector";
    // Exit to entry to state 2.
    m.memory.m_TransitionType = 1;
    EXPECT_EQ(2u, ResolveDestination(kSelectorStateEncoding + 1, m.context));
    // Selector 1 adds 4 and the entry behind it adds 2, so 1 + 4 + 2 = 7.
    EXPECT_EQ(7u, m.memory.m_TransitionType);
    // A selector of no holding transition, one past the selectors, a loop.
    *m.machine.m_SelectorStateConstantArray[0]->m_TransitionConstantArray[0] = SelectorTransitionConstant{};
    // The entry now leads to selector 1, which leads back to the entry. Resolution has to give up
    // and return 0 instead of following the circle forever.
    m.machine.m_SelectorStateConstantArray[0]->m_TransitionConstantArray[0]->m_Destination = kSelectorStateEncoding + 1;
    EXPECT_EQ(0u, ResolveDestination(kSelectorStateEncoding, m.context)) << "a loop of selectors";
    EXPECT_EQ(0u, ResolveDestination(kSelectorStateEncoding + 5, m.context));
    // Mode 2 wants the bool to be false, and it is true. This comes after the loop check because
    // the blocked selector would break the circle that check depends on.
    MakeSlots(m.machine.m_SelectorStateConstantArray[1]->m_TransitionConstantArray[0]->m_ConditionConstantCount,
              m.machine.m_SelectorStateConstantArray[1]->m_TransitionConstantArray[0]->m_ConditionConstantArray,
              m.p.allocator, 1);
    *m.machine.m_SelectorStateConstantArray[1]->m_TransitionConstantArray[0]->m_ConditionConstantArray[0] =
        Condition(2, 2, 0.0f);
    EXPECT_EQ(0u, ResolveDestination(kSelectorStateEncoding + 1, m.context)) << "no transition holds";
}

TEST(Transitions, StatesByIDAndTheRunningTransition)
{
    Machine m;
    EXPECT_EQ(1, FindStateIndexByID(m.machine, 1001));
    EXPECT_EQ(2, FindStateIndexByID(m.machine, 2002));
    EXPECT_EQ(0, FindStateIndexByID(m.machine, 3000));
    EXPECT_EQ(-1, FindStateIndexByID(m.machine, 4));
    // Fresh memory names no running transition, which gives null. The two indices set below pick
    // one: the list by its source, then the position in it.
    EXPECT_EQ(nullptr, CurrentTransition(m.machine, m.memory));
    m.memory.m_TransitionIndex = 0;
    m.memory.m_TransitionSourceStateIndex = -1;
    // Compares addresses, so it must be the very transition in the list and not one with equal
    // contents.
    EXPECT_EQ(m.machine.m_AnyStateTransitionConstantArray[0].Get(), CurrentTransition(m.machine, m.memory));
    // The source is a state's index, with -1 set aside for the any-state list.
    m.memory.m_TransitionSourceStateIndex = 2;
    EXPECT_EQ(m.State(2).m_TransitionConstantArray[0].Get(), CurrentTransition(m.machine, m.memory));
}

// While state 0 runs its transition to state 1, which list may interrupt
// it: the orders of the interruption sources, then ordered interruption's
// positions. The current and next states' transitions fire; the any-state
// one only where a case asks.
TEST(Transitions, ListOrdersByInterruptionSource)
{
    struct Case
    {
        int32_t source;
        bool anyFires;
        int32_t startedFrom;  // -1 any state, 0 current, 1 next, 99 none
    };
    // Sources 3 and 4 look at both states' lists in opposite orders, and since both lists would
    // fire, the recorded source shows which came first. Sources 0 and 7 look at neither, or one
    // would have started. In the last row the any-state list wins over the current state's.
    const Case cases[] = {
        {0, false, 99}, {1, false, 0}, {2, false, 1}, {3, false, 0}, {4, false, 1}, {7, false, 99}, {1, true, -1},
    };
    for (const Case& c : cases)
    {
        Machine m;
        // The any-state transition fires on "b" when asked, else on nothing.
        *m.machine.m_AnyStateTransitionConstantArray[0]->m_ConditionConstantArray[0] =
            Condition(1, c.anyFires ? 2 : 9, 0.0f);
        TransitionConstant& running = *m.State(0).m_TransitionConstantArray[0];
        running.m_InterruptionSource = c.source;
        // With ordering off, the running transition may itself fire again. State 0's list holds
        // nothing else, so the rows expecting 0 depend on this.
        running.m_OrderedInterruption = false;
        m.memory.m_InTransition = true;
        m.memory.m_CurrentStateIndex = 0;
        m.memory.m_NextStateIndex = 1;
        // Index 0 from source 0 identifies the transition changed above as the running one, which
        // is how its interruption source comes into play.
        m.memory.m_TransitionIndex = 0;
        m.memory.m_TransitionSourceStateIndex = 0;
        TransitionResult result;
        const bool started = EvaluateTransitionLists(TransitionTestTimes{0.4f, 0.3f}, result, m.context);
        EXPECT_EQ(c.startedFrom != 99, started) << "source " << c.source;
        if (started)
        {
            EXPECT_EQ(c.startedFrom == 1 ? 1 : c.startedFrom, m.memory.m_TransitionSourceStateIndex)
                << "source " << c.source;
            // A start while another transition runs is reported as an interruption; a start from
            // rest leaves this at 0.
            EXPECT_EQ(1, m.output.interrupted);
        }
    }
    // Ordered: in the running transition's own list (the current state's,
    // position 1 for sources 1 and 3) only the transitions before it count,
    // none here, and the lists after it are skipped: nothing interrupts.
    for (int32_t source : {1, 3})
    {
        Machine m;
        // The running transition sits at index 0, so no transition comes before it. For source 3,
        // state 1's list would fire on the bool but lies after this one.
        TransitionConstant& running = *m.State(0).m_TransitionConstantArray[0];
        running.m_InterruptionSource = source;
        running.m_OrderedInterruption = true;
        m.memory.m_InTransition = true;
        m.memory.m_NextStateIndex = 1;
        m.memory.m_TransitionIndex = 0;
        m.memory.m_TransitionSourceStateIndex = 0;
        TransitionResult result;
        EXPECT_FALSE(EvaluateTransitionLists(TransitionTestTimes{0.4f, 0.3f}, result, m.context)) << source;
        EXPECT_EQ(0, m.output.interrupted);
    }
    // Source 4 puts the current state's list last: the next state's, before
    // it, still interrupts.
    Machine m;
    TransitionConstant& running = *m.State(0).m_TransitionConstantArray[0];
    // Ordering is left at its default. The outcome is the same either way, because state 1's list
    // is reached first and fires.
    running.m_InterruptionSource = 4;
    m.memory.m_InTransition = true;
    m.memory.m_NextStateIndex = 1;
    m.memory.m_TransitionIndex = 0;
    m.memory.m_TransitionSourceStateIndex = 0;
    TransitionResult result;
    EXPECT_TRUE(EvaluateTransitionLists(TransitionTestTimes{0.4f, 0.3f}, result, m.context));
    EXPECT_EQ(1, m.memory.m_TransitionSourceStateIndex);
}

TEST(Transitions, TheRequestsTimeOffsetUsesTheStatesDuration)
{
    Machine m;
    TransitionConstant& exit = *m.State(0).m_TransitionConstantArray[0];
    exit.m_HasExitTime = true;
    exit.m_ExitTime = 0.75f;
    TransitionResult result;
    // The bool condition must hold as well as the exit time being passed. From 2.6 to 3.1 the
    // excess is 0.35, and times the 2 s duration that gives an offset of 0.7.
    ASSERT_TRUE(EvaluateTransitionList(m.State(0).m_TransitionConstantArray, 1, TransitionTestTimes{3.1f, 2.6f},
                                       result, m.context, 0));
    EXPECT_NEAR(0.7f, m.request.timeOffset, 1e-5f) << "0.35 of a 2 s state";
    // The start is the exit time itself, neither the current 3.1 nor the 2.75 where it was passed.
    EXPECT_EQ(0.75f, m.memory.m_TransitionStartTime);
    Machine endless;
    // Scaling the excess by an infinite duration would give an infinite offset, so the request is
    // expected to carry 0 instead.
    endless.memory.m_CurrentStateDuration = std::numeric_limits<float>::infinity();
    TransitionConstant& exit2 = *endless.State(0).m_TransitionConstantArray[0];
    exit2.m_HasExitTime = true;
    exit2.m_ExitTime = 0.75f;
    ASSERT_TRUE(EvaluateTransitionList(endless.State(0).m_TransitionConstantArray, 1, TransitionTestTimes{3.1f, 2.6f},
                                       result, endless.context, 0));
    EXPECT_EQ(0.0f, endless.request.timeOffset);
}
}
