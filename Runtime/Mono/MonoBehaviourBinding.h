#pragma once
#include <cstdint>

#include "Runtime/Mono/ScriptingTypes.h"

class Object;
typedef int32_t InstanceID;

// What the object model asks of script components (class MonoBehaviour) while
// the scripting bridge is not built: the persistent manager binds each stored
// behaviour to its script asset right after producing it, and the after-load
// queue orders scripts by their script's execution order.
//
// Until script components have their own record, the binding is kept here by
// the behaviour's instance ID.

// Records the script asset (by instance ID, 0 for none) of a behaviour that was
// just produced from a file. scriptClass is the managed class of the script, or
// null; with a class the behaviour gets its managed instance (its cached
// scripting object) when it has none yet.
void MonoBehaviourBindScript(Object* behaviour, ScriptingClassPtr scriptClass, InstanceID scriptInstanceID);
// A destroyed behaviour's binding goes with it (its ID may come back for
// another object); called while the behaviour is prepared for deletion.
void MonoBehaviourForgetScript(InstanceID behaviourInstanceID);
// The script asset bound to a behaviour, 0 when none was bound.
InstanceID MonoBehaviourGetScriptInstanceID(const Object* behaviour);
// The managed class a script asset (class 115) stands for: its cache's, or
// while it is not resolved yet (read on the loading thread) the class of its
// names; null for other objects and missing classes.
ScriptingClassPtr MonoScriptGetClass(const Object* script);
// The execution order of a behaviour's script (its m_ExecutionOrder); 0 when
// the behaviour has no script in memory.
int MonoBehaviourGetExecutionOrder(const Object* behaviour);
