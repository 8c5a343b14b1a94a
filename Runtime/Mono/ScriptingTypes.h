#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtTypes.h"

class Object;

// The managed runtime's handles as the engine names them (Platform/ManagedRuntime).
// Classes, methods, fields, types and images are the runtime's static
// definitions, valid until the runtime shuts down (in practice, for the process).
typedef mrt::ClassDef ScriptingClass;
typedef const mrt::ClassDef* ScriptingClassPtr;
typedef const mrt::MethodDef* ScriptingMethodPtr;
typedef const mrt::FieldDef* ScriptingFieldPtr;
typedef const mrt::ImageDef* ScriptingImagePtr;
typedef mrt::TypeRef ScriptingType;
typedef const mrt::TypeRef* ScriptingTypePtr;

// Every managed object starts with the runtime's 16-byte header, its class first.
typedef mrt::Object ScriptingObject;
typedef ScriptingObject* ScriptingObjectPtr;
// Managed strings and arrays are managed objects.
typedef ScriptingObjectPtr ScriptingStringPtr;
typedef ScriptingObjectPtr ScriptingArrayPtr;

// The managed wrapper of an engine object (OrvexEngine.Object and what derives
// from it): after the header, the engine object's InstanceID and the pointer
// back to it, which the object model clears when the object goes away.
struct ScriptingObjectWithCachedPtr : mrt::Object
{
    int32_t m_InstanceID;
    ::Object* m_CachedPtr;
};

// A collector handle; 0 is no handle.
typedef uint32_t ScriptingGCHandle;
