#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/Allocator/MemoryLabels.h"

// An immutable, reference-counted string of one pointer. A text that is one of
// the common names points straight into the common-string table and is never
// counted or allocated; any other text lives in a heap block laid out as
// {uint16 count, uint16 memory label, characters, NUL}, shared by copies and
// freed with its own label when the last copy lets go. Copies may be made and
// released on any thread.
class InternedString
{
public:
    InternedString();
    InternedString(const char* text, MemLabelId label);
    InternedString(const InternedString& other);
    ~InternedString();
    InternedString& operator=(const InternedString& other);

    // Lets go of the current text, then points at the common string equal to
    // text, or at a new counted copy under label.
    void assign(const char* text, MemLabelId label);
    // Back to the common empty string.
    void clear();

    const char* c_str() const { return m_Str; }
    size_t length() const;
    bool empty() const { return m_Str[0] == '\0'; }
    // True when the text is in the common table (shared by pointer).
    bool IsCommon() const;
    // Number of strings sharing a counted block (0 for common texts).
    int GetRefCount() const;

    friend bool operator==(const InternedString& a, const InternedString& b);
    friend bool operator!=(const InternedString& a, const InternedString& b) { return !(a == b); }

private:
    void Release();
    void Share(const InternedString& other);

    const char* m_Str;
};

// The pointer of the equal string inside the common-string table, or null. A
// text already inside the table is returned as it is; null gives null.
const char* FindCommonString(const char* text);

// The PJW/ELF hash over the characters taken as signed bytes, as the common
// string lookup and the type trees use it.
uint32_t CommonStringHash(const char* text);
