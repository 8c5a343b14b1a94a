#pragma once
#include <cstdint>

#include "Platform/ImagePrimitives/ImageScale.h"  // kOk, kBadArgument

// The text-line primitives of the image-processing library: 8-bit
// single-channel images (and 16-bit gradient planes) addressed by their
// first pixel and their row stride in elements. Each entry checks its
// arguments as the others do and answers kBadArgument, writing nothing, when
// they fail (null pointers, a side below 1, a stride shorter than a row).
namespace orvex::ipp
{
// The 3 x 3 Sobel gradients: dx = right column - left column, dy = bottom
// row - top row, each weighted 1, 2, 1; 0 on the outermost rows and columns.
int SobelGradients3x3(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride, int16_t* dx,
                      int16_t* dy, int32_t gradientStride);
// destination = 255 where source >= threshold, else 0 (in place allowed).
int ThresholdBinary(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride, uint8_t* destination,
                    int32_t destinationStride, int32_t threshold);
// Bilinear resize: destination pixel (x, y) samples the source at
// ((x + 0.5) sw / dw - 0.5, (y + 0.5) sh / dh - 0.5), clamped to the source,
// rounded to the nearest level. Source and destination must not overlap.
int ResizeBilinear(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, int32_t sourceStride,
                   uint8_t* destination, int32_t destinationWidth, int32_t destinationHeight,
                   int32_t destinationStride);
// Every pixel whose mask pixel is non-zero becomes value.
int SetMasked(uint8_t* image, int32_t width, int32_t height, int32_t stride, const uint8_t* mask, int32_t maskStride,
              uint8_t value);
}
