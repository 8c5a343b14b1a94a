#pragma once
#include <cstdint>

#include "Runtime/Utilities/dynamic_array.h"

struct ColorRGBAf;
struct ColorRGBA32;

// Pixel access by colours on one image of a texture: width x height pixels
// of the format, rows width x bytes per pixel apart (row 0 first in memory),
// and a rectangle x, y, w, h whose colours come in rows of w. Every check
// runs before a pixel is touched, so an operation writes the whole
// rectangle or nothing; failures are logged as errors.

// Float colours into an uncompressed image: Alpha8 (the alpha), RGB24,
// RGBA32, ARGB32, RGB565, the half (15-17) and float (18-20) formats.
void SetImagePixels(uint8_t* pixels, int width, int height, int format, int x, int y, int w, int h,
                    int64_t colorCount, const ColorRGBAf* colors);
// A rectangle as float or 8-bit colours: Alpha8, RGB24, RGBA32, ARGB32,
// RGB565, BGRA32, RGBAHalf, RGBAFloat and the compressed formats other than
// ATC and ASTC. True after the conversion, false after a message.
bool GetImagePixels(const uint8_t* pixels, int width, int height, int format, int x, int y, int w, int h,
                    ColorRGBAf* colors);
bool GetImagePixels32(const uint8_t* pixels, int width, int height, int format, int x, int y, int w, int h,
                      ColorRGBA32* colors);

// Compressed formats whose rectangles DecompressImageRect decodes: PVRTC,
// DXT1/3/5, ETC_RGB4, EAC and ETC2.
bool CanDecompressImageRect(int format);

// RGBA32 texels covering a rectangle of a compressed image.
struct DecompressedImageRect
{
    dynamic_array<uint8_t> texels = dynamic_array<uint8_t>(kMemTempAlloc);  // rows of rowLength texels
    int rowLength = 0;
    // Where the requested rectangle starts in the texels.
    int offsetX = 0;
    int offsetY = 0;
};
// Decodes the block-aligned area that covers the rectangle (the whole image
// for PVRTC) of a level whose data is CalculateImageSize (width, height,
// format) bytes; blocks beyond those bytes decode as all-zero blocks. The
// rectangle must lie inside the image. False for other formats.
bool DecompressImageRect(const uint8_t* pixels, int width, int height, int format, int x, int y, int w, int h,
                         DecompressedImageRect& out);
