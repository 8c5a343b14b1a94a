#pragma once
#include "Runtime/Mono/ScriptingTypes.h"

class GameObject;

// Native services behind the scripting API's game-object calls. The argument
// conversions (managed string to text, managed object to engine object and
// back) belong to the scripting bridge. Main thread.

// The managed runtime's start-up calls it first, before the root domain
// exists: registers every native implementation of the scripting API.
void RegisterAllInternalCallsHook();
// A new game object named name ("New Game Object" for null) with a Transform;
// null when none can be produced.
GameObject* CreateGameObjectForScript(const char* name);
// AddComponent for a script, by System.Type: a script class (derived from the
// script-behaviour base OrvexEngine.MonoBehaviour) becomes a MonoBehaviour of
// that class, registering a script for the class when the scripting manager
// has none; an engine type is added by its class ID. The managed wrapper of
// the new component (GetScriptingWrapper), or null with the refusal logged.
ScriptingObjectPtr AddComponentForScript(GameObject& gameObject, ScriptingObjectPtr systemType);
// The game object of the instance ID, loading it when needed; null for none.
GameObject* DereferenceGameObjectID(int instanceID);
