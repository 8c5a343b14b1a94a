/*
 * Creates game objects and adds components on behalf of scripts. AddComponentForScript turns the
 * managed type into a class and takes one of two routes: classes derived from the script-behaviour
 * base are added as MonoBehaviour with that class attached, others by the engine class ID found
 * under their name. Both routes then share the same result and error handling.
 */
#include "Runtime/Misc/ScriptGameObject.h"

#include <string>

#include "Runtime/BaseClasses/Component.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Mono/ScriptClassQueries.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/ScriptingObjects.h"

namespace
{
}

void RegisterAllInternalCallsHook()
{
    RegisterInternalCalls();
}

GameObject* CreateGameObjectForScript(const char* name)
{
    // The null ends the list of component names.
    return CreateGameObjectWithComponents(name != nullptr ? name : "New Game Object", "Transform", nullptr);
}

GameObject* DereferenceGameObjectID(int instanceID)
{
    return PPtr<GameObject>(instanceID).Dereference();
}

ScriptingObjectPtr AddComponentForScript(GameObject& gameObject, ScriptingObjectPtr systemType)
{
    ScriptingClassPtr klass = ScriptingClassFromType(systemType);
    if (klass == nullptr)
    {
        LogMessage("AddComponent asking for invalid type", 0, "", __LINE__, kLogModeWarning, 0);
        return nullptr;
    }

    // A script callback run by the addition may destroy the game object: its
    // ID is taken first and looked up again afterwards.
    const int gameObjectID = gameObject.GetInstanceID();
    std::string error;
    Component* component = nullptr;
    const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses();
    // Without the well-known classes this stays null, and the type is then treated as an engine
    // type.
    ScriptingClassPtr behaviourClass = known != nullptr ? known->monoBehaviour : nullptr;
    if (behaviourClass != nullptr && ScriptingClassIsSubclassOf(klass, behaviourClass))
    {
        // The script is looked up before the component is added, so that a class seen for the
        // first time has one by then.
        if (FindScriptForClass(klass) == nullptr)
            CreateMonoScriptForClass(klass);
        component = AddComponent(gameObject, kMonoBehaviourClassID, klass, &error);
    }
    else
    {
        const char* name = ScriptingClassGetName(klass);
        const int classID = ClassNameToID(name);
        if (classID == -1)
        {
            LogMessageFormat(kLogModeWarning, "", __LINE__, 0,
                             "AddComponent asking for \"%s\" which is not a Orvex engine type.", name);
            return nullptr;
        }
        component = AddComponent(gameObject, classID, nullptr, &error);
    }

    if (component != nullptr)
        return GetScriptingWrapper(component);
    // gameObject is not used after the addition, as it may be gone. An ID that no longer resolves
    // is logged as 0, so the message names no object.
    const int instanceID = DereferenceGameObjectID(gameObjectID) != nullptr ? gameObjectID : 0;
    LogMessage(error.c_str(), 0, "", __LINE__, kLogModeLog, instanceID);
    return nullptr;
}
