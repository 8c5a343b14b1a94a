#pragma once
#include "Platform/ManagedRuntime/MrtTypes.h"

// The core library "mscorlib.dll": the classes the runtime and the engine
// need of it, with the layouts compiled code reads.
namespace mrt
{
extern const ImageDef kCorlibImage;

extern const ClassDef kObjectClass;
extern const ClassDef kValueTypeClass;
extern const ClassDef kEnumClass;
extern const ClassDef kVoidClass;
extern const ClassDef kBooleanClass;
extern const ClassDef kCharClass;
extern const ClassDef kSByteClass;
extern const ClassDef kByteClass;
extern const ClassDef kInt16Class;
extern const ClassDef kUInt16Class;
extern const ClassDef kInt32Class;
extern const ClassDef kUInt32Class;
extern const ClassDef kInt64Class;
extern const ClassDef kUInt64Class;
extern const ClassDef kSingleClass;
extern const ClassDef kDoubleClass;
extern const ClassDef kIntPtrClass;
extern const ClassDef kUIntPtrClass;
extern const ClassDef kStringClass;
extern const ClassDef kArrayClass;
extern const ClassDef kSystemTypeClass;
extern const ClassDef kDateTimeClass;
extern const ClassDef kAttributeClass;
extern const ClassDef kSerializableAttributeClass;
extern const ClassDef kNonSerializedAttributeClass;
extern const ClassDef kDelegateClass;
extern const ClassDef kMulticastDelegateClass;
extern const ClassDef kExceptionClass;
extern const ClassDef kSystemExceptionClass;
extern const ClassDef kNullReferenceExceptionClass;
extern const ClassDef kArgumentExceptionClass;
extern const ClassDef kArgumentNullExceptionClass;
extern const ClassDef kArgumentOutOfRangeExceptionClass;
extern const ClassDef kArithmeticExceptionClass;
extern const ClassDef kOverflowExceptionClass;
extern const ClassDef kIndexOutOfRangeExceptionClass;
extern const ClassDef kInvalidCastExceptionClass;
extern const ClassDef kInvalidOperationExceptionClass;
extern const ClassDef kNotSupportedExceptionClass;
extern const ClassDef kOutOfMemoryExceptionClass;
extern const ClassDef kExecutionEngineExceptionClass;
extern const ClassDef kTypeInitializationExceptionClass;
extern const ClassDef kSecurityExceptionClass;
extern const ClassDef kMissingMethodExceptionClass;
extern const ClassDef kIDisposableClass;
extern const ClassDef kIEnumeratorClass;
extern const ClassDef kIListClass;
extern const ClassDef kIDictionaryClass;
extern const ClassDef kArrayListClass;
extern const ClassDef kHashtableClass;
extern const ClassDef kListClass;  // System.Collections.Generic.List`1
// List<string>, written out so static field tables can name it; the one
// GenericInstanceOf(&kListClass, &kStringClass) hands out.
extern const ClassDef kListOfStringClass;
extern const ClassDef kAppDomainClass;
extern const ClassDef kIOExceptionClass;                  // System.IO.IOException
extern const ClassDef kObjectDisposedExceptionClass;
extern const ClassDef kUriFormatExceptionClass;
extern const ClassDef kKeyNotFoundExceptionClass;         // System.Collections.Generic
extern const ClassDef kEncodingClass;                     // System.Text.Encoding, MrtText.h
extern const ClassDef kDictionaryClass;                   // Dictionary`2, MrtCollections.h
extern const ClassDef kStackClass;                        // System.Collections.Stack, MrtCollections.h
extern const ClassDef kHashSetClass;                      // HashSet`1, MrtCollections.h

// System.Exception.
struct ExceptionObject : Object
{
    String* message;
    String* stackTrace;
    Object* innerException;
    int32_t hresult;
};

// System.Type (the runtime's type object).
struct TypeObject : Object
{
    const ClassDef* klass;
    uint8_t mods;
};

// System.Collections.Generic.List`1: its backing array, count and version.
struct ListObject : Object
{
    Array* _items;
    int32_t _size;
    int32_t _version;
};

// Registers the core library's own internal calls under their full signatures.
void RegisterCorlibInternalCalls();
}
