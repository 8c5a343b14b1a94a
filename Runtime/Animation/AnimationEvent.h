#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "Runtime/BaseClasses/PPtr.h"

class AnimationState;
class Component;
class Object;
struct AnimatorStateInfo;

// The clip an animator's event comes from (the managed AnimatorClipInfo's
// layout): its instance ID and its weight in the layer that played it.
struct AnimatorClipInfo
{
    InstanceID m_ClipInstanceID = 0;
    float m_Weight = 0.0f;
};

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

    // Stored as "time", "functionName" and "data" (each string followed by
    // an align to 4), "objectReferenceParameter", "floatParameter",
    // "intParameter" and "messageOptions"; the players' fields are not.
    static const char* GetTypeString() { return "AnimationEvent"; }
    static constexpr bool kMightContainPPtr = true;
    // The time, two empty strings, a persistent reference and three numbers.
    static constexpr size_t kMinimumByteSize = 4 + 4 + 4 + 12 + 12;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// Calls the event's method on every script of the owner's game object while
// it is active, in component order: a method found by name on the script's
// class or its bases, with no parameter or one of float, int, string,
// AnimationEvent, an engine object or an enumeration (another shape logs
// "Failed to call AnimationEvent ..."). Immediate destruction is refused
// around each call; an exception is logged for the behaviour and stops
// nothing. The legacy path passes its state and two nulls, an animator a
// null state and its two records. It works on a copy of the event, so that
// a handler may change the clip's event list meanwhile.
void FireAnimationEvent(const AnimationEvent& event, Component& owner, AnimationState* stateSender,
                        const AnimatorStateInfo* stateInfo, const AnimatorClipInfo* clipInfo);

// Told every event fired, before the scripts, as they see it (null:
// nobody): a watcher of the firing, which may act as a handler could.
typedef void (*AnimationEventObserver)(const AnimationEvent& event, Component& owner);
void SetAnimationEventObserver(AnimationEventObserver observer);
