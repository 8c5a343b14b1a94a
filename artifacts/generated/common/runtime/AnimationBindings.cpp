// OrvexEngine.Animation: the legacy animation component's play, stop, wrap
// mode and states. The managed PlayMode and WrapMode values are the
// component's own.
#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/Mono/ScriptingExceptions.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
// mode passes through as the plain integer the managed side sent, and the result of PlayDefault
// goes back as a managed bool.
ScriptingBool Animation_PlayDefaultAnimation(ScriptingObjectPtr self, int32_t mode)
{
    return ToScriptingBool(ScriptingThis<Animation>(self).PlayDefault(mode));
}

void Animation_INTERNAL_CALL_Stop(ScriptingObjectPtr self)
{
    ScriptingThis<Animation>(self).Stop();
}

void Animation_set_wrapMode(ScriptingObjectPtr self, int32_t mode)
{
    ScriptingThis<Animation>(self).SetWrapMode(mode);
}

int32_t Animation_GetStateCount(ScriptingObjectPtr self)
{
    Animation& animation = ScriptingThis<Animation>(self);
    // The states are built before they are counted, so the count does not depend on an earlier
    // call having built them.
    animation.BuildAnimationStates();
    return static_cast<int32_t>(animation.GetStates().size());
}

ScriptingObjectPtr Animation_GetStateAtIndex(ScriptingObjectPtr self, int32_t index)
{
    Animation& animation = ScriptingThis<Animation>(self);
    // Built here too, since a script may ask for a state without asking for the count first.
    animation.BuildAnimationStates();
    const Animation::States& states = animation.GetStates();
    // Valid indices run from 0 to size - 1: with three states 2 passes, while 3 and -1 raise. An
    // empty list raises for every index. The sign is tested before the cast to unsigned.
    if (index < 0 || static_cast<size_t>(index) >= states.size())
        ThrowEngineException("Animation State out of bounds!");
    return states[static_cast<size_t>(index)]->GetScriptingWrapper();
}
}

void CollectAnimationBindings(std::vector<InternalCallEntry>& entries)
{
    // Appended at the end, so entries already collected keep their places. Each function's
    // parameters have to fit the managed declaration it is paired with.
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Animation::PlayDefaultAnimation",
                     &Animation_PlayDefaultAnimation),
        InternalCall("OrvexEngine.Animation::INTERNAL_CALL_Stop", &Animation_INTERNAL_CALL_Stop),
        InternalCall("OrvexEngine.Animation::set_wrapMode", &Animation_set_wrapMode),
        InternalCall("OrvexEngine.Animation::GetStateCount", &Animation_GetStateCount),
        InternalCall("OrvexEngine.Animation::GetStateAtIndex", &Animation_GetStateAtIndex),
    });
}
