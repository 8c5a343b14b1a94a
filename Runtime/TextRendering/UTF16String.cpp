/*
 * Converts text between UTF-8 and UTF-16 and manages who frees the units. Every path that
 * allocates sets owns, and Release frees only when it is set, so borrowed units are never freed
 * here. Copies go through CopyFrom and always end up owning, while moves pass on the pointer and
 * the flag together.
 */
#include "Runtime/TextRendering/UTF16String.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/TextConversion.h"

UTF16String::UTF16String(const std::string& utf8) : UTF16String(utf8.data(), utf8.size())
{
}

UTF16String::UTF16String(const char* utf8, size_t bytes)
{
    // Never more units than bytes; a text past int's range is not text for layout.
    if (utf8 == nullptr || bytes == 0 || bytes > 0x3FFFFFFF)
        return;
    // One unit per byte is the upper bound, and the buffer is not shrunk afterwards: six bytes of
    // UTF-8 holding one two-byte letter and four ASCII letters use five of the six units.
    uint16_t* units = static_cast<uint16_t*>(ORVEX_MALLOC(kMemUTF16String, bytes * sizeof(uint16_t)));
    size_t written = 0;
    if (units == nullptr || !Utf8ToUtf16Buffer(utf8, bytes, units, written) || written == 0)
    {
        // Malformed input drops whatever was converted so far; the members keep their defaults, so
        // the result is empty text.
        ORVEX_FREE(kMemUTF16String, units);
        return;
    }
    data = units;
    length = static_cast<int>(written);
    owns = true;
}

UTF16String::UTF16String(const UTF16String& other)
{
    CopyFrom(other.data, other.length);
}

UTF16String& UTF16String::operator=(const UTF16String& other)
{
    // Without this test, self-assignment would free the units before CopyFrom read them.
    if (this != &other)
    {
        Release();
        CopyFrom(other.data, other.length);
    }
    return *this;
}

UTF16String::UTF16String(UTF16String&& other) noexcept : data(other.data), length(other.length), owns(other.owns)
{
    // The source must give up its flag as well as its pointer, or both destructors would free the
    // same buffer.
    other.data = nullptr;
    other.length = 0;
    other.owns = false;
}

UTF16String& UTF16String::operator=(UTF16String&& other) noexcept
{
    if (this != &other)
    {
        Release();
        data = other.data;
        length = other.length;
        owns = other.owns;
        other.data = nullptr;
        other.length = 0;
        other.owns = false;
    }
    return *this;
}

std::string UTF16String::ToUTF8() const
{
    if (data == nullptr || length <= 0)
        return std::string();
    // At most three bytes a unit (a pair's four bytes come from two units).
    std::string text(static_cast<size_t>(length) * 3, '\0');
    size_t written = 0;
    if (!Utf16ToUtf8Buffer(data, static_cast<size_t>(length), text.data(), written))
        return std::string();
    // Cuts the zero padding left by the worst-case size: two units may reserve six bytes and write
    // three.
    text.resize(written);
    return text;
}

UTF16String::~UTF16String()
{
    Release();
}

UTF16String UTF16String::Borrow(const uint16_t* units, int count)
{
    UTF16String text;
    if (units != nullptr && count > 0)
    {
        // The cast only fits the field's type. Since owns stays false, the caller's units must
        // outlive this text and everything moved from it.
        text.data = const_cast<uint16_t*>(units);
        text.length = count;
    }
    return text;
}

UTF16String UTF16String::Copy(const uint16_t* units, int count)
{
    UTF16String text;
    text.CopyFrom(units, count);
    return text;
}

bool UTF16String::SameTextAs(const UTF16String& other) const
{
    if (length != other.length)
        return false;
    if (data == nullptr || other.data == nullptr || length == 0)
        return true;
    // A bytewise comparison with no case folding or Unicode normalisation.
    return std::memcmp(data, other.data, static_cast<size_t>(length) * sizeof(uint16_t)) == 0;
}

// Leaves the empty state behind, so a second call frees nothing.
void UTF16String::Release()
{
    if (owns)
        ORVEX_FREE(kMemUTF16String, data);
    data = nullptr;
    length = 0;
    owns = false;
}

// Overwrites the fields without freeing them, so an object that already holds units must be
// released first, as the copy assignment does.
void UTF16String::CopyFrom(const uint16_t* units, int count)
{
    data = nullptr;
    length = 0;
    owns = false;
    if (units == nullptr || count <= 0)
        return;
    data = static_cast<uint16_t*>(ORVEX_MALLOC(kMemUTF16String, static_cast<size_t>(count) * sizeof(uint16_t)));
    std::memcpy(data, units, static_cast<size_t>(count) * sizeof(uint16_t));
    length = count;
    owns = true;
}
