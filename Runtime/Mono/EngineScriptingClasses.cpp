#include "Runtime/Mono/EngineScriptingClasses.h"

#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/EngineClassTable.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Mono/ScriptingObjects.h"

ScriptingClassPtr GetEngineScriptingClass(int classID)
{
    const ClassInfo* info = FindClassInfo(classID);
    if (info == nullptr)
        return nullptr;
    if (ScriptingClassPtr klass = ScriptingFindClass("", "OrvexEngine", info->name))
        return klass;
    // A class built in place of a placeholder may carry a name of its own;
    // its managed class is still the one of its ID's row.
    for (const EngineClassRow& row : kEngineClassTable)
        if (row.classID == classID)
            return ScriptingFindClass("", "OrvexEngine", row.name);
    return nullptr;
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
    Object* native = ScriptingObjectGetCachedPtr(self);
    if (native == nullptr)
        RaiseNullReferenceException("Object reference not set to an instance of an object");
    return native;
}
