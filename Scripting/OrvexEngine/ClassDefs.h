#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDelegate.h"
#include "Platform/ManagedRuntime/MrtTypes.h"

// Definitions shared by the hand-written classes of "OrvexEngine.dll".
namespace OrvexEngine
{
extern const mrt::ImageDef kImage;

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
