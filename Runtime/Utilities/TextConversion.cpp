/*
 * Converts text between UTF-8 and UTF-16 in two loops that handle one character per pass. Both
 * loops advance local copies of the cursors and store them back at a single exit, so each early
 * stop is a plain break with the cursor still on the character not converted. The decoder tries a
 * 16-byte ASCII shortcut first, then proves a sequence complete and well-formed before doing
 * arithmetic on it. The two buffer functions run these loops in replace mode over a target sized
 * for the worst case and reduce the outcome to a bool and a count.
 */
#include "Runtime/Utilities/TextConversion.h"

#include <cstring>

namespace
{
// The reference converter's tables: trailing bytes by lead byte, the offsets
// subtracted after accumulating a sequence, and the first-byte marks by length.
constexpr uint8_t TrailingBytesOf(uint8_t lead)
{
    // Continuation bytes (0x80 to 0xBF) also answer 0 here, so the caller must still pass them to
    // IsWellFormed, which refuses them as a lead.
    return lead < 0xC0 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF8 ? 3 : lead < 0xFC ? 4 : 5;
}
// Indexed by trailing bytes. Each entry is the sum of the marker bits after shifting: for two
// bytes, (0xC0 << 6) + 0x80 = 0x3080.
constexpr uint32_t kUtf8Offsets[6] = {0x00000000u, 0x00003080u, 0x000E2080u,
                                      0x03C82080u, 0xFA082080u, 0x82082080u};
// Indexed by total length, unlike the offsets above. Entry 1 is 0, so ASCII passes through
// unmarked.
constexpr uint8_t kFirstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

constexpr uint32_t kReplacementCharacter = 0xFFFD;
constexpr uint32_t kMaxCodePoint = 0x10FFFF;

// Whether a whole sequence (lead first, length bytes) follows the
// well-formed rules of the Unicode Standard (Table 3-7).
bool IsWellFormed(const uint8_t* bytes, size_t length)
{
    const uint8_t lead = bytes[0];
    if (lead < 0x80)
        return true;
    // Below 0xC2 lie stray continuation bytes and the leads 0xC0 and 0xC1, which could only spell
    // ASCII in two bytes. Leads above 0xF4 would pass U+10FFFF.
    if (lead < 0xC2 || lead > 0xF4 || length > 4)
        return false;
    const uint8_t second = bytes[1];
    // Four leads narrow the second byte. 0xE0 and 0xF0 raise the lower bound to refuse overlong
    // forms (E0 9F BF would be U+07FF, which fits two bytes), 0xED lowers the upper bound to keep
    // out surrogates, and 0xF4 lowers it to stop at U+10FFFF.
    uint8_t low = 0x80, high = 0xBF;
    if (lead == 0xE0)
        low = 0xA0;
    else if (lead == 0xED)
        high = 0x9F;
    else if (lead == 0xF0)
        low = 0x90;
    else if (lead == 0xF4)
        high = 0x8F;
    if (second < low || second > high)
        return false;
    for (size_t i = 2; i < length; ++i)
        if (bytes[i] < 0x80 || bytes[i] > 0xBF)
            return false;
    return true;
}

// ASCII runs dominate most text: 16 bytes at a time, widened as a vector.
typedef uint8_t ByteVector16 __attribute__((vector_size(16)));
typedef uint16_t UnitVector16 __attribute__((vector_size(32)));

inline void WidenAsciiRun(const uint8_t*& source, const uint8_t* sourceEnd, uint16_t*& target, uint16_t* targetEnd)
{
    // Full blocks only, on both sides; shorter remainders go to the caller's one-character path.
    while (sourceEnd - source >= 16 && targetEnd - target >= 16)
    {
        uint64_t first, second;
        std::memcpy(&first, source, 8);
        std::memcpy(&second, source + 8, 8);
        // One set top bit means a non-ASCII byte somewhere in the block. Nothing of the block is
        // then consumed, and the caller steps through it singly.
        if (((first | second) & 0x8080808080808080ull) != 0)
            return;
        ByteVector16 bytes;
        // Copying through memcpy lets source and target have any alignment.
        std::memcpy(&bytes, source, 16);
        const UnitVector16 units = __builtin_convertvector(bytes, UnitVector16);
        std::memcpy(target, &units, sizeof(units));
        source += 16;
        target += 16;
    }
}
}

TextConversionResult DecodeUtf8ToUtf16(const uint8_t*& source, const uint8_t* sourceEnd, uint16_t*& target,
                                       uint16_t* targetEnd, TextConversionMode mode)
{
    const uint8_t* in = source;
    uint16_t* out = target;
    TextConversionResult result = kTextConversionOk;
    while (in < sourceEnd)
    {
        // Tried again after each character, so the fast path resumes as soon as 16 ASCII bytes
        // line up.
        WidenAsciiRun(in, sourceEnd, out, targetEnd);
        // The run may have used up the source, and the next read would be past its end.
        if (in >= sourceEnd)
            break;
        const uint8_t lead = *in;
        if (lead < 0x80)
        {
            if (out >= targetEnd)
            {
                result = kTextConversionTargetFull;
                break;
            }
            *out++ = lead;
            ++in;
            continue;
        }
        const size_t extra = TrailingBytesOf(lead);
        const size_t available = static_cast<size_t>(sourceEnd - in);
        // A source that ends before the sequence would is truncated, whatever
        // its bytes; only a whole sequence is judged well-formed or not.
        if (extra >= available)
        {
            result = kTextConversionSourceTruncated;
            break;
        }
        if (!IsWellFormed(in, extra + 1))
        {
            result = kTextConversionSourceMalformed;
            break;
        }
        // Bytes are summed with their marker bits, which are subtracted once at the end. E2 82 AC
        // accumulates to 0xE412C, and minus 0xE2080 that is U+20AC.
        uint32_t codePoint = 0;
        for (size_t i = 0; i <= extra; ++i)
        {
            if (i != 0)
                codePoint <<= 6;
            codePoint += in[i];
        }
        codePoint -= kUtf8Offsets[extra];

        uint32_t units[2];
        int unitCount = 1;
        if (codePoint <= 0xFFFF)
        {
            if (codePoint >= 0xD800 && codePoint <= 0xDFFF)
            {
                if (mode == kTextConversionStrict)
                {
                    result = kTextConversionSourceMalformed;
                    break;
                }
                codePoint = kReplacementCharacter;
            }
            units[0] = codePoint;
        }
        else if (codePoint <= kMaxCodePoint)
        {
            // U+1F600 leaves 0xF600: the upper ten bits 0x3D give 0xD83D, the lower ten 0x200 give
            // 0xDE00.
            const uint32_t value = codePoint - 0x10000;
            units[0] = (value >> 10) + 0xD800;
            units[1] = (value & 0x3FF) | 0xDC00;
            unitCount = 2;
        }
        else
        {
            if (mode == kTextConversionStrict)
            {
                result = kTextConversionSourceMalformed;
                break;
            }
            units[0] = kReplacementCharacter;
        }
        // Room is checked for the whole character, so a surrogate pair is never half written.
        if (targetEnd - out < unitCount)
        {
            result = kTextConversionTargetFull;
            break;
        }
        for (int i = 0; i < unitCount; ++i)
            *out++ = static_cast<uint16_t>(units[i]);
        in += extra + 1;
    }
    source = in;
    target = out;
    return result;
}

TextConversionResult EncodeUtf16ToUtf8(const uint16_t*& source, const uint16_t* sourceEnd, uint8_t*& target,
                                       uint8_t* targetEnd, TextConversionMode mode)
{
    const uint16_t* in = source;
    uint8_t* out = target;
    TextConversionResult result = kTextConversionOk;
    while (in < sourceEnd)
    {
        // Remembered because in moves before the character is known to be valid and to fit; the
        // error exits go back to it.
        const uint16_t* start = in;
        uint32_t codePoint = *in++;
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF)
        {
            // With no unit after it, a high surrogate is encoded alone in both modes.
            if (in < sourceEnd)
            {
                const uint32_t low = *in;
                if (low >= 0xDC00 && low <= 0xDFFF)
                {
                    // D83D DE00 gives 0xF400 + 0x200 + 0x10000 = U+1F600. The second unit is
                    // consumed only when it pairs; otherwise the next pass handles it.
                    codePoint = ((codePoint - 0xD800) << 10) + (low - 0xDC00) + 0x10000;
                    ++in;
                }
                else if (mode == kTextConversionStrict)
                {
                    in = start;
                    result = kTextConversionSourceMalformed;
                    break;
                }
            }
        }
        else if (mode == kTextConversionStrict && codePoint >= 0xDC00 && codePoint <= 0xDFFF)
        {
            in = start;
            result = kTextConversionSourceMalformed;
            break;
        }

        const int length = codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
        if (targetEnd - out < length)
        {
            in = start;
            result = kTextConversionTargetFull;
            break;
        }
        // The bytes are filled from last to first, taking six bits each time. U+20AC yields AC,
        // then 82, and the remaining 2 joins the mark 0xE0 as E2.
        out += length;
        uint8_t* at = out;
        for (int i = length; i > 1; --i)
        {
            *--at = static_cast<uint8_t>((codePoint | 0x80) & 0xBF);
            codePoint >>= 6;
        }
        *--at = static_cast<uint8_t>(codePoint | kFirstByteMark[length]);
    }
    source = in;
    target = out;
    return result;
}

bool Utf8ToUtf16Buffer(const char* bytes, size_t count, uint16_t* target, size_t& unitsWritten)
{
    const uint8_t* source = reinterpret_cast<const uint8_t*>(bytes);
    uint16_t* out = target;
    // No UTF-8 sequence gives more units than it has bytes, so count units of room are enough.
    const TextConversionResult result =
        DecodeUtf8ToUtf16(source, source + count, out, target + count, kTextConversionReplace);
    if (result == kTextConversionSourceMalformed)
    {
        unitsWritten = 0;
        return false;
    }
    unitsWritten = static_cast<size_t>(out - target);
    return true;
}

bool Utf16ToUtf8Buffer(const uint16_t* units, size_t count, char* target, size_t& bytesWritten)
{
    const uint16_t* source = units;
    uint8_t* begin = reinterpret_cast<uint8_t*>(target);
    uint8_t* out = begin;
    // A lone unit takes at most 3 bytes and a pair takes 4, so 4 bytes per unit cannot run out.
    const TextConversionResult result =
        EncodeUtf16ToUtf8(source, units + count, out, begin + 4 * count, kTextConversionReplace);
    if (result == kTextConversionSourceMalformed)
    {
        bytesWritten = 0;
        return false;
    }
    bytesWritten = static_cast<size_t>(out - begin);
    return true;
}
