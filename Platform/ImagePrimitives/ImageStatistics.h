#pragma once
#include <cstdint>

// Whole-image statistics of the image-processing primitives: 8-bit
// single-channel pixels addressed by their first pixel and their row stride
// in bytes.
namespace orvex::ipp
{
// The mean of the width x height pixels and their variance (the mean square
// deviation, divided by the pixel count). kBadArgument, nothing written, for
// null pointers, a side below 1 or a stride shorter than a row.
int ImageMeanVariance(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, double* mean,
                      double* variance);
}
