#pragma once
#include <cstdint>

#include "Runtime/Image/ImageRef.h"
#include "Runtime/Image/PixelFormat.h"

// The CPU blitter: copies one uncompressed image into another, converting
// the layout and resampling to the destination's size on request; places an
// image inside another, clears under a channel mask, mirrors rows. Packed
// integer layouts go through the row converters, half and float layouts
// through the float conversions and a bilinear filter of their own.
//
// Every operation is stateless and may run on several threads at once on
// different destinations; the shared tables are constant data.

// The blitter's view of an image; the pixels are not owned. The caller
// guarantees height rows of rowBytes bytes with at least width pixels each.
struct PixelBuffer
{
    uint64_t width;
    uint64_t height;
    uint64_t rowBytes;
    PixelFormatDesc format;
    uint8_t* data;
};

// Owns width x height pixels (uninitialised, rows tightly packed) plus one
// spare pixel. No pixels (null data) when the size does not fit 64 bits or
// the allocation fails.
class TempPixelBuffer : public PixelBuffer
{
public:
    TempPixelBuffer(uint64_t width, uint64_t height, const PixelFormatDesc& format);
    ~TempPixelBuffer();
    TempPixelBuffer(const TempPixelBuffer&) = delete;
    TempPixelBuffer& operator=(const TempPixelBuffer&) = delete;
};

// Converts and copies source into destination: Copy exchanges the common
// top-left area; Scale and BilinearScale resample when the sizes differ
// (different integer layouts always sample the nearest pixel; half and float
// images are always filtered). Nothing for an empty image.
void BlitPixels(const PixelBuffer& destination, const PixelBuffer& source, ImageBlitMode mode);
// The part of BlitPixels for images with half or float channels.
void BlitFloatPixels(const PixelBuffer& destination, const PixelBuffer& source, ImageBlitMode mode);
// Bilinear resampling between two images of one 128-bit float layout; false
// (with an error logged) for anything else.
bool BlitBilinearFloat(const PixelBuffer& destination, const PixelBuffer& source);
// Half images are never resampled: logs why and answers false.
bool BlitBilinearHalf(const PixelBuffer& destination, const PixelBuffer& source);

// Source into destination with its top-left pixel at (x, y), clipped to
// both; formats convert, nothing scales.
void BlitPixelsAt(const PixelBuffer& destination, int x, int y, const PixelBuffer& source);

struct BlitRect
{
    int32_t x, y, width, height;
};
// The overlap of a and b; false (out untouched) when they do not overlap.
bool IntersectRects(BlitRect& out, const BlitRect& a, const BlitRect& b);

// Fills the image with colour (bytes blue, green, red, alpha) under the
// channel mask (bit 0 the colour channels, bit 1 alpha); other bits of each
// pixel and the row padding stay. Refuses half and float images.
void ClearPixels(const PixelBuffer& image, const uint8_t colourBGRA[4], int channelMask);
// Mirrors the rows in place; the bytes after each row's pixels stay.
void FlipPixelsY(const PixelBuffer& image);

// The blitter's view of an image view (empty when the view has no data).
PixelBuffer MakePixelBuffer(const ImageRef& image);
