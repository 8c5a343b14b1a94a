#pragma once
#include <cstdint>

// The image-processing primitives the tracking kit calls (the platform's
// vision library on the phone): 8-bit single-channel images addressed by
// their first pixel and their row stride in bytes. Each entry checks its
// preconditions and answers non-zero, writing nothing, when they fail.
namespace orvex::ipp
{
constexpr int kOk = 0;
constexpr int kBadArgument = -1;

// Area scale-down by an integer factor: every factor x factor block of the
// source becomes one destination pixel, the block's mean truncated. The
// source sides must be multiples of the factor (1 to 64); the destination is
// width / factor x height / factor.
int ScaleDownByFactor(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride,
                      uint8_t* destination, int32_t destinationStride, int32_t factor);
}
