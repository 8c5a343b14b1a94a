/*
 * Calls a method by name on the script behaviours of one game object. It collects their instance
 * IDs first, then finds each behaviour again by ID, looks the method up on its instance's class
 * and invokes it.
 */
#include "Runtime/Mono/MonoBehaviourCalls.h"

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Utilities/dynamic_array.h"

bool SendScriptMessage(GameObject& gameObject, const char* methodName, ScriptingObjectPtr argument)
{
    if (!gameObject.IsActive() || methodName == nullptr)
        return false;
    const InstanceID gameObjectID = gameObject.GetInstanceID();
    // By ID: a called method may add or destroy components.
    dynamic_array<InstanceID> behaviours(kMemTempAlloc);
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
        if (IsDerivedFrom(gameObject.GetComponentClassIDAtIndex(i), kMonoBehaviourClassID))
            if (Component* component = gameObject.GetComponentPtrAtIndex(i))
                behaviours.push_back(component->GetInstanceID());

    bool received = false;
    for (InstanceID id : behaviours)
    {
        Object* behaviour = FindLoadedObject(id);
        // Destroyed by an earlier call in this loop. A component added during the loop is not in
        // the list and gets no call.
        if (behaviour == nullptr)
            continue;
        ScriptingObjectPtr instance = behaviour->GetCachedScriptingObject();
        ScriptingMethodPtr method =
            instance != nullptr ? ScriptingClassGetMethod(ScriptingObjectGetClass(instance), methodName, -1) : nullptr;
        if (instance == nullptr || method == nullptr)
            continue;
        // Set before the call, so a method that throws still counts as received.
        received = true;
        ScriptingInvocation invocation(method);
        invocation.SetObject(instance);
        invocation.SetObjectInstanceID(id);
        if (ScriptingMethodGetParamCount(method) > 0)
            invocation.AddObject(argument);
        invocation.Invoke();
        // Tested through the saved ID, because the gameObject reference may no longer be valid
        // after script code ran.
        if (FindLoadedObject(gameObjectID) == nullptr)
            break;
    }
    return received;
}

void CallScriptPreDeleteCallbacks(Object&)
{
}
