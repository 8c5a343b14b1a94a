/*
 * Answers questions about texture format codes with range tests and one small table, and derives
 * image sizes from them. CalculateImageSize gives the bytes of a single level;
 * CalculateMipMapOffset adds those up over a chain, and CalculateImageMipMapSize is that offset
 * taken one level past the last. Sizes pass through the two checked helpers, so an overflow in any
 * level carries through to the final sum. The code holds nothing but constant tables, so calls may
 * come in any order.
 */
#include "Runtime/Image/TextureFormat.h"

#include <algorithm>

namespace
{
// Only codes 0-29 are written out. The rest of the table is zero-filled by the language, which
// gives the compressed codes from 30 up their 0.
const uint8_t kBytesPerPixel[kTextureFormatTableSize] = {
    0, 1, 2, 3, 4, 4, 16, 2, 3, 2,  // 0-9
    0, 0, 0, 2, 4, 2, 4, 8, 4, 8,   // 10-19
    16, 2, 0, 12, 0, 0, 0, 0, 0, 0, // 20-29
};

bool InRange(int v, int lo, int hi)
{
    return v >= lo && v <= hi;
}

uint64_t SideBlockCount(int side, int edge)
{
    // Rounds up, so 5 texels with edge 4 make (5 + 3) / 4 = 2 blocks. Widening first keeps a side
    // near the int limit from overflowing in the addition.
    return static_cast<uint64_t>((static_cast<int64_t>(side) + edge - 1) / edge);
}

// Bits-per-texel formats with a smallest footprint: max(h, minH) x max(w, minW)
// x bits, rounded up to whole bytes.
uint64_t BitsImageSize(int width, int height, int minWidth, int minHeight, int bits)
{
    const uint64_t texels = CheckedSizeMultiply(static_cast<uint64_t>(std::max(height, minHeight)),
                                                static_cast<uint64_t>(std::max(width, minWidth)));
    const uint64_t totalBits = CheckedSizeMultiply(texels, static_cast<uint64_t>(bits));
    // The overflow value must be tested before the rounding: adding 7 to it would wrap to 6 and
    // yield a size of 0.
    return totalBits == kImageSizeOverflow ? kImageSizeOverflow : (totalBits + 7) / 8;
}

int FloorLog2(uint32_t v)
{
    // __builtin_clz is undefined for 0, hence the separate answer.
    return v == 0 ? -1 : 31 - __builtin_clz(v);
}

int CeilLog2(int v)
{
    if (v <= 1)
        return 0;
    // Subtracting 1 first keeps exact powers of two in place: 8 gives 3, while 9 gives 4.
    return FloorLog2(static_cast<uint32_t>(v - 1)) + 1;
}
}

uint64_t CheckedSizeMultiply(uint64_t a, uint64_t b)
{
    uint64_t product;
    // The operands are tested as well as the product, because an overflowed size times 0 would
    // otherwise turn back into a plausible 0.
    if (a == kImageSizeOverflow || b == kImageSizeOverflow || __builtin_mul_overflow(a, b, &product))
        return kImageSizeOverflow;
    return product;
}

uint64_t CheckedSizeAdd(uint64_t a, uint64_t b)
{
    uint64_t sum;
    if (a == kImageSizeOverflow || b == kImageSizeOverflow || __builtin_add_overflow(a, b, &sum))
        return kImageSizeOverflow;
    return sum;
}

int GetBytesPerPixel(int format)
{
    return InRange(format, 0, kTextureFormatTableSize - 1) ? kBytesPerPixel[format] : 0;
}

int GetRowBytes(int width, int format)
{
    return width * GetBytesPerPixel(format);
}

bool IsValidTextureFormat(int format)
{
    return InRange(format, 1, 22) || InRange(format, 30, 36) || InRange(format, 41, 59);
}

bool IsCompressedTextureFormat(int format)
{
    return InRange(format, 10, 12) || InRange(format, 30, 36) || InRange(format, 41, 59);
}

int GetTextureFormatBlockSize(int format)
{
    return InRange(format, 10, 12) || InRange(format, 34, 36) || InRange(format, 41, 47) ? 4 : 1;
}

int GetTextureFormatMinDimension(int format)
{
    if (format == 30 || format == 31)
        return 16;
    if (format == 32 || format == 33)
        return 8;
    return GetTextureFormatBlockSize(format);
}

bool HasAlphaTextureFormat(int format)
{
    switch (format)
    {
    case 1: case 2: case 4: case 5: case 6: case 9: case 11: case 12: case 13: case 14: case 17: case 20:
    case 31: case 33: case 36: case 46: case 47:
        return true;
    default:
        return InRange(format, 54, 59);
    }
}

bool IsFloatTextureFormat(int format)
{
    return format == 6 || InRange(format, 18, 20);
}

bool IsDepthRTFormat(int renderTextureFormat)
{
    return renderTextureFormat == 1 || renderTextureFormat == 3;
}

bool IsPointFilteredRTFormat(int renderTextureFormat)
{
    switch (renderTextureFormat)
    {
    case 1: case 2: case 3: case 13: case 15:
        return true;
    default:
        return false;
    }
}

int GetTextureDataPadding(int format)
{
    return IsCompressedTextureFormat(format) ? 0 : GetBytesPerPixel(format);
}

bool IsImageViewFormat(int format)
{
    return InRange(format, 1, 8) || InRange(format, 13, 21) || format == kTexFormatABGR32View;
}

uint64_t CalculateImageSize(int width, int height, int format)
{
    // Negative sides must stop here, since the casts below would turn them into huge unsigned
    // values.
    if (width <= 0 || height <= 0)
        return 0;
    switch (format)
    {
    case 10: case 35:
        return CheckedSizeMultiply(SideBlockCount(width, 4) * SideBlockCount(height, 4), 8);
    case 11: case 12: case 36:
        return CheckedSizeMultiply(SideBlockCount(width, 4) * SideBlockCount(height, 4), 16);
    case 30: case 31:
        // A level smaller than the minimum still takes the full footprint: 4 x 4 counts as 16 x 8
        // texels of 2 bits, 32 bytes.
        return BitsImageSize(width, height, 16, 8, 2);
    case 32: case 33:
        return BitsImageSize(width, height, 8, 8, 4);
    case 34: case 41: case 42: case 45: case 46:
        return BitsImageSize(width, height, 4, 4, 4);
    case 43: case 44: case 47:
        return BitsImageSize(width, height, 4, 4, 8);
    default:
        break;
    }
    if (InRange(format, 48, 59))
    {
        static const int kEdges[6] = {4, 5, 6, 8, 10, 12};
        // Codes 48-53 and 54-59 run through the same six edges, so 57 gives index 9 % 6 = 3, edge
        // 8. Each block takes 16 bytes whatever its edge.
        const int edge = kEdges[(format - 48) % 6];
        // Block counts of two 31-bit sides multiply within 64 bits.
        return CheckedSizeMultiply(SideBlockCount(width, edge) * SideBlockCount(height, edge), 16);
    }
    // h x width x bytes per pixel, without the 32-bit row of GetRowBytes.
    return CheckedSizeMultiply(static_cast<uint64_t>(height),
                               CheckedSizeMultiply(static_cast<uint64_t>(width),
                                                   static_cast<uint64_t>(GetBytesPerPixel(format))));
}

int CalculateMipCount(int width, int height, int depth)
{
    const int largest = std::max(std::max(width, height), depth);
    // Sides of 256 and 300 both give 9 levels, as only the highest set bit counts.
    return largest <= 0 ? 0 : FloorLog2(static_cast<uint32_t>(largest)) + 1;
}

uint64_t CalculateMipMapOffset(int width, int height, int format, int level)
{
    if (width <= 0 || height <= 0 || level <= 0)
        return 0;
    // Past level 31 every side is 1: the remaining levels add equal sizes.
    uint64_t offset = 0;
    // Bounds the loop whatever level is asked for, and keeps the shifts below the 32 bits of an
    // int.
    const int walked = std::min(level, 32);
    for (int i = 0; i < walked; ++i)
        offset = CheckedSizeAdd(offset, CalculateImageSize(std::max(1, width >> std::min(i, 31)),
                                                           std::max(1, height >> std::min(i, 31)), format));
    if (level > walked)
        offset = CheckedSizeAdd(offset, CheckedSizeMultiply(static_cast<uint64_t>(level - walked),
                                                            CalculateImageSize(1, 1, format)));
    return offset;
}

uint64_t CalculateImageMipMapSize(int width, int height, int format)
{
    // A 4 x 4 RGBA32 image has 3 levels, so this is the offset of level 3: 64 + 16 + 4 = 84 bytes.
    return CalculateMipMapOffset(width, height, format, CalculateMipCount(width, height, 1));
}

int CalculateClosestMipLevel(int sourceWidth, int sourceHeight, int destinationWidth, int destinationHeight)
{
    // Takes the larger drop of the two sides: 1024 x 1024 into 256 x 512 gives max(0, 10 - 8, 10 -
    // 9) = 2. The 0 keeps the base level when the destination is larger.
    return std::max({0, CeilLog2(sourceWidth) - CeilLog2(destinationWidth),
                     CeilLog2(sourceHeight) - CeilLog2(destinationHeight)});
}
