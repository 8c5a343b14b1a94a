#pragma once
// Scale- and rotation-invariant blob keypoints with 128-byte descriptors,
// fixed point throughout so that results are the same bit for bit on every
// processor. Not re-entrant: the lookup tables, the box-filter tables and the
// fast-mode flag are process-wide; callers hold their own lock around a call.
#include <cstdint>

namespace VRIX
{
struct BlurDKeypoint
{
    float x;            // column in input pixels
    float y;            // row in input pixels
    float orientation;  // radians, [0, 2 pi)
    uint8_t descriptor[128];
    float scale;        // 3 x octave + layer offset (layer 1 of octave o is 3o)
    uint8_t polarity;   // 1 bright blob (response maximum), 0 dark
};

// Reads width x height bytes as packed rows (the stride is not used: the
// callers hand over whole buffers). Writes at most maxKeypoints records from
// out[0]; *count is 0 once the scratch is in place and then the number
// written. 1 on success, -1 when scratch cannot be had or the arguments
// are unusable (null pointers, sizes <= 0 or too large for the scratch).
int32_t detectBlurDKeypoints(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, BlurDKeypoint* out,
                             int32_t maxKeypoints, int32_t* count);

// One response layer per octave from the next call on; nothing clears it
// (the filters it switches off stay off).
void setFastMode(int32_t value);
int32_t isFastMode();

namespace blurd
{
int32_t patternKind();
int32_t selectionMode();
double budgetExponent();
double edgeLimit();
double isotropyLimit();
double contrastThreshold();

// 0 without copying when dstStride < width, else 1.
int32_t copyImageRows(const uint8_t* src, int32_t width, int32_t height, int32_t srcStride, int32_t dstStride,
                      uint8_t* dst);
// Stable bubble sort of indices by signed keys (keys are sorted along).
void sortByKey(int32_t* keys, int32_t* indices, int32_t n);
}
}
