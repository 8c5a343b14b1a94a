#pragma once
// Managed objects are C++ structs deriving from the header; GCC lays them out
// as plain structs, so offsetof on them is sound.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#include <atomic>
#include <cstddef>
#include <cstdint>

// The managed runtime's data: object layouts and the static definitions of
// classes, fields, methods and images. Compiled managed code is C++ over
// these: every managed class is a C++ struct deriving from mrt::Object with a
// static ClassDef beside it (MrtDefine.h builds the definitions).
namespace mrt
{
struct ClassDef;
struct MethodDef;
struct ImageDef;
struct ClassState;

// The 16-byte header of every managed object: its class first.
struct Object
{
    const ClassDef* klass;
    void* monitor;
};
static_assert(sizeof(Object) == 16, "the object header is 16 bytes");

// Length in UTF-16 units, then the units and a terminating zero unit.
struct String : Object
{
    int32_t length;
    char16_t chars[1];
};
static_assert(offsetof(String, length) == 16, "string length follows the header");

// A one-dimensional zero-based array: its count at byte 24, its elements
// from byte 32 on, packed at the element size.
struct Array : Object
{
    void* bounds;
    uint32_t length;
    uint32_t reserved;
};
static_assert(offsetof(Array, length) == 24 && sizeof(Array) == 32, "array layout");

// ECMA-335 element type codes.
enum ElementType : uint8_t
{
    kTypeEnd = 0x00,
    kTypeVoid = 0x01,
    kTypeBoolean = 0x02,
    kTypeChar = 0x03,
    kTypeI1 = 0x04,
    kTypeU1 = 0x05,
    kTypeI2 = 0x06,
    kTypeU2 = 0x07,
    kTypeI4 = 0x08,
    kTypeU4 = 0x09,
    kTypeI8 = 0x0a,
    kTypeU8 = 0x0b,
    kTypeR4 = 0x0c,
    kTypeR8 = 0x0d,
    kTypeString = 0x0e,
    kTypePtr = 0x0f,
    kTypeByRef = 0x10,
    kTypeValueType = 0x11,
    kTypeClass = 0x12,
    kTypeVar = 0x13,
    kTypeArray = 0x14,
    kTypeGenericInst = 0x15,
    kTypeI = 0x18,
    kTypeU = 0x19,
    kTypeObject = 0x1c,
    kTypeSzArray = 0x1d,
    kTypeMVar = 0x1e
};

// ECMA-335 type attributes used here.
enum : uint32_t
{
    kTypeAttrPublic = 0x1,
    kTypeAttrNestedPublic = 0x2,
    kTypeAttrInterface = 0x20,
    kTypeAttrAbstract = 0x80,
    kTypeAttrSealed = 0x100,
    kTypeAttrSerializable = 0x2000,
    // The runtime's own: instances hold data no field describes, which the
    // collector scans conservatively (the walk does not follow it).
    kTypeAttrScanUndescribedData = 0x40000000
};

// ECMA-335 field attributes used here.
enum : uint16_t
{
    kFieldAttrPrivate = 0x1,
    kFieldAttrFamily = 0x4,
    kFieldAttrPublic = 0x6,
    kFieldAttrStatic = 0x10,
    kFieldAttrInitOnly = 0x20,
    kFieldAttrNotSerialized = 0x80
};

// ECMA-335 method attributes used here.
enum : uint16_t
{
    kMethodAttrPrivate = 0x1,
    kMethodAttrPublic = 0x6,
    kMethodAttrStatic = 0x10,
    kMethodAttrFinal = 0x20,
    kMethodAttrVirtual = 0x40,
    kMethodAttrAbstract = 0x400
};

// What a type adds to its class: by reference ("T&") or a one-dimensional array
// of it ("T[]"); both for a by-reference array.
enum : uint8_t
{
    kTypeModByRef = 1,
    kTypeModSzArray = 2
};

// A type: a class and its modifiers. Primitive types are the core library's
// classes (System.Int32, ...), which know their element type.
struct TypeRef
{
    const ClassDef* klass;
    uint8_t mods;
};

struct FieldDef
{
    const char* name;
    TypeRef type;
    // From the start of the object, header included; for a static field, from
    // the start of its class's static storage.
    int32_t offset;
    uint16_t flags;
    // Custom attributes applied (their classes), null-terminated or null.
    const ClassDef* const* attributes;
};

// The C++ function behind a method with its invoker: unpacks the argument
// block (a pointer per parameter: to the value for a value type or primitive,
// the object itself for a reference), calls the code and boxes a value result.
typedef Object* (*Invoker)(const MethodDef& method, Object* target, void** arguments);

struct MethodDef
{
    const char* name;
    uint16_t flags;
    int32_t parameterCount;
    const TypeRef* parameters;
    TypeRef returnType;
    // The compiled code and its invoker; null when no code was generated, and
    // calling it raises the runtime's "no AOT code" exception.
    const void* code;
    Invoker invoker;
    const ClassDef* const* attributes;
    // An open generic method definition: never found by name.
    bool genericDefinition;
    // Set by the runtime when the declaring class is first used.
    mutable std::atomic<const ClassDef*> declaringClass{nullptr};
};

// An attribute declared on a class with its arguments: construct makes the
// attribute object (its constructor run with those arguments).
struct CustomAttributeDef
{
    const ClassDef* klass;
    Object* (*construct)();
};

// Compiled code's dispatch of one interface or abstract class's operations
// for a class that implements them: a C++ struct of function pointers in
// slot order (MrtDispatch.h). A class lists its tables terminated by
// {nullptr, nullptr}.
struct DispatchTable
{
    const ClassDef* declaring;
    const void* slots;
};

struct ImageDef
{
    const char* name;  // "mscorlib.dll"
    const ClassDef* const* classes;
    size_t classCount;
};

struct ClassDef
{
    const char* nameSpace;
    const char* name;
    const ClassDef* parent;
    uint32_t flags;
    // Element type of the class's type: kTypeClass, kTypeValueType, a
    // primitive's, kTypeString, kTypeObject, kTypeGenericInst or kTypeSzArray.
    ElementType elementType;
    // Header included; a value type's value follows the header when boxed.
    int32_t instanceSize;
    const FieldDef* fields;
    int32_t fieldCount;
    const MethodDef* methods;
    int32_t methodCount;
    // Interfaces this class itself implements, null-terminated or null.
    const ClassDef* const* interfaces;
    const ClassDef* const* attributes;
    // Bytes of static storage (the collector scans them); 0 when none.
    int32_t staticsSize;
    // The class constructor, run once before the first static access or new object.
    void (*classConstructor)();
    // Run on the main thread once the collector found the object unreachable.
    void (*finalizer)(Object* object);
    // The declaring class of a nested class; null for a top-level one.
    const ClassDef* nestedIn;
    const ImageDef* image;
    // For an enumeration, its underlying type; for an array class, its
    // element class; for a generic instance, its definition and arguments.
    const ClassDef* elementClass;
    const ClassDef* genericDefinition;
    const ClassDef* const* genericArguments;
    // Attributes declared with arguments, in declaration order (after the
    // argument-less ones of attributes); customAttributeCount of them.
    const CustomAttributeDef* customAttributes;
    int32_t customAttributeCount;
    // Compiled code's slot tables for the interfaces and abstract classes it
    // implements (MrtDispatch.h), or null.
    const DispatchTable* dispatchTables;
    // The runtime's state of the class, made on first use.
    mutable std::atomic<ClassState*> state{nullptr};
};
}
