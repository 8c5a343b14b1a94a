#pragma once
#include <cstdint>

#include "Platform/ImagePrimitives/ImageScale.h"  // kOk, kBadArgument

// The image-processing primitives behind whole-image alignment: gradients,
// the bilinear affine warp and the normal equations of a rigid motion.
// 8-bit images are addressed by their first pixel and row stride in bytes,
// 16-bit ones by their first element and row stride in elements. Each entry
// answers kBadArgument, writing nothing, for null pointers, sizes below 1 or
// strides shorter than a row.
namespace orvex::ipp
{
// gx(x, y) = I(x + 1, y) - I(x - 1, y), gy(x, y) = I(x, y + 1) - I(x, y - 1)
// (not halved) for 1 <= x < width - 1, 1 <= y < height - 1; the border is
// not written.
int ImageGradient(const uint8_t* image, int32_t width, int32_t height, int32_t stride, int16_t* gx, int16_t* gy,
                  int32_t gradientStride);

// destination(x, y) = source(m[0] x + m[1] y + m[2], m[3] x + m[4] y + m[5])
// sampled bilinearly in 16.16 fixed point (weights of 8 bits, rounded), 0
// where the position falls outside [0, w - 1] x [0, h - 1] of the source.
// ranges[2y], ranges[2y + 1]: the half-open column range of the row's
// inside pixels ([0, 0) when none); the inside pixels of a row are always
// one run.
int WarpAffineBilinear(const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, int32_t sourceStride,
                       uint8_t* destination, int32_t width, int32_t height, int32_t destinationStride,
                       const float matrix[6], int32_t* ranges);

// The normal equations of a rigid (rotation and shift) alignment over rows
// 1 .. height - 2, in row y the columns x with
// max(start(y-1), start(y)+1, start(y+1)) <= x < min(end(y-1), end(y)-1, end(y+1)):
// G = (warped central difference + template gradient) / 255, e = (warped -
// template) / 255, J = [Gx, Gy, (x - cx) Gy - (y - cy) Gx]; jtj (3 x 3,
// row-major) += J J^T, jte += J e, errorSum += |e|, count += 1 (all set,
// not added to). Sums are taken in integers per row where they can be, so
// they agree with a float accumulation up to rounding.
int AccumulateRigid(const uint8_t* warped, int32_t warpedStride, const uint8_t* templ, int32_t templateStride,
                    const int16_t* gx, const int16_t* gy, int32_t gradientStride, int32_t width, int32_t height,
                    const int32_t* ranges, float cx, float cy, float* jtj, float* jte, float* errorSum,
                    int32_t* count);
}
