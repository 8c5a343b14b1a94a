#pragma once
#include <cstdarg>
#include <cstdint>

#include "Tracking/Base/KitStringBody.h"

namespace VRIX
{
class KitWideString;

// The kit's one narrow string: a pointer to a representation block (see
// KitStringBody.h). Strings are not synchronised; each belongs to one owner.
// Null character pointers count as empty texts.
class KitString
{
public:
    static constexpr int kFormatLimit = 1023;  // characters kept by format

    KitString() = default;
    KitString(const char* text);
    KitString(const char* chars, uint64_t length);
    KitString(const KitString& other);
    KitString(KitString&& other) noexcept { m_Body.swap(other.m_Body); }
    KitString& operator=(const KitString& other)
    {
        m_Body.assign(other.c_str(), other.length());
        return *this;
    }
    KitString& operator=(KitString&& other) noexcept;
    KitString& operator=(const char* text);

    void init(uint64_t length, uint64_t capacity);
    void assign(const char* chars, uint64_t length) { m_Body.assign(chars, chars != nullptr ? length : 0); }
    // The low byte of every code unit.
    void fromWide(const KitWideString& wide);
    void reserve(uint64_t n);
    // printf-style into a 1,024-byte buffer, then assigned: output past 1,023
    // characters is cut. A null format leaves the string unchanged.
    void format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void formatV(const char* format, va_list arguments) __attribute__((format(printf, 2, 0)));
    // printf-style without a length limit. A null format (or one the C library
    // cannot format) leaves the string unchanged.
    void formatGrowing(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void append(const char* chars, uint64_t length);
    void append(const KitString& other) { append(other.c_str(), other.length()); }

    static KitString concat(const KitString& a, const KitString& b);
    static KitString concatChars(const KitString& a, const char* b);
    static KitString concatCharsFirst(const char* a, const KitString& b);

    // Index of the first occurrence at or after start; -1 when absent or start
    // is not below the length.
    int64_t find(char ch, uint64_t start = 0) const { return m_Body.find(ch, start); }
    int64_t rfind(char ch) const;
    int64_t findSubstring(const KitString& other) const;
    // count -1 (any negative count) means to the end.
    KitString substr(uint64_t position, int64_t count = -1) const;
    bool equals(const KitString& other) const;
    bool equals(const char* text) const;
    bool equalsIgnoreCase(const KitString& other) const;
    void toLowerAscii();

    const char* c_str() const { return m_Body.text(); }
    char* data() { return m_Body.mutableText(); }
    uint64_t length() const { return m_Body.length(); }
    uint64_t capacity() const { return m_Body.capacity(); }
    bool empty() const { return m_Body.length() == 0; }
    bool operator==(const KitString& other) const { return equals(other); }
    bool operator==(const char* text) const { return equals(text); }
    void swap(KitString& other) noexcept { m_Body.swap(other.m_Body); }

private:
    detail::StringBody<char> m_Body;
};
}
