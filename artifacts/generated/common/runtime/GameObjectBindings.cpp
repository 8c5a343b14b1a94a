// OrvexEngine.GameObject: primitives, component queries, the transform,
// layers, activation, messages by name, adding components and creating
// game objects from script code.
#include "Runtime/BaseClasses/CreatePrimitive.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Misc/ScriptGameObject.h"
#include "Runtime/Mono/ComponentSearch.h"
#include "Runtime/Mono/ScriptingObjectHelpers.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "artifacts/generated/common/runtime/ComponentFastPath.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
// The number from the script is passed on unchecked; what comes back is the wrapper of the object
// that CreatePrimitive made.
ScriptingObjectPtr GameObject_CreatePrimitive(int32_t type)
{
    return GetScriptingWrapper(CreatePrimitive(type));
}

// Runs the same search as GetComponentsInternal, but with the choices fixed here instead of taken
// from the script. The recursive, direction and resultList fields are not set, so this call relies
// on the initial values that ComponentQuery gives them.
ScriptingObjectPtr GameObject_GetComponent(ScriptingObjectPtr self, ScriptingObjectPtr type)
{
    ComponentQuery query;
    query.gameObject = &ScriptingThis<GameObject>(self);
    query.type = type;
    // Asks for one component and not for an array, which is what lets the result be returned as
    // the component itself.
    query.single = true;
    query.includeInactive = true;
    query.useTypeAsElementClass = true;
    return FindComponentsByManagedType(query);
}

// Returns nothing: the component is written through a slot in the caller's memory, found from
// slotEnd. It looks the component up with GetComponentByManagedType and builds no ComponentQuery.
void GameObject_GetComponentFastPath(ScriptingObjectPtr self, ScriptingObjectPtr type, void* slotEnd)
{
    // The slot has to be found before the object, because FastPathThis takes it as well. Being a
    // reference, it makes the assignment at the end write straight into the caller's memory.
    ScriptingObjectPtr& slot = FastPathSlot(slotEnd);
    GameObject& gameObject = FastPathThis<GameObject>(self, slot);
    slot = GetComponentByManagedType(gameObject, type);
}

// Turns the script's arguments into a ComponentQuery. The four flags share one type, so two of
// them swapped here or in the managed declaration would still compile and quietly change the
// search.
ScriptingObjectPtr GameObject_GetComponentsInternal(ScriptingObjectPtr self, ScriptingObjectPtr type,
                                                    ScriptingBool useSearchTypeAsArrayReturnType,
                                                    ScriptingBool recursive, ScriptingBool includeInactive,
                                                    ScriptingBool reverse, ScriptingObjectPtr resultList)
{
    ComponentQuery query;
    query.gameObject = &ScriptingThis<GameObject>(self);
    query.type = type;
    // Handed on as it came, also when the script gave no list.
    query.resultList = resultList;
    query.recursive = recursive != 0;
    query.includeInactive = includeInactive != 0;
    // The direction is a number and not a flag, so it is set to exactly 1 or 0: a reverse of 1 or
    // 5 gives 1, and 0 gives 0.
    query.direction = reverse != 0 ? 1 : 0;
    query.useTypeAsElementClass = useSearchTypeAsArrayReturnType != 0;
    return FindComponentsByManagedType(query);
}

ScriptingObjectPtr GameObject_get_transform(ScriptingObjectPtr self)
{
    return GameObjectTransformWrapper(ScriptingThis<GameObject>(self));
}

// Layers 0 to 31 are the same number signed and unsigned, so the cast changes none of them.
int32_t GameObject_get_layer(ScriptingObjectPtr self)
{
    return static_cast<int32_t>(ScriptingThis<GameObject>(self).GetLayer());
}

// The cast turns -1 into 4294967295, so one upper limit is enough to tell bad layers at both ends.
void GameObject_set_layer(ScriptingObjectPtr self, int32_t layer)
{
    // A negative layer is out of range like one of 32 or more.
    ScriptingThis<GameObject>(self).SetLayer(static_cast<uint32_t>(layer));
}

void GameObject_SetActive(ScriptingObjectPtr self, ScriptingBool value)
{
    ScriptingThis<GameObject>(self).SetActive(value != 0);
}

ScriptingBool GameObject_get_activeInHierarchy(ScriptingObjectPtr self)
{
    return ToScriptingBool(ScriptingThis<GameObject>(self).IsActive());
}

void GameObject_SendMessage(ScriptingObjectPtr self, ScriptingStringPtr methodName, ScriptingObjectPtr value,
                            int32_t options)
{
    (void)options;
    GameObject& gameObject = ScriptingThis<GameObject>(self);
    // Kept in a local so that the text behind Get() outlives the whole delivery, including the
    // script methods that run during it.
    const ScriptingUTF8String name(methodName);
    SendMessageToScripts(gameObject, name.Get(), value);
}

// The type is a managed type object, not a name; the helper both adds the component and supplies
// the object returned to the script.
ScriptingObjectPtr GameObject_Internal_AddComponentWithType(ScriptingObjectPtr self, ScriptingObjectPtr type)
{
    return AddComponentForScript(ScriptingThis<GameObject>(self), type);
}

// Serves the managed constructor: self is a wrapper that exists already, and the native object is
// made for it afterwards and bound to it. That is why nothing is returned.
void GameObject_Internal_CreateGameObject(ScriptingObjectPtr self, ScriptingStringPtr name)
{
    // Comes before the creation, so that a null wrapper cannot leave behind a native game object
    // that nothing is bound to.
    RequireNonNull(self);
    const ScriptingUTF8String text(name);
    // CStringOrNull keeps a null name apart from an empty one, which Get() is not asked to do
    // here. If no object was made, the wrapper stays unbound.
    if (GameObject* gameObject = CreateGameObjectForScript(text.CStringOrNull()))
        BindWrapperToObject(self, gameObject);
}
}

void CollectGameObjectBindings(std::vector<InternalCallEntry>& entries)
{
    // Names and functions are paired by hand. The functions differ in signature and InternalCall
    // takes them all, so a name beside the wrong function would still compile.
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.GameObject::CreatePrimitive", &GameObject_CreatePrimitive),
        InternalCall("OrvexEngine.GameObject::GetComponent", &GameObject_GetComponent),
        InternalCall("OrvexEngine.GameObject::GetComponentFastPath", &GameObject_GetComponentFastPath),
        InternalCall("OrvexEngine.GameObject::GetComponentsInternal", &GameObject_GetComponentsInternal),
        InternalCall("OrvexEngine.GameObject::get_transform", &GameObject_get_transform),
        InternalCall("OrvexEngine.GameObject::get_layer", &GameObject_get_layer),
        InternalCall("OrvexEngine.GameObject::set_layer", &GameObject_set_layer),
        InternalCall("OrvexEngine.GameObject::SetActive", &GameObject_SetActive),
        InternalCall("OrvexEngine.GameObject::get_activeInHierarchy", &GameObject_get_activeInHierarchy),
        InternalCall("OrvexEngine.GameObject::SendMessage", &GameObject_SendMessage),
        InternalCall("OrvexEngine.GameObject::Internal_AddComponentWithType",
                     &GameObject_Internal_AddComponentWithType),
        InternalCall("OrvexEngine.GameObject::Internal_CreateGameObject", &GameObject_Internal_CreateGameObject),
    });
}
