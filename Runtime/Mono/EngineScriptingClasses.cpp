/*
 * Goes between managed types and engine objects by way of wrappers: a class ID yields a type
 * object, a type selects a component, and a wrapper gives back its native object or raises.
 */
#include "Runtime/Mono/EngineScriptingClasses.h"

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingExceptions.h"
#include "Runtime/Mono/ScriptingObjects.h"

ScriptingObjectPtr GetEngineScriptingType(int classID)
{
    return ScriptingClassGetTypeObject(GetScriptingClassForClassID(classID));
}

ScriptingObjectPtr ScriptingGetComponent(GameObject& gameObject, ScriptingObjectPtr type)
{
    ScriptingClassPtr klass = ScriptingClassFromType(type);
    if (klass == nullptr)
        return nullptr;
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        // A component without a wrapper is passed over, because the match is made on the wrapper's
        // managed class.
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
        ThrowNullReference("Object reference not set to an instance of an object");
    return native;
}
