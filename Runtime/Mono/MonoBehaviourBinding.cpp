#include "Runtime/Mono/MonoBehaviourBinding.h"

#include <map>

#include "Runtime/BaseClasses/BaseObject.h"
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
    g_ScriptBindings = nullptr;
}

InitCleanupRegistration g_ScriptBindingRegistration(&CreateScriptBindings, &DestroyScriptBindings, 0);
}

void MonoBehaviourBindScript(Object* behaviour, ScriptingClassPtr scriptClass, InstanceID scriptInstanceID)
{
    if (behaviour == nullptr || behaviour->GetInstanceID() == 0)
        return;
    if (scriptClass != nullptr && behaviour->GetCachedScriptingObject() == nullptr)
    {
        // The managed instance, which wraps the behaviour.
        ScriptingObjectPtr instance = ScriptingObjectNew(scriptClass);
        ScriptingObjectSetInstanceID(instance, behaviour->GetInstanceID());
        ScriptingObjectSetCachedPtr(instance, behaviour);
        behaviour->SetCachedScriptingObject(instance);
    }
    MutexLock lock(g_ScriptBindingLock);
    if (g_ScriptBindings == nullptr)
        return;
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

ScriptingClassPtr MonoScriptGetClass(const Object*)
{
    return nullptr;
}

int MonoBehaviourGetExecutionOrder(const Object*)
{
    return 0;
}
