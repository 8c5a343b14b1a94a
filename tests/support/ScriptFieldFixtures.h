#pragma once
// Script classes with serialized fields of every kind, for the script field
// serializer's tests, fuzz harness and benchmark. "ScriptFieldEngine.dll"
// stands in for the parts of the engine's scripting library that script
// fields use (the ten value types, the four engine-class wrappers, the
// serialization attributes and ISerializationCallbackReceiver);
// "TestFields.dll" holds the script classes, "TestV1.dll" an older layout of
// one of them. Made once per process; ScriptFieldAssemblies() lists the
// images for a script manager (the stand-ins first, so that the manager's
// engine-class look-ups find the attributes there).
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/MonoScriptCache.h"

namespace orvex::test
{
constexpr const char* kScriptFieldEngine = "ScriptFieldEngine.dll";
constexpr const char* kScriptFields = "TestFields.dll";
constexpr const char* kScriptFieldsV1 = "TestV1.dll";

struct ScriptFieldEngineClasses
{
    ScriptingClassPtr vector2, vector3, vector4, rect, quaternion, matrix4x4, bounds, color, color32, layerMask;
    ScriptingClassPtr animationCurve, gradient, rectOffset, guiStyle;
    ScriptingClassPtr serializeField, serializePrivateVariables, callbackReceiver;
};

// The script classes. allKinds (a MonoBehaviour script) has one field of
// every kind and an array of every element kind, with lists of four, named
// as FieldKindNames() lists them; nested and nestedStruct are serializable
// (a class: int "a", string "text", GameObject "target"; a struct: int "a",
// float "b"). callbacks records its serialization callbacks, as does
// callbackNested, a nested class it holds in "inner".
struct ScriptFieldClasses
{
    ScriptFieldEngineClasses engine;
    ScriptingClassPtr enumInt, enumByte, enumLong;
    ScriptingClassPtr nested, nestedStruct;
    ScriptingClassPtr allKinds;
    ScriptingClassPtr callbacks, callbackNested;
    // A class whose constructor throws (a nested field of "throwing").
    ScriptingClassPtr throwingNested, throwing;
    // callbacks and callbackNested again, with callbacks that record and then
    // throw ("Class.Method failed").
    ScriptingClassPtr throwingCallbacks, throwingCallbackNested;
    // The old and new layouts of "Upgraded" (see ScriptFieldFixtures.cpp).
    ScriptingClassPtr upgradedV1, upgradedV2;
    // Arrays of serializable classes nested as deep as fields go: the script
    // nestedArrays holds "levels", an array of arrayLevels[0], each of which
    // holds "items", an array of the next level, down to arrayLevels[7],
    // which holds nothing (its elements take no bytes).
    ScriptingClassPtr nestedArrays;
    ScriptingClassPtr arrayLevels[8];
    // The engine class of reference fields.
    ScriptingClassPtr gameObject;
};

const ScriptFieldClasses& GetScriptFieldClasses();
std::vector<std::string> ScriptFieldAssemblies();

// Every serialization callback and style after-read call, in order:
// "Class.OnBeforeSerialize", "Class.OnAfterDeserialize", "GUIStyle.After".
std::vector<std::string>& ScriptFieldCalls();

// The native value an engine-class wrapper holds (its m_Ptr).
void* WrappedNative(ScriptingObjectPtr wrapper);
template<class T>
T* NativeOf(ScriptingObjectPtr wrapper)
{
    return static_cast<T*>(WrappedNative(wrapper));
}
// A new wrapper of the class, constructed.
ScriptingObjectPtr NewConstructed(ScriptingClassPtr klass);

// The field of the class (or a base) by name, and its value in an object.
ScriptingFieldPtr FieldOf(ScriptingClassPtr klass, const char* name);
template<class T>
T Get(ScriptingObjectPtr object, const char* name)
{
    T value;
    std::memcpy(static_cast<void*>(&value),
                reinterpret_cast<const char*>(object) + ScriptingFieldGetOffset(FieldOf(object->klass, name)),
                sizeof(T));
    return value;
}
template<class T>
void Set(ScriptingObjectPtr object, const char* name, const T& value)
{
    std::memcpy(reinterpret_cast<char*>(object) + ScriptingFieldGetOffset(FieldOf(object->klass, name)),
                static_cast<const void*>(&value), sizeof(T));
}

// A class's MonoScriptCache of its own (not registered), its serialization
// data freed with it.
class ScopedFieldCache
{
public:
    explicit ScopedFieldCache(ScriptingClassPtr klass);
    ~ScopedFieldCache();
    ScopedFieldCache(const ScopedFieldCache&) = delete;
    ScopedFieldCache& operator=(const ScopedFieldCache&) = delete;
    MonoScriptCache* Get() { return &m_Cache; }

private:
    MonoScriptCache m_Cache;
};
}
