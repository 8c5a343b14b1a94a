#pragma once
#include <cstdint>

#include "Runtime/Animation/OffsetPtr.h"

// Whether a state machine leaves its current state: conditions against the
// parameters, exit times, the transition lists in the order the running
// transition's interruption source gives, selectors resolved to states, and
// the triggers a firing transition used. Pure computation over the
// controller constant and one animator's memory; allocates nothing.
namespace galvrin
{
struct ConditionConstant;
struct GotoStateRequest;
struct StateMachineConstant;
struct StateMachineMemory;
struct StateMachineMessageDispatcher;
struct StateMachineOutput;
struct TransitionConstant;
struct ValueArray;
struct ValueArrayConstant;

// The current state's normalised time after and before this frame.
struct TransitionTestTimes
{
    float current = 0.0f;
    float previous = 0.0f;
};

struct TransitionResult
{
    bool fired = false;
    // How far past the exit time the state ran (0 without exit time).
    float excessTime = 0.0f;
};

// What one state machine's transition walk reads and writes.
struct TransitionContext
{
    const StateMachineConstant* machine = nullptr;
    const ValueArrayConstant* parameters = nullptr;
    const ValueArray* values = nullptr;
    StateMachineMemory* memory = nullptr;
    StateMachineOutput* output = nullptr;
    GotoStateRequest* request = nullptr;
    // One byte per bool value: set for the triggers a firing transition used.
    uint8_t* triggerResetFlags = nullptr;
    uint32_t triggerResetCount = 0;
    // Null: no messages, evaluation always goes on.
    const StateMachineMessageDispatcher* dispatcher = nullptr;
};

// The first value of the ID, or -1.
int32_t FindValueIndex(const ValueArrayConstant* constant, uint32_t id);
// The float (bool) parameter of the ID into value; false, value untouched,
// when there is none or its row does not hold it.
bool FloatParameterValue(const ValueArrayConstant* parameters, const ValueArray* values, uint32_t id, float& value);
bool BoolParameterValue(const ValueArrayConstant* parameters, const ValueArray* values, uint32_t id, bool& value);
bool EvaluateCondition(const ConditionConstant& condition, const ValueArrayConstant* parameters,
                       const ValueArray& values);
void EvaluateTransition(const TransitionConstant& transition, const TransitionTestTimes& times,
                        TransitionResult& result, const ValueArrayConstant* parameters, const ValueArray& values);
// Marks the triggers the If conditions test (one flag per bool value).
void ConsumeTriggers(const OffsetPtr<OffsetPtr<ConditionConstant>>& conditions, uint32_t count,
                     const ValueArrayConstant* parameters, uint8_t* resetFlags, uint32_t resetCount);
// The first state whose full path, path or name ID (in that order) is id, or -1.
int32_t FindStateIndexByID(const StateMachineConstant& machine, uint32_t id);
// The running transition, or null.
const TransitionConstant* CurrentTransition(const StateMachineConstant& machine, const StateMachineMemory& memory);
// A destination code through entry and exit selectors to a state index;
// none, an unresolvable selector or a selector loop give state 0.
uint32_t ResolveDestination(uint32_t destination, TransitionContext& context);
// Tests the list in order and starts the first transition that fires;
// source: the state owning the list, -1 for the any-state list. stopBefore
// limits the test to the transitions before it (-1: all).
bool EvaluateTransitionList(const OffsetPtr<OffsetPtr<TransitionConstant>>& list, uint32_t count,
                            const TransitionTestTimes& times, TransitionResult& result, TransitionContext& context,
                            int32_t source, int32_t stopBefore = -1);
// Every list the running transition allows, in its order, with ordered
// interruption; true when a transition started. The output's interrupted
// flag tells whether it interrupted another.
bool EvaluateTransitionLists(const TransitionTestTimes& times, TransitionResult& result, TransitionContext& context);
// Whether the sender lets evaluation go on (true without one).
bool MayContinue(const TransitionContext& context);
}
