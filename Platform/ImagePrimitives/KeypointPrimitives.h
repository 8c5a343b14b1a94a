#pragma once
#include <cstdint>

#include "Platform/ImagePrimitives/ImageScale.h"  // kOk, kBadArgument

// The image-processing primitives of keypoint description and matching:
// 3 x 3 smoothing, the two-thirds scale-down, the 36-value descriptor of a
// 17 x 17 patch and the descriptor dot products. 8-bit images are addressed
// by their first pixel and their row stride in bytes; descriptors are 36
// signed bytes. Entries that take images check their arguments and answer
// non-zero (kBadArgument), writing nothing, when they fail.
namespace orvex::ipp
{
constexpr int32_t kDescriptorLength = 36;

// Gaussian smoothing with the weights 1 2 1 along both axes (sum 16, rounded
// to nearest); the border pixels repeat the image's outermost row and
// column. Source and destination must not overlap.
int GaussianSmooth3x3(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride,
                      uint8_t* destination, int32_t destinationStride);

// (width / 3) x 2 by (height / 3) x 2: every 3 x 3 block becomes 2 x 2, each
// output pixel weighting its nearer source pixel twice along each axis
// (weights 4 2 2 1 over 9, rounded to nearest). Sides of at least 3.
int ScaleImageTwoThirds(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride,
                        uint8_t* destination, int32_t destinationStride);

// The descriptor's weight table: 15 x 15 interior pixels of the patch, each
// {weight, cell code}; the cell code is the first of the cell's four sums.
struct DescriptorWeights
{
    uint8_t entries[15][15][2];
};

// The descriptor of a 17 x 17 patch (rows 17 bytes apart): per interior
// pixel the central differences dx, dy weighted by the table accumulate
// (w dx, w dy, |w dx|, |w dy|) into the pixel's cell; the 36 sums, shifted
// right by 3, are clipped to +-b (b = max(1, 20 isqrt(norm^2) / 128), or the
// largest magnitude when nothing needs clipping) and scaled to 127 / b. The
// squared norm of the 36 bytes written, or 0 (nothing written) when the sums
// are all zero.
int32_t PatchDescriptor36(const uint8_t* patch, const DescriptorWeights& weights, int8_t* descriptor);

// The integer dot product of two descriptors.
int32_t dotProduct36(const int8_t* a, const int8_t* b);

// 2 - 2 dot(a, b_i) invNorm(a) invNorm(b_i) for four descriptors b_i at once.
void descriptorDistances36x4(const int8_t* a, float invNormA, const int8_t* const b[4], const float invNormB[4],
                             float distances[4]);
}
