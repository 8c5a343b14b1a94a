/*
 * Reads and writes rectangles of pixels in raw texture memory, converting between texture formats
 * and colour arrays. Writing takes float colours and uncompressed formats; reading yields float or
 * 8-bit colours through one shared template and also accepts block-compressed formats. For those,
 * DecompressImageRect decodes the blocks under the rectangle into an RGBA buffer, and the template
 * picks the wanted texels from it by row length and offsets. Sizes, bounds and format are checked
 * before a pixel is touched, and refusals of the pixel calls are logged.
 */
#include "Runtime/Image/ImagePixels.h"

#include <cstring>

#include "Runtime/Image/HalfFloat.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Utilities/SharedValues.h"
#include "Runtime/Utilities/Word.h"

namespace
{
const char kSetUnsupported[] =
    "Unsupported texture format - needs to be ARGB32, RGBA32, RGB24, Alpha8 or one of float formats";
const char kGetUnsupported[] = "Unsupported texture format - needs to be ARGB32, RGBA32, BGRA32, RGB24, Alpha8, "
                               "RGBAFloat, RGBAHalf or one of supported compressed formats.";
const char kNotPositive[] = "Width and height must be positive";

// Clamped to 0..1, scaled, rounded half up; NaN gives 0.
inline uint8_t PixelFloatToByte(float v)
{
    // Written as a negated comparison so that NaN, for which every comparison is false, also ends
    // here.
    if (!(v > 0.0f))
        return 0;
    if (v >= 1.0f)
        return 255;
    // 0.5 becomes 127.5 + 0.5 = 128. The two tests above keep the product inside the byte's range,
    // so the cast is defined.
    return static_cast<uint8_t>(v * 255.0f + 0.5f);
}

// round(clamp(v) x mask) with round(v) = truncate(v + 0.5).
inline uint32_t FloatToBits(float v, uint32_t mask)
{
    if (!(v > 0.0f))
        return 0;
    if (v >= 1.0f)
        return mask;
    // The mask doubles as the largest value: 0.5 with mask 31 gives 15.5 + 0.5 = 16, and with mask
    // 63 it gives 32.
    return static_cast<uint32_t>(v * static_cast<float>(mask) + 0.5f);
}

inline uint16_t FloatToHalfBits(float v)
{
    uint16_t half;
    ConvertFloatToHalf(GetHalfConversionTable(), &v, &half);
    return half;
}

inline float HalfBitsToFloat(uint16_t half)
{
    // The conversion yields the float's bit pattern; memcpy reinterprets it without breaking the
    // aliasing rules.
    const uint32_t bits = HalfToFloatBits(half);
    float v;
    std::memcpy(&v, &bits, sizeof(v));
    return v;
}

// The StoreBytes and StoreFloats overloads are picked by the output type, which lets GetPixelsOf
// serve both colour types with one body. This one maps 0..255 to 0..1.
inline void StoreBytes(ColorRGBAf& out, int r, int g, int b, int a)
{
    out = ColorRGBAf(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f);
}
inline void StoreBytes(ColorRGBA32& out, int r, int g, int b, int a)
{
    out = ColorRGBA32(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b),
                      static_cast<uint8_t>(a));
}
// Keeps the values as they are, so float formats can return colours outside 0..1.
inline void StoreFloats(ColorRGBAf& out, float r, float g, float b, float a)
{
    out = ColorRGBAf(r, g, b, a);
}
// Clamps and rounds each channel, so a stored 2.5 reads as 255 and a negative value as 0.
inline void StoreFloats(ColorRGBA32& out, float r, float g, float b, float a)
{
    out = ColorRGBA32(PixelFloatToByte(r), PixelFloatToByte(g), PixelFloatToByte(b), PixelFloatToByte(a));
}

// The reading checks: sizes first, then the bounds, the last failing test's
// text being the one logged.
bool CheckReadRect(int width, int height, int x, int y, int w, int h)
{
    if (w <= 0 || h <= 0)
    {
        ORVEX_LOG_ERROR(kNotPositive);
        return false;
    }
    // Doubles as the verdict: it stays empty when all four tests pass. A rectangle with x = -1
    // that also ends below the image logs the text about y and the height.
    std::string message;
    if (x < 0)
        message = Format("Texture rectangle is out of bounds (%d < 0)", x);
    if (y < 0)
        message = Format("Texture rectangle is out of bounds (%d < 0)", y);
    // Added in 64 bits, so an x near the int limit cannot wrap round and pass.
    if (static_cast<int64_t>(x) + w > width)
        message = Format("Texture rectangle is out of bounds (%d + %d > %d)", x, w, width);
    if (static_cast<int64_t>(y) + h > height)
        message = Format("Texture rectangle is out of bounds (%d + %d > %d)", y, h, height);
    if (!message.empty())
    {
        ORVEX_LOG_ERROR(message.c_str());
        return false;
    }
    return true;
}

template<class Out>
bool GetPixelsOf(const uint8_t* pixels, int width, int height, int format, int x, int y, int w, int h, Out* out)
{
    if (!CheckReadRect(width, height, x, y, w, h))
        return false;
    // The output array must hold w x h colours; its rows are packed at w, not at the texture's
    // width.
    if (IsCompressedTextureFormat(format))
    {
        DecompressedImageRect decoded;
        // Refuses compressed formats without a decoder here and null pixels alike; both log the
        // same text.
        if (!DecompressImageRect(pixels, width, height, format, x, y, w, h, decoded))
        {
            ORVEX_LOG_ERROR(kGetUnsupported);
            return false;
        }
        for (int row = 0; row < h; ++row)
        {
            // The decoded area can be larger than the rectangle, so the offsets lead to its first
            // texel and rowLength steps from row to row, at four bytes a texel.
            const uint8_t* src = decoded.texels.data() +
                                 ((static_cast<size_t>(decoded.offsetY + row) * decoded.rowLength) + decoded.offsetX) * 4;
            Out* dst = out + static_cast<size_t>(row) * w;
            for (int col = 0; col < w; ++col, src += 4)
                StoreBytes(dst[col], src[0], src[1], src[2], src[3]);
        }
        return true;
    }
    // Filters the formats once up front, so the switch inside the loop needs no failure case and
    // nothing is written for a refused format.
    switch (format)
    {
        case kTexFormatAlpha8: case kTexFormatRGB24: case kTexFormatRGBA32: case kTexFormatARGB32:
        case kTexFormatRGB565: case kTexFormatBGRA32: case kTexFormatRGBAHalf: case kTexFormatRGBAFloat:
            break;
        default:
            ORVEX_LOG_ERROR(kGetUnsupported);
            return false;
    }
    const size_t pixelBytes = static_cast<size_t>(GetBytesPerPixel(format));
    // Rows lie back to back without padding, and row 0 is the first one in memory.
    const size_t rowBytes = static_cast<size_t>(width) * pixelBytes;
    for (int row = 0; row < h; ++row)
    {
        const uint8_t* p = pixels + static_cast<size_t>(y + row) * rowBytes + static_cast<size_t>(x) * pixelBytes;
        Out* dst = out + static_cast<size_t>(row) * w;
        for (int col = 0; col < w; ++col, p += pixelBytes)
        {
            switch (format)
            {
                // Channels the format lacks are filled in: Alpha8 reads as white with its alpha,
                // and RGB24 as opaque.
                case kTexFormatAlpha8: StoreBytes(dst[col], 255, 255, 255, p[0]); break;
                case kTexFormatRGB24: StoreBytes(dst[col], p[0], p[1], p[2], 255); break;
                case kTexFormatRGBA32: StoreBytes(dst[col], p[0], p[1], p[2], p[3]); break;
                case kTexFormatARGB32: StoreBytes(dst[col], p[1], p[2], p[3], p[0]); break;
                case kTexFormatBGRA32: StoreBytes(dst[col], p[2], p[1], p[0], p[3]); break;
                case kTexFormatRGB565:
                {
                    uint16_t v;
                    // memcpy places no alignment demand on p, here and in the half and float
                    // cases.
                    std::memcpy(&v, p, 2);
                    const int r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
                    // The top bits are repeated in the low ones, so the largest value reaches 255:
                    // red 31 gives 248 | 7 = 255, and green 32 gives 128 | 2 = 130.
                    StoreBytes(dst[col], (r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2), 255);
                    break;
                }
                case kTexFormatRGBAHalf:
                {
                    uint16_t v[4];
                    std::memcpy(v, p, sizeof(v));
                    StoreFloats(dst[col], HalfBitsToFloat(v[0]), HalfBitsToFloat(v[1]), HalfBitsToFloat(v[2]),
                                HalfBitsToFloat(v[3]));
                    break;
                }
                // Only RGBAFloat arrives here, as the check above let no other unlisted format
                // through.
                default:
                {
                    float v[4];
                    std::memcpy(v, p, sizeof(v));
                    StoreFloats(dst[col], v[0], v[1], v[2], v[3]);
                    break;
                }
            }
        }
    }
    return true;
}
}

void SetImagePixels(uint8_t* pixels, int width, int height, int format, int x, int y, int w, int h,
                    int64_t colorCount, const ColorRGBAf* colors)
{
    if (IsCompressedTextureFormat(format))
    {
        ORVEX_LOG_ERROR(kSetUnsupported);
        return;
    }
    // Tested before the count below, because two negative sides would multiply to a positive
    // number.
    if (w <= 0 || h < 1)
    {
        ORVEX_LOG_ERROR(kNotPositive);
        return;
    }
    // The product is taken in 64 bits; 65536 x 65536 would overflow an int.
    if (colorCount < static_cast<int64_t>(w) * h)
    {
        ORVEX_LOG_ERROR("Array size must be at least width*height");
        return;
    }
    if (x < 0 || y < 0 || static_cast<int64_t>(x) + w > width || static_cast<int64_t>(y) + h > height)
    {
        ORVEX_LOG_ERROR("Texture rectangle is out of bounds");
        return;
    }
    // This list differs from the reading one: the one- and two-channel half and float formats can
    // be written here, while BGRA32 cannot.
    switch (format)
    {
        case kTexFormatAlpha8: case kTexFormatRGB24: case kTexFormatRGBA32: case kTexFormatARGB32:
        case kTexFormatRGB565: case kTexFormatRHalf: case kTexFormatRGHalf: case kTexFormatRGBAHalf:
        case kTexFormatRFloat: case kTexFormatRGFloat: case kTexFormatRGBAFloat:
            break;
        default:
            ORVEX_LOG_ERROR(kSetUnsupported);
            return;
    }
    const size_t pixelBytes = static_cast<size_t>(GetBytesPerPixel(format));
    const size_t rowBytes = static_cast<size_t>(width) * pixelBytes;
    for (int row = 0; row < h; ++row)
    {
        uint8_t* p = pixels + static_cast<size_t>(y + row) * rowBytes + static_cast<size_t>(x) * pixelBytes;
        // The colours are packed at w per row; surplus ones beyond w x h are ignored.
        const ColorRGBAf* src = colors + static_cast<size_t>(row) * w;
        for (int col = 0; col < w; ++col, p += pixelBytes)
        {
            const ColorRGBAf& c = src[col];
            switch (format)
            {
                // Channels without a place in the format are dropped, here the colour and in RGB24
                // and RGB565 the alpha.
                case kTexFormatAlpha8: p[0] = PixelFloatToByte(c.a); break;
                case kTexFormatRGB24:
                    p[0] = PixelFloatToByte(c.r), p[1] = PixelFloatToByte(c.g), p[2] = PixelFloatToByte(c.b);
                    break;
                case kTexFormatRGBA32:
                    p[0] = PixelFloatToByte(c.r), p[1] = PixelFloatToByte(c.g), p[2] = PixelFloatToByte(c.b), p[3] = PixelFloatToByte(c.a);
                    break;
                case kTexFormatARGB32:
                    p[0] = PixelFloatToByte(c.a), p[1] = PixelFloatToByte(c.r), p[2] = PixelFloatToByte(c.g), p[3] = PixelFloatToByte(c.b);
                    break;
                case kTexFormatRGB565:
                {
                    // Red takes the top five bits, green the middle six and blue the low five: (1,
                    // 0.5, 0) gives 31 << 11 | 32 << 5 | 0 = 0xFC00.
                    const uint16_t v = static_cast<uint16_t>((FloatToBits(c.r, 31) << 11) | (FloatToBits(c.g, 63) << 5) |
                                                             FloatToBits(c.b, 31));
                    std::memcpy(p, &v, 2);
                    break;
                }
                case kTexFormatRHalf: case kTexFormatRGHalf: case kTexFormatRGBAHalf:
                {
                    // The channel count decides how many leading entries of r, g, b, a are stored:
                    // RGHalf writes red and green, four bytes in all.
                    const int channels = format == kTexFormatRHalf ? 1 : format == kTexFormatRGHalf ? 2 : 4;
                    const float values[4] = {c.r, c.g, c.b, c.a};
                    for (int i = 0; i < channels; ++i)
                    {
                        const uint16_t half = FloatToHalfBits(values[i]);
                        std::memcpy(p + 2 * i, &half, 2);
                    }
                    break;
                }
                // Takes the three float formats left by the check above. Their values are stored
                // unclamped.
                default:
                {
                    const int channels = format == kTexFormatRFloat ? 1 : format == kTexFormatRGFloat ? 2 : 4;
                    const float values[4] = {c.r, c.g, c.b, c.a};
                    std::memcpy(p, values, sizeof(float) * channels);
                    break;
                }
            }
        }
    }
}

bool GetImagePixels(const uint8_t* pixels, int width, int height, int format, int x, int y, int w, int h,
                    ColorRGBAf* colors)
{
    return GetPixelsOf(pixels, width, height, format, x, y, w, h, colors);
}

bool GetImagePixels32(const uint8_t* pixels, int width, int height, int format, int x, int y, int w, int h,
                      ColorRGBA32* colors)
{
    return GetPixelsOf(pixels, width, height, format, x, y, w, h, colors);
}

bool CanDecompressImageRect(int format)
{
    // PVRTC is tested as a range, so its format values must stay consecutive. DecompressImageRect
    // repeats the same test to choose its path; a format matching here but not there would be
    // treated as 4x4 blocks.
    return (format >= kTexFormatPVRTC_RGB2 && format <= kTexFormatPVRTC_RGBA4) || GetTextureBlockBytes4x4(format) != 0;
}

bool DecompressImageRect(const uint8_t* pixels, int width, int height, int format, int x, int y, int w, int h,
                         DecompressedImageRect& out)
{
    // Fails without logging, unlike the pixel calls above; GetPixelsOf adds the message itself.
    if (pixels == nullptr || width <= 0 || height <= 0 || w <= 0 || h <= 0 || x < 0 || y < 0 ||
        static_cast<int64_t>(x) + w > width || static_cast<int64_t>(y) + h > height || !CanDecompressImageRect(format))
        return false;
    if (format >= kTexFormatPVRTC_RGB2 && format <= kTexFormatPVRTC_RGBA4)
    {
        // Every texel of PVRTC depends on the blocks around it: the whole level.
        out.texels.resize_uninitialized(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
        // The buffer is the full level, so the offsets are the rectangle's own position, and even
        // a one-texel read costs width x height x 4 bytes.
        out.rowLength = width;
        out.offsetX = x;
        out.offsetY = y;
        return DecompressTextureBlocks(format, width, height, 0, pixels, width, height, out.texels.data());
    }
    const uint64_t blockBytes = static_cast<uint64_t>(GetTextureBlockBytes4x4(format));
    const uint64_t limit = CalculateImageSize(width, height, format);
    // Blocks in one row of the level, a partial last one included: a width of 10 gives 3.
    const int across = (width + 3) / 4;
    // The last column and row are exclusive. For x = 5 and w = 6 the columns run from 1 up to 3,
    // covering texels 4..11, so rowLength is 8 and offsetX is 1.
    const int firstColumn = x / 4, lastColumn = (x + w + 3) / 4;
    const int firstRow = y / 4, lastRow = (y + h + 3) / 4;
    out.rowLength = (lastColumn - firstColumn) * 4;
    out.offsetX = x - firstColumn * 4;
    out.offsetY = y - firstRow * 4;
    // The 16 stands for four texel rows per block row times four bytes per texel.
    out.texels.resize_uninitialized(static_cast<size_t>(out.rowLength) * static_cast<size_t>(lastRow - firstRow) * 16);
    static const uint8_t kZeroBlock[16] = {};
    uint8_t texels[64];
    for (int by = firstRow; by < lastRow; ++by)
        for (int bx = firstColumn; bx < lastColumn; ++bx)
        {
            // Counted in 64 bits from the start of the level: blocks are stored row by row, across
            // of them to a row.
            const uint64_t begin = (static_cast<uint64_t>(by) * static_cast<uint64_t>(across) + static_cast<uint64_t>(bx)) *
                                   blockBytes;
            // A block that would end past the level's computed size is decoded from zeros instead
            // of being read beyond it.
            const uint8_t* block = begin + blockBytes <= limit ? pixels + begin : kZeroBlock;
            DecodeTextureBlock4x4(format, block, texels);
            // Copies the block's four rows of 16 bytes to its place in the buffer, counted from
            // the first decoded block rather than from the level's origin.
            for (int row = 0; row < 4; ++row)
                std::memcpy(out.texels.data() +
                                ((static_cast<size_t>((by - firstRow) * 4 + row) * out.rowLength) + (bx - firstColumn) * 4) * 4,
                            texels + row * 16, 16);
        }
    return true;
}
