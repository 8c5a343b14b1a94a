#pragma once
#include "Runtime/Mono/ScriptingTypes.h"

class GameObject;

// The managed side of the engine's classes: "OrvexEngine.<class name>" in the
// engine's assembly, deriving as the engine classes do ("OrvexEngine.Object"
// from System.Object), registered with its bases on first use, so that type
// tests on wrappers follow the engine's hierarchy. Null for a class ID the
// class registry does not know. Main thread.
ScriptingClassPtr GetEngineScriptingClass(int classID);
// Its System.Type object.
ScriptingObjectPtr GetEngineScriptingType(int classID);

// The wrapper of the first component of the game object itself (not of its
// children) whose managed class is type's class or derives from it; null
// when there is none or type is null.
ScriptingObjectPtr ScriptingGetComponent(GameObject& gameObject, ScriptingObjectPtr type);

// The engine object behind the wrapper that an internal call was made on;
// raises System.NullReferenceException when it wraps nothing.
Object* ScriptingObjectToNativeOrRaise(ScriptingObjectPtr self);
