#pragma once
#include <cstdint>

#include "Platform/ImagePrimitives/Fast9.h"

// Scored FAST-9 with 3x3 non-maximum suppression in one call, as the grid
// feature extractor takes it: detection and scores as the scored entries of
// Fast9.h (up to capacity corners before suppression), then a corner goes
// when a neighbour of the 3 x 3 block scores at least as much (ties drop
// both); survivors in raster order. The answer is the number kept.
//
// The pixels need no alignment (the windows of grid cells start anywhere);
// the width a positive multiple of 8 up to kMaxVectorWidth, the stride at
// least the width, the threshold 0..255, a capacity >= 0, 16-byte-aligned
// output and scratch storage of at least Fast9SuppressedScratchBytes.
// Otherwise kBadArgument and nothing written.
namespace orvex::ipp
{
// Corners and scores before suppression and a row table: 12 x capacity +
// 4 x height + 4 bytes.
int64_t Fast9SuppressedScratchBytes(int32_t height, int32_t capacity);

int Fast9DetectScoredSuppressed(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                                int32_t threshold, int32_t border, int32_t* corners, int32_t* scores,
                                int32_t capacity, void* scratch, int64_t scratchBytes);
int Fast9DetectScoredSuppressedMasked(const Fast9Mask& mask, const uint8_t* pixels, int32_t width, int32_t height,
                                      int32_t stride, int32_t threshold, int32_t border, int32_t* corners,
                                      int32_t* scores, int32_t capacity, void* scratch, int64_t scratchBytes);
}
