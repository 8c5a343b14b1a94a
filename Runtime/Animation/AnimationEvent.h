#pragma once
#include <cstdint>
#include <string>

#include "Runtime/BaseClasses/PPtr.h"

class AnimationState;
class Component;
class Object;
struct AnimatorStateInfo;
struct AnimatorClipInfo;

// An event on a clip's time line: at time, the script method functionName
// is called on the scripts of the game object that plays the clip, with at
// most one argument taken from the event. The last three fields are set
// only while a player fires the event.
struct AnimationEvent
{
    float time = 0.0f;
    std::string functionName;
    std::string data;
    PPtr<Object> objectReferenceParameter;
    float floatParameter = 0.0f;
    int32_t intParameter = 0;
    int32_t messageOptions = 0;
    AnimationState* stateSender = nullptr;
    const AnimatorStateInfo* animatorStateInfo = nullptr;
    const AnimatorClipInfo* animatorClipInfo = nullptr;
};

// Calls the event's method on every script of the owner's game object: the
// legacy path passes its state and two nulls, an animator a null state and
// its two records. It works on a copy of the event, so that a handler may
// change the clip's event list meanwhile.
void FireAnimationEvent(const AnimationEvent& event, Component& owner, AnimationState* stateSender,
                        const AnimatorStateInfo* stateInfo, const AnimatorClipInfo* clipInfo);

// Until the script calls exist, firing tells this observer (null: nothing)
// with the event as the handlers would see it; it may change the firing
// clip's events as a handler could.
typedef void (*AnimationEventObserver)(const AnimationEvent& event, Component& owner);
void SetAnimationEventObserver(AnimationEventObserver observer);
