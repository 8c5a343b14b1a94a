#pragma once
#include <cstdint>

// The kit's 32-bit pixel-format codes; they appear in the public interface and
// in recorded data.
namespace VRIX
{
enum KitPixelFormat : uint32_t
{
    kPixelFormatNone = 0x10001100,  // the default of new images
    kPixelFormatGrayscale = 0x10001101,
    kPixelFormatRGB565 = 0x10001102,
    kPixelFormatRGB888 = 0x10001103,
    kPixelFormatRGB8888 = 0x10001104,
    kPixelFormatNV12 = 0x10001107,
    kPixelFormatNV21 = 0x10001109,
    kPixelFormatRGB5551 = 0x1000110C,
    kPixelFormatRGB4444 = 0x1000110D,
    kPixelFormatUnnamed24 = 0x1000110E,
    kPixelFormatIndexed = 0x1000110F,
    kPixelFormatBGRA8888 = 0x10003816,
    kPixelFormatARGB8888 = 0x10003817,
    kPixelFormatABGR8888 = 0x10003818,
    kPixelFormatDepthFloat = 0x10003819,
    kPixelFormatDepthUShort = 0x1000381A,
};

// Bits per pixel; 0 for a code not in the table.
uint32_t KitPixelFormatBitsPerPixel(uint32_t format);
// The printable name (static text); "unknown" for a code not in the table.
const char* KitPixelFormatName(uint32_t format);
}
