#pragma once
#include "Runtime/Mono/ScriptingAPI.h"

// The managed wrapper of an engine object: the cached one, else a new one of
// the managed class named like the object's engine class in the engine's
// assembly (or like its nearest engine base class that has one), its
// m_InstanceID and m_CachedPtr set and bound to the object, which keeps it
// by a strong handle. Null for null, for a script behaviour without a
// wrapper (class 114: its wrapper comes from its script) and when no managed
// class matches. Main thread.
ScriptingObjectPtr GetScriptingWrapper(Object* object);
