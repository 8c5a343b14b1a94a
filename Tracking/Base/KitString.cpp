/*
 * Layers the narrow string over StringBody: C strings and null pointers become pointer-and-length
 * pairs, while m_Body handles blocks, growth and terminators. Formatting and fromWide build their
 * text in a temporary and then assign it, so the old text stays readable until the new one is
 * complete. findSubstring goes through strstr and stops at the first zero, whereas rfind walks the
 * full length.
 */
#include "Tracking/Base/KitString.h"

#include <cstdio>
#include <cstring>

#include "Tracking/Base/KitChars.h"
#include "Tracking/Base/KitWideString.h"

namespace VRIX
{
namespace
{
uint64_t Length(const char* text)
{
    return text != nullptr ? std::strlen(text) : 0;
}
}

KitString::KitString(const char* text)
{
    m_Body.copyExact(text, Length(text));
}

KitString::KitString(const char* chars, uint64_t length)
{
    m_Body.copyExact(chars, chars != nullptr ? length : 0);
}

KitString::KitString(const KitString& other)
{
    m_Body.copyExact(other.c_str(), other.length());
}

KitString& KitString::operator=(KitString&& other) noexcept
{
    // Without this test a self-move would swap nothing and then empty the string in the next step.
    if (this != &other)
    {
        m_Body.swap(other.m_Body);
        // Frees the block taken over from this string at once; length 0 allocates nothing, which
        // keeps the noexcept promise.
        other.m_Body.copyExact(nullptr, 0);
    }
    return *this;
}

KitString& KitString::operator=(const char* text)
{
    m_Body.assign(text, Length(text));
    return *this;
}

void KitString::init(uint64_t length, uint64_t capacity)
{
    m_Body.init(length, capacity);
}

void KitString::fromWide(const KitWideString& wide)
{
    const uint64_t n = wide.length();
    const char16_t* units = wide.units();
    KitString narrow;
    narrow.init(n, n);
    // 0x0141 becomes 0x41. init has already set the terminator at n, and for n = 0 the shared
    // empty block stays unwritten.
    for (uint64_t i = 0; i < n; ++i)
        narrow.data()[i] = static_cast<char>(units[i] & 0xFF);
    m_Body.assign(narrow.c_str(), n);
}

void KitString::reserve(uint64_t n)
{
    m_Body.reserve(n);
}

void KitString::formatV(const char* format, va_list arguments)
{
    if (format == nullptr)
        return;
    char buffer[kFormatLimit + 1];
    const int written = std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    if (written < 0)
        return;
    // vsnprintf returns the length the full output would have had, so 2,000 is cut to the 1,023
    // characters in the buffer.
    m_Body.assign(buffer, written < kFormatLimit ? static_cast<uint64_t>(written) : kFormatLimit);
}

void KitString::format(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    formatV(format, arguments);
    va_end(arguments);
}

void KitString::formatGrowing(const char* format, ...)
{
    if (format == nullptr)
        return;
    // Doubles the buffer until the output and its zero fit: 300 characters fail at 256 and fit at
    // 512.
    for (size_t size = 256;; size *= 2)
    {
        char* buffer = new char[size + 1]();
        va_list arguments;
        // Restarted on every pass, because vsnprintf uses up the argument list.
        va_start(arguments, format);
        const int written = std::vsnprintf(buffer, size, format, arguments);
        va_end(arguments);
        if (written < 0)
        {
            delete[] buffer;
            return;
        }
        if (static_cast<size_t>(written) < size)
        {
            m_Body.assign(buffer, static_cast<uint64_t>(written));
            delete[] buffer;
            return;
        }
        delete[] buffer;
    }
}

void KitString::append(const char* chars, uint64_t length)
{
    if (chars != nullptr)
        m_Body.append(chars, length);
}

KitString KitString::concat(const KitString& a, const KitString& b)
{
    KitString out;
    out.m_Body.assignConcat(a.c_str(), a.length(), b.c_str(), b.length());
    return out;
}

KitString KitString::concatChars(const KitString& a, const char* b)
{
    KitString out;
    out.m_Body.assignConcat(a.c_str(), a.length(), b != nullptr ? b : "", Length(b));
    return out;
}

KitString KitString::concatCharsFirst(const char* a, const KitString& b)
{
    KitString out;
    out.m_Body.assignConcat(a != nullptr ? a : "", Length(a), b.c_str(), b.length());
    return out;
}

int64_t KitString::rfind(char ch) const
{
    const char* text = c_str();
    // i stays one above the index, so the unsigned counter can end at 0 without wrapping; in
    // "abca" the last 'a' is met at i = 4 and gives 3.
    for (uint64_t i = length(); i > 0; --i)
    {
        if (text[i - 1] == ch)
            return static_cast<int64_t>(i - 1);
    }
    return -1;
}

int64_t KitString::findSubstring(const KitString& other) const
{
    // An empty other matches at 0.
    const char* found = std::strstr(c_str(), other.c_str());
    return found != nullptr ? found - c_str() : -1;
}

KitString KitString::substr(uint64_t position, int64_t count) const
{
    KitString out;
    m_Body.substr(position, count, out.m_Body);
    return out;
}

bool KitString::equals(const KitString& other) const
{
    return CStringEquals(c_str(), other.c_str());
}

bool KitString::equals(const char* text) const
{
    return CStringEquals(c_str(), text != nullptr ? text : "");
}

bool KitString::equalsIgnoreCase(const KitString& other) const
{
    return StringEqualsIgnoreCase(c_str(), other.c_str());
}

void KitString::toLowerAscii()
{
    char* text = data();
    // For an empty string the loop body never runs, so the shared empty block is not written.
    for (uint64_t i = 0; i < length(); ++i)
        text[i] = AsciiLower(text[i]);
}
}
