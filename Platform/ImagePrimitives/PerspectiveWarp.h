#pragma once
#include <cstdint>

#include "Platform/ImagePrimitives/ImageScale.h"  // kOk, kBadArgument

// The perspective warp and the 16-bit colour widening of the
// image-processing primitives (images addressed by their first pixel and
// their row stride in bytes, 0 meaning a packed row). Each entry answers
// kBadArgument, writing nothing, for null pointers, sizes below 1, strides
// shorter than a row or overlapping planes.
namespace orvex::ipp
{
// For every destination pixel (x, y): (u, v, w) = matrix (3 x 3, row by row)
// applied to (x, y, 1), the source position (u / w, v / w). A position with
// both coordinates at least 0 whose truncated column is below the source
// width - 1 and whose truncated row is below the source height - 1 gets the
// bilinear blend of the four source pixels around it (weights from the
// fractional parts, in single precision, the blend truncated); every other
// pixel (a position that is not finite among them) 0. A matrix that is not
// finite is refused.
int WarpPerspectiveBilinear(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, int32_t sourceStride,
                            uint8_t* destination, int32_t width, int32_t height, int32_t destinationStride,
                            const float matrix[9]);

// Each 16-bit RGB565 pixel (red in the top five bits, read in the machine's
// byte order) becomes four bytes: red, green and blue widened by repeating
// their top bits below them (so 0 stays 0 and the top value becomes 255),
// then 255.
int ConvertRGB565ToRGB8888(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride,
                           uint8_t* destination, int32_t destinationStride);
}
