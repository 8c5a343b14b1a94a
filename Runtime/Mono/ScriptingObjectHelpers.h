#pragma once
#include <cstddef>
#include <string>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Mono/ScriptingTypes.h"

class GameObject;

// Operations the scripting bridge's parts share over the managed wrappers of
// engine objects: script methods by name, send-message to a game object's
// scripts, destruction from script code, the ways of making a
// ScriptableObject and finding all objects of a managed type. None raises a
// managed exception. Main thread.

// Method search flags.
enum ScriptLookupFlags
{
    kScriptLookupInstanceOnly = 1,
    kScriptLookupStaticOnly = 2,
    kScriptLookupNoParameters = 4,
    kScriptLookupNotInBases = 8,
};
// The first method of that name (any parameter count) that passes the
// flags, in the class and then (unless flag 8) its bases; null for a null class.
ScriptingMethodPtr LookupScriptMethod(ScriptingClassPtr klass, const char* name, int flags);
// The flag test of each candidate; only flags 1, 2 and 4 take part.
bool MethodLookupFilter(int flags, bool isInstance, int parameterCount);

// Calls the method of that name, with the argument, on each script
// component of an active game object that has it (components added or
// removed meanwhile count as the walk reaches them); stops when a call
// destroyed the game object. Whether any component had the method.
bool SendMessageToScripts(GameObject& gameObject, const char* methodName, ScriptingObjectPtr argument);
inline bool SendMessageToScripts(GameObject& gameObject, const std::string& methodName, ScriptingObjectPtr argument)
{
    return SendMessageToScripts(gameObject, methodName.c_str(), argument);
}

// The scripts' Destroy: with no delay, behaviours are disabled at once (a
// game object's own and those of its direct children); the object goes when
// the delayed destruction runs. Refused outside play mode.
void DestroyFromScript(InstanceID instanceID, float delaySeconds);

// ScriptableObject.CreateInstance by type and by class name: a new script
// object without game object, its wrapper (null when none could be made).
ScriptingObjectPtr NewScriptableInstanceFromType(ScriptingObjectPtr type);
ScriptingObjectPtr NewScriptableInstanceByName(const char* className);
// The managed ScriptableObject constructor: an instance made with new (not
// through CreateInstance) gets its native object, with a warning.
void AdoptScriptableInstance(ScriptingObjectPtr wrapper);

// EngineClassIDOfScriptClass is in MonoScriptCache.h.

// The wrappers of the live objects (not from files, not hidden, components
// only on active game objects) of the type, sorted by instance ID; null and
// logged for a type that is not an engine type. mode is the scripting API's
// (1).
ScriptingArrayPtr FindAllObjectsOfType(ScriptingObjectPtr type, int mode);
// A managed array of klass holding the wrappers in order.
ScriptingArrayPtr MakeWrapperArray(ScriptingObjectPtr const* wrappers, size_t count, ScriptingClassPtr klass);
