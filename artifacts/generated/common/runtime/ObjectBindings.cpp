// OrvexEngine.Object: cloning, destroying and finding objects, names, hide
// flags, keeping objects across level loads.
#include <string>

#include "Runtime/BaseClasses/CloneObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Mono/ScriptingObjectHelpers.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Player/PlayerLevelState.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
ScriptingObjectPtr Object_Internal_CloneSingle(ScriptingObjectPtr source)
{
    // ScriptingThis yields a reference, so the clone call below is given the address of an
    // existing native object and has no null case here.
    Object& original = ScriptingThis(source);
    return GetScriptingWrapper(CloneObject(&original));
}

void Object_Destroy(ScriptingObjectPtr object, float delay)
{
    // The object goes on as an instance ID, not as a pointer, and the delay is handed over
    // unchanged.
    DestroyFromScript(ScriptingReferenceArgument(object), delay);
}

ScriptingArrayPtr Object_FindObjectsOfType(ScriptingObjectPtr type)
{
    // The type object goes on as it came, and the second argument is fixed, so scripts have no say
    // in it.
    return FindAllObjectsOfType(type, 1);
}

ScriptingStringPtr Object_get_name(ScriptingObjectPtr self)
{
    return ScriptingStringNew(ScriptingThis(self).GetName());
}

void Object_set_name(ScriptingObjectPtr self, ScriptingStringPtr value)
{
    Object& object = ScriptingThis(self);
    // The converted text must stay a named local: c_str() points into it and has to remain valid
    // until SetName returns. Being a C string, the name ends at its first zero character.
    const ScriptingUTF8String name(value);
    object.SetName(name.c_str());
}

void Object_DontDestroyOnLoad(ScriptingObjectPtr target)
{
    // A target that resolves to no native object is passed over quietly, where the name accessors
    // go through ScriptingThis instead.
    if (Object* object = ScriptingObjectArgument(target))
        KeepAliveOnLevelLoad(object);
}

void Object_set_hideFlags(ScriptingObjectPtr self, int32_t flags)
{
    // The cast keeps the bit pattern, so -1 from a script becomes 0xFFFFFFFF with every flag bit
    // set.
    ScriptingThis(self).SetHideFlags(static_cast<uint32_t>(flags));
}

ScriptingStringPtr Object_ToString(ScriptingObjectPtr self)
{
    // The object is looked up as an argument, not as a required self, so a null pointer can reach
    // ObjectToString, which supplies the text for that case as well.
    const std::string text = ObjectToString(ScriptingObjectArgument(self));
    return ScriptingStringNewLength(text.data(), text.size());
}
}

void CollectObjectBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Object::Internal_CloneSingle", &Object_Internal_CloneSingle),
        InternalCall("OrvexEngine.Object::Destroy", &Object_Destroy),
        InternalCall("OrvexEngine.Object::FindObjectsOfType", &Object_FindObjectsOfType),
        InternalCall("OrvexEngine.Object::get_name", &Object_get_name),
        InternalCall("OrvexEngine.Object::set_name", &Object_set_name),
        InternalCall("OrvexEngine.Object::DontDestroyOnLoad", &Object_DontDestroyOnLoad),
        InternalCall("OrvexEngine.Object::set_hideFlags", &Object_set_hideFlags),
        InternalCall("OrvexEngine.Object::ToString", &Object_ToString),
    });
}
