/*
 * Converts a colour image to another pixel format by one of two routes, chosen from the source
 * format. NV12 and NV21 frames go to convertCameraFrame with the tables set up in the constructor;
 * packed formats are decoded pixel by pixel to 8-bit RGB and encoded again, or copied row by row
 * when both formats agree. The static converts decides which pairs are taken, and convert checks
 * the sizes and buffers of packed images before writing. ConvertedToRGB565 wraps this with a
 * destination of its own.
 */
#include "Tracking/Image/PixelFormatConverter.h"

#include <cstring>

#include "Tracking/Base/PixelFormats.h"

namespace VRIX
{
namespace
{
bool IsCameraFrame(uint32_t format)
{
    return format == kPixelFormatNV12 || format == kPixelFormatNV21;
}

// Bytes per pixel of the packed colour sources; 0 for the others.
int32_t PackedBytes(uint32_t format)
{
    // A size of 0 makes converts refuse the format. A format added here also needs a case in Read,
    // whose default takes the bytes as red, green, blue.
    switch (format)
    {
    case kPixelFormatGrayscale: return 1;
    case kPixelFormatRGB565:
    case kPixelFormatRGB5551:
    case kPixelFormatRGB4444: return 2;
    case kPixelFormatRGB888:
    case kPixelFormatUnnamed24: return 3;
    case kPixelFormatRGB8888:
    case kPixelFormatBGRA8888:
    case kPixelFormatARGB8888:
    case kPixelFormatABGR8888: return 4;
    default: return 0;
    }
}

int32_t DestinationBytes(uint32_t format)
{
    // The 0 marks a format that packed sources cannot be written to; a new destination also needs
    // its encoding in Write.
    return format == kPixelFormatRGB565 ? 2 : format == kPixelFormatRGB888 ? 3 : 0;
}

// n-bit channel widened to 8 bits by replicating its top bits.
uint8_t Widen(uint32_t value, int bits)
{
    // Maps full scale to full scale: 31 in 5 bits gives 248 | 7 = 255, and 16 gives 128 | 4 = 132.
    // The value must already be limited to its bits.
    const uint32_t v = value << (8 - bits);
    return static_cast<uint8_t>(v | (v >> bits));
}

struct Rgb
{
    uint8_t r, g, b;
};

// One source pixel; 16-bit words are little-endian with red in the top bits.
Rgb Read(uint32_t format, const uint8_t* p)
{
    const uint32_t word = uint32_t(p[0]) | (uint32_t(p[1]) << 8);
    switch (format)
    {
    case kPixelFormatGrayscale: return {p[0], p[0], p[0]};
    case kPixelFormatRGB565: return {Widen(word >> 11, 5), Widen((word >> 5) & 63, 6), Widen(word & 31, 5)};
    case kPixelFormatRGB5551: return {Widen(word >> 11, 5), Widen((word >> 6) & 31, 5), Widen((word >> 1) & 31, 5)};
    case kPixelFormatRGB4444: return {Widen(word >> 12, 4), Widen((word >> 8) & 15, 4), Widen((word >> 4) & 15, 4)};
    case kPixelFormatUnnamed24:
    case kPixelFormatBGRA8888: return {p[2], p[1], p[0]};
    case kPixelFormatARGB8888: return {p[1], p[2], p[3]};
    case kPixelFormatABGR8888: return {p[3], p[2], p[1]};
    default: return {p[0], p[1], p[2]};  // RGB888, RGB8888
    }
}

void Write(uint32_t format, const Rgb& c, uint8_t* out)
{
    if (format == kPixelFormatRGB565)
    {
        // Dropping the low bits undoes Widen: 132 >> 3 is 16 again. The low byte is stored first,
        // as Read expects.
        const uint16_t word = static_cast<uint16_t>(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3));
        out[0] = static_cast<uint8_t>(word & 0xFF);
        out[1] = static_cast<uint8_t>(word >> 8);
        return;
    }
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
}

// The last row ends at its width-th pixel: the rows before it take the stride.
bool RowsFit(const SharedImage& image, int32_t bytesPerPixel)
{
    // Ten rows of 300 bytes at stride 304 need 9 x 304 + 300 = 3036 bytes. The height must be at
    // least 1, which convert tests beforehand.
    const int64_t row = static_cast<int64_t>(image.width()) * bytesPerPixel;
    if (image.stride() < row)
        return false;
    const int64_t room = static_cast<int64_t>(image.stride()) * image.paddedHeight();
    return static_cast<int64_t>(image.height() - 1) * image.stride() + row <= room;
}
}

PixelFormatConverter::PixelFormatConverter()
{
    m_Tables.init();
}

PixelFormatConverter::~PixelFormatConverter()
{
    m_Tables.free();
}

bool PixelFormatConverter::converts(uint32_t from, uint32_t to)
{
    // A camera frame may keep its own format, but NV12 to NV21 or the reverse is refused.
    if (IsCameraFrame(from))
        return to == kPixelFormatGrayscale || to == kPixelFormatRGB565 || to == kPixelFormatRGB888 ||
               to == kPixelFormatUnnamed24 || to == from;
    return PackedBytes(from) != 0 && DestinationBytes(to) != 0;
}

int PixelFormatConverter::convert(SharedImage* const& source, SharedImage& destination, const float steps[2],
                                  int32_t swapPairs, int32_t marginX, int32_t marginY, uint8_t flipVertical) const
{
    if (source == nullptr || steps == nullptr || !converts(source->format(), destination.format()))
        return 0;
    const SharedImage& image = *source;
    if (IsCameraFrame(image.format()))
    {
        // The camera-frame conversion reads packed planes: luma rows the
        // image's width apart, the chroma right after them.
        if (image.paddedWidth() != image.width())
            return 0;
        return convertCameraFrame(m_Tables, source, destination, steps, swapPairs, marginX, marginY, flipVertical, 0);
    }
    // The packed route has no scaling, margins or flip, so such a request fails instead of being
    // ignored.
    if (steps[0] != 1.0f || steps[1] != 1.0f || swapPairs != 0 || marginX != 0 || marginY != 0 || flipVertical != 0)
        return 0;
    const uint32_t from = image.format(), to = destination.format();
    const int32_t inBytes = PackedBytes(from), outBytes = DestinationBytes(to);
    // The order matters: pointers and positive sizes are tested before RowsFit calculates with
    // them.
    if (image.pixels() == nullptr || destination.pixels() == nullptr || image.width() <= 0 || image.height() <= 0 ||
        !(image.size() == destination.size()) || !RowsFit(image, inBytes) || !RowsFit(destination, outBytes))
        return 0;
    for (int32_t y = 0; y < image.height(); ++y)
    {
        const uint8_t* in = image.pixels() + static_cast<int64_t>(y) * image.stride();
        uint8_t* out = destination.pixels() + static_cast<int64_t>(y) * destination.stride();
        if (from == to)
        {
            // Copies the pixels' bytes only, as the two strides may differ and the last row may
            // lack its padding.
            std::memcpy(out, in, static_cast<size_t>(image.width()) * static_cast<size_t>(inBytes));
            continue;
        }
        for (int32_t x = 0; x < image.width(); ++x, in += inBytes, out += outBytes)
            Write(to, Read(from, in), out);
    }
    return 1;
}

const PixelFormatConverter& ProcessPixelFormatConverter()
{
    // Destroyed at process exit, so code that runs after that must not use the reference.
    static const PixelFormatConverter converter;
    return converter;
}

SmartPtr<SharedImage> ConvertedToRGB565(const PixelFormatConverter& converter, const SharedImage& colour)
{
    if (!PixelFormatConverter::converts(colour.format(), kPixelFormatRGB565) || colour.pixels() == nullptr ||
        colour.width() <= 0 || colour.height() <= 0)
        return SmartPtr<SharedImage>();
    SmartPtr<SharedImage> out(SharedImage::create(colour.size(), kPixelFormatRGB565, 16));
    if (!out || out->pixels() == nullptr)
        return SmartPtr<SharedImage>();
    // The cast is needed because convert takes a pointer to a non-const image; its packed route
    // only reads through it.
    SharedImage* const source = const_cast<SharedImage*>(&colour);
    const float steps[2] = {1.0f, 1.0f};
    if (converter.convert(source, *out, steps, 0, 0, 0, 0) == 0)
        return SmartPtr<SharedImage>();
    return out;
}
}
