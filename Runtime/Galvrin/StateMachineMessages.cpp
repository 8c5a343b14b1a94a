/*
 * A state or state-machine message becomes managed method calls on the behaviours registered for
 * that state. Both senders build a (path hash, layer) key and a lambda that adds their own
 * arguments, then share Dispatch, which follows a chain of lookups: key to range, range to
 * behaviour indices, index to instance ID, ID to loaded object. The dispatcher holds plain
 * pointers into the sender's data, so it has to be filled before sending and must not outlive that
 * data.
 */
#include "Runtime/Galvrin/StateMachineMessages.h"

#include <algorithm>

#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoScriptCache.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Mono/ScriptingObjects.h"

namespace galvrin
{
namespace
{
// The script-cache method of a message, -1 for an unknown one.
int MethodOf(uint32_t message)
{
    // The whole value is compared, so a message has to be a single bit: a mask such as 25 (1 + 8 +
    // 16) matches no case and gives -1.
    switch (message)
    {
    case kStateEnter:
        return kScriptMethodOnStateEnter;
    case kStateExit:
        return kScriptMethodOnStateExit;
    case kStateUpdate:
        return kScriptMethodOnStateUpdate;
    case kStateMove:
        return kScriptMethodOnStateMove;
    case kStateIK:
        return kScriptMethodOnStateIK;
    case kStateMachineEnter:
        return kScriptMethodOnStateMachineEnter;
    case kStateMachineExit:
        return kScriptMethodOnStateMachineExit;
    default:
        return -1;
    }
}

template<class AddArguments>
bool Dispatch(const StateMachineMessageDispatcher& dispatcher, StateKey key, uint32_t message, AddArguments add)
{
    if (dispatcher.description == nullptr || dispatcher.behaviours == nullptr || dispatcher.sender == nullptr)
        return false;
    const auto& ranges = dispatcher.description->m_StateMachineBehaviourRanges;
    // The binary search relies on the ranges being sorted ascending by key. It yields the first
    // entry not below the key, so equality still has to be tested.
    const auto found = std::lower_bound(ranges.begin(), ranges.end(), key,
                                        [](const std::pair<StateKey, StateRange>& entry, const StateKey& k) {
                                            return entry.first < k;
                                        });
    if (found == ranges.end() || !(found->first == key))
        return false;
    const auto& indices = dispatcher.description->m_StateMachineBehaviourIndices;
    Animator& animator = dispatcher.sender->GetSenderAnimator();
    bool result = false;
    // Summed in 64 bits so that a large start cannot wrap: start 0xFFFFFFFF with count 2 ends at
    // 0x100000001, not at 1.
    const uint64_t end = static_cast<uint64_t>(found->second.m_StartIndex) + found->second.m_Count;
    for (uint64_t position = found->second.m_StartIndex; position < end && position < indices.size(); ++position)
    {
        // Asked again before each behaviour, since the managed call of the previous round may have
        // changed the animator.
        if (!dispatcher.sender->HasControllerMemory())
            break;
        const uint32_t index = indices[static_cast<size_t>(position)];
        if (index >= dispatcher.behaviours->size())
            continue;
        Object* object = FindLoadedObject((*dispatcher.behaviours)[index]);
        if (object == nullptr || !IsDerivedFrom(object->GetClassID(), MonoBehaviour::kClassID))
            continue;
        MonoBehaviour& behaviour = static_cast<MonoBehaviour&>(*object);
        if (behaviour.GetInstance() == nullptr || !behaviour.GetEnabled())
            continue;
        const int method = MethodOf(message);
        if (method < 0)
        {
            LogMessageFormat(kLogModeWarning, "", __LINE__, animator.GetInstanceID(), "Unknow Message ID: %x", message);
            continue;
        }
        const MonoScriptCache* cache = behaviour.GetScriptCache();
        ScriptingMethodPtr scriptMethod = cache != nullptr ? cache->GetMethod(method) : nullptr;
        if (scriptMethod == nullptr)
            continue;
        ScriptingInvocation call(scriptMethod);
        call.SetObject(behaviour.GetInstance());
        call.SetObjectInstanceID(behaviour.GetInstanceID());
        call.AddObject(GetScriptingWrapper(&animator));
        add(call);
        ScriptingObjectPtr exception = nullptr;
        call.InvokeChecked(&exception);  // an exception is logged for the behaviour
        // One call without an exception is enough for true; a later exception does not take it
        // back.
        if (exception == nullptr)
            result = true;
    }
    return result;
}
}

void MakeStateMachineMessageDispatcher(StateMachineMessageDispatcher& dispatcher, IStateMachineBehaviourSender& sender)
{
    dispatcher.behaviours = &sender.GetBehaviourList();
    dispatcher.description = sender.GetBehaviourDescription();
    dispatcher.sender = &sender;
}

bool SendStateMessage(const StateMachineMessageDispatcher& dispatcher, const AnimatorStateInfo& state,
                      int32_t layerIndex, uint32_t message)
{
    // AddStructData gets the address of this local copy, which lives through the calls because
    // Dispatch invokes them before it returns.
    AnimatorStateInfo info = state;
    return Dispatch(dispatcher, StateKey{static_cast<uint32_t>(state.m_FullPath), layerIndex}, message,
                    [&](ScriptingInvocation& call) {
                        call.AddStructData(&info);
                        call.AddInt(layerIndex);
                    });
}

bool SendStateMachineMessage(const StateMachineMessageDispatcher& dispatcher, uint32_t pathHash, uint32_t message)
{
    // The cast keeps the bits: hash 0xFFFFFFFF reaches the script as -1.
    return Dispatch(dispatcher, StateKey{pathHash, 0}, message,
                    [&](ScriptingInvocation& call) { call.AddInt(static_cast<int32_t>(pathHash)); });
}
}
