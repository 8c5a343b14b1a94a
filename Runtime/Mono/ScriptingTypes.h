#pragma once
#include <cstdint>

class Object;

// A managed class; opaque to the engine.
struct ScriptingClass;
typedef ScriptingClass* ScriptingClassPtr;

// The header of every managed object; the object's fields follow it. For the
// managed wrapper of a native engine object (OrvexEngine.Object), m_CachedPtr
// points back to the native object, and the object model clears it when the
// object goes away; other managed objects leave it null.
struct ScriptingObject
{
    Object* m_CachedPtr;
    // The object's class; null for a wrapper record made outside the runtime.
    ScriptingClassPtr m_Class = nullptr;
};
typedef ScriptingObject* ScriptingObjectPtr;
// Managed strings and arrays are managed objects (ScriptingObjects.h).
typedef ScriptingObjectPtr ScriptingStringPtr;
typedef ScriptingObjectPtr ScriptingArrayPtr;

// A strong handle that keeps a managed object alive; 0 is no handle.
typedef uint32_t ScriptingGCHandle;
