#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Utilities/dynamic_array.h"

class IStateMachineBehaviourSender;
struct StateMachineBehaviourVectorDescription;

// What a state's behaviours receive about the state (the managed
// AnimatorStateInfo's layout): name, path and full-path IDs, normalised
// time, length, tag ID and the loop flag.
struct AnimatorStateInfo
{
    int32_t m_Name = 0;
    int32_t m_Path = 0;
    int32_t m_FullPath = 0;
    float m_NormalizedTime = 0.0f;
    float m_Length = 0.0f;
    int32_t m_Tag = 0;
    int32_t m_Loop = 0;
};

namespace galvrin
{
// The state-machine behaviour messages (bits of a state's message mask).
enum StateMachineMessage : uint32_t
{
    kStateEnter = 1,
    kStateExit = 2,
    kStateUpdate = 4,
    kStateMove = 8,
    kStateIK = 16,
    kStateMachineEnter = 32,
    kStateMachineExit = 64,
};

// One pass of messages from an animator to its controller's behaviours,
// built on the stack.
struct StateMachineMessageDispatcher
{
    const StateMachineBehaviourVectorDescription* description = nullptr;
    const dynamic_array<InstanceID>* behaviours = nullptr;
    IStateMachineBehaviourSender* sender = nullptr;
};

void MakeStateMachineMessageDispatcher(StateMachineMessageDispatcher& dispatcher, IStateMachineBehaviourSender& sender);
// Calls the message's method on every enabled behaviour of the range of
// (the state's full path ID, layer) with (animator, state info, layer);
// true when one call ran without a managed exception. Stops when the
// sender's evaluation may not go on (a behaviour cleared the controller).
bool SendStateMessage(const StateMachineMessageDispatcher& dispatcher, const AnimatorStateInfo& state,
                      int32_t layerIndex, uint32_t message);
// The same for (the state machine's path hash, layer 0) with (animator, path hash).
bool SendStateMachineMessage(const StateMachineMessageDispatcher& dispatcher, uint32_t pathHash, uint32_t message);
}
