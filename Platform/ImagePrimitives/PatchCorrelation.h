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
}
