#pragma once
#include "Runtime/Mono/ScriptingTypes.h"

class GameObject;

// The System.Type object of engine class classID's managed class
// (GetScriptingClassForClassID, MonoManager.h); null when it has none.
ScriptingObjectPtr GetEngineScriptingType(int classID);

// The wrapper of the first component of the game object itself (not of its
// children) whose managed class is type's class or derives from it; null
// when there is none or type is null.
ScriptingObjectPtr ScriptingGetComponent(GameObject& gameObject, ScriptingObjectPtr type);

// The engine object behind the wrapper that an internal call was made on;
// raises System.NullReferenceException when it wraps nothing.
Object* ScriptingObjectToNativeOrRaise(ScriptingObjectPtr self);
