#pragma once
#include <cstdint>

// The integral image of the image-processing primitives: 8-bit
// single-channel pixels addressed by their first pixel and their row stride
// in bytes, 32-bit sums.
namespace orvex::ipp
{
// (width + 1) x (height + 1) sums into destination (rows destinationStride
// bytes apart): entry (x, y) is the sum of the pixels left of column x and
// above row y, so row 0 and column 0 are 0. kBadArgument, nothing written,
// for null pointers, a side below 1, a stride shorter than its row, or an
// image whose total could pass 2^31 - 1 (more than 8,421,504 pixels).
int IntegralImage8u32s(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride,
                       int32_t* destination, int32_t destinationStride);
}
