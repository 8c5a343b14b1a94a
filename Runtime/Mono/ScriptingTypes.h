#pragma once
#include <cstdint>

class Object;

// The managed wrapper of a native engine object (OrvexEngine.Object). Until the
// managed runtime exists it is only this record: the pointer back to the
// native object, which the object model clears when the object goes away.
struct ScriptingObject
{
    Object* m_CachedPtr;
};
typedef ScriptingObject* ScriptingObjectPtr;

// A managed class; opaque to the engine.
struct ScriptingClass;
typedef ScriptingClass* ScriptingClassPtr;

// A strong handle that keeps a managed object alive; 0 is no handle.
typedef uint32_t ScriptingGCHandle;
