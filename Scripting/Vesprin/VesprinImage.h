#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtTypes.h"

// The kit's managed assembly "Vesprin.dll": the bridge to the kit's C
// interface and the runtime objects over it, as C++ in namespace Vesprin in
// the shape of compiled managed code (instance members take their object
// first; classes are static definitions beside their structs).
namespace Vesprin
{
extern const mrt::ImageDef kImage;

// Application.platform on the phone.
constexpr int32_t kIPhonePlayerPlatform = 8;
constexpr int32_t kHeaderSize = static_cast<int32_t>(sizeof(mrt::Object));
constexpr uint16_t kPrivate = mrt::kFieldAttrPrivate;
constexpr uint16_t kVirtual = mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual;
constexpr uint16_t kAbstract = mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual | mrt::kMethodAttrAbstract;

// A field of a value type: offsets count from the boxed form's start.
#define VRIX_VALUE_FIELD(T, member)                                                                                \
    ::mrt::FieldDef{#member, ::mrt::TypeOf<decltype(T::member)>(),                                                 \
                    static_cast<int32_t>(sizeof(::mrt::Object) + offsetof(T, member)), ::mrt::kFieldAttrPublic,   \
                    nullptr}
// A field of a reference type whose declared type is given.
#define VRIX_TYPED_FIELD(T, member, klass, flags)                                                                  \
    ::mrt::FieldDef{#member, ::mrt::TypeRef{klass, 0}, static_cast<int32_t>(offsetof(T, member)),                \
                    static_cast<uint16_t>(flags), nullptr}

// Attributes of an authoring setting: a private field the scene sets, so
// serialized (SerializeField).
extern const mrt::ClassDef* const kSceneSetting[];
// A private authoring setting of a reference or primitive type.
#define VRIX_SETTING_FIELD(T, member, klass)                                                                       \
    ::mrt::FieldDef{#member, ::mrt::TypeRef{klass, 0}, static_cast<int32_t>(offsetof(T, member)),                \
                    ::Vesprin::kPrivate, ::Vesprin::kSceneSetting}

// A sealed value type of size bytes (header not counted), nested in outer
// when given.
constexpr mrt::ClassDef ValueClass(const char* name, size_t size, const mrt::FieldDef* fields, int32_t fieldCount,
                                   const mrt::ClassDef* outer = nullptr)
{
    return mrt::ClassDef{.nameSpace = outer != nullptr ? "" : "Vesprin",
                         .name = name,
                         .parent = &mrt::kValueTypeClass,
                         .flags = (outer != nullptr ? mrt::kTypeAttrNestedPublic : mrt::kTypeAttrPublic) |
                                  mrt::kTypeAttrSealed,
                         .elementType = mrt::kTypeValueType,
                         .instanceSize = static_cast<int32_t>(sizeof(mrt::Object) + size),
                         .fields = fields,
                         .fieldCount = fieldCount,
                         .nestedIn = outer,
                         .image = &kImage};
}

// An enumeration over Int32, nested in outer when given.
constexpr mrt::ClassDef EnumClass(const char* name, const mrt::ClassDef* outer = nullptr)
{
    return mrt::ClassDef{.nameSpace = outer != nullptr ? "" : "Vesprin",
                         .name = name,
                         .parent = &mrt::kEnumClass,
                         .flags = (outer != nullptr ? mrt::kTypeAttrNestedPublic : mrt::kTypeAttrPublic) |
                                  mrt::kTypeAttrSealed | mrt::kTypeAttrSerializable,
                         .elementType = mrt::kTypeValueType,
                         .instanceSize = kHeaderSize + 4,
                         .nestedIn = outer,
                         .image = &kImage,
                         .elementClass = &mrt::kInt32Class};
}

// The parts of a reference class that vary.
struct ClassParts
{
    const mrt::ClassDef* parent = &mrt::kObjectClass;
    uint32_t flags = mrt::kTypeAttrPublic;
    int32_t instanceSize = kHeaderSize;
    const mrt::FieldDef* fields = nullptr;
    int32_t fieldCount = 0;
    const mrt::MethodDef* methods = nullptr;
    int32_t methodCount = 0;
    const mrt::ClassDef* const* interfaces = nullptr;
    int32_t staticsSize = 0;
    void (*classConstructor)() = nullptr;
    void (*finalizer)(mrt::Object*) = nullptr;
    const mrt::DispatchTable* dispatchTables = nullptr;
};
constexpr mrt::ClassDef RefClass(const char* name, const ClassParts& parts)
{
    return mrt::ClassDef{.nameSpace = "Vesprin",
                         .name = name,
                         .parent = parts.parent,
                         .flags = parts.flags,
                         .elementType = mrt::kTypeClass,
                         .instanceSize = parts.instanceSize,
                         .fields = parts.fields,
                         .fieldCount = parts.fieldCount,
                         .methods = parts.methods,
                         .methodCount = parts.methodCount,
                         .interfaces = parts.interfaces,
                         .staticsSize = parts.staticsSize,
                         .classConstructor = parts.classConstructor,
                         .finalizer = parts.finalizer,
                         .image = &kImage,
                         .dispatchTables = parts.dispatchTables};
}
constexpr uint32_t kAbstractClass = mrt::kTypeAttrPublic | mrt::kTypeAttrAbstract;
constexpr uint32_t kStaticClass = mrt::kTypeAttrPublic | mrt::kTypeAttrAbstract | mrt::kTypeAttrSealed;
constexpr uint32_t kInterface = mrt::kTypeAttrPublic | mrt::kTypeAttrInterface | mrt::kTypeAttrAbstract;

// A kit singleton's double-checked creation: the instance read with acquire
// order, made under the lock on klass's type object (the only lock held)
// and published with release order, so a reader that sees it sees it whole.
template<class T>
inline T* LoadInstance(T*& slot)
{
    return std::atomic_ref<T*>(slot).load(std::memory_order_acquire);
}
template<class T>
inline void PublishInstance(T*& slot, T* instance)
{
    std::atomic_ref<T*>(slot).store(instance, std::memory_order_release);
}
}

// Registers "Vesprin.dll" with the runtime (the program entry and the
// tests' mains, before the runtime starts or after). Calling it again does
// nothing.
void RegisterVesprinImage();
