// OrvexEngine.Component: the way to its game object and Transform, and the
// component fast path.
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Mono/ComponentSearch.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "artifacts/generated/common/runtime/ComponentFastPath.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
// Unlike get_gameObject below, this refuses a component that no game object owns: it raises an
// engine exception before the helper dereferences the pointer.
ScriptingObjectPtr Component_get_transform(ScriptingObjectPtr self)
{
    GameObject* gameObject = ScriptingThis<Component>(self).GetGameObjectPtr();
    if (gameObject == nullptr)
        ThrowEngineException("The component is not attached to any game object!");
    return GameObjectTransformWrapper(*gameObject);
}

ScriptingObjectPtr Component_get_gameObject(ScriptingObjectPtr self)
{
    return GetScriptingWrapper(ScriptingThis<Component>(self).GetGameObjectPtr());
}

// Returns nothing: the answer goes through slotEnd. With 8-byte pointers, a slotEnd of 0x1010
// means the result is written at 0x1008.
void Component_GetComponentFastPath(ScriptingObjectPtr self, ScriptingObjectPtr type, void* slotEnd)
{
    ScriptingObjectPtr& slot = FastPathSlot(slotEnd);
    // The slot must be found before this line, which may have to write null into it and raise.
    Component& component = FastPathThis<Component>(self, slot);
    GameObject* gameObject = component.GetGameObjectPtr();
    // Written on both paths, so a component without a game object gives null here, not an
    // exception.
    slot = gameObject != nullptr ? GetComponentByManagedType(*gameObject, type) : nullptr;
}
}

void CollectComponentBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Component::get_transform", &Component_get_transform),
        InternalCall("OrvexEngine.Component::get_gameObject", &Component_get_gameObject),
        InternalCall("OrvexEngine.Component::GetComponentFastPath", &Component_GetComponentFastPath),
    });
}
