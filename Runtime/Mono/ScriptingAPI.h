#pragma once
#include "Runtime/Mono/ScriptingTypes.h"

// The calls the object model makes into the managed runtime. The stand-in
// runtime has no collector: no handle and size 0; classes are known of the
// objects it made (ScriptingObjects.h).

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
