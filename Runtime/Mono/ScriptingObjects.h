#pragma once
#include <cstddef>
#include <string>

#include "Runtime/Mono/ScriptingTypes.h"

// The managed objects of the stand-in runtime: plain objects and boxed
// values, arrays, strings, type objects and the wrappers of engine objects.
// There is no collector yet: every object lives until ClearManagedClasses
// (runtime shutdown) frees them all, after running their native clean-ups
// and unbinding engine objects from their wrappers. Any thread attached to
// the runtime, except where noted.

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

// A new array of length zeroed elements of elementSize bytes each (records
// stored in place, or object references for System.Object); null for a null
// element class.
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
// Null for null, for a script behaviour without a wrapper (class 114: its
// wrapper comes from its script) and when no managed class matches. Main thread.
ScriptingObjectPtr GetScriptingWrapper(Object* object);

// The number of live managed objects.
size_t GetManagedObjectCount();
// Frees every managed object (ClearManagedClasses does it first).
void FreeManagedObjects();
