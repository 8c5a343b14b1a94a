#pragma once
#include <cstdint>

// FAST-9 corners of the image-processing primitives: a pixel is a corner when
// at least 9 contiguous pixels of the 16-pixel radius-3 circle are all
// brighter than centre + threshold or all darker than centre - threshold.
// Pixels from max(3, border) to side - max(3, border) - 1 are tested in
// raster order; corners are (x, y) int32 pairs. Scores are the largest
// threshold in [threshold, 254] at which the pixel still passes (bisection).
//
// Preconditions: pixels and corner (and score) storage 16-byte aligned, the
// width a positive multiple of 8 up to kMaxVectorWidth, a positive height,
// the stride at least the width, the threshold 0..255, the capacity >= 0.
// Otherwise kBadArgument and nothing written. The answer is the number of
// corners written: detection stops at the capacity.
//
// Masked forms skip pixels whose mask bit is set (bits most significant
// first, rows bytesPerRow apart); the mask may be the image's size or 2, 4
// or 8 times smaller or larger in both directions, else no corners.
namespace orvex::ipp
{
// The score's bisection over thresholds, given the segment test at a
// threshold: the largest in [threshold, 254] that passes, else threshold.
template<class Passes>
int32_t BisectFast9Score(int32_t threshold, Passes passes)
{
    int32_t low = threshold, high = 255, b = (low + high) / 2;
    for (;;)
    {
        if (passes(b))
            low = b;
        else
            high = b;
        if (low == high - 1 || low == high)
            return low;
        b = (low + high) / 2;
    }
}

struct Fast9Mask
{
    const uint8_t* bits;
    int32_t width;
    int32_t height;
    int32_t bytesPerRow;
};

int Fast9Detect(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int32_t threshold,
                int32_t border, int32_t* corners, int32_t capacity);
int Fast9DetectMasked(const Fast9Mask& mask, const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                      int32_t threshold, int32_t border, int32_t* corners, int32_t capacity);
int Fast9DetectScored(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int32_t threshold,
                      int32_t border, int32_t* corners, int32_t* scores, int32_t capacity);
int Fast9DetectScoredMasked(const Fast9Mask& mask, const uint8_t* pixels, int32_t width, int32_t height,
                            int32_t stride, int32_t threshold, int32_t border, int32_t* corners, int32_t* scores,
                            int32_t capacity);
}
