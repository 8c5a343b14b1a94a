#pragma once
#include <cstdint>

#include "Tracking/Base/KitStringBody.h"

namespace VRIX
{
class KitString;

// UTF-16 text of the text-recognition words: the KitString representation in
// 16-bit code units, plus a narrow copy that another component may store (a
// CountedMalloc block the string then owns and frees; it is not copied).
class KitWideString
{
public:
    KitWideString() = default;
    KitWideString(const KitWideString& other);
    KitWideString(KitWideString&& other) noexcept;
    ~KitWideString();
    KitWideString& operator=(const KitWideString& other);
    KitWideString& operator=(KitWideString&& other) noexcept;

    static KitWideString fromUnits(const char16_t* units);
    static KitWideString fromChars(const char* text);      // bytes zero-extended
    static KitWideString fromString(const KitString& text);

    void assignUnits(const char16_t* units, uint64_t count);
    void assignZeroTerminated(const char16_t* units);
    void assignChars(const char* text);
    void init(uint64_t length, uint64_t capacity);
    void reserve(uint64_t n);
    void appendUnits(const char16_t* units, uint64_t count);
    static KitWideString concat(const KitWideString& a, const KitWideString& b);
    int64_t find(char16_t unit, uint64_t start = 0) const { return m_Body.find(unit, start); }
    KitWideString substr(uint64_t position, int64_t count = -1) const;

    bool equals(const KitWideString& other) const;
    // True when this string's unit is the smaller (unsigned) at the first
    // difference; false for equal strings.
    bool lessThan(const KitWideString& other) const;
    bool startsWith(const KitWideString& other) const;
    // Lowers A-Z; text with a unit above 127 is left as it is, logged once at
    // information level, and answers false.
    bool toLowerAscii();
    // The word hash: 0 for an empty string, never -1.
    int32_t hash() const;

    const char16_t* units() const { return m_Body.text(); }
    char16_t* data() { return m_Body.mutableText(); }
    uint64_t length() const { return m_Body.length(); }
    uint64_t capacity() const { return m_Body.capacity(); }
    bool empty() const { return m_Body.length() == 0; }

    const char* narrowCopy() const { return m_Narrow; }
    void setNarrowCopy(char* fromCountedMalloc);

private:
    detail::StringBody<char16_t> m_Body;
    char* m_Narrow = nullptr;
};
}
