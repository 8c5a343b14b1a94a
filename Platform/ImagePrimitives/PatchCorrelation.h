#pragma once
#include <cstdint>

// Patch statistics of the image-processing primitives for 8 x 8 template
// matching: 8-bit single-channel pixels addressed by their first pixel and
// their row stride in bytes. Each entry answers kBadArgument (writing
// nothing) for a null pointer or a stride shorter than its rows.
namespace orvex::ipp
{
// Integrals of the values and of their squares of an 18 x 18 window: for
// 1 <= r, c <= 18, sums[r * tableStride + c] = the sum over window rows < r
// and columns < c (squares likewise). Row 0 and column 0 are not written.
int Integral18x18(const uint8_t* window, int32_t stride, int32_t* sums, int32_t* squares, int32_t tableStride);
// For each of count candidates k along a row: the sum over the 8 x 8 patch
// (64 bytes, row-major) of patch x image, the image box starting k columns
// right of image.
int CrossCorrelate8x8Row(const uint8_t* patch, const uint8_t* image, int32_t stride, int32_t count,
                         int32_t* sums);
// Sum and sum of squares of an 8 x 8 block.
int MeanVariance8x8(const uint8_t* block, int32_t stride, int32_t* sum, int32_t* sumSquares);
// The 8 x 8 patch of an affine sample grid: sample (i, j), i, j = 0..7, at
// centre + (j - 4) column step + (i - 4) row step, all in 16.16 fixed point
// (map row-major: its first column the column step, its second the row
// step), by bilinear interpolation with 8-bit weights (bits 8..15 of each
// coordinate), row by row into out. kOk; kPatchOutside, out not written,
// when a corner sample leaves [0, width - 1) x [0, height - 1) (positions
// in 64 bits, so no map wraps into the image).
constexpr int kPatchOutside = 1;
int ExtractAffinePatch8x8(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                          const int32_t centre[2], const int32_t map[4], uint8_t* out);
}
