#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "Runtime/Mono/ScriptingTypes.h"

typedef int32_t InstanceID;

// The managed objects of the stand-in runtime: plain objects and boxed
// values, arrays, strings, type objects and the wrappers of engine objects,
// with the references between them that the stand-ins for managed code
// declare. There is no collector yet: every object lives until
// ClearManagedClasses (runtime shutdown) frees them all, after running their
// native clean-ups and unbinding engine objects from their wrappers. Any
// thread attached to the runtime, except where noted.

// A new object of the class, its fields zeroed, no constructor run; null for null.
ScriptingObjectPtr ScriptingObjectNew(ScriptingClassPtr klass);
// A new object of the class whose fields begin with a copy of size bytes (a
// boxed value, or the fields of a record); null for a null class or when the
// class's fields are smaller than size.
ScriptingObjectPtr ScriptingObjectNewWithData(ScriptingClassPtr klass, const void* data, size_t size);
// The fields of the object, read as their first size bytes; null for null or
// when its class's fields are smaller than size.
void* ScriptingObjectGetData(ScriptingObjectPtr object, size_t size);
template<class Fields>
Fields* ScriptingObjectGetDataAs(ScriptingObjectPtr object)
{
    return static_cast<Fields*>(ScriptingObjectGetData(object, sizeof(Fields)));
}
// A function the runtime calls for the object when it frees it: how an
// object holding a native reference gives it back. One per object; a later
// one replaces it.
void ScriptingObjectSetNativeCleanup(ScriptingObjectPtr object, void (*cleanup)(ScriptingObjectPtr object));

// A new array of length zeroed elements of elementSize bytes each: records
// stored in place, or object references (elementSize
// sizeof(ScriptingObjectPtr), stored with ScriptingArraySetRef); null for a
// null element class.
ScriptingArrayPtr ScriptingArrayNew(ScriptingClassPtr elementClass, size_t elementSize, size_t length);
// Length and element class of an array; 0 and null for null or what is not an array.
size_t ScriptingArrayGetLength(ScriptingArrayPtr array);
ScriptingClassPtr ScriptingArrayGetElementClass(ScriptingArrayPtr array);
// The address of element index; null outside the array or for another element size.
void* ScriptingArrayElementAddress(ScriptingArrayPtr array, size_t elementSize, size_t index);
template<class Element>
Element* ScriptingArrayElement(ScriptingArrayPtr array, size_t index)
{
    return static_cast<Element*>(ScriptingArrayElementAddress(array, sizeof(Element), index));
}
// The object reference at index of an array of references; null outside the
// array. Storing one makes the array's elements references that
// ManagedLiveness.h follows.
ScriptingObjectPtr ScriptingArrayGetRef(ScriptingArrayPtr array, size_t index);
void ScriptingArraySetRef(ScriptingArrayPtr array, size_t index, ScriptingObjectPtr object);

// A new managed (UTF-16) string from NUL-terminated or counted UTF-8 text;
// null for null text and for malformed UTF-8 (a sequence cut off by the end
// of the text is dropped).
ScriptingStringPtr ScriptingStringNew(const char* text);
ScriptingStringPtr ScriptingStringNewLength(const char* text, size_t length);
// The string as UTF-8; empty for null or what is not a string.
std::string ScriptingStringToUTF8(ScriptingStringPtr string);

// The System.Type object of a class, one per class; null for null.
ScriptingObjectPtr ScriptingClassGetTypeObject(ScriptingClassPtr klass);
// The class a type object stands for; null for null or what is not a type object.
ScriptingClassPtr ScriptingClassFromType(ScriptingObjectPtr type);

// The managed wrapper of an engine object: the cached one, else a new one of
// the managed class named like the object's engine class in "OrvexEngine"
// (or like its nearest engine base class that has one), bound to the object.
// Once the engine's managed classes are in use (EngineScriptingClasses.h),
// the object's own class is registered when missing.
// Null for null, for a script behaviour without a wrapper (class 114: its
// wrapper comes from its script) and when no managed class matches. Main thread.
ScriptingObjectPtr GetScriptingWrapper(Object* object);

// The instance ID of the engine object a wrapper stands for; 0 for null and
// for objects that wrap nothing.
InstanceID ScriptingObjectGetInstanceID(ScriptingObjectPtr object);

// The references managed code holds, for the liveness calculation
// (ManagedLiveness.h). With no managed heap to walk, whoever stands in for
// managed code declares what an object's fields and the static fields hold.
// Freeing the objects forgets them all.
void ScriptingObjectAddReference(ScriptingObjectPtr holder, ScriptingObjectPtr referenced);
void ScriptingObjectClearReferences(ScriptingObjectPtr holder);
// What the object's fields hold, in the order added, then the elements of an
// array of references.
size_t ScriptingObjectGetReferenceCount(ScriptingObjectPtr holder);
ScriptingObjectPtr ScriptingObjectGetReference(ScriptingObjectPtr holder, size_t index);
void ScriptingAddStaticReference(ScriptingObjectPtr referenced);
void ScriptingClearStaticReferences();
size_t ScriptingGetStaticReferenceCount();
ScriptingObjectPtr ScriptingGetStaticReference(size_t index);

// The number of live managed objects.
size_t GetManagedObjectCount();
// Frees every managed object (ClearManagedClasses does it first).
void FreeManagedObjects();
