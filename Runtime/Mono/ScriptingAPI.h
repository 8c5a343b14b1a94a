#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Runtime/Mono/ScriptingTypes.h"

// The engine's wrappers over the managed runtime: each a direct forward to one
// runtime operation. "Null" rules are the ones stated with each; where none
// is stated the caller must not pass null. The wrappers take no locks and
// hold no state; any thread attached to the runtime may call them.

// ---- Objects and engine wrappers ----

// A zeroed object of the class; its constructor is not run.
inline ScriptingObjectPtr ScriptingObjectNew(ScriptingClassPtr klass)
{
    return mrt::ObjectNew(klass);
}
inline ScriptingObjectPtr ScriptingObjectNewOrNull(ScriptingClassPtr klass)
{
    return klass != nullptr ? mrt::ObjectNew(klass) : nullptr;
}
// Runs the parameterless constructor; a thrown exception lands in *exception.
void ScriptingObjectRunConstructor(ScriptingObjectPtr object, ScriptingObjectPtr* exception);
// The same for an object that may be null (nothing then); what the
// constructor throws is logged (LogScriptingException, no object named).
void ScriptingObjectConstructLogged(ScriptingObjectPtr object);
inline ScriptingClassPtr ScriptingObjectGetClass(ScriptingObjectPtr object)
{
    return object != nullptr ? object->klass : nullptr;
}
inline ScriptingMethodPtr ScriptingObjectGetVirtualMethod(ScriptingObjectPtr object, ScriptingMethodPtr method)
{
    return mrt::ObjectGetVirtualMethod(object, method);
}
inline int32_t ScriptingObjectGetInstanceID(ScriptingObjectPtr wrapper)
{
    return wrapper != nullptr ? static_cast<ScriptingObjectWithCachedPtr*>(wrapper)->m_InstanceID : 0;
}
inline void ScriptingObjectSetInstanceID(ScriptingObjectPtr wrapper, int32_t instanceID)
{
    static_cast<ScriptingObjectWithCachedPtr*>(wrapper)->m_InstanceID = instanceID;
}
inline Object* ScriptingObjectGetCachedPtr(ScriptingObjectPtr wrapper)
{
    return wrapper != nullptr ? static_cast<ScriptingObjectWithCachedPtr*>(wrapper)->m_CachedPtr : nullptr;
}
inline void ScriptingObjectSetCachedPtr(ScriptingObjectPtr wrapper, Object* native)
{
    static_cast<ScriptingObjectWithCachedPtr*>(wrapper)->m_CachedPtr = native;
}
// A boxed value of a value type (or the fields after the header of a class):
// size bytes of data copied after the header. Null for a null class or when
// the instance is smaller.
ScriptingObjectPtr ScriptingObjectNewWithData(ScriptingClassPtr klass, const void* data, size_t size);
// The fields after the header, when the instance holds at least size bytes
// there; null for null or a smaller instance.
void* ScriptingObjectGetData(ScriptingObjectPtr object, size_t size);
template<class Fields>
Fields* ScriptingObjectGetDataAs(ScriptingObjectPtr object)
{
    return static_cast<Fields*>(ScriptingObjectGetData(object, sizeof(Fields)));
}

// ---- Strings ----

// Through the engine's UTF-8 converter: null for null text and for malformed
// UTF-8 (a sequence the text ends inside is dropped).
ScriptingStringPtr ScriptingStringNew(const char* text);
ScriptingStringPtr ScriptingStringNewLength(const char* text, size_t length);
// UTF-8 of the string through the engine's UTF-16 converter; null gives empty
// text, an illegal sequence too.
std::string ScriptingStringToUTF8(ScriptingStringPtr string);
// The string's own UTF-16 units, not copied (the collector never moves
// objects): valid while the string lives. Null and 0 for null.
inline const uint16_t* ScriptingStringGetChars(ScriptingStringPtr string, int32_t& length)
{
    const mrt::String* text = static_cast<const mrt::String*>(string);
    length = text != nullptr ? text->length : 0;
    return text != nullptr && text->length > 0 ? reinterpret_cast<const uint16_t*>(text->chars) : nullptr;
}

// A managed string argument of an internal call, as the call receives it
// (the slot is the string reference itself, so an internal call may declare
// its parameter with this type).
struct ScriptingStringArg
{
    ScriptingStringPtr string;

    bool IsNull() const { return string == nullptr; }
    // Empty text for null.
    std::string ToUTF8() const { return ScriptingStringToUTF8(string); }
    ScriptingStringPtr Get() const { return string; }
};
static_assert(sizeof(ScriptingStringArg) == sizeof(ScriptingStringPtr), "passed as the string reference itself");

// ---- Arrays ----

// A zero-filled array; a negative length, or one whose bytes overflow, raises
// System.OverflowException "Arithmetic operation resulted in an overflow.".
// The element size is the class's own; the argument is kept for callers.
// Null for a null element class (a class the engine looked for and missed).
inline ScriptingArrayPtr ScriptingArrayNew(ScriptingClassPtr elementClass, size_t elementSize, int64_t length)
{
    (void)elementSize;
    return elementClass != nullptr ? mrt::ArrayNew(elementClass, length) : nullptr;
}
inline ScriptingClassPtr ScriptingArrayClassOf(ScriptingClassPtr elementClass, int rank)
{
    (void)rank;
    return mrt::ArrayClassOf(elementClass);
}
inline uint32_t ScriptingArrayLengthNonNull(ScriptingArrayPtr array)
{
    return static_cast<mrt::Array*>(array)->length;
}
inline uint32_t ScriptingArrayLength(ScriptingArrayPtr array)
{
    return array != nullptr ? ScriptingArrayLengthNonNull(array) : 0;
}
// No bounds check; index as signed 32-bit.
inline void* ScriptingArrayElementAddress(ScriptingArrayPtr array, int32_t index, size_t elementSize)
{
    return reinterpret_cast<char*>(array) + sizeof(mrt::Array) + static_cast<ptrdiff_t>(index) * elementSize;
}
inline uint32_t ScriptingArrayClassGetElementSize(ScriptingClassPtr arrayClass)
{
    return mrt::ArrayClassElementSize(arrayClass);
}
inline ScriptingClassPtr ScriptingArrayGetElementClass(ScriptingArrayPtr array)
{
    return array != nullptr ? array->klass->elementClass : nullptr;
}
// Element index of an array of references. Out of the array (or of a null
// array): null, and storing does nothing.
inline ScriptingObjectPtr ScriptingArrayGetRef(ScriptingArrayPtr array, size_t index)
{
    if (index >= ScriptingArrayLength(array))
        return nullptr;
    return *static_cast<ScriptingObjectPtr*>(ScriptingArrayElementAddress(array, static_cast<int32_t>(index), 8));
}
inline void ScriptingArraySetRef(ScriptingArrayPtr array, size_t index, ScriptingObjectPtr object)
{
    if (index < ScriptingArrayLength(array))
        *static_cast<ScriptingObjectPtr*>(ScriptingArrayElementAddress(array, static_cast<int32_t>(index), 8)) = object;
}
// The engine's checked element access: null outside the array, for a null
// array and for an element size other than the array's.
template<class Element>
Element* ScriptingArrayElement(ScriptingArrayPtr array, size_t index)
{
    if (index >= ScriptingArrayLength(array) || ScriptingArrayClassGetElementSize(array->klass) != sizeof(Element))
        return nullptr;
    return static_cast<Element*>(ScriptingArrayElementAddress(array, static_cast<int32_t>(index), sizeof(Element)));
}

// ---- Classes ----

inline ScriptingClassPtr ScriptingClassFromName(ScriptingImagePtr image, const char* nameSpace, const char* name)
{
    return mrt::ClassFromName(image, nameSpace, name);
}
inline ScriptingClassPtr ScriptingClassFromType(ScriptingObjectPtr type)
{
    return mrt::ClassFromTypeObject(type);
}
// Empty texts for null (the engine's messages print them).
inline const char* ScriptingClassGetName(ScriptingClassPtr klass)
{
    return klass != nullptr ? klass->name : "";
}
inline const char* ScriptingClassGetNamespace(ScriptingClassPtr klass)
{
    return klass != nullptr && klass->nameSpace != nullptr ? klass->nameSpace : "";
}
inline ScriptingImagePtr ScriptingClassGetImage(ScriptingClassPtr klass)
{
    return klass->image;
}
inline const char* ScriptingClassGetAssemblyName(ScriptingClassPtr klass)
{
    return klass->image != nullptr ? klass->image->name : "";
}
inline ScriptingClassPtr ScriptingClassGetParent(ScriptingClassPtr klass)
{
    return klass != nullptr ? klass->parent : nullptr;
}
inline bool ScriptingClassIsSubclassOf(ScriptingClassPtr klass, ScriptingClassPtr candidate)
{
    return mrt::ClassIsSubclassOf(klass, candidate);
}
inline uint32_t ScriptingClassGetFlags(ScriptingClassPtr klass)
{
    return klass->flags;
}
inline bool ScriptingClassIsAbstract(ScriptingClassPtr klass)
{
    return (klass->flags & mrt::kTypeAttrAbstract) != 0;
}
inline bool ScriptingClassIsInterface(ScriptingClassPtr klass)
{
    return (klass->flags & mrt::kTypeAttrInterface) != 0;
}
inline bool ScriptingClassIsValueType(ScriptingClassPtr klass)
{
    return mrt::ClassIsValueType(klass);
}
inline bool ScriptingClassIsEnum(ScriptingClassPtr klass)
{
    return mrt::ClassIsEnum(klass);
}
inline bool ScriptingClassIsGenericInstance(ScriptingClassPtr klass)
{
    return klass->genericDefinition != nullptr;
}
// An instance of a generic definition, or an open definition itself (its
// name carries the arity: "Name`1").
bool ScriptingClassIsGeneric(ScriptingClassPtr klass);
bool ScriptingClassIsGenericList(ScriptingClassPtr klass);
inline int ScriptingClassGetInstanceSize(ScriptingClassPtr klass)
{
    return klass != nullptr ? klass->instanceSize : 0;
}
inline uint32_t ScriptingClassGetStorageSize(ScriptingClassPtr klass)
{
    return mrt::ClassGetStorageSize(klass);
}
inline ScriptingClassPtr ScriptingClassGetEnumBaseType(ScriptingClassPtr klass)
{
    return mrt::ClassIsEnum(klass) ? klass->elementClass : nullptr;
}
inline ScriptingTypePtr ScriptingClassGetType(ScriptingClassPtr klass)
{
    return mrt::ClassGetType(klass);
}
// One System.Type object per class, made on first request; null for null.
inline ScriptingObjectPtr ScriptingClassGetTypeObject(ScriptingClassPtr klass)
{
    return mrt::TypeObjectOf(klass);
}
inline bool ScriptingClassHasAttribute(ScriptingClassPtr klass, ScriptingClassPtr attribute)
{
    return mrt::ClassHasAttribute(klass, attribute);
}
// The fields and methods declared by the class itself, in declaration order.
void ScriptingClassCollectFields(ScriptingClassPtr klass, std::vector<ScriptingFieldPtr>& fields);
void ScriptingClassCollectMethods(ScriptingClassPtr klass, std::vector<ScriptingMethodPtr>& methods);
inline ScriptingFieldPtr ScriptingClassGetField(ScriptingClassPtr klass, const char* name)
{
    return mrt::ClassGetField(klass, name);
}
// Its backing array "_items"; null unless the class is the generic list.
ScriptingFieldPtr ScriptingListGetItemsField(ScriptingClassPtr klass);
// Search flags: 1 instance only, 2 static only, 4 no parameters only, 8 not
// in the bases; parameterCount -1 takes any.
inline ScriptingMethodPtr ScriptingClassFindMethod(ScriptingClassPtr klass, const char* name, int parameterCount,
                                                   int flags)
{
    return mrt::ClassFindMethod(klass, name, parameterCount, flags);
}
inline ScriptingMethodPtr ScriptingClassGetMethod(ScriptingClassPtr klass, const char* name, int parameterCount)
{
    return mrt::ClassFindMethod(klass, name, parameterCount, 0);
}

// ---- Methods, fields and types ----

inline const char* ScriptingMethodGetName(ScriptingMethodPtr method)
{
    return method != nullptr ? method->name : "";
}
// -1 for null.
inline int ScriptingMethodGetParamCount(ScriptingMethodPtr method)
{
    return method != nullptr ? method->parameterCount : -1;
}
inline ScriptingTypePtr ScriptingMethodGetParamType(ScriptingMethodPtr method, int index)
{
    return index >= 0 && index < method->parameterCount ? &method->parameters[index] : nullptr;
}
inline ScriptingTypePtr ScriptingMethodGetReturnType(ScriptingMethodPtr method)
{
    return &method->returnType;
}
inline bool ScriptingMethodIsInstance(ScriptingMethodPtr method)
{
    return (method->flags & mrt::kMethodAttrStatic) == 0;
}
inline ScriptingClassPtr ScriptingMethodGetClass(ScriptingMethodPtr method)
{
    return mrt::MethodGetClass(method);
}
bool ScriptingMethodHasAttribute(ScriptingMethodPtr method, ScriptingClassPtr attribute);
// The runtime call of Part "invocation": arguments as the runtime takes them.
inline ScriptingObjectPtr ScriptingMethodInvoke(ScriptingMethodPtr method, ScriptingObjectPtr target,
                                                void** arguments, ScriptingObjectPtr* exception)
{
    return mrt::Invoke(method, target, arguments, exception);
}
inline const char* ScriptingFieldGetName(ScriptingFieldPtr field)
{
    return field->name;
}
inline ScriptingClassPtr ScriptingFieldGetParent(ScriptingFieldPtr field)
{
    return mrt::FieldGetParent(field);
}
inline ScriptingTypePtr ScriptingFieldGetType(ScriptingFieldPtr field)
{
    return &field->type;
}
inline int32_t ScriptingFieldGetOffset(ScriptingFieldPtr field)
{
    return field->offset;
}
inline uint16_t ScriptingFieldGetFlags(ScriptingFieldPtr field)
{
    return field->flags;
}
inline bool ScriptingFieldIsPublic(uint16_t flags)
{
    return (flags & 0xf) == 6;
}
bool ScriptingFieldHasAttribute(ScriptingFieldPtr field, ScriptingClassPtr attribute);
inline int ScriptingTypeGetKind(ScriptingTypePtr type)
{
    return mrt::TypeGetKind(*type);
}
// For primitive kinds the core library's class.
inline ScriptingClassPtr ScriptingTypeGetClass(ScriptingTypePtr type)
{
    return (type->mods & mrt::kTypeModSzArray) ? mrt::ArrayClassOf(type->klass) : type->klass;
}
inline ScriptingClassPtr ScriptingTypeGetElementClass(ScriptingTypePtr type)
{
    return type->klass;
}
// New text the caller frees with ScriptingFree.
char* ScriptingTypeGetName(ScriptingTypePtr type);
void ScriptingFree(void* text);

// ---- Images, domain, handles and collection ----

inline ScriptingImagePtr ScriptingGetCorlibImage()
{
    return mrt::GetCorlib();
}
inline ScriptingGCHandle ScriptingGCHandleNew(ScriptingObjectPtr object)
{
    return mrt::HandleNew(object);
}
// A weak handle reads null once its object was collected.
inline ScriptingGCHandle ScriptingGCHandleNewWeak(ScriptingObjectPtr object)
{
    return mrt::HandleNewWeak(object);
}
inline ScriptingObjectPtr ScriptingGCHandleGetTarget(ScriptingGCHandle handle)
{
    return mrt::HandleGetTarget(handle);
}
inline void ScriptingGCHandleFree(ScriptingGCHandle handle)
{
    mrt::HandleFree(handle);
}
