#pragma once
#include "Runtime/Mono/ScriptingTypes.h"

class GameObject;
class Object;

// Calls of the engine into script behaviours (MonoBehaviour, class 114) by
// method name. A behaviour takes part when it has a managed instance whose
// class has the method.

// Nothing for an inactive game object (false). Otherwise calls the method on
// every script behaviour of the game object that has it, with the argument
// when the method takes one, until a call destroys the game object; true when
// any behaviour had the method.
bool SendScriptMessage(GameObject& gameObject, const char* methodName, ScriptingObjectPtr argument);

// Before a behaviour is deleted, its script's clean-up methods. The stand-in
// runtime's scripts have none.
void CallScriptPreDeleteCallbacks(Object& behaviour);
