#pragma once
#include <cstdint>

#include "Platform/ImagePrimitives/ImageScale.h"  // kOk, kBadArgument

// Small neighbourhood filters and the affine fit of the image-processing
// primitives (8-bit single-channel images addressed by their first pixel and
// their row stride in bytes). Each entry checks its arguments as the others
// do and answers kBadArgument, writing nothing, when they fail.
namespace orvex::ipp
{
// destination (x, y) = the minimum (maximum) of the source's 3 x 3
// neighbourhood of (x, y), cut at the image border. Source and destination
// must not overlap; sides at least 1, strides at least a row.
int MinFilter3x3(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride, uint8_t* destination,
                 int32_t destinationStride);
int MaxFilter3x3(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride, uint8_t* destination,
                 int32_t destinationStride);
// The same 3 x 3 minimum (erosion) and maximum (dilation) where a stride of
// 0 means the width, as label images are passed.
int Erode3x3(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride, uint8_t* destination,
             int32_t destinationStride);
int Dilate3x3(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride, uint8_t* destination,
              int32_t destinationStride);

// destination (x, y) = the 3 x 3 Gaussian (1 2 1 by 1 2 1, over 16, rounded)
// of the source about (x, y), the border pixels repeated outward. The same
// conditions as the filters above.
int GaussianFilter3x3(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride,
                      uint8_t* destination, int32_t destinationStride);

// The affine transform (m0..m5: x' = m0 x + m1 y + m2, y' = m3 x + m4 y + m5)
// that maps the three points from (x0, y0, x1, y1, x2, y2) onto those of to.
// kBadArgument for null pointers, non-finite coordinates or source points
// that lie on one line (no transform maps them).
int AffineFromThreePoints(const float* from, const float* to, float* out);
}
