#include "Runtime/Mono/EngineScriptingClasses.h"

#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Mono/MonoBehaviourQueries.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Mono/ScriptingObjects.h"

namespace
{
const char* const kEngineAssemblyName = "OrvexEngine";
const char* const kEngineNamespace = "OrvexEngine";
}

ScriptingClassPtr GetEngineScriptingClass(int classID)
{
    const ClassInfo* info = FindClassInfo(classID);
    if (info == nullptr)
        return nullptr;
    if (ScriptingClassPtr known = ScriptingFindClass(kEngineAssemblyName, kEngineNamespace, info->name))
        return known;
    ScriptingClassPtr base =
        info->base != nullptr ? GetEngineScriptingClass(info->base->classID) : GetCommonScriptingClasses().object;
    ScriptingClassPtr klass = RegisterManagedClass(kEngineAssemblyName, kEngineNamespace, info->name, base);
    ScriptingClassMarkEngineClass(klass);
    return klass;
}

ScriptingObjectPtr GetEngineScriptingType(int classID)
{
    return ScriptingClassGetTypeObject(GetEngineScriptingClass(classID));
}

ScriptingObjectPtr ScriptingGetComponent(GameObject& gameObject, ScriptingObjectPtr type)
{
    ScriptingClassPtr klass = ScriptingClassFromType(type);
    if (klass == nullptr)
        return nullptr;
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        ScriptingObjectPtr wrapper = GetScriptingWrapper(gameObject.GetComponentPtrAtIndex(i));
        if (wrapper != nullptr && ScriptingClassIsSubclassOf(ScriptingObjectGetClass(wrapper), klass))
            return wrapper;
    }
    return nullptr;
}

Object* ScriptingObjectToNativeOrRaise(ScriptingObjectPtr self)
{
    Object* native = self != nullptr ? self->m_CachedPtr : nullptr;
    if (native == nullptr)
        RaiseNullReferenceException("Object reference not set to an instance of an object");
    return native;
}
