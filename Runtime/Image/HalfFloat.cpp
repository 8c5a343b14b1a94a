/*
 * Converts between 32-bit floats, 16-bit halves and pixels with byte channels. Lookup tables
 * filled at compile time serve the single-value conversions, and FloatToHalfSlow takes the floats
 * whose exponent has no table entry; whole arrays go eight at a time where SSE2 is present. The
 * pixel functions work out each channel's offset once per image and then walk the area that both
 * images share. Byte layouts that cannot be addressed directly pass through a BGRA32 temporary. A
 * channel that the source lacks is written as full, 1.0 or 255.
 */
#include "Runtime/Image/HalfFloat.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Runtime/Image/ImageBlitter.h"

namespace
{
// Being constexpr, the same code fills the compile-time table and the one BuildHalfTables is
// given.
constexpr void FillHalfTables(HalfTables& tables)
{
    for (uint32_t h = 0; h < 65536; ++h)
    {
        const uint32_t sign = (h >> 15) << 31;
        const uint32_t e = (h >> 10) & 31;
        uint32_t m = h & 0x3FF;
        uint32_t bits;
        // Infinity and NaN: the exponent becomes all ones and the mantissa bits are kept.
        if (e == 31)
            bits = sign | 0x7F800000u | (m << 13);
        else if (e != 0)
            bits = sign | ((e + 112) << 23) | (m << 13);
        else if (m == 0)
            bits = sign;
        else
        {
            // A subnormal half is a normal float: normalise the mantissa.
            uint32_t k = 0;
            // Ends because m is not 0 here. For h = 1 it shifts ten times, so the exponent is 113
            // - 10 = 103, and 2 to the power 103 - 127 is 2^-24, the smallest half.
            while ((m & 0x400) == 0)
            {
                m <<= 1;
                ++k;
            }
            m &= 0x3FF;
            bits = sign | ((113 - k) << 23) | (m << 13);
        }
        tables.halfToFloat[h] = bits;
    }
    for (uint32_t i = 0; i < 256; ++i)
    {
        // The index is the float's sign and exponent, so entry 127 holds 15 << 10 = 0x3C00. 0
        // marks exponents for the slow path. 142 is among them: it maps to 30, the highest finite
        // half exponent, where rounding can carry into infinity.
        const uint16_t base = i >= 113 && i <= 141 ? static_cast<uint16_t>((i - 112) << 10) : 0;
        tables.halfExponent[i] = base;
        tables.halfExponent[i | 0x100] = base != 0 ? static_cast<uint16_t>(base | 0x8000) : 0;
    }
}

constexpr HalfTables MakeHalfTables()
{
    HalfTables tables{};
    FillHalfTables(tables);
    return tables;
}

// The float nearest to 1/255, given by its bits. 255 times this rounds to exactly 1.0, so a full
// byte channel becomes a full float channel.
constexpr float kInverse255 = std::bit_cast<float>(0x3B808081u);

// Channel slots in the descriptors' byte arrays: blue, green, red, alpha.
uint32_t SlotMask(const PixelFormatDesc& f, int slot)
{
    switch (slot)
    {
    case 0: return f.blueMask;
    case 1: return f.greenMask;
    case 2: return f.redMask;
    default: return f.alphaMask;
    }
}

// Byte offset of a channel's element within a half or float pixel, or -1
// when the channel is absent or would lie outside the pixel.
int ElementOffset(const PixelFormatDesc& f, int slot)
{
    if (SlotMask(f, slot) == 0)
        return -1;
    const int size = f.IsHalf() ? 2 : 4;
    // In half and float formats channelTopBit holds an element index, not a bit: index 2 in a half
    // pixel is byte 4.
    const int offset = f.channelTopBit[slot] * size;
    return offset + size <= f.GetBytesPerPixel() ? offset : -1;
}

// Byte of a channel within a packed pixel of whole-byte channels, or -1.
int ByteOffset(const PixelFormatDesc& f, int slot)
{
    if (SlotMask(f, slot) == 0)
        return -1;
    // Here channelTopBit is a bit position: bit 23 lies in byte 2.
    const int offset = f.channelTopBit[slot] / 8;
    return offset < f.GetBytesPerPixel() ? offset : -1;
}

// Copies through memcpy because a pixel's bytes need not be aligned for a float or a half.
float ReadElement(const uint8_t* p, bool half)
{
    if (half)
    {
        uint16_t h;
        std::memcpy(&h, p, 2);
        return std::bit_cast<float>(HalfToFloatBits(h));
    }
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

void WriteElement(uint8_t* p, bool half, float value)
{
    if (half)
    {
        const uint16_t h = ConvertFloatToHalf(std::bit_cast<uint32_t>(value));
        std::memcpy(p, &h, 2);
    }
    else
        std::memcpy(p, &value, 4);
}

// Clamps to 0 to 1 and rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128.
uint8_t FloatToByte(float x)
{
    // NaN fails the first test as well.
    if (!(x >= 0.0f))
        return 0;
    if (x > 1.0f)
        return 255;
    return static_cast<uint8_t>(static_cast<int>(x * 255.0f + 0.5f));
}

uint8_t* RowOf(const PixelBuffer& image, uint64_t y)
{
    // Steps by rowBytes and not by the pixel width, so rows may have padding.
    return image.data + static_cast<ptrdiff_t>(y * image.rowBytes);
}

constexpr PixelFormatDesc kTemporaryFormat =
    MakePixelFormatFromMasks(32, kPixelInteger, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
constexpr PixelFormatDesc kDirectByteFormats[] = {
    kTemporaryFormat,
    MakePixelFormatFromMasks(32, kPixelInteger, 0xFF00, 0xFF0000, 0xFF000000, 0xFF),
    MakePixelFormatFromMasks(24, kPixelInteger, 0xFF0000, 0xFF00, 0xFF, 0),
    MakePixelFormatFromMasks(24, kPixelInteger, 0xFF, 0xFF00, 0xFF0000, 0),
};

// BGRA32, ARGB32, BGR24 and RGB24, whose channels are read and written as
// bytes directly; every other layout goes through a BGRA32 temporary.
bool IsDirectByteFormat(const PixelFormatDesc& f)
{
    for (const PixelFormatDesc& direct : kDirectByteFormats)
        if (direct == f)
            return true;
    return false;
}

// The same channels at the same element positions, every element a channel:
// a row converts as one array of elements.
bool SameElementOrder(const PixelFormatDesc& destination, const PixelFormatDesc& source)
{
    // Every element has to be a channel. A half pixel of 8 bytes has 4 elements; with 3 channels
    // the count differs, and the caller copies channel by channel so that the unused element is
    // left alone.
    int channels = 0;
    for (int slot = 0; slot < 4; ++slot)
    {
        if (SlotMask(destination, slot) != SlotMask(source, slot))
            return false;
        channels += SlotMask(source, slot) != 0 ? 1 : 0;
    }
    const int elements = source.GetBytesPerPixel() / (source.IsHalf() ? 2 : 4);
    return channels == elements && destination.GetBytesPerPixel() / (destination.IsHalf() ? 2 : 4) == elements;
}

bool IsEmpty(const PixelBuffer& image)
{
    return image.width == 0 || image.height == 0 || image.data == nullptr;
}

// The source must be a layout that ByteOffset can address, which the callers ensure with
// IsDirectByteFormat or a temporary.
void BytesToFloat(const PixelBuffer& destination, const PixelBuffer& source)
{
    const bool half = destination.format.IsHalf();
    int from[4], to[4];
    for (int slot = 0; slot < 4; ++slot)
    {
        from[slot] = ByteOffset(source.format, slot);
        to[slot] = ElementOffset(destination.format, slot);
    }
    // Images of different sizes share their first rows and columns; destination pixels beyond
    // those are not written.
    const uint64_t width = std::min(destination.width, source.width);
    const uint64_t height = std::min(destination.height, source.height);
    const int sourceBytes = source.format.GetBytesPerPixel();
    const int destinationBytes = destination.format.GetBytesPerPixel();
    for (uint64_t y = 0; y < height; ++y)
    {
        const uint8_t* s = RowOf(source, y);
        uint8_t* d = RowOf(destination, y);
        for (uint64_t x = 0; x < width; ++x, s += sourceBytes, d += destinationBytes)
            for (int slot = 0; slot < 4; ++slot)
                if (to[slot] >= 0)
                {
                    // An RGB24 source has no alpha, so a destination with alpha gets 255, which
                    // becomes 1.0.
                    const uint32_t v = from[slot] >= 0 ? s[from[slot]] : 255;
                    WriteElement(d + to[slot], half, static_cast<float>(v) * kInverse255);
                }
    }
}

// The reverse of BytesToFloat, with the same rules for absent channels; values outside 0 to 1 are
// clamped by FloatToByte.
void FloatToBytes(const PixelBuffer& destination, const PixelBuffer& source)
{
    const bool half = source.format.IsHalf();
    int from[4], to[4];
    for (int slot = 0; slot < 4; ++slot)
    {
        from[slot] = ElementOffset(source.format, slot);
        to[slot] = ByteOffset(destination.format, slot);
    }
    const uint64_t width = std::min(destination.width, source.width);
    const uint64_t height = std::min(destination.height, source.height);
    const int sourceBytes = source.format.GetBytesPerPixel();
    const int destinationBytes = destination.format.GetBytesPerPixel();
    for (uint64_t y = 0; y < height; ++y)
    {
        const uint8_t* s = RowOf(source, y);
        uint8_t* d = RowOf(destination, y);
        for (uint64_t x = 0; x < width; ++x, s += sourceBytes, d += destinationBytes)
            for (int slot = 0; slot < 4; ++slot)
                if (to[slot] >= 0)
                    d[to[slot]] = from[slot] >= 0 ? FloatToByte(ReadElement(s + from[slot], half)) : 255;
    }
}
}

// constinit makes the compiler reject a table that is not filled at compile time, so conversions
// already work while other globals are being constructed.
constinit const HalfTables g_HalfTables = MakeHalfTables();

void BuildHalfTables(HalfTables& tables)
{
    FillHalfTables(tables);
}

// Takes a float's bits and handles the exponent ranges one by one: too small for a normal half,
// infinity or NaN, and the rest. Ties round up in magnitude.
uint16_t FloatToHalfSlow(uint32_t f)
{
    const uint32_t sign = (f >> 16) & 0x8000;
    const uint32_t e = (f >> 23) & 0xFF;
    uint32_t m = f & 0x7FFFFF;
    if (e <= 112)
    {
        // Magnitudes below 2^-25 are less than half of the smallest half and come back as plain 0.
        if (e < 102)
            return 0;
        // Puts the implicit leading 1 back and shifts it down to a subnormal's scale. For 2^-25, e
        // is 102: 0x800000 >> 11 is 0x1000, the rounding bit is set, and the result is 1, the
        // smallest half.
        uint32_t shifted = (m | 0x800000) >> (113 - e);
        if ((shifted & 0x1000) != 0)
            shifted += 0x2000;
        return static_cast<uint16_t>(sign | (shifted >> 13));
    }
    if (e == 255)
        return static_cast<uint16_t>(sign | 0x7C00 | (m >> 13));
    uint32_t exponent = e - 112;
    // Bit 12 is the highest bit that is dropped. 0x3F801000 has it set, so m becomes 0x3000 and
    // the half is 0x3C01.
    if ((f & 0x1000) != 0)
    {
        m += 0x2000;
        // Rounding ran out of the mantissa: 0x3FFFF000, just under 2, becomes exactly 2.0, which
        // is 0x4000.
        if ((m & 0x800000) != 0)
        {
            m = 0;
            ++exponent;
        }
    }
    // 65504 is the largest finite half. 65520 has exponent 30 before rounding, carries to 31 and
    // so becomes infinity.
    if (exponent >= 31)
    {
        // Raise the floating-point overflow condition, as the conversion of
        // a too-large value would.
        volatile float huge = 1.0e30f;
        // volatile keeps the multiplication in the program, so that it takes place at run time.
        huge = huge * huge;
        return static_cast<uint16_t>(sign | 0x7C00);
    }
    return static_cast<uint16_t>(sign | (exponent << 10) | (m >> 13));
}

// Gives the same halves as converting one value at a time; the vector part changes only the speed.
void ConvertFloatsToHalves(const uint32_t* floatBits, uint16_t* halves, size_t count)
{
    size_t i = 0;
#if defined(__SSE2__)
    // Eight at a time. Float exponents 113-141 take the table's fast case,
    // computed here: the half's exponent is e - 112 and the rounding carry
    // runs into it. Lanes outside are redone on the slow path.
    const __m128i magnitudeMask = _mm_set1_epi32(0x7FFFFFFF);
    const __m128i signMask = _mm_set1_epi32(0x8000);
    // Adds the rounding bit and takes 112 off the exponent in one step. For 1.0, 0x3F800000
    // becomes 0x07801000, and shifting by 13 gives 0x3C00.
    const __m128i rebias = _mm_set1_epi32(0x1000 - (112 << 23));
    const __m128i lowest = _mm_set1_epi32(113 << 23);
    const __m128i flip = _mm_set1_epi32(static_cast<int>(0x80000000u));
    // Unsigned (magnitude - lowest) > 29 << 23 - 1, as a signed compare.
    const __m128i limit = _mm_set1_epi32(static_cast<int>(((29u << 23) - 1) ^ 0x80000000u));
    auto four = [&](const uint32_t* in, __m128i& slow) {
        const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i magnitude = _mm_and_si128(f, magnitudeMask);
        const __m128i half = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(f, 16), signMask),
                                          _mm_srli_epi32(_mm_add_epi32(magnitude, rebias), 13));
        // One compare covers both ends, as magnitudes under the lowest wrap around to large
        // unsigned values. SSE2 compares 32-bit integers as signed, hence the flipped top bit on
        // both sides.
        slow = _mm_cmpgt_epi32(_mm_xor_si128(_mm_sub_epi32(magnitude, lowest), flip), limit);
        // Sign-extended from 16 bits, so that the saturating pack keeps them.
        return _mm_srai_epi32(_mm_slli_epi32(half, 16), 16);
    };
    for (; i + 8 <= count; i += 8)
    {
        __m128i slowLow, slowHigh;
        const __m128i low = four(floatBits + i, slowLow);
        const __m128i high = four(floatBits + i + 4, slowHigh);
        // The pack saturates to signed 16 bits. 0xBC00 as 48128 would be cut to 32767, but
        // sign-extended it is -17408 and keeps its bits.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(halves + i), _mm_packs_epi32(low, high));
        // One slow lane redoes all eight, overwriting what was just stored. 0.0 counts as slow,
        // its exponent being below 113.
        if (_mm_movemask_epi8(_mm_or_si128(slowLow, slowHigh)) != 0)
            for (size_t k = i; k < i + 8; ++k)
                halves[k] = ConvertFloatToHalf(floatBits[k]);
    }
#endif
    // Converts the last values, fewer than eight, or the whole array where SSE2 is absent.
    for (; i < count; ++i)
        halves[i] = ConvertFloatToHalf(floatBits[i]);
}

void ConvertPixelsToFloat(const PixelBuffer& destination, const PixelBuffer& source)
{
    if (IsEmpty(destination) || IsEmpty(source))
        return;
    if (IsDirectByteFormat(source.format))
    {
        BytesToFloat(destination, source);
        return;
    }
    TempPixelBuffer bytes(source.width, source.height, kTemporaryFormat);
    // Without memory for the temporary the destination is left as it was.
    if (bytes.data == nullptr)
        return;
    BlitPixels(bytes, source, ImageBlitMode::Copy);
    BytesToFloat(destination, bytes);
}

// Writes float or half pixels into a byte format: directly where the channels are whole bytes in a
// known order, otherwise as BGRA32 first, which BlitPixels then converts.
void ConvertPixelsFromFloat(const PixelBuffer& destination, const PixelBuffer& source)
{
    if (IsEmpty(destination) || IsEmpty(source))
        return;
    if (IsDirectByteFormat(destination.format))
    {
        FloatToBytes(destination, source);
        return;
    }
    // The temporary covers the overlap only: a temporary of the whole
    // destination would hand its unwritten pixels on to the destination.
    TempPixelBuffer bytes(std::min(destination.width, source.width), std::min(destination.height, source.height),
                          kTemporaryFormat);
    if (bytes.data == nullptr)
        return;
    FloatToBytes(bytes, source);
    BlitPixels(destination, bytes, ImageBlitMode::Copy);
}

// Copies between half and float images in any combination, matching channels by colour and not by
// position.
void CopyFloatChannels(const PixelBuffer& destination, const PixelBuffer& source)
{
    if (IsEmpty(destination) || IsEmpty(source))
        return;
    const bool sourceHalf = source.format.IsHalf();
    const bool destinationHalf = destination.format.IsHalf();
    int from[4], to[4];
    for (int slot = 0; slot < 4; ++slot)
    {
        from[slot] = ElementOffset(source.format, slot);
        to[slot] = ElementOffset(destination.format, slot);
    }
    const uint64_t width = std::min(destination.width, source.width);
    const uint64_t height = std::min(destination.height, source.height);
    const int sourceBytes = source.format.GetBytesPerPixel();
    const int destinationBytes = destination.format.GetBytesPerPixel();
    if (!sourceHalf && destinationHalf && SameElementOrder(destination.format, source.format))
    {
        // Float rows into half rows of the same channels: one array each
        // (copied through aligned rows: the images' rows need not be).
        std::vector<uint32_t> bits(static_cast<size_t>(width) * static_cast<size_t>(sourceBytes / 4));
        // One pair of row buffers serves all rows; each holds width times the number of channels,
        // so four channels at width 100 make 400 elements.
        std::vector<uint16_t> halves(bits.size());
        for (uint64_t y = 0; y < height; ++y)
        {
            std::memcpy(bits.data(), RowOf(source, y), bits.size() * 4);
            ConvertFloatsToHalves(bits.data(), halves.data(), bits.size());
            std::memcpy(RowOf(destination, y), halves.data(), halves.size() * 2);
        }
        return;
    }
    for (uint64_t y = 0; y < height; ++y)
    {
        const uint8_t* s = RowOf(source, y);
        uint8_t* d = RowOf(destination, y);
        for (uint64_t x = 0; x < width; ++x, s += sourceBytes, d += destinationBytes)
            for (int slot = 0; slot < 4; ++slot)
            {
                // The destination has no such channel, so nothing is written for it.
                if (to[slot] < 0)
                    continue;
                uint8_t* out = d + to[slot];
                // An absent source channel, alpha for example, becomes 1.0. Elements of the same
                // type are copied bit for bit, without passing through a conversion.
                if (from[slot] < 0)
                    WriteElement(out, destinationHalf, 1.0f);
                else if (sourceHalf == destinationHalf)
                    std::memcpy(out, s + from[slot], destinationHalf ? 2 : 4);
                else
                    WriteElement(out, destinationHalf, ReadElement(s + from[slot], sourceHalf));
            }
    }
}
