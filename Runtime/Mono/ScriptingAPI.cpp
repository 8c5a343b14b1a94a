/*
 * Implements the runtime wrappers that are more than one forwarded call: constructing objects,
 * moving raw data behind the object header, converting text between UTF-8 and managed UTF-16, and
 * walking a class's own tables of fields, methods and attributes. Conversion buffers are released
 * before each converter returns. The pointers handed out for object data, fields and methods point
 * into runtime structures and are not the caller's to free.
 */
#include "Runtime/Mono/ScriptingAPI.h"

#include <cstdlib>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Mono/ScriptingExceptions.h"
#include "Runtime/Utilities/TextConversion.h"

// Clears *exception first, so the caller may test it even when no constructor ran.
void ScriptingObjectRunConstructor(ScriptingObjectPtr object, ScriptingObjectPtr* exception)
{
    *exception = nullptr;
    // Instance only and not in the bases: a base's constructor must not stand in for one the class
    // doesn't declare. Without its own, the object just stays zeroed.
    if (ScriptingMethodPtr constructor = mrt::ClassFindMethod(object->klass, ".ctor", 0, 1 | 8))
        mrt::Invoke(constructor, object, nullptr, exception);
}

void ScriptingObjectConstructLogged(ScriptingObjectPtr object)
{
    if (object == nullptr)
        return;
    ScriptingObjectPtr exception = nullptr;
    ScriptingObjectRunConstructor(object, &exception);
    if (exception != nullptr)
        LogScriptingException(exception, 0, "");
}

ScriptingObjectPtr ScriptingObjectNewWithData(ScriptingClassPtr klass, const void* data, size_t size)
{
    // The instance size counts the header, so 12 bytes of data need a class of at least the header
    // plus 12. A larger instance keeps zeroes after the copied part.
    if (klass == nullptr || static_cast<size_t>(klass->instanceSize) < sizeof(mrt::Object) + size)
        return nullptr;
    ScriptingObjectPtr object = mrt::ObjectNew(klass);
    // With size 0 nothing is read, so data may be null then.
    if (size != 0)
        std::memcpy(reinterpret_cast<char*>(object) + sizeof(mrt::Object), data, size);
    return object;
}

void* ScriptingObjectGetData(ScriptingObjectPtr object, size_t size)
{
    if (object == nullptr || static_cast<size_t>(object->klass->instanceSize) < sizeof(mrt::Object) + size)
        return nullptr;
    // Points into the object itself, so it is good only while the object lives.
    return reinterpret_cast<char*>(object) + sizeof(mrt::Object);
}

ScriptingStringPtr ScriptingStringNew(const char* text)
{
    return text != nullptr ? ScriptingStringNewLength(text, std::strlen(text)) : nullptr;
}

ScriptingStringPtr ScriptingStringNewLength(const char* text, size_t length)
{
    if (text == nullptr)
        return nullptr;
    // Plain ASCII, the commonest text, widens straight into the string.
    size_t ascii = 0;
    // The cast matters where char is signed: bytes from 0x80 up would be negative and pass as
    // ASCII. Empty text ends the scan at once and takes the ASCII path.
    while (ascii < length && static_cast<unsigned char>(text[ascii]) < 0x80)
        ++ascii;
    if (ascii == length)
        return mrt::StringNewAscii(text, length);
    // UTF-8 never takes fewer bytes than UTF-16 takes units. Short texts, the
    // common case of serialized fields, decode on the stack.
    constexpr size_t kStackUnits = 128;
    uint16_t stackUnits[kStackUnits];
    // A text of 127 bytes decodes on the stack, while one of 128 gets 129 units from the temporary
    // allocator. Either way the buffer holds at least one unit more than the text can need.
    uint16_t* units = length < kStackUnits
                          ? stackUnits
                          : static_cast<uint16_t*>(ORVEX_MALLOC(kMemTempAlloc, (length + 1) * sizeof(uint16_t)));
    size_t count = 0;
    ScriptingStringPtr string = nullptr;
    // Malformed text leaves the string null but still falls through to the release below.
    if (Utf8ToUtf16Buffer(text, length, units, count))
        string = mrt::StringNewUtf16(reinterpret_cast<const char16_t*>(units), count);
    if (units != stackUnits)
        ORVEX_FREE(kMemTempAlloc, units);
    return string;
}

std::string ScriptingStringToUTF8(ScriptingStringPtr string)
{
    mrt::String* managed = static_cast<mrt::String*>(string);
    if (managed == nullptr || managed->length <= 0)
        return std::string();
    // A unit takes at most three bytes of UTF-8, and a surrogate pair four for its two units, so
    // 10 units need at most 30 of the 40 bytes reserved.
    const size_t count = static_cast<size_t>(managed->length);
    // Four bytes per unit from the temporary allocator.
    char* buffer = static_cast<char*>(ORVEX_MALLOC(kMemTempAlloc, count * 4));
    size_t bytes = 0;
    // Drops whatever was written before the illegal sequence, so no partial text is returned.
    if (!Utf16ToUtf8Buffer(reinterpret_cast<const uint16_t*>(managed->chars), count, buffer, bytes))
        bytes = 0;
    std::string text(buffer, bytes);
    ORVEX_FREE(kMemTempAlloc, buffer);
    return text;
}

bool ScriptingClassIsGeneric(ScriptingClassPtr klass)
{
    return klass != nullptr &&
           (klass->genericDefinition != nullptr || (klass->name != nullptr && std::strchr(klass->name, '`') != nullptr));
}

bool ScriptingClassIsGenericList(ScriptingClassPtr klass)
{
    // The image is compared as well as the name, so a script's own class called "List`1" doesn't
    // match.
    return klass != nullptr && klass->image == mrt::GetCorlib() && std::strcmp(klass->name, "List`1") == 0;
}

// Appends without clearing, so a caller can gather a whole hierarchy in one vector by calling this
// for each class.
void ScriptingClassCollectFields(ScriptingClassPtr klass, std::vector<ScriptingFieldPtr>& fields)
{
    for (int i = 0; i < klass->fieldCount; ++i)
        fields.push_back(&klass->fields[i]);
}

void ScriptingClassCollectMethods(ScriptingClassPtr klass, std::vector<ScriptingMethodPtr>& methods)
{
    mrt::ClassGetType(klass);  // the class's methods know it from here on
    for (int i = 0; i < klass->methodCount; ++i)
        methods.push_back(&klass->methods[i]);
}

ScriptingFieldPtr ScriptingListGetItemsField(ScriptingClassPtr klass)
{
    if (!ScriptingClassIsGenericList(klass))
        return nullptr;
    // The field comes from the generic definition even when an instance of the list is passed. It
    // is picked by position, the second one declared, and so depends on the core library's field
    // order.
    const ScriptingClass* definition = klass->genericDefinition != nullptr ? klass->genericDefinition : klass;
    return definition->fieldCount >= 2 ? &definition->fields[1] : nullptr;
}

namespace
{
// The list ends with a null entry, and may itself be null for no attributes. Only the very same
// class matches; one derived from the attribute doesn't.
bool Applied(const ScriptingClass* const* attributes, ScriptingClassPtr attribute)
{
    for (const ScriptingClass* const* a = attributes; a != nullptr && *a != nullptr; ++a)
        if (*a == attribute)
            return true;
    return false;
}
}

bool ScriptingMethodHasAttribute(ScriptingMethodPtr method, ScriptingClassPtr attribute)
{
    return attribute != nullptr && Applied(method->attributes, attribute);
}

bool ScriptingFieldHasAttribute(ScriptingFieldPtr field, ScriptingClassPtr attribute)
{
    return attribute != nullptr && Applied(field->attributes, attribute);
}

char* ScriptingTypeGetName(ScriptingTypePtr type)
{
    const std::string name = mrt::TypeGetName(*type);
    // Allocated with malloc because ScriptingFree releases with free. The extra byte carries the
    // terminator.
    char* text = static_cast<char*>(std::malloc(name.size() + 1));
    std::memcpy(text, name.c_str(), name.size() + 1);
    return text;
}

void ScriptingFree(void* text)
{
    std::free(text);
}
