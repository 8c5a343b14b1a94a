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

// The widest row HalveImage and QuarterImage take.
constexpr int32_t kMaxVectorWidth = 2048;

// Area scale-down by an integer factor: every factor x factor block of the
// source becomes one destination pixel, the block's mean truncated. The
// source sides must be multiples of the factor (1 to 64); the destination is
// width / factor x height / factor.
int ScaleDownByFactor(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride,
                      uint8_t* destination, int32_t destinationStride, int32_t factor);

// Half size: destination (x, y) = the sum of source (2x..2x+1, 2y..2y+1)
// shifted right by 2. Both pointers 16-byte aligned, the width a positive
// multiple of 8 up to kMaxVectorWidth, the height positive and even, each
// stride at least its row.
int HalveImage(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride, uint8_t* destination,
               int32_t destinationStride);

// Quarter size: destination (x, y) = the sum of the 4 x 4 source block at
// (4x, 4y) shifted right by 4. The same conditions, the height a positive
// multiple of 4.
int QuarterImage(const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride, uint8_t* destination,
                 int32_t destinationStride);
}
