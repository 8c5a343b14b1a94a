#include "Runtime/Animation/AnimationEvent.h"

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
