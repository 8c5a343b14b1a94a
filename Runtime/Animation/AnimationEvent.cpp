#include "Runtime/Animation/AnimationEvent.h"

#include "Runtime/Serialize/TransferFunctions.h"

namespace
{
AnimationEventObserver g_Observer = nullptr;
}

void SetAnimationEventObserver(AnimationEventObserver observer)
{
    g_Observer = observer;
}

void FireAnimationEvent(const AnimationEvent& event, Component& owner, AnimationState* stateSender,
                        const AnimatorStateInfo* stateInfo, const AnimatorClipInfo* clipInfo)
{
    AnimationEvent fired = event;
    fired.stateSender = stateSender;
    fired.animatorStateInfo = stateInfo;
    fired.animatorClipInfo = clipInfo;
    if (g_Observer != nullptr)
        g_Observer(fired, owner);
}

template<class TransferFunction>
void AnimationEvent::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(time, "time");
    transfer.Transfer(functionName, "functionName");
    transfer.Align();
    transfer.Transfer(data, "data");
    transfer.Align();
    transfer.Transfer(objectReferenceParameter, "objectReferenceParameter");
    transfer.Transfer(floatParameter, "floatParameter");
    transfer.Transfer(intParameter, "intParameter");
    transfer.Transfer(messageOptions, "messageOptions");
}

INSTANTIATE_TEMPLATE_TRANSFER(AnimationEvent)
