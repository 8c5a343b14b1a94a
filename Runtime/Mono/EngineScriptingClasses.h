#pragma once
#include "Runtime/Mono/ScriptingTypes.h"

class GameObject;

// The managed side of the engine's classes: "OrvexEngine.<class name>" found
// across the images (ScriptingFindClass), in practice the engine's assembly
// "OrvexEngine.dll" of Scripting/OrvexEngine, deriving as the engine classes
// do. Null for a class ID without one, or while no image has it.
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
