/*
 * Keeps a table from a behaviour's instance ID to the instance ID of its script asset and answers
 * script queries from it. Binding first makes the managed instance when there is none, then
 * stores, replaces or erases the entry. The execution order is found by going from the behaviour
 * to the script ID and on to the loaded asset. The table is reached only under one mutex; while it
 * does not exist, writes are dropped and lookups answer 0.
 */
#include "Runtime/Mono/MonoBehaviourBinding.h"

#include <map>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/InitCleanup.h"

namespace
{
// Behaviours are produced on the loading thread and queried on the main thread.
RecursiveMutex g_ScriptBindingLock;
std::map<InstanceID, InstanceID>* g_ScriptBindings = nullptr;

void CreateScriptBindings(void*)
{
    MutexLock lock(g_ScriptBindingLock);
    if (g_ScriptBindings == nullptr)
        g_ScriptBindings = new std::map<InstanceID, InstanceID>();
}

void DestroyScriptBindings(void*)
{
    MutexLock lock(g_ScriptBindingLock);
    delete g_ScriptBindings;
    // Cleared so that later calls find no table instead of a freed one.
    g_ScriptBindings = nullptr;
}

InitCleanupRegistration g_ScriptBindingRegistration(&CreateScriptBindings, &DestroyScriptBindings, 0);
}

void MonoBehaviourBindScript(Object* behaviour, ScriptingClassPtr scriptClass, InstanceID scriptInstanceID)
{
    if (behaviour == nullptr || behaviour->GetInstanceID() == 0)
        return;
    // The managed instance, which wraps the behaviour.
    if (scriptClass != nullptr && behaviour->GetCachedScriptingObject() == nullptr)
        BindWrapperToObject(ScriptingObjectNew(scriptClass), behaviour);
    // Taken only after the managed instance is made, so the scripting calls above run without this
    // lock.
    MutexLock lock(g_ScriptBindingLock);
    if (g_ScriptBindings == nullptr)
        return;
    // No script is stored as no entry, so binding with 0 also removes an earlier script.
    if (scriptInstanceID == 0)
        g_ScriptBindings->erase(behaviour->GetInstanceID());
    else
        (*g_ScriptBindings)[behaviour->GetInstanceID()] = scriptInstanceID;
}

void MonoBehaviourForgetScript(InstanceID behaviourInstanceID)
{
    MutexLock lock(g_ScriptBindingLock);
    if (g_ScriptBindings != nullptr)
        g_ScriptBindings->erase(behaviourInstanceID);
}

InstanceID MonoBehaviourGetScriptInstanceID(const Object* behaviour)
{
    if (behaviour == nullptr)
        return 0;
    MutexLock lock(g_ScriptBindingLock);
    if (g_ScriptBindings == nullptr)
        return 0;
    const auto found = g_ScriptBindings->find(behaviour->GetInstanceID());
    return found != g_ScriptBindings->end() ? found->second : 0;
}

ScriptingClassPtr MonoScriptGetClass(const Object* script)
{
    if (script == nullptr || !IsDerivedFrom(script->GetClassID(), MonoScript::kClassID))
        return nullptr;
    const MonoScript& asset = *static_cast<const MonoScript*>(script);
    if (asset.GetScriptCache() != nullptr)
        return asset.GetClass();
    // Read on the loading thread, not resolved yet: the class tables are
    // fixed once the manager loaded and may be read from here.
    return FindScriptingClass(asset.GetAssemblyName().c_str(), asset.GetNameSpace().c_str(),
                              asset.GetScriptClassName().c_str());
}

int MonoBehaviourGetExecutionOrder(const Object* behaviour)
{
    const InstanceID scriptID = MonoBehaviourGetScriptInstanceID(behaviour);
    if (scriptID == 0)
        return 0;
    // The binding mutex was released when the ID came back, so the two locks are not held together
    // here.
    LockObjectRegistry();
    const Object* script = FindLoadedObject(scriptID);
    UnlockObjectRegistry();
    // The asset may be out of memory, and the class test must come before the cast below.
    if (script == nullptr || !IsDerivedFrom(script->GetClassID(), MonoScript::kClassID))
        return 0;
    return static_cast<const MonoScript*>(script)->GetExecutionOrder();
}
