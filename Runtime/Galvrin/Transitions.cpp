/*
 * Decides whether a state machine starts a transition this frame and records the start.
 * EvaluateTransitionLists chooses the lists to walk and their order, EvaluateTransitionList finds
 * the first entry that fires, and ResolveDestination turns its destination into a state index. The
 * steps share one TransitionContext: the start goes into its memory, request and output, while
 * parameter values are only read and used triggers are flagged. Selector messages can end the
 * evaluation midway, so MayContinue is asked again after them, before memory or output is touched.
 */
#include "Runtime/Galvrin/Transitions.h"

#include <cmath>

#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/ControllerRecords.h"
#include "Runtime/Galvrin/StateMachineMessages.h"

namespace galvrin
{
namespace
{
// Bits of StateMachineMemory::m_TransitionType.
constexpr uint32_t kTransitionTypeNormal = 1;
constexpr uint32_t kTransitionTypeEntry = 2;
constexpr uint32_t kTransitionTypeExit = 4;
// Enter, move and IK: what a starting next state is told.
constexpr uint32_t kStartMessages = 25;

float Fraction(float value)
{
    // Truncation keeps the sign: 2.75 gives 0.75 and -0.25 stays -0.25.
    return value - std::trunc(value);
}

// An empty list holds, so a selector transition without conditions is taken as soon as it is
// reached. EvaluateTransition treats an empty list differently: without an exit time it does not
// fire.
bool ConditionsHold(const OffsetPtr<OffsetPtr<ConditionConstant>>& conditions, uint32_t count,
                    const ValueArrayConstant* parameters, const ValueArray& values)
{
    for (uint32_t c = 0; c < count; ++c)
        if (!EvaluateCondition(*conditions[c], parameters, values))
            return false;
    return true;
}

}

bool MayContinue(const TransitionContext& context)
{
    return context.dispatcher == nullptr || context.dispatcher->sender == nullptr ||
           context.dispatcher->sender->HasControllerMemory();
}

// The result is a position among the constant's entries, not an index into a row of values;
// callers go on through that entry's m_Index. With duplicate IDs the first entry wins.
int32_t FindValueIndex(const ValueArrayConstant* constant, uint32_t id)
{
    if (constant == nullptr || constant->m_ValueArray.IsNull())
        return -1;
    const ValueConstant* values = constant->m_ValueArray.Get();
    for (uint32_t i = 0; i < constant->m_Count; ++i)
        if (values[i].m_ID == id)
            return static_cast<int32_t>(i);
    return -1;
}

namespace
{
template<class T>
bool ParameterValue(const ValueArrayConstant* parameters, uint32_t id, uint32_t count, const OffsetPtr<T>& row,
                    T& value)
{
    const int32_t found = FindValueIndex(parameters, id);
    if (found < 0)
        return false;
    // Two steps: the ID may be found at entry 5 while its m_Index is 2, and then row[2] is the
    // value. The index is checked against the count of the row, not of the entries.
    const uint32_t index = parameters->m_ValueArray[static_cast<uint32_t>(found)].m_Index;
    if (index >= count || row.IsNull())
        return false;
    value = row[index];
    return true;
}
}

bool FloatParameterValue(const ValueArrayConstant* parameters, const ValueArray* values, uint32_t id, float& value)
{
    return values != nullptr && ParameterValue(parameters, id, values->m_FloatCount, values->m_FloatValues, value);
}

bool BoolParameterValue(const ValueArrayConstant* parameters, const ValueArray* values, uint32_t id, bool& value)
{
    return values != nullptr && ParameterValue(parameters, id, values->m_BoolCount, values->m_BoolValues, value);
}

bool EvaluateCondition(const ConditionConstant& condition, const ValueArrayConstant* parameters,
                       const ValueArray& values)
{
    const uint32_t mode = condition.m_ConditionMode;
    // A mode outside the range, or mode 5, fails the condition before any parameter is looked up.
    // An unknown parameter fails it too, so a broken condition blocks its transition.
    if (mode < kConditionIf || mode > kConditionNotEqual || mode == 5)
        return false;
    const int32_t found = FindValueIndex(parameters, condition.m_EventID);
    if (found < 0)
        return false;
    const ValueConstant& parameter = parameters->m_ValueArray[static_cast<uint32_t>(found)];
    const uint32_t index = parameter.m_Index;
    const float threshold = condition.m_EventThreshold;
    switch (parameter.m_Type)
    {
    case kBoolType:
    // Triggers share the bool row and are tested like bools; ConsumeTriggers is what tells them
    // apart.
    case kTriggerType:
    {
        if (index >= values.m_BoolCount || values.m_BoolValues.IsNull())
            return false;
        const bool set = values.m_BoolValues[index];
        return mode == kConditionIf ? set : mode == kConditionIfNot ? !set : false;
    }
    case kInt32Type:
    {
        if (index >= values.m_IntCount || values.m_IntValues.IsNull())
            return false;
        // The threshold is a float, so the integer is compared as one; integers up to 2^24 in
        // magnitude convert exactly.
        const float value = static_cast<float>(values.m_IntValues[index]);
        switch (mode)
        {
        case kConditionGreater:
            return value > threshold;
        case kConditionLess:
            return value < threshold;
        case kConditionEquals:
            return value == threshold;
        case kConditionNotEqual:
            return value != threshold;
        default:
            return false;
        }
    }
    case kFloatType:
    {
        if (index >= values.m_FloatCount || values.m_FloatValues.IsNull())
            return false;
        const float value = values.m_FloatValues[index];
        // Floats know only greater and less; the equality modes that integers accept are false
        // here.
        return mode == kConditionGreater ? value > threshold : mode == kConditionLess ? value < threshold : false;
    }
    default:
        return false;
    }
}

void EvaluateTransition(const TransitionConstant& transition, const TransitionTestTimes& times,
                        TransitionResult& result, const ValueArrayConstant* parameters, const ValueArray& values)
{
    const uint32_t conditions = transition.m_ConditionConstantArray.IsNull() ? 0 : transition.m_ConditionConstantCount;
    // Without an exit time the conditions alone decide, so a transition with neither never fires.
    result.fired = conditions != 0;
    result.excessTime = 0.0f;
    if (transition.m_HasExitTime)
    {
        result.fired = false;
        const float exit = transition.m_ExitTime;
        const float cur = times.current;
        const float prev = times.previous;
        // An exit time up to 1 can be met in every loop, so only fractions are compared; a larger
        // one is met once, on the unwrapped time. With exit 0.75, a step from 1.7 to 1.8 compares
        // 0.7 and 0.8 and leaves an excess of 0.05.
        if (exit <= 1.0f)
        {
            const float pf = Fraction(prev);
            const float cf = Fraction(cur);
            // The state looped during the frame.
            const bool looped = pf > cf;
            // A looped frame is tested as two spans, one seen from the new loop and one from the
            // old. From 0.8 to 1.1 they are (-0.2, 0.1] and (0.8, 1.1]: exit 0.05 fits the first
            // with excess 0.05, exit 0.9 the second with excess 0.2. The open lower end keeps a
            // time that landed exactly on the exit from firing again next frame.
            const float pf2 = looped ? pf - 1.0f : pf;
            const float cf2 = looped ? cf + 1.0f : cf;
            if (pf2 < exit && exit <= cf)
                result.excessTime = cf - exit;
            else if (pf < exit && exit <= cf2)
                result.excessTime = cf2 - exit;
            else
                return;
        }
        else if (prev < exit && exit <= cur)
            result.excessTime = cur - exit;
        else
            return;
        // Passing the exit time is enough when there are no conditions; otherwise the loop below
        // can still withdraw it.
        result.fired = true;
    }
    else if (conditions == 0)
        return;
    for (uint32_t c = 0; c < conditions && result.fired; ++c)
        result.fired = EvaluateCondition(*transition.m_ConditionConstantArray[c], parameters, values);
}

// Only flags are set here. The trigger's value stays as it is, so conditions tested later in the
// same walk still see it. An If-not condition uses up nothing.
void ConsumeTriggers(const OffsetPtr<OffsetPtr<ConditionConstant>>& conditions, uint32_t count,
                     const ValueArrayConstant* parameters, uint8_t* resetFlags, uint32_t resetCount)
{
    for (uint32_t c = 0; c < count && !conditions.IsNull(); ++c)
    {
        const ConditionConstant* condition = conditions[c].Get();
        if (condition == nullptr || condition->m_ConditionMode != kConditionIf)
            continue;
        const int32_t index = FindValueIndex(parameters, condition->m_EventID);
        if (index < 0)
            continue;
        const ValueConstant& value = parameters->m_ValueArray[static_cast<uint32_t>(index)];
        // The kind must be checked because plain bools lie in the same row and must keep their
        // value.
        if (value.m_Type == kTriggerType && value.m_Index < resetCount)
            resetFlags[value.m_Index] = 1;
    }
}

int32_t FindStateIndexByID(const StateMachineConstant& machine, uint32_t id)
{
    const uint32_t states = machine.m_StateConstantArray.IsNull() ? 0 : machine.m_StateConstantCount;
    for (uint32_t s = 0; s < states; ++s)
    {
        const StateConstant& state = *machine.m_StateConstantArray[s];
        // All three IDs are tried on one state before the next, so state 2 matching by name wins
        // over state 5 matching by full path.
        if (state.m_FullPathID == id || state.m_PathID == id || state.m_NameID == id)
            return static_cast<int32_t>(s);
    }
    return -1;
}

const TransitionConstant* CurrentTransition(const StateMachineConstant& machine, const StateMachineMemory& memory)
{
    if (memory.m_TransitionIndex < 0)
        return nullptr;
    const uint32_t index = static_cast<uint32_t>(memory.m_TransitionIndex);
    // A negative source marks the any-state list, the same -1 that EvaluateTransitionLists passes
    // when it walks that list.
    if (memory.m_TransitionSourceStateIndex < 0)
        return index < machine.m_AnyStateTransitionConstantCount ? machine.m_AnyStateTransitionConstantArray[index].Get()
                                                                 : nullptr;
    const uint32_t source = static_cast<uint32_t>(memory.m_TransitionSourceStateIndex);
    if (source >= machine.m_StateConstantCount)
        return nullptr;
    const StateConstant& state = *machine.m_StateConstantArray[source];
    return index < state.m_TransitionConstantCount ? state.m_TransitionConstantArray[index].Get() : nullptr;
}

uint32_t ResolveDestination(uint32_t destination, TransitionContext& context)
{
    const StateMachineConstant& machine = *context.machine;
    // A selector loop never reaches a state: at most every selector once,
    // then state 0 (as an unresolvable destination).
    for (uint32_t step = 0; step <= machine.m_SelectorStateConstantCount; ++step)
    {
        if (!MayContinue(context) || destination == kNoDestination)
            return 0;
        // Codes below kSelectorStateEncoding are state indices already. They are returned without
        // a check against the state count, so callers check the range before indexing.
        if (destination < kSelectorStateEncoding)
            return destination;
        const uint32_t index = destination - kSelectorStateEncoding;
        if (index >= machine.m_SelectorStateConstantCount)
            return 0;
        const SelectorStateConstant& selector = *machine.m_SelectorStateConstantArray[index];
        // Bits add up along the path: a normal transition (1) through an exit selector (4) and an
        // entry selector (2) ends as 7. This is written before the message, after which the memory
        // may be gone.
        context.memory->m_TransitionType |= selector.m_IsEntry ? kTransitionTypeEntry : kTransitionTypeExit;
        if (context.dispatcher != nullptr)
        {
            SendStateMachineMessage(*context.dispatcher, selector.m_FullPathID,
                                    selector.m_IsEntry ? kStateMachineEnter : kStateMachineExit);
            // The 0 is only a placeholder here; EvaluateTransitionList asks MayContinue itself and
            // drops it.
            if (!MayContinue(context))
                return 0;
        }
        const SelectorTransitionConstant* taken = nullptr;
        // List order is priority: the first transition whose conditions hold is taken, and if none
        // does the result is state 0.
        for (uint32_t t = 0; t < selector.m_TransitionConstantCount && taken == nullptr; ++t)
        {
            const SelectorTransitionConstant& transition = *selector.m_TransitionConstantArray[t];
            if (ConditionsHold(transition.m_ConditionConstantArray, transition.m_ConditionConstantCount,
                               context.parameters, *context.values))
                taken = &transition;
        }
        if (taken == nullptr)
            return 0;
        // Triggers used at each selector are flagged as it is passed, and stay flagged even if a
        // later selector leads nowhere.
        ConsumeTriggers(taken->m_ConditionConstantArray, taken->m_ConditionConstantCount, context.parameters,
                        context.triggerResetFlags, context.triggerResetCount);
        destination = taken->m_Destination;
    }
    return 0;
}

bool EvaluateTransitionList(const OffsetPtr<OffsetPtr<TransitionConstant>>& list, uint32_t count,
                            const TransitionTestTimes& times, TransitionResult& result, TransitionContext& context,
                            int32_t source, int32_t stopBefore)
{
    if (list.IsNull())
        return false;
    StateMachineMemory& memory = *context.memory;
    // A stopBefore of 0 tests nothing; a negative one, or one at or past count, tests the whole
    // list.
    const uint32_t end = stopBefore >= 0 && static_cast<uint32_t>(stopBefore) < count ? static_cast<uint32_t>(stopBefore)
                                                                                      : count;
    for (uint32_t i = 0; i < end; ++i)
    {
        const TransitionConstant& transition = *list[i];
        EvaluateTransition(transition, times, result, context.parameters, *context.values);
        if (!result.fired)
            continue;
        // Outside a transition, a move back to the current state needs permission. The raw
        // destination code is compared, so a path that returns through a selector is not caught
        // here. This comes before ConsumeTriggers so that a rejected transition leaves its
        // triggers unused.
        if (!transition.m_CanTransitionToSelf && !memory.m_InTransition &&
            transition.m_DestinationState == memory.m_CurrentStateIndex)
        {
            result.fired = false;
            continue;
        }
        ConsumeTriggers(transition.m_ConditionConstantArray, transition.m_ConditionConstantCount, context.parameters,
                        context.triggerResetFlags, context.triggerResetCount);
        // The old flag must be copied before the next line overwrites it.
        memory.m_InInterruptedTransition = memory.m_InTransition;
        memory.m_InTransition = true;
        // Must be set before ResolveDestination, which only adds bits to it.
        memory.m_TransitionType = kTransitionTypeNormal;
        // A selector's behaviour may release the records: nothing is written after that.
        const uint32_t next = ResolveDestination(transition.m_DestinationState, context);
        if (!MayContinue(context))
            return false;
        memory.m_NextStateIndex = next;
        // Index and source together are what CurrentTransition later uses to find this transition
        // again.
        memory.m_TransitionIndex = static_cast<int32_t>(i);
        memory.m_TransitionSourceStateIndex = source;
        memory.m_TransitionDuration = transition.m_TransitionDuration;
        memory.m_TransitionOffset = transition.m_TransitionOffset;
        memory.m_TransitionTime = 0.0f;
        memory.m_TransitionStartTime = transition.m_HasExitTime ? transition.m_ExitTime : times.current;
        memory.m_ActiveGotoState = true;
        memory.m_FixedTransition = transition.m_HasFixedDuration;
        if (context.request != nullptr)
        {
            context.request->stateID = 0;
            context.request->normalizedTime = transition.m_TransitionOffset;
            // The excess is in normalised time, so the duration turns it into time: 0.05 of a
            // state lasting 2 gives 0.1. An infinite duration is left out because zero times
            // infinity is not a number.
            context.request->timeOffset =
                std::isinf(memory.m_CurrentStateDuration) ? 0.0f : result.excessTime * memory.m_CurrentStateDuration;
        }
        if (context.output != nullptr)
        {
            const StateMachineConstant& machine = *context.machine;
            // The resolved index can be out of range, for instance 0 in a machine without states;
            // the path ID is then 0.
            context.output->nextState.fullPathID =
                memory.m_NextStateIndex < machine.m_StateConstantCount
                    ? machine.m_StateConstantArray[memory.m_NextStateIndex]->m_FullPathID
                    : 0;
            context.output->nextState.messageMask = kStartMessages;
        }
        return true;
    }
    return false;
}

bool EvaluateTransitionLists(const TransitionTestTimes& times, TransitionResult& result, TransitionContext& context)
{
    const StateMachineConstant& machine = *context.machine;
    StateMachineMemory& memory = *context.memory;
    const TransitionConstant* running = CurrentTransition(machine, memory);
    // The lists by their kind: 0 any state, 1 current state, 2 next state.
    int kinds[3];
    int lists = 0;
    if (running == nullptr)
    {
        // With no running transition to set limits, any-state transitions go before those of the
        // current state.
        kinds[lists++] = 0;
        kinds[lists++] = 1;
    }
    else
        switch (running->m_InterruptionSource)
        {
        case 1:
            kinds[lists++] = 0, kinds[lists++] = 1;
            break;
        case 2:
            kinds[lists++] = 0, kinds[lists++] = 2;
            break;
        case 3:
            kinds[lists++] = 0, kinds[lists++] = 1, kinds[lists++] = 2;
            break;
        case 4:
            kinds[lists++] = 0, kinds[lists++] = 2, kinds[lists++] = 1;
            break;
        default:
            break;
        }
    // Ordered interruption: the running transition's own list ends the
    // walk, and in it only the transitions before the running one count.
    int position = -1;
    int h = 0;
    if (running != nullptr && memory.m_InTransition && running->m_OrderedInterruption)
    {
        // The kind of list the running transition came from, in the numbering of kinds.
        h = memory.m_TransitionSourceStateIndex < 0 ? 0
            : static_cast<uint32_t>(memory.m_TransitionSourceStateIndex) == memory.m_CurrentStateIndex ? 1
                                                                                                        : 2;
        const int32_t source = running->m_InterruptionSource;
        // Turns that kind into its place in the walk; -1 means no limit. For source 4 the order is
        // any, next, current, so the current state's list is at place 2 and the next state's at
        // place 1.
        if (h == 0)
            position = 0;
        else if (source == 1)
            position = h == 1 ? 1 : -1;
        else if (source == 2)
            position = h == 2 ? 1 : -1;
        else if (source == 3)
            position = h;
        else if (source == 4)
            position = h == 1 ? 2 : 1;
    }
    // Both are saved now because a starting transition overwrites them.
    const bool wasInTransition = memory.m_InTransition;
    const int32_t runningIndex = memory.m_TransitionIndex;
    for (int l = 0; l < lists; ++l)
    {
        if (position >= 0 && l > position)
            break;
        // With source 3 and the current state's transition 2 running, the any-state list is tested
        // whole, then the current state's transitions 0 and 1, and the next state's list is not
        // reached. A running transition from a list of kind 2 does not shorten that list.
        const int32_t stopBefore = position == l && h != 2 ? runningIndex : -1;
        bool started = false;
        if (kinds[l] == 0)
            started = EvaluateTransitionList(machine.m_AnyStateTransitionConstantArray,
                                             machine.m_AnyStateTransitionConstantCount, times, result, context, -1,
                                             stopBefore);
        else
        {
            const uint32_t state = kinds[l] == 1 ? memory.m_CurrentStateIndex : memory.m_NextStateIndex;
            if (state >= machine.m_StateConstantCount)
                continue;
            const StateConstant& constant = *machine.m_StateConstantArray[state];
            started = EvaluateTransitionList(constant.m_TransitionConstantArray, constant.m_TransitionConstantCount,
                                             times, result, context, static_cast<int32_t>(state), stopBefore);
        }
        // Comes before the result is looked at, since neither memory nor output may be touched
        // once evaluation has to stop.
        if (!MayContinue(context))
            return false;
        if (started)
        {
            if (context.output != nullptr)
                context.output->interrupted = wasInTransition ? 1 : 0;
            return true;
        }
        // The any-state list is first in every order, so during a dynamic transition it is the
        // only one tested.
        if (memory.m_InDynamicTransition)
            break;
    }
    if (context.output != nullptr)
        context.output->interrupted = 0;
    return false;
}
}
