/*
 * Packs version strings into comparable integers and provides helpers for formatting, comparing,
 * parsing, splitting and hex conversion. The functions share no mutable state and can be called in
 * any order. Some are thin layers: Format goes through FormatV, the std::string forms of
 * BeginsWith and SplitString forward to the pointer forms, and BytesToHexString sizes a string for
 * BytesToHex to fill. Several accept a null pointer as empty text, but StrCmp and StrICmp need
 * real, zero-terminated strings.
 */
#include "Runtime/Utilities/Word.h"

namespace
{
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// The mask keeps the result within four bits even for a non-digit ('x' gives 8), so it cannot
// spill into a neighbouring version field.
inline uint32_t DigitOf(char c) { return static_cast<uint32_t>(static_cast<unsigned char>(c) - '0') & 0xF; }

// The codes rise in release order, which makes the packed numbers sort. A text that ends here
// counts as a release; an unknown character gives 0 and sorts lowest.
uint32_t VersionTypeCode(char c)
{
    switch (c)
    {
        case 'd': case 'D': return 2;
        case 'a': case 'A': return 4;
        case 'b': case 'B': return 6;
        case 'f': case 'F': case 'r': case 'R': case '\0': return 8;
        case 'p': case 'P': return 10;
        default: return 0;
    }
}
}

// "5.1.1f1" becomes 0x05118001 and "10.2" becomes 0x10208000.
uint32_t VersionStringToNumber(const char* text)
{
    if (text == nullptr || text[0] == '\0')
        return 0;

    const char* p = text;
    uint32_t majorTens = 0;
    uint32_t majorUnits = DigitOf(*p++);
    // A second digit other than 9 makes the major a two-digit number.
    if (*p >= '0' && *p <= '8')
    {
        majorTens = majorUnits;
        majorUnits = DigitOf(*p++);
    }

    uint32_t minor = 0, patch = 0, type = 8, build = 0;
    bool reachedEnd = false;
    auto readDotField = [&](uint32_t& field) {
        if (reachedEnd)
            return;
        // Without a '.', the field stays 0 and p does not move, so in "5.1f2" the patch is 0 and
        // 'f' is left for the type.
        if (*p == '.')
        {
            if (p[1] == '\0')
            {
                // A trailing '.' ends the text: the rest is 0 with type release.
                reachedEnd = true;
                ++p;
                return;
            }
            field = DigitOf(p[1]);
            p += 2;
        }
    };
    readDotField(minor);
    readDotField(patch);

    if (!reachedEnd)
    {
        type = VersionTypeCode(*p);
        if (*p != '\0')
        {
            ++p;
            // At most three digits are read, so the build stays below 1000 and each decimal digit
            // fits its own nibble: "12" is stored as 0, 1, 2.
            uint32_t digits[3] = {0, 0, 0};
            int count = 0;
            while (count < 3 && IsDigit(*p))
                digits[count++] = DigitOf(*p++);
            // Fewer than three digits are the low digits of the build number.
            for (int i = 0; i < count; ++i)
                build = build * 10 + digits[i];
        }
    }

    const uint32_t hundreds = (build / 100) % 10, tens = (build / 10) % 10, units = build % 10;
    return (majorTens << 28) | (majorUnits << 24) | (minor << 20) | (patch << 16) | (type << 12) |
           (hundreds << 8) | (tens << 4) | units;
}

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Runtime/Utilities/TempString.h"

std::string FormatV(const char* format, va_list args)
{
    char buffer[kFormatBufferSize];
    const size_t length = FormatIntoBuffer(buffer, format, args);
    return std::string(buffer, length);
}

std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string result = FormatV(format, args);
    va_end(args);
    return result;
}

std::string Concat(const char* a, const char* b)
{
    std::string result(a ? a : "");
    result.append(b ? b : "");
    return result;
}

std::string Append(const std::string& text, const char* b)
{
    std::string result(text);
    result.append(b ? b : "");
    return result;
}

bool BeginsWith(const char* text, const char* prefix)
{
    if (prefix == nullptr)
        return true;
    if (text == nullptr)
        return prefix[0] == '\0';
    // If text is shorter, its terminating zero differs from the prefix character and ends the loop
    // before a read past the end.
    for (; *prefix != '\0'; ++prefix, ++text)
        if (*text != *prefix)
            return false;
    return true;
}

bool BeginsWith(const std::string& text, const char* prefix)
{
    return BeginsWith(text.c_str(), prefix);
}

bool EndsWith(const std::string& text, const char* suffix)
{
    const size_t length = suffix ? std::strlen(suffix) : 0;
    // The length test must come first: with a longer suffix the unsigned subtraction would wrap.
    return length <= text.size() && text.compare(text.size() - length, length, suffix ? suffix : "") == 0;
}

int StrCmp(const char* a, const char* b)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
    // Testing only p for zero is enough, because a q that ends first already differs.
    while (*p != 0 && *p == *q)
        ++p, ++q;
    return static_cast<int>(*p) - static_cast<int>(*q);
}

namespace
{
inline int LowerAscii(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

inline int HexNibbleValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    // Characters that are neither digits nor letters count as 0.
    return 0;
}

const char kLowerHexDigits[] = "0123456789abcdef";
}

int StrICmp(const char* a, const char* b)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
    while (*p != 0 && LowerAscii(*p) == LowerAscii(*q))
        ++p, ++q;
    return LowerAscii(*p) - LowerAscii(*q);
}

long StringToInt(const char* text)
{
    return text ? std::atol(text) : 0;
}

std::string IntToString(int32_t value)
{
    // The longest value, -2147483648, needs 11 characters and the terminator.
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "%i", value);
    return buffer;
}

float SimpleStringToFloat(const char* text, int* consumed)
{
    const char* p = text ? text : "";
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    double value = 0.0;
    while (*p >= '0' && *p <= '9')
        value = value * 10.0 + (*p++ - '0');
    if (*p == '.')
    {
        ++p;
        // Each fraction digit weighs a tenth of the one before. "-2.5x" gives 2 + 5 * 0.1, negated
        // to -2.5, with 4 characters consumed.
        double scale = 0.1;
        while (*p >= '0' && *p <= '9')
        {
            value += (*p++ - '0') * scale;
            scale *= 0.1;
        }
    }
    // For a null text p is subtracted from itself, giving 0.
    if (consumed != nullptr)
        *consumed = static_cast<int>(p - (text ? text : p));
    return static_cast<float>(negative ? -value : value);
}

std::string Trim(const std::string& text, const char* characters)
{
    const char* set = characters ? characters : "";
    // Once a character outside the set is found, the search from the end must succeed too. An
    // empty set returns the text unchanged.
    const size_t first = text.find_first_not_of(set);
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(set);
    return text.substr(first, last - first + 1);
}

void Split(const std::string& text, char separator, std::vector<std::string>& parts, int maxParts)
{
    size_t produced = 0;
    size_t start = 0;
    const size_t length = text.size();
    while (start < length)
    {
        // produced counts only pieces added by this call, not what parts already held. With a
        // limit of 2, "a,b,c" gives "a" and "b,c", while "a,,b" gives "a" and ",b".
        if (maxParts > 0 && produced + 1 >= static_cast<size_t>(maxParts))
        {
            // The rest after the last separator used stays whole.
            parts.push_back(text.substr(start));
            return;
        }
        size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = length;
        if (end > start)
        {
            parts.push_back(text.substr(start, end - start));
            ++produced;
        }
        // After the last piece this is length + 1, which also ends the loop.
        start = end + 1;
    }
}

// length bounds every read, so text needs no terminating zero.
std::vector<std::string> SplitString(const char* text, size_t length, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < length)
    {
        size_t end = start;
        while (end < length && text[end] != separator)
            ++end;
        if (end > start)
            parts.emplace_back(text + start, end - start);
        start = end + 1;
    }
    return parts;
}

std::vector<std::string> SplitString(const std::string& text, char separator)
{
    return SplitString(text.data(), text.size(), separator);
}

size_t HexStringToBytes(const char* text, size_t count, void* out)
{
    if (text == nullptr || out == nullptr)
        return 0;
    uint8_t* bytes = static_cast<uint8_t*>(out);
    size_t written = 0;
    for (; written < count; ++written)
    {
        // The high digit is checked before the low one is read, so the terminator is never passed.
        // An odd last digit is dropped: "abc" gives the single byte 0xAB.
        const char high = text[2 * written];
        if (high == '\0')
            break;
        const char low = text[2 * written + 1];
        if (low == '\0')
            break;
        bytes[written] = static_cast<uint8_t>((HexNibbleValue(high) << 4) + HexNibbleValue(low));
    }
    return written;
}

// The caller provides room for 2 x count characters; 0x4F becomes "4f".
void BytesToHex(const void* data, size_t count, char* out)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < count; ++i)
    {
        out[2 * i] = kLowerHexDigits[bytes[i] >> 4];
        out[2 * i + 1] = kLowerHexDigits[bytes[i] & 0xF];
    }
}

std::string BytesToHexString(const void* data, size_t count)
{
    // Sized in advance because BytesToHex writes in place and cannot grow the string.
    std::string result(2 * count, '\0');
    BytesToHex(data, count, &result[0]);
    return result;
}

std::string ToLowerASCII(const std::string& text)
{
    std::string lowered = text;
    // Every byte of a multi-byte UTF-8 character is 0x80 or above, so none falls within A-Z.
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}
