// OrvexEngine.ScriptableObject: script objects made by the managed
// constructor, by class name and by type.
#include "Runtime/Mono/ScriptingObjectHelpers.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
void ScriptableObject_Internal_CreateScriptableObject(ScriptingObjectPtr self)
{
    // The managed object is already under construction, so it is adopted and nothing is returned.
    // The two functions below start without an instance and return the one they get.
    AdoptScriptableInstance(self);
}

ScriptingObjectPtr ScriptableObject_CreateInstance(ScriptingStringPtr className)
{
    // Kept as a local so that the pointer from c_str() stays valid until the instance has been
    // made.
    const ScriptingUTF8String name(className);
    return NewScriptableInstanceByName(name.c_str());
}

ScriptingObjectPtr ScriptableObject_CreateInstanceFromType(ScriptingObjectPtr type)
{
    // The type object is passed on untested; a null or unsuitable type is left to the helper.
    return NewScriptableInstanceFromType(type);
}
}

void CollectScriptableObjectBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.ScriptableObject::Internal_CreateScriptableObject",
                     &ScriptableObject_Internal_CreateScriptableObject),
        InternalCall("OrvexEngine.ScriptableObject::CreateInstance", &ScriptableObject_CreateInstance),
        InternalCall("OrvexEngine.ScriptableObject::CreateInstanceFromType",
                     &ScriptableObject_CreateInstanceFromType),
    });
}
