#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/Mono/ScriptingTypes.h"

typedef int32_t InstanceID;

// Managed objects of the stand-in runtime: plain objects of a class with a
// small field area, strings and arrays. Every one carries its class; the
// wrapper's pointer back to a native object comes first, as in every managed
// engine object. There is no collector: objects live until the runtime is
// cleaned up at process end. Any thread may create them.

// The classes of the core library that native code converts values to.
struct CommonScriptingClasses
{
    ScriptingClassPtr int32;   // System.Int32
    ScriptingClassPtr single;  // System.Single
    ScriptingClassPtr object;  // System.Object
    ScriptingClassPtr string;  // System.String
};
// Registered in the core library when they are missing.
CommonScriptingClasses GetCommonScriptingClasses();

// Bytes of an object's field area: a boxed value or a few native fields.
enum { kScriptingObjectFieldBytes = 16 };

// A new object of the class, fields zeroed and no constructor run; null for a
// null class.
ScriptingObjectPtr ScriptingObjectNew(ScriptingClassPtr klass);
// The first byte of the object's field area (a boxed value's value); null
// for objects the stand-in runtime did not make.
void* ScriptingObjectGetFieldData(ScriptingObjectPtr object);
// Whether the stand-in runtime made the object.
bool IsScriptingObjectFromRuntime(ScriptingObjectPtr object);
// The class of an object the runtime made; null otherwise.
ScriptingClassPtr ScriptingManagedObjectGetClass(ScriptingObjectPtr object);

// Boxed values.
ScriptingObjectPtr ScriptingBoxInt32(int32_t value);
ScriptingObjectPtr ScriptingBoxSingle(float value);

// A string from length bytes of UTF-8 text (null text: empty).
ScriptingObjectPtr ScriptingStringNewLength(const char* utf8, int length);
ScriptingObjectPtr ScriptingStringNew(const char* utf8);
// The UTF-8 text of a string; empty for null or an object that is no string.
const char* ScriptingStringToUTF8(ScriptingObjectPtr string);

// An array of length elements of elementSize bytes each, zeroed. Arrays of
// references hold ScriptingObjectPtr elements (elementSize sizeof(void*)).
ScriptingObjectPtr ScriptingArrayNew(ScriptingClassPtr elementClass, int elementSize, int length);
// The address of element index; null outside the array.
void* ScriptingArrayElementAddress(ScriptingObjectPtr array, int elementSize, int index);
// -1 for an object that is no array.
int ScriptingArrayGetLength(ScriptingObjectPtr array);
ScriptingClassPtr ScriptingArrayGetElementClass(ScriptingObjectPtr array);
// The reference at index of an array of references, or null.
ScriptingObjectPtr ScriptingArrayGetObject(ScriptingObjectPtr array, int index);
void ScriptingArraySetObject(ScriptingObjectPtr array, int index, ScriptingObjectPtr element);

// The instance ID of the native object a managed engine object wraps; 0 for
// null and for objects that wrap nothing.
InstanceID ScriptingObjectGetInstanceID(ScriptingObjectPtr object);

// The managed references the stand-in runtime knows of. With no managed heap
// to walk, whoever stands in for managed code declares what an object's
// fields and the static fields hold.
void ScriptingObjectAddReference(ScriptingObjectPtr holder, ScriptingObjectPtr referenced);
void ScriptingObjectClearReferences(ScriptingObjectPtr holder);
// The objects held by fields of the object, in the order added.
size_t ScriptingObjectGetReferenceCount(ScriptingObjectPtr holder);
ScriptingObjectPtr ScriptingObjectGetReference(ScriptingObjectPtr holder, size_t index);
void ScriptingAddStaticReference(ScriptingObjectPtr referenced);
void ScriptingClearStaticReferences();
size_t ScriptingGetStaticReferenceCount();
ScriptingObjectPtr ScriptingGetStaticReference(size_t index);
