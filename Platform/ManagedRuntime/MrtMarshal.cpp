#include "Platform/ManagedRuntime/MrtMarshal.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtStringBuilder.h"
#include "Platform/ManagedRuntime/MrtText.h"

namespace mrt
{
namespace
{
bool IsMarshalledByReference(const TypeRef& type)
{
    if ((type.mods & (kTypeModSzArray | kTypeModByRef)) != 0)
        return true;
    return type.klass == nullptr || !ClassIsValueType(type.klass);
}

// The classes from the root down, so that base fields come first.
const FieldDef* FirstReferenceField(const ClassDef* klass)
{
    if (klass == nullptr || klass == &kObjectClass)
        return nullptr;
    if (const FieldDef* inBase = FirstReferenceField(klass->parent))
        return inBase;
    for (int32_t i = 0; i < klass->fieldCount; ++i)
        if (IsMarshalledByReference(klass->fields[i].type))
            return &klass->fields[i];
    return nullptr;
}
}

void StructureToPtr(Object* structure, void* destination)
{
    if (structure == nullptr)
        RaiseByName("System", "ArgumentNullException", "Value cannot be null.\nParameter name: structure");
    const ClassDef* klass = structure->klass;
    if (const FieldDef* field = FirstReferenceField(klass))
    {
        const std::string message = "Cannot marshal field '" + std::string(field->name) + "' of type '" +
                                    klass->name + "': Reference type field marshaling is not supported.";
        RaiseByName("System", "NotSupportedException", message.c_str());
    }
    const size_t header = sizeof(Object);
    if (klass->instanceSize > static_cast<int32_t>(header))
        std::memcpy(destination, reinterpret_cast<const char*>(structure) + header, size_t(klass->instanceSize) - header);
}

// ---- Unmanaged blocks ----

void* AllocHGlobal(int64_t size)
{
    if (size < 0)
        RaiseByName("System", "OverflowException", "Arithmetic operation resulted in an overflow.");
    void* block = std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
    if (block == nullptr)
        RaiseByName("System", "OutOfMemoryException", "Out of memory");
    return block;
}

void FreeHGlobal(void* block)
{
    std::free(block);
}

namespace
{
char* ArrayRange(Array* array, int32_t startIndex, int32_t count, const void* address, const char* arrayName)
{
    if (array == nullptr || address == nullptr)
        RaiseByName("System", "ArgumentNullException",
                    ("Value cannot be null.\nParameter name: " + std::string(array == nullptr ? arrayName : "ptr"))
                        .c_str());
    if (startIndex < 0 || count < 0 || int64_t(startIndex) + count > int64_t(ArrayLength(array)))
        RaiseByName("System", "ArgumentOutOfRangeException", "Requested range extends past the end of the array.");
    return ArrayData(array) + startIndex;
}
}

void CopyToArray(const void* source, Array* destination, int32_t startIndex, int32_t count)
{
    char* at = ArrayRange(destination, startIndex, count, source, "destination");
    if (count > 0)
        std::memcpy(at, source, static_cast<size_t>(count));
}

void CopyFromArray(Array* source, int32_t startIndex, void* destination, int32_t count)
{
    const char* at = ArrayRange(source, startIndex, count, destination, "source");
    if (count > 0)
        std::memcpy(destination, at, static_cast<size_t>(count));
}

// ---- Strings ----

namespace
{
std::u16string_view UpToFirstZero(String* text)
{
    std::u16string_view units = StringView(text);
    const size_t zero = units.find(u'\0');
    return zero == std::u16string_view::npos ? units : units.substr(0, zero);
}
}

char* StringToHGlobalUTF8(String* text)
{
    if (text == nullptr)
        return nullptr;
    const std::u16string_view units = UpToFirstZero(text);
    EncodingObject* utf8 = EncodingUTF8();
    const size_t count = EncodingEncode(utf8, units.data(), units.size(), nullptr);
    char* copy = static_cast<char*>(AllocHGlobal(static_cast<int64_t>(count) + 1));
    EncodingEncode(utf8, units.data(), units.size(), reinterpret_cast<uint8_t*>(copy));
    copy[count] = '\0';
    return copy;
}

char16_t* StringToHGlobalUni(String* text)
{
    if (text == nullptr)
        return nullptr;
    const std::u16string_view units = UpToFirstZero(text);
    auto* copy = static_cast<char16_t*>(AllocHGlobal(static_cast<int64_t>((units.size() + 1) * sizeof(char16_t))));
    if (!units.empty())
        std::memcpy(copy, units.data(), units.size() * sizeof(char16_t));
    copy[units.size()] = u'\0';
    return copy;
}

String* PtrToStringUTF8(const char* text)
{
    if (text == nullptr)
        return nullptr;
    return EncodingDecode(EncodingUTF8(), reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

String* PtrToStringUTF8(const char* text, size_t maxBytes)
{
    if (text == nullptr)
        return nullptr;
    const void* zero = std::memchr(text, 0, maxBytes);
    const size_t length = zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - text) : maxBytes;
    return EncodingDecode(EncodingUTF8(), reinterpret_cast<const uint8_t*>(text), length);
}

String* PtrToStringUni(const char16_t* text)
{
    if (text == nullptr)
        return nullptr;
    size_t length = 0;
    while (text[length] != u'\0')
        ++length;
    return StringNewUtf16(text, length);
}

char* StringBuilderToHGlobal(const StringBuilder* builder, int32_t& bufferSize)
{
    bufferSize = 0;
    if (builder == nullptr)
        return nullptr;
    bufferSize = builder->Capacity();
    char* buffer = static_cast<char*>(AllocHGlobal(bufferSize));
    std::memset(buffer, 0, static_cast<size_t>(bufferSize == 0 ? 1 : bufferSize));
    return buffer;
}

void StringBuilderFromHGlobal(StringBuilder* builder, const char* buffer, int32_t bufferSize)
{
    if (builder == nullptr || buffer == nullptr)
        return;
    String* text = PtrToStringUTF8(buffer, static_cast<size_t>(bufferSize < 0 ? 0 : bufferSize));
    builder->Clear();
    builder->Append(StringView(text));
}

// ---- Pinned arrays ----

uint32_t PinnedHandleNew(Object* object)
{
    if (object == nullptr)
        RaiseByName("System", "ArgumentNullException", "Value cannot be null.\nParameter name: value");
    return HandleNew(object);
}

void* PinnedHandleAddress(uint32_t handle)
{
    Object* object = HandleGetTarget(handle);
    if (object == nullptr)
        return nullptr;
    if (object->klass->elementType == kTypeSzArray)
        return ArrayData(static_cast<Array*>(object));
    return reinterpret_cast<char*>(object) + sizeof(Object);
}
}
