#pragma once
#include "Runtime/Mono/ScriptingTypes.h"

// The calls the object model makes into the managed runtime. There is no
// managed runtime yet, so they answer "none": no handle, no class, size 0.

// A strong handle keeping the wrapper alive, and its release.
ScriptingGCHandle ScriptingGCHandleNew(ScriptingObjectPtr object);
void ScriptingGCHandleFree(ScriptingGCHandle handle);

// The wrapper's pointer back to its native object.
Object* ScriptingObjectGetCachedPtr(ScriptingObjectPtr wrapper);
void ScriptingObjectSetCachedPtr(ScriptingObjectPtr wrapper, Object* native);

// The managed class of a managed object (null for none) and the instance size
// of a managed class as the runtime reports it.
ScriptingClassPtr ScriptingObjectGetClass(ScriptingObjectPtr object);
int ScriptingClassGetInstanceSize(ScriptingClassPtr klass);
