/*
 * Compares, searches, splits and converts zero-terminated texts of 8-bit and 16-bit characters,
 * with no shared state. Null arguments are settled before a character is read. The two conversions
 * allocate their result and leave it to the caller to free.
 */
#include "Tracking/Base/KitChars.h"

#include <cstring>

#include "Tracking/Base/KitMemory.h"
#include "Tracking/Base/KitString.h"

namespace VRIX
{
bool CStringEquals(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return std::strcmp(a, b) == 0;
}

bool StringEqualsIgnoreCase(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    for (;; ++a, ++b)
    {
        if (AsciiLower(*a) != AsciiLower(*b))
            return false;
        // Both characters are equal here, so a zero in one text is the end of both.
        if (*a == 0)
            return true;
    }
}

bool MemoryEquals(const void* a, const void* b, size_t length)
{
    // Zero bytes are equal even when just one of the pointers is null.
    if (length == 0)
        return true;
    if (a == nullptr || b == nullptr)
        return a == b;
    return std::memcmp(a, b, length) == 0;
}

bool CStringStartsWith(const char* text, const char* prefix)
{
    if (text == nullptr || prefix == nullptr)
        return false;
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool CStringStartsWithIgnoreCase(const char* text, const char* prefix)
{
    if (text == nullptr || prefix == nullptr)
        return false;
    for (; *prefix != 0; ++text, ++prefix)
    {
        // A text shorter than the prefix fails here on its terminating zero, so nothing behind it
        // is read.
        if (AsciiLower(*text) != AsciiLower(*prefix))
            return false;
    }
    return true;
}

int CStringCompareN(const char* a, const char* b, size_t n)
{
    // Null sorts before a text, even when n is 0; WideCompareN tests n first and returns 0 then.
    if (a == nullptr || b == nullptr)
        return a == b ? 0 : (a == nullptr ? -1 : 1);
    return std::strncmp(a, b, n);
}

const char* FindChar(const char* text, char ch)
{
    return text != nullptr ? std::strchr(text, ch) : nullptr;
}

bool NextToken(const char* text, char separator, KitString* token, const char** end)
{
    if (text == nullptr)
        return false;
    // The test for zero matters when the separator is itself zero: the scan would otherwise run
    // past the end.
    while (*text == separator && *text != 0)
        ++text;
    const char* start = text;
    while (*text != separator && *text != 0)
        ++text;
    // Set even when no token is found, so a caller can go on from here. In ",,ab,c" with a comma
    // the token is "ab" and end points at the comma before "c"; the next call yields "c".
    if (end != nullptr)
        *end = text;
    if (text == start)
        return false;
    if (token != nullptr)
        token->assign(start, static_cast<uint64_t>(text - start));
    return true;
}

uint64_t WideStringLength(const char16_t* units)
{
    uint64_t n = 0;
    if (units != nullptr)
    {
        while (units[n] != 0)
            ++n;
    }
    return n;
}

int WideCompareN(const char16_t* a, const char16_t* b, uint64_t n)
{
    if (n == 0)
        return 0;
    if (a == nullptr || b == nullptr)
        return a == b ? 0 : (a == nullptr ? -1 : 1);
    for (uint64_t i = 0; i < n; ++i)
    {
        if (a[i] != b[i])
            return static_cast<uint16_t>(a[i]) > static_cast<uint16_t>(b[i]) ? 1 : -1;
        if (a[i] == 0)
            break;
    }
    return 0;
}

char16_t* WidenToWideChars(const char* text)
{
    if (text == nullptr)
        return nullptr;
    const size_t n = std::strlen(text);
    char16_t* units = static_cast<char16_t*>(CountedMalloc((n + 1) * sizeof(char16_t)));
    if (units == nullptr)
        return nullptr;
    // The bound n includes the terminating zero. The cast through unsigned char keeps 0xE9 at
    // 0x00E9 where char is signed.
    for (size_t i = 0; i <= n; ++i)
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
    return units;
}

char* NarrowToChars(const char16_t* units, int64_t count)
{
    if (units == nullptr)
        return nullptr;
    // A count of 0 or more is taken as it is, zeros included, so the source must hold that many
    // units.
    const uint64_t n = count < 0 ? WideStringLength(units) : static_cast<uint64_t>(count);
    char* text = static_cast<char*>(CountedMalloc(static_cast<size_t>(n + 1)));
    if (text == nullptr)
        return nullptr;
    for (uint64_t i = 0; i < n; ++i)
        text[i] = static_cast<char>(units[i] & 0xFF);
    text[n] = 0;
    return text;
}
}
