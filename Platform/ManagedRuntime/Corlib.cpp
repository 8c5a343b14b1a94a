// The core library's classes and its own internal calls.
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtConvert.h"
#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtStringBuilder.h"
#include "Platform/ManagedRuntime/MrtText.h"
#include "Platform/ManagedRuntime/MrtDelegate.h"

namespace mrt
{
namespace
{
constexpr uint32_t kPublic = kTypeAttrPublic;
constexpr uint32_t kSealedValue = kTypeAttrPublic | kTypeAttrSealed | kTypeAttrSerializable;
// Each instanceSize below counts this header, and ObjectNew allocates instanceSize alone, never
// adding up the parents. Box copies instanceSize minus the header: 4 bytes for Int32.
constexpr int32_t kHeader = static_cast<int32_t>(sizeof(Object));

// Exception.get_Message
String* Exception_get_Message(ExceptionObject* self)
{
    return self->message;
}
// ExceptionNew captures the text when the object is made, so an exception that is kept and raised
// again still shows where it was created.
String* Exception_get_StackTrace(ExceptionObject* self)
{
    return self->stackTrace;
}
// Nothing to set: memory comes cleared, and ExceptionNew fills message and stackTrace after the
// constructor. It looks for a .ctor on the exact class, so the derived exceptions below do not
// reach this one.
void Exception_ctor(ExceptionObject*)
{
}
void Object_ctor(Object*)
{
}
Object* Object_GetType(Object* self)
{
    return TypeObjectOf(self->klass);
}
// Gives namespace and name only: a List<string> answers System.Collections.Generic.List`1, since
// TypeGetName adds no generic arguments.
String* Object_ToString(Object* self)
{
    return StringNew(TypeGetName(TypeRef{self->klass, 0}).c_str());
}
int32_t String_GetHashCode(String* self)
{
    return StringGetHashCode(self);
}

// ObjectGetVirtualMethod climbs from the object's own class and takes the first virtual match, so
// this ToString is used when no nearer class has one.
const MethodDef kObjectMethods[] = {
    InstanceMethod<&Object_ctor>(".ctor"),
    InstanceMethod<&Object_GetType>("GetType"),
    InstanceMethod<&Object_ToString>("ToString", kMethodAttrPublic | kMethodAttrVirtual),
};

const MethodDef kStringMethods[] = {
    InstanceMethod<&String_GetHashCode>("GetHashCode", kMethodAttrPublic | kMethodAttrVirtual),
};

// The reachability walk follows only the fields listed in such tables, so a reference added to
// ExceptionObject needs an entry here too. Derived exceptions list no fields of their own; the
// walk finds these through the parent chain.
const FieldDef kExceptionFields[] = {
    MRT_FIELD_FLAGS(ExceptionObject, message, kFieldAttrPrivate),
    MRT_FIELD_FLAGS(ExceptionObject, stackTrace, kFieldAttrPrivate),
    MRT_FIELD_FLAGS(ExceptionObject, innerException, kFieldAttrPrivate),
    MRT_FIELD_FLAGS(ExceptionObject, hresult, kFieldAttrPrivate),
};
// get_Message can be overridden, but ExceptionGetMessage reads the message field directly, so an
// override does not change what it returns.
const MethodDef kExceptionMethods[] = {
    InstanceMethod<&Exception_ctor>(".ctor"),
    InstanceMethod<&Exception_get_Message>("get_Message", kMethodAttrPublic | kMethodAttrVirtual),
    InstanceMethod<&Exception_get_StackTrace>("get_StackTrace", kMethodAttrPublic | kMethodAttrVirtual),
};

// klass points to a class definition, not a managed object. TypeObjectOf therefore allocates
// pointer-free memory, and PushReferences returns early for this class.
const FieldDef kTypeFields[] = {
    MRT_FIELD_FLAGS(TypeObject, klass, kFieldAttrPrivate),
    MRT_FIELD_FLAGS(TypeObject, mods, kFieldAttrPrivate),
};

// Offsets have two bases: _defaultCapacity lies at 0 in the class's static storage, the others lie
// in the ListObject. The static flag makes instance walks skip the first.
const FieldDef kListFields[] = {
    // The element type is the instance's argument; as Object[] the walk and
    // the serializer see the backing array as references.
    FieldDef{"_defaultCapacity", TypeRef{&kInt32Class, 0}, 0, kFieldAttrPrivate | kFieldAttrStatic, nullptr},
    MRT_FIELD_FLAGS(ListObject, _items, kFieldAttrPrivate),
    MRT_FIELD_FLAGS(ListObject, _size, kFieldAttrPrivate),
    MRT_FIELD_FLAGS(ListObject, _version, kFieldAttrPrivate),
};
}
}

// Size has to agree with ClassGetStorageSize for the same Kind, because Box goes by instanceSize
// while arrays are laid out by that function's switch; Char gives 2 in both. The ValueType parent
// is what makes IsValueTypeClass answer true.
#define MRT_PRIMITIVE(Var, Name, Kind, Size)                                                                    \
    const mrt::ClassDef mrt::Var = {.nameSpace = "System", .name = Name, .parent = &mrt::kValueTypeClass,      \
                                    .flags = kSealedValue, .elementType = mrt::Kind, .instanceSize = kHeader + (Size), \
                                    .image = &mrt::kCorlibImage}

// Each class needs the full size of ExceptionObject, because ExceptionNew casts whatever class it
// is given and writes message and stackTrace into the instance.
#define MRT_EXCEPTION(Var, Ns, Name, Parent)                                                                     \
    const mrt::ClassDef mrt::Var = {.nameSpace = Ns, .name = Name, .parent = &mrt::Parent, .flags = kPublic,   \
                                    .elementType = mrt::kTypeClass,                                            \
                                    .instanceSize = static_cast<int32_t>(sizeof(mrt::ExceptionObject)),       \
                                    .image = &mrt::kCorlibImage}

// With no parent, a method lookup that starts at an interface never reaches Object's methods.
// ClassIsSubclassOf still answers true for Object, which it tests first.
#define MRT_INTERFACE(Var, Ns, Name)                                                                              \
    const mrt::ClassDef mrt::Var = {.nameSpace = Ns, .name = Name, .parent = nullptr,                          \
                                    .flags = kPublic | mrt::kTypeAttrInterface | mrt::kTypeAttrAbstract,       \
                                    .elementType = mrt::kTypeClass, .instanceSize = kHeader, .image = &mrt::kCorlibImage}

#define MRT_PLAIN_CLASS(Var, Ns, Name, Parent, Flags)                                                            \
    const mrt::ClassDef mrt::Var = {.nameSpace = Ns, .name = Name, .parent = Parent, .flags = Flags,           \
                                    .elementType = mrt::kTypeClass, .instanceSize = kHeader, .image = &mrt::kCorlibImage}

using mrt::kHeader;
using mrt::kPublic;
using mrt::kSealedValue;

const mrt::ClassDef mrt::kObjectClass = {.nameSpace = "System",
                                         .name = "Object",
                                         .parent = nullptr,
                                         .flags = kPublic | mrt::kTypeAttrSerializable,
                                         .elementType = mrt::kTypeObject,
                                         .instanceSize = kHeader,
                                         .methods = mrt::kObjectMethods,
                                         .methodCount = MRT_COUNT(mrt::kObjectMethods),
                                         .image = &mrt::kCorlibImage};
// IsValueTypeClass starts its search at the parent, so ValueType itself counts as a reference
// type: a field declared with it holds a boxed value.
MRT_PLAIN_CLASS(kValueTypeClass, "System", "ValueType", &mrt::kObjectClass,
                kPublic | mrt::kTypeAttrAbstract | mrt::kTypeAttrSerializable);
// IsValueTypeClass excludes Enum itself by address, while a concrete enum, whose direct parent is
// this class, counts as a value type of its elementClass's size, or 4 bytes without one.
MRT_PLAIN_CLASS(kEnumClass, "System", "Enum", &mrt::kValueTypeClass,
                kPublic | mrt::kTypeAttrAbstract | mrt::kTypeAttrSerializable);
MRT_PRIMITIVE(kVoidClass, "Void", kTypeVoid, 0);
MRT_PRIMITIVE(kBooleanClass, "Boolean", kTypeBoolean, 1);
MRT_PRIMITIVE(kCharClass, "Char", kTypeChar, 2);
MRT_PRIMITIVE(kSByteClass, "SByte", kTypeI1, 1);
MRT_PRIMITIVE(kByteClass, "Byte", kTypeU1, 1);
MRT_PRIMITIVE(kInt16Class, "Int16", kTypeI2, 2);
MRT_PRIMITIVE(kUInt16Class, "UInt16", kTypeU2, 2);
MRT_PRIMITIVE(kInt32Class, "Int32", kTypeI4, 4);
MRT_PRIMITIVE(kUInt32Class, "UInt32", kTypeU4, 4);
MRT_PRIMITIVE(kInt64Class, "Int64", kTypeI8, 8);
MRT_PRIMITIVE(kUInt64Class, "UInt64", kTypeU8, 8);
MRT_PRIMITIVE(kSingleClass, "Single", kTypeR4, 4);
MRT_PRIMITIVE(kDoubleClass, "Double", kTypeR8, 8);
// ClassGetStorageSize has no case for the two native integers; its default of 8 matches the 8
// given here. The walk does not follow them, even when one holds an object's address.
MRT_PRIMITIVE(kIntPtrClass, "IntPtr", kTypeI, 8);
MRT_PRIMITIVE(kUIntPtrClass, "UIntPtr", kTypeU, 8);
// kTypeValueType makes ClassGetStorageSize work from instanceSize: kHeader + 8 minus the header
// gives 8 bytes per array element.
const mrt::ClassDef mrt::kDateTimeClass = {.nameSpace = "System",
                                           .name = "DateTime",
                                           .parent = &mrt::kValueTypeClass,
                                           .flags = kSealedValue,
                                           .elementType = mrt::kTypeValueType,
                                           .instanceSize = kHeader + 8,
                                           .image = &mrt::kCorlibImage};
// instanceSize stops where chars begins. AllocateString adds (count + 1) * 2 bytes, so "abc" takes
// 8 more with its terminator. ObjectClone repeats that sum, and the two must stay in step.
const mrt::ClassDef mrt::kStringClass = {.nameSpace = "System",
                                         .name = "String",
                                         .parent = &mrt::kObjectClass,
                                         .flags = kPublic | mrt::kTypeAttrSealed | mrt::kTypeAttrSerializable,
                                         .elementType = mrt::kTypeString,
                                         .instanceSize = static_cast<int32_t>(offsetof(mrt::String, chars)),
                                         .methods = mrt::kStringMethods,
                                         .methodCount = MRT_COUNT(mrt::kStringMethods),
                                         .image = &mrt::kCorlibImage};
// Covers the fixed part only; ArrayNew adds the elements, so ten Int32 take sizeof(Array) + 40
// bytes. The classes ArrayClassOf makes have this one as parent.
const mrt::ClassDef mrt::kArrayClass = {.nameSpace = "System",
                                        .name = "Array",
                                        .parent = &mrt::kObjectClass,
                                        .flags = kPublic | mrt::kTypeAttrAbstract | mrt::kTypeAttrSerializable,
                                        .elementType = mrt::kTypeClass,
                                        .instanceSize = static_cast<int32_t>(sizeof(mrt::Array)),
                                        .image = &mrt::kCorlibImage};
const mrt::ClassDef mrt::kSystemTypeClass = {.nameSpace = "System",
                                       .name = "Type",
                                       .parent = &mrt::kObjectClass,
                                       .flags = kPublic | mrt::kTypeAttrSerializable,
                                       .elementType = mrt::kTypeClass,
                                       .instanceSize = static_cast<int32_t>(sizeof(mrt::TypeObject)),
                                       .fields = mrt::kTypeFields,
                                       .fieldCount = MRT_COUNT(mrt::kTypeFields),
                                       .image = &mrt::kCorlibImage};
MRT_PLAIN_CLASS(kAttributeClass, "System", "Attribute", &mrt::kObjectClass,
                kPublic | mrt::kTypeAttrAbstract | mrt::kTypeAttrSerializable);
// This class and the next list no .ctor, and NewArgumentlessAttribute looks only at the class
// itself, so making one runs no constructor.
MRT_PLAIN_CLASS(kSerializableAttributeClass, "System", "SerializableAttribute", &mrt::kAttributeClass,
                kPublic | mrt::kTypeAttrSealed);
MRT_PLAIN_CLASS(kNonSerializedAttributeClass, "System", "NonSerializedAttribute", &mrt::kAttributeClass,
                kPublic | mrt::kTypeAttrSealed);
MRT_PLAIN_CLASS(kDelegateClass, "System", "Delegate", &mrt::kObjectClass, kPublic | mrt::kTypeAttrAbstract);
// The size is the bare header. A derived class has to state the size of its whole instance,
// because sizes are not inherited.
MRT_PLAIN_CLASS(kMulticastDelegateClass, "System", "MulticastDelegate", &mrt::kDelegateClass,
                kPublic | mrt::kTypeAttrAbstract);
// ExceptionNewFromName falls back to this class when a name is unknown or names no exception, so a
// misspelt raise still raises, with the base type.
const mrt::ClassDef mrt::kExceptionClass = {.nameSpace = "System",
                                            .name = "Exception",
                                            .parent = &mrt::kObjectClass,
                                            .flags = kPublic | mrt::kTypeAttrSerializable,
                                            .elementType = mrt::kTypeClass,
                                            .instanceSize = static_cast<int32_t>(sizeof(mrt::ExceptionObject)),
                                            .fields = mrt::kExceptionFields,
                                            .fieldCount = MRT_COUNT(mrt::kExceptionFields),
                                            .methods = mrt::kExceptionMethods,
                                            .methodCount = MRT_COUNT(mrt::kExceptionMethods),
                                            .image = &mrt::kCorlibImage};
MRT_EXCEPTION(kSystemExceptionClass, "System", "SystemException", kExceptionClass);
MRT_EXCEPTION(kNullReferenceExceptionClass, "System", "NullReferenceException", kSystemExceptionClass);
MRT_EXCEPTION(kArgumentExceptionClass, "System", "ArgumentException", kSystemExceptionClass);
MRT_EXCEPTION(kArgumentNullExceptionClass, "System", "ArgumentNullException", kArgumentExceptionClass);
MRT_EXCEPTION(kArgumentOutOfRangeExceptionClass, "System", "ArgumentOutOfRangeException", kArgumentExceptionClass);
MRT_EXCEPTION(kArithmeticExceptionClass, "System", "ArithmeticException", kSystemExceptionClass);
MRT_EXCEPTION(kOverflowExceptionClass, "System", "OverflowException", kArithmeticExceptionClass);
MRT_EXCEPTION(kIndexOutOfRangeExceptionClass, "System", "IndexOutOfRangeException", kSystemExceptionClass);
MRT_EXCEPTION(kInvalidCastExceptionClass, "System", "InvalidCastException", kSystemExceptionClass);
MRT_EXCEPTION(kInvalidOperationExceptionClass, "System", "InvalidOperationException", kSystemExceptionClass);
MRT_EXCEPTION(kNotSupportedExceptionClass, "System", "NotSupportedException", kSystemExceptionClass);
MRT_EXCEPTION(kOutOfMemoryExceptionClass, "System", "OutOfMemoryException", kSystemExceptionClass);
// Invoke raises this for a method without an invoker and turns native C++ exceptions into it,
// except bad_alloc, which becomes OutOfMemoryException.
MRT_EXCEPTION(kExecutionEngineExceptionClass, "System", "ExecutionEngineException", kSystemExceptionClass);
// EnsureClassConstructed wraps a class constructor's exception in one of these, as innerException,
// and raises that same object on each later use of the class.
MRT_EXCEPTION(kTypeInitializationExceptionClass, "System", "TypeInitializationException", kSystemExceptionClass);
// Raising by name must give the matching namespace: asked for under System, this class is not
// found and a System.Exception is raised instead.
MRT_EXCEPTION(kSecurityExceptionClass, "System.Security", "SecurityException", kSystemExceptionClass);
MRT_EXCEPTION(kMissingMethodExceptionClass, "System", "MissingMethodException", kSystemExceptionClass);
// Raised by the composite formatting of MrtFormat.h, found by name.
namespace mrt
{
// A definition written as mrt::name needs an earlier declaration in that namespace, and a const
// object has internal linkage unless declared extern.
extern const ClassDef kFormatExceptionClass;
}
MRT_EXCEPTION(kFormatExceptionClass, "System", "FormatException", kSystemExceptionClass);
MRT_EXCEPTION(kIOExceptionClass, "System.IO", "IOException", kSystemExceptionClass);
MRT_EXCEPTION(kObjectDisposedExceptionClass, "System", "ObjectDisposedException", kInvalidOperationExceptionClass);
MRT_EXCEPTION(kKeyNotFoundExceptionClass, "System.Collections.Generic", "KeyNotFoundException", kSystemExceptionClass);
MRT_EXCEPTION(kUriFormatExceptionClass, "System", "UriFormatException", kFormatExceptionClass);
// Platform invoke's and the monitors' failures, raised by name (MrtNative.cpp).
namespace mrt
{
extern const ClassDef kTypeLoadExceptionClass;
extern const ClassDef kDllNotFoundExceptionClass;
extern const ClassDef kSynchronizationLockExceptionClass;
}
MRT_EXCEPTION(kTypeLoadExceptionClass, "System", "TypeLoadException", kSystemExceptionClass);
MRT_EXCEPTION(kDllNotFoundExceptionClass, "System", "DllNotFoundException", kTypeLoadExceptionClass);
MRT_EXCEPTION(kSynchronizationLockExceptionClass, "System.Threading", "SynchronizationLockException",
              kSystemExceptionClass);
namespace mrt
{
namespace
{
// Interface methods have no code: a call goes to the object's implementation
// (ObjectGetVirtualMethod).
constexpr uint16_t kInterfaceMethod = kMethodAttrPublic | kMethodAttrVirtual | kMethodAttrAbstract;
// For Dispose, ObjectGetVirtualMethod accepts a virtual method without parameters named Dispose
// or, for an explicit implementation, IDisposable.Dispose. When the object's chain has neither, it
// returns this entry itself.
const MethodDef kIDisposableMethods[] = {MethodWithoutCode<void()>("Dispose", kInterfaceMethod)};
const MethodDef kIEnumeratorMethods[] = {
    MethodWithoutCode<bool()>("MoveNext", kInterfaceMethod),
    MethodWithoutCode<Object*()>("get_Current", kInterfaceMethod),
    MethodWithoutCode<void()>("Reset", kInterfaceMethod),
};
}
}
// RegisterImage stamps each listed method with its class. ObjectGetVirtualMethod reads the
// interface flag through that stamp and tries the explicit spelling only when it is set.
#define MRT_INTERFACE_WITH_METHODS(Var, Ns, Name, Methods)                                                       \
    const mrt::ClassDef mrt::Var = {.nameSpace = Ns, .name = Name, .parent = nullptr,                          \
                                    .flags = kPublic | mrt::kTypeAttrInterface | mrt::kTypeAttrAbstract,       \
                                    .elementType = mrt::kTypeClass, .instanceSize = kHeader,                   \
                                    .methods = Methods, .methodCount = MRT_COUNT(Methods),                     \
                                    .image = &mrt::kCorlibImage}
MRT_INTERFACE_WITH_METHODS(kIDisposableClass, "System", "IDisposable", mrt::kIDisposableMethods);
MRT_INTERFACE_WITH_METHODS(kIEnumeratorClass, "System.Collections", "IEnumerator", mrt::kIEnumeratorMethods);
// IList and IDictionary list no methods, so a lookup by name on them finds nothing; they answer
// type tests through ClassIsSubclassOf.
MRT_INTERFACE(kIListClass, "System.Collections", "IList");
MRT_INTERFACE(kIDictionaryClass, "System.Collections", "IDictionary");
namespace
{
// These lists carry no count: ChainImplementsInterface reads up to the null entry, so each list
// must end with one.
const mrt::ClassDef* const kArrayListInterfaces[] = {&mrt::kIListClass, nullptr};
const mrt::ClassDef* const kHashtableInterfaces[] = {&mrt::kIDictionaryClass, nullptr};
const mrt::ClassDef* const kListInterfaces[] = {&mrt::kIListClass, nullptr};
}
const mrt::ClassDef mrt::kArrayListClass = {.nameSpace = "System.Collections",
                                            .name = "ArrayList",
                                            .parent = &mrt::kObjectClass,
                                            .flags = kPublic | mrt::kTypeAttrSerializable,
                                            .elementType = mrt::kTypeClass,
                                            .instanceSize = kHeader,
                                            .interfaces = kArrayListInterfaces,
                                            .image = &mrt::kCorlibImage};
const mrt::ClassDef mrt::kHashtableClass = {.nameSpace = "System.Collections",
                                            .name = "Hashtable",
                                            .parent = &mrt::kObjectClass,
                                            .flags = kPublic | mrt::kTypeAttrSerializable,
                                            .elementType = mrt::kTypeClass,
                                            .instanceSize = kHeader,
                                            .interfaces = kHashtableInterfaces,
                                            .image = &mrt::kCorlibImage};
// The open definition. GenericInstanceOf copies its size, fields and interfaces into an instance
// but not staticsSize, so the 4 bytes of _defaultCapacity exist once, here. MakeState clears them,
// and no class constructor sets them.
const mrt::ClassDef mrt::kListClass = {.nameSpace = "System.Collections.Generic",
                                       .name = "List`1",
                                       .parent = &mrt::kObjectClass,
                                       .flags = kPublic | mrt::kTypeAttrSerializable,
                                       .elementType = mrt::kTypeClass,
                                       .instanceSize = static_cast<int32_t>(sizeof(mrt::ListObject)),
                                       .fields = mrt::kListFields,
                                       .fieldCount = MRT_COUNT(mrt::kListFields),
                                       .interfaces = kListInterfaces,
                                       .staticsSize = 4,
                                       .image = &mrt::kCorlibImage};
namespace
{
const mrt::ClassDef* const kStringArgument[] = {&mrt::kStringClass, nullptr};
}
// GenericInstanceOf returns this object for List with String before it looks in its table, so the
// pair has one definition and comparisons by address hold. It is not in kCorlibClasses, so
// ClassFromName finds the open List`1 under the shared name.
const mrt::ClassDef mrt::kListOfStringClass = {.nameSpace = "System.Collections.Generic",
                                               .name = "List`1",
                                               .parent = &mrt::kObjectClass,
                                               .flags = kPublic | mrt::kTypeAttrSerializable,
                                               .elementType = mrt::kTypeGenericInst,
                                               .instanceSize = static_cast<int32_t>(sizeof(mrt::ListObject)),
                                               .fields = mrt::kListFields,
                                               .fieldCount = MRT_COUNT(mrt::kListFields),
                                               .interfaces = kListInterfaces,
                                               .image = &mrt::kCorlibImage,
                                               .genericDefinition = &mrt::kListClass,
                                               .genericArguments = kStringArgument};
MRT_PLAIN_CLASS(kAppDomainClass, "System", "AppDomain", &mrt::kObjectClass, kPublic | mrt::kTypeAttrSealed);

namespace
{
// ClassFromName searches this array in order, and RaiseByName depends on it: an exception class
// defined above but not listed here would be raised as System.Exception.
const mrt::ClassDef* const kCorlibClasses[] = {
    &mrt::kObjectClass, &mrt::kValueTypeClass, &mrt::kEnumClass, &mrt::kVoidClass, &mrt::kBooleanClass,
    &mrt::kCharClass, &mrt::kSByteClass, &mrt::kByteClass, &mrt::kInt16Class, &mrt::kUInt16Class,
    &mrt::kInt32Class, &mrt::kUInt32Class, &mrt::kInt64Class, &mrt::kUInt64Class, &mrt::kSingleClass,
    &mrt::kDoubleClass, &mrt::kIntPtrClass, &mrt::kUIntPtrClass, &mrt::kStringClass, &mrt::kArrayClass,
    &mrt::kSystemTypeClass, &mrt::kDateTimeClass, &mrt::kAttributeClass, &mrt::kSerializableAttributeClass,
    &mrt::kNonSerializedAttributeClass, &mrt::kDelegateClass, &mrt::kMulticastDelegateClass,
    &mrt::kExceptionClass, &mrt::kSystemExceptionClass, &mrt::kNullReferenceExceptionClass,
    &mrt::kArgumentExceptionClass, &mrt::kArgumentNullExceptionClass, &mrt::kArgumentOutOfRangeExceptionClass,
    &mrt::kArithmeticExceptionClass, &mrt::kOverflowExceptionClass, &mrt::kIndexOutOfRangeExceptionClass,
    &mrt::kInvalidCastExceptionClass, &mrt::kInvalidOperationExceptionClass, &mrt::kNotSupportedExceptionClass,
    &mrt::kOutOfMemoryExceptionClass, &mrt::kExecutionEngineExceptionClass,
    &mrt::kTypeInitializationExceptionClass, &mrt::kSecurityExceptionClass, &mrt::kMissingMethodExceptionClass, &mrt::kFormatExceptionClass, &mrt::kIDisposableClass,
    &mrt::kIEnumeratorClass, &mrt::kIListClass, &mrt::kIDictionaryClass, &mrt::kArrayListClass,
    &mrt::kHashtableClass, &mrt::kListClass, &mrt::kAppDomainClass, &mrt::kIOExceptionClass,
    &mrt::kObjectDisposedExceptionClass, &mrt::kKeyNotFoundExceptionClass, &mrt::kEncodingClass,
    &mrt::kDictionaryClass, &mrt::kStackClass, &mrt::kHashSetClass, &mrt::kUriFormatExceptionClass, &mrt::kUriClass,
    &mrt::kIAsyncResultClass, &mrt::kAsyncCallbackClass, &mrt::kAsyncResultClass, &mrt::kTypeLoadExceptionClass,
    &mrt::kDllNotFoundExceptionClass, &mrt::kSynchronizationLockExceptionClass};

// The core library's internal calls, registered under full signatures.
mrt::Object* Icall_Object_GetType(mrt::Object* self)
{
    return mrt::TypeObjectOf(self->klass);
}
// The parameters are the instance and the signature's flag; neither is read. The result is an
// empty array, not null, so a loop over it runs zero times.
mrt::Array* Icall_AppDomain_GetAssemblies(mrt::Object*, bool)
{
    return mrt::ArrayNew(&mrt::kObjectClass, 0);
}
mrt::Array* Icall_Environment_GetCommandLineArgs()
{
    const std::vector<std::string>& arguments = mrt::GetCommandLine();
    // Allocated before its strings and cleared, so a collection set off inside the loop finds only
    // null or finished strings in it.
    mrt::Array* array = mrt::ArrayNew(&mrt::kStringClass, static_cast<int64_t>(arguments.size()));
    // StringNew returns null for bytes that do not convert to UTF-16; that entry stays null and
    // the later arguments keep their index.
    for (size_t i = 0; i < arguments.size(); ++i)
        reinterpret_cast<mrt::String**>(mrt::ArrayData(array))[i] = mrt::StringNew(arguments[i].c_str());
    return array;
}
void Icall_GC_Collect()
{
    // Finalisers do not run here: EnsureCollector sets them to run on demand, so they wait for
    // RunPendingFinalizers.
    mrt::Collect();
}
}

// The name is the registry's key, so OpenImage needs the extension, while ImageGetAssemblyName
// cuts it to mscorlib. The count follows the array by itself.
const mrt::ImageDef mrt::kCorlibImage = {"mscorlib.dll", kCorlibClasses, sizeof(kCorlibClasses) / sizeof(kCorlibClasses[0])};

// Initialize calls this at each start. After a Shutdown the keys are still in the registry and are
// overwritten with the same functions.
void mrt::RegisterCorlibInternalCalls()
{
    // The registry keeps an untyped pointer, so a caller has to cast it back to the exact
    // signature, with the instance as first parameter.
    AddInternalCall("System.Object::GetType()", reinterpret_cast<const void*>(&Icall_Object_GetType));
    // ResolveLocked tries the whole signature, then the part before the parenthesis. A request for
    // GetAssemblies() without the Boolean matches this key in neither form.
    AddInternalCall("System.AppDomain::GetAssemblies(System.Boolean)",
                    reinterpret_cast<const void*>(&Icall_AppDomain_GetAssemblies));
    AddInternalCall("System.Environment::GetCommandLineArgs()",
                    reinterpret_cast<const void*>(&Icall_Environment_GetCommandLineArgs));
    AddInternalCall("System.GC::Collect()", reinterpret_cast<const void*>(&Icall_GC_Collect));
}
