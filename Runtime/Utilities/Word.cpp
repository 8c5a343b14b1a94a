#include "Runtime/Utilities/Word.h"

namespace
{
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline uint32_t DigitOf(char c) { return static_cast<uint32_t>(static_cast<unsigned char>(c) - '0') & 0xF; }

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
