#pragma once
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Mono/InternalCallConventions.h"
#include "Runtime/Mono/ScriptingObjects.h"

// What the component calls of Component and GameObject share.

// The pointer-sized result slot just before the address the managed caller
// passes (the end of its result field).
inline ScriptingObjectPtr& FastPathSlot(void* slotEnd)
{
    return *(static_cast<ScriptingObjectPtr*>(slotEnd) - 1);
}

// this of a fast-path call: a missing object writes null into the slot
// first, then raises as every call does.
template<class T>
T& FastPathThis(ScriptingObjectPtr self, ScriptingObjectPtr& slot)
{
    if (ScriptingObjectGetCachedPtr(self) == nullptr)
    {
        slot = nullptr;
        ThrowNullReferenceForObject(self);
    }
    return ScriptingThis<T>(self);
}

// The game object's first component, its Transform: the wrapper cached in
// it, else a new one. Null for a game object without components.
inline ScriptingObjectPtr GameObjectTransformWrapper(GameObject& gameObject)
{
    return gameObject.GetComponentCount() > 0 ? GetScriptingWrapper(gameObject.GetComponentPtrAtIndex(0)) : nullptr;
}
