#include "Runtime/Serialize/CommonStringTable.h"

// The names one after another, each with its terminator; the literal's own
// terminator is the empty name at the end.
#define ORVEX_COMMON_STRING_TEXT(name, text, offset) text "\0"
const char kCommonStringTable[kCommonStringTableSize] = ORVEX_COMMON_STRINGS(ORVEX_COMMON_STRING_TEXT);

namespace
{
// A constexpr twin of the table, so that the offsets are checked when compiling.
constexpr char kCommonStringTableCheck[] = ORVEX_COMMON_STRINGS(ORVEX_COMMON_STRING_TEXT);
static_assert(sizeof(kCommonStringTableCheck) == kCommonStringTableSize, "the common table has 1043 bytes");

constexpr bool CommonStringIsAt(const char* text, int offset)
{
    for (int i = 0;; ++i)
    {
        if (kCommonStringTableCheck[offset + i] != text[i])
            return false;
        if (text[i] == '\0')
            return true;
    }
}

#define ORVEX_COMMON_STRING_CHECK(name, text, offset) \
    static_assert(CommonStringIsAt(text, offset), "common string " text " is not at its offset");
ORVEX_COMMON_STRINGS(ORVEX_COMMON_STRING_CHECK)
#undef ORVEX_COMMON_STRING_CHECK
}
#undef ORVEX_COMMON_STRING_TEXT
