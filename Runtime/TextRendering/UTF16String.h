#pragma once
// Text as UTF-16 code units: owned (a heap copy the string frees) or
// borrowed (someone else's units, valid while they live). Empty text holds
// no data.
#include <cstdint>
#include <string>

struct UTF16String
{
    uint16_t* data = nullptr;
    int length = 0;
    bool owns = false;

    UTF16String() = default;
    // From UTF-8: a new buffer (empty text, or malformed text, gives none).
    explicit UTF16String(const std::string& utf8);
    UTF16String(const char* utf8, size_t bytes);
    // Copies own their units (a borrowed source too); moves hand over what
    // the source had, borrowed or owned.
    UTF16String(const UTF16String& other);
    UTF16String& operator=(const UTF16String& other);
    UTF16String(UTF16String&& other) noexcept;
    UTF16String& operator=(UTF16String&& other) noexcept;
    ~UTF16String();

    // Someone else's units, not copied.
    static UTF16String Borrow(const uint16_t* units, int count);
    // A copy of the units, owned.
    static UTF16String Copy(const uint16_t* units, int count);

    // Same length and units; a side without data matches any text of its length.
    bool SameTextAs(const UTF16String& other) const;
    bool empty() const { return length == 0; }
    // As UTF-8 (empty for an unpaired surrogate).
    std::string ToUTF8() const;

private:
    void Release();
    void CopyFrom(const uint16_t* units, int count);
};
