/*
 * Looks up a pixel format's bit depth and printable name, both through one linear search of a
 * constant table that keeps the two in the same row.
 */
#include "Tracking/Base/PixelFormats.h"

namespace VRIX
{
namespace
{
struct FormatInfo
{
    uint32_t code;
    uint32_t bitsPerPixel;
    const char* name;
};

// NV12 and NV21 carry an average over their planes, 8 bits of luma plus 4 of shared chroma: 640 x
// 480 pixels take 640 x 480 x 12 / 8 = 460800 bytes.
const FormatInfo kFormats[] = {
    {kPixelFormatNone, 0, "unknown"},
    {kPixelFormatGrayscale, 8, "GRAYSCALE"},
    {kPixelFormatRGB565, 16, "RGB565"},
    {kPixelFormatRGB888, 24, "RGB888"},
    {kPixelFormatRGB8888, 32, "RGB8888"},
    {kPixelFormatNV12, 12, "NV12"},
    {kPixelFormatNV21, 12, "NV21"},
    {kPixelFormatRGB5551, 16, "RGB5551"},
    {kPixelFormatRGB4444, 16, "RGB4444"},
    {kPixelFormatUnnamed24, 24, "unknown"},
    {kPixelFormatIndexed, 8, "INDEXED"},
    {kPixelFormatBGRA8888, 32, "BGRA8888"},
    {kPixelFormatARGB8888, 32, "ARGB8888"},
    {kPixelFormatABGR8888, 32, "ABGR8888"},
    {kPixelFormatDepthFloat, 32, "DEPTH-FLOAT"},
    {kPixelFormatDepthUShort, 16, "DEPTH-USHORT"},
};

const FormatInfo* Find(uint32_t format)
{
    for (const FormatInfo& info : kFormats)
    {
        if (info.code == format)
            return &info;
    }
    return nullptr;
}
}

uint32_t KitPixelFormatBitsPerPixel(uint32_t format)
{
    const FormatInfo* info = Find(format);
    return info != nullptr ? info->bitsPerPixel : 0;
}

// "unknown" does not prove a code absent: two rows bear that name too.
const char* KitPixelFormatName(uint32_t format)
{
    const FormatInfo* info = Find(format);
    return info != nullptr ? info->name : "unknown";
}
}
