// UTF-8 lines of word lists.
#include "Tracking/TextDetection/Engine/Utf8Lines.h"

#include <cstring>

#include "Tracking/Base/KitLogger.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
// Decodes a UTF-8 line one sequence at a time: the lead byte gives the length and the top bits,
// continuation bytes add six bits each, and the code point is checked before it is stored. Units
// gather in a local vector and reach out only at the end, so a false result leaves out empty
// rather than holding half a word.
bool DecodeUtf8Line(const uint8_t* bytes, uint64_t length, KitWideString& out)
{
    out = KitWideString();
    if (bytes == nullptr)
        return false;
    // A line ends at its first zero byte, as a zero-terminated line does.
    const void* zero = std::memchr(bytes, 0, length);
    if (zero != nullptr)
        length = static_cast<uint64_t>(static_cast<const uint8_t*>(zero) - bytes);
    if (length == 0)
        return false;
    KitVector<char16_t> units;
    units.reserve(10);
    for (uint64_t i = 0; i < length;)
    {
        const uint8_t b = bytes[i];
        int32_t extra;
        uint32_t code;
        if (b < 0x80)
            extra = 0, code = b;
        else if ((b & 0xE0) == 0xC0)
            extra = 1, code = b & 0x1Fu;
        else if ((b & 0xF0) == 0xE0)
            extra = 2, code = b & 0x0Fu;
        else if ((b & 0xF8) == 0xF0)
            extra = 3, code = b & 0x07u;
        else
            return false;  // a continuation byte, or a five- or six-byte form
        // i < length holds here, so the subtraction cannot wrap. A lead byte at i = 1 of length 3
        // that wants two more bytes fails, as 2 >= 2.
        if (static_cast<uint64_t>(extra) >= length - i)
            return false;
        for (int32_t k = 1; k <= extra; ++k)
        {
            const uint8_t c = bytes[i + static_cast<uint64_t>(k)];
            if ((c & 0xC0) != 0x80)
                return false;
            // The bytes E2 82 AC take code through 0x2 and 0x82 to 0x20AC.
            code = (code << 6) | (c & 0x3Fu);
        }
        i += static_cast<uint64_t>(extra) + 1;
        if (code >= 0xD800 && code <= 0xDFFF)
            return false;
        if (code == 0xFFFF)
        {
            KitLogger::instance().warningf("Encountered unrecognised code point %u", code);
            return false;
        }
        // A four-byte form can carry values up to 0x1FFFFF.
        if (code > 0x10FFFF)
            return false;
        if (code < 0x10000)
            units.pushBack(static_cast<char16_t>(code));
        else
        {
            // v fits in 20 bits, ten per surrogate: U+1F600 gives v = 0xF600, stored as D83D DE00.
            const uint32_t v = code - 0x10000;
            units.pushBack(static_cast<char16_t>(0xD800 + (v >> 10)));
            units.pushBack(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        }
    }
    out.assignUnits(units.data(), units.size());
    return true;
}
}
