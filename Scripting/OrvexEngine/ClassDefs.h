#pragma once
#include <cstddef>
#include <cstdint>

#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDelegate.h"
#include "Platform/ManagedRuntime/MrtTypes.h"

// Definitions shared by the hand-written classes of "OrvexEngine.dll".
namespace OrvexEngine
{
extern const mrt::ImageDef kImage;

// A field of a value type. The runtime counts every instance field's offset
// from the object's start, so a value's fields start after the header of
// its boxed form (the walks and the field readers read them there).
#define ORVEX_VALUE_FIELD_FLAGS(T, member, fieldFlags)                                                        \
    ::mrt::FieldDef{#member, ::mrt::TypeOf<decltype(T::member)>(),                                             \
                    static_cast<int32_t>(sizeof(::mrt::Object) + offsetof(T, member)),                        \
                    static_cast<uint16_t>(fieldFlags), nullptr}
#define ORVEX_VALUE_FIELD(T, member) ORVEX_VALUE_FIELD_FLAGS(T, member, ::mrt::kFieldAttrPublic)
// The same for a field whose type is given.
#define ORVEX_VALUE_FIELD_OF(T, member, klass, fieldFlags)                                                    \
    ::mrt::FieldDef{#member, ::mrt::TypeRef{klass, 0}, static_cast<int32_t>(sizeof(::mrt::Object) + offsetof(T, member)), \
                    static_cast<uint16_t>(fieldFlags), nullptr}

// A sealed, serializable value type of size bytes (header not counted).
constexpr mrt::ClassDef ValueClassDef(const char* nameSpace, const char* name, size_t size, const mrt::FieldDef* fields,
                                      int32_t fieldCount)
{
    return mrt::ClassDef{.nameSpace = nameSpace,
                         .name = name,
                         .parent = &mrt::kValueTypeClass,
                         .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed | mrt::kTypeAttrSerializable,
                         .elementType = mrt::kTypeValueType,
                         .instanceSize = static_cast<int32_t>(sizeof(mrt::Object) + size),
                         .fields = fields,
                         .fieldCount = fieldCount,
                         .image = &kImage};
}

// A delegate type nested in outer whose Invoke takes the parameters
// (null-terminated list) and returns nothing.
constexpr mrt::MethodDef DelegateInvokeDef(const mrt::TypeRef* parameters, int32_t count)
{
    return mrt::MethodDef{.name = "Invoke",
                          .flags = mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual,
                          .parameterCount = count,
                          .parameters = parameters,
                          .returnType = mrt::TypeRef{&mrt::kVoidClass, 0}};
}
constexpr mrt::ClassDef NestedDelegateClassDef(const char* name, const mrt::ClassDef* outer, const mrt::MethodDef* invoke)
{
    return mrt::ClassDef{.nameSpace = "",
                         .name = name,
                         .parent = &mrt::kMulticastDelegateClass,
                         .flags = mrt::kTypeAttrNestedPublic | mrt::kTypeAttrSealed | mrt::kTypeAttrScanUndescribedData,
                         .elementType = mrt::kTypeClass,
                         .instanceSize = sizeof(mrt::DelegateObject),
                         .methods = invoke,
                         .methodCount = 1,
                         .nestedIn = outer,
                         .image = &kImage};
}

// The delegate's class when it is one of klass, for the add and remove
// accessors of events; a combination is cast back to the event's type.
mrt::DelegateObject* CombineAs(mrt::DelegateObject* a, mrt::DelegateObject* b, const mrt::ClassDef* klass);
mrt::DelegateObject* RemoveAs(mrt::DelegateObject* source, mrt::DelegateObject* value, const mrt::ClassDef* klass);
}
