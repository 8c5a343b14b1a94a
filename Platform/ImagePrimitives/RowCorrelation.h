#pragma once
#include <cstdint>

// Row products and separable filtering of the image-processing primitives.
// 8-bit rows are addressed by their first pixel; 16-bit images by their
// first element and their row stride in elements.
namespace orvex::ipp
{
// The sum over i < length of a[i] * b[i], exact. kBadArgument, nothing
// written, for null pointers or a negative length.
int DotProductU8(const uint8_t* a, const uint8_t* b, int32_t length, uint64_t* result);

// The separable 13-tap correlation with a Q15 kernel: each pass writes
// (sum over i of kernel[i] * in(p + i - 6) + 2^14) >> 15, saturated to int16,
// first along the rows, then down the columns. The source is read from
// (-6, -6) to (width + 5, height + 5) about its first element, so it must
// carry 6 valid elements beyond each side; scratch holds (height + 12) rows
// of width elements. kBadArgument, nothing written, for null pointers,
// sides below 1 or strides shorter than a row.
int CorrelateSeparable13(const int16_t* source, int32_t sourceStride, int16_t* destination,
                         int32_t destinationStride, int32_t width, int32_t height, const int16_t kernel[13],
                         int16_t* scratch);
}
