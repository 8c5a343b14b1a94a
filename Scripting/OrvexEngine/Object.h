#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtTypes.h"
#include "Runtime/Mono/ScriptingTypes.h"

// OrvexEngine.Object, the managed wrapper of an engine object: m_InstanceID
// and m_CachedPtr, which only the native side writes (zero again once the
// native object is destroyed: the wrapper is then "dead" and counts as null).
// Compiled managed code: instance members take their object first, as the
// managed calls do; a null object given to an internal call is judged by the
// native side (System.NullReferenceException).
namespace OrvexEngine
{
enum class HideFlags : int32_t
{
    None = 0,
    HideInHierarchy = 1,
    HideInInspector = 2,
    DontSaveInEditor = 4,
    NotEditable = 8,
    DontUnloadUnusedAsset = 16,
    DontSaveInBuild = 32,
    DontSave = 52,
    HideAndDontSave = 61,
};

// The bytes of the object header before a boxed value's fields.
constexpr int32_t kObjectHeaderSize = static_cast<int32_t>(sizeof(mrt::Object));
// A managed Boolean as the internal calls take it: a 32-bit integer.
inline int32_t ManagedBool(bool value)
{
    return value ? 1 : 0;
}

// Raises System.NullReferenceException with an empty message: what a
// managed member access on a null reference does.
[[noreturn]] void ThrowNullReference();
template<class T>
inline T* NotNull(T* reference)
{
    if (reference == nullptr) [[unlikely]]
        ThrowNullReference();
    return reference;
}
// The class of the engine's managed assembly of that name in OrvexEngine.
const mrt::ClassDef* EngineClassDef(const char* name);

struct Object : ScriptingObjectWithCachedPtr
{
    // The equality behind ==, != and Equals: null references are equal to
    // each other and to dead wrappers; two references are equal when their
    // instance IDs are, alive or not.
    static bool CompareBaseObjects(Object* lhs, Object* rhs);
    // True when o's native object is alive; null raises NullReferenceException.
    static bool IsNativeObjectAlive(Object* o);
    // The implicit conversion to bool: false for null and for a dead wrapper.
    static bool op_Implicit(Object* exists) { return exists != nullptr && IsNativeObjectAlive(exists); }
    static bool op_Equality(Object* x, Object* y) { return CompareBaseObjects(x, y); }
    static bool op_Inequality(Object* x, Object* y) { return !CompareBaseObjects(x, y); }
    // CompareBaseObjects with o as an Object (another kind of value counts as null).
    static bool Equals(Object* self, mrt::Object* o);
    static int32_t GetInstanceID(Object* self) { return NotNull(self)->m_InstanceID; }
    static int32_t GetHashCode(Object* self) { return NotNull(self)->m_InstanceID; }
    static void* GetCachedPtr(Object* self) { return NotNull(self)->m_CachedPtr; }

    // ArgumentException "The thing you want to instantiate is null." for
    // null; a dead wrapper raises NullReferenceException in the clone.
    static Object* Instantiate(Object* original);
    static void Destroy(Object* obj, float t = 0.0f);
    static mrt::Array* FindObjectsOfType(mrt::Object* type);
    // Element 0 of FindObjectsOfType, null when there is none.
    static Object* FindObjectOfType(mrt::Object* type);
    static void DontDestroyOnLoad(Object* target);

    static mrt::String* get_name(Object* self);
    static void set_name(Object* self, mrt::String* value);
    static void set_hideFlags(Object* self, HideFlags value);
    static mrt::String* ToString(Object* self);
};
static_assert(sizeof(Object) == sizeof(ScriptingObjectWithCachedPtr), "the wrapper adds no field");

// The cast of the generic conveniences: null stays null, an object of the
// class (or a subclass) is answered, another raises InvalidCastException.
mrt::Object* CastTo(mrt::Object* object, const mrt::ClassDef* klass);
}
