#pragma once
#include <cstdint>

namespace VRIX
{
// out = trunc(v x (255 / the maximum of v)) in single precision, with
// v = (dx^2 + dy^2) / 2 per pixel (unsigned 32-bit, kept in scratch); all 0
// when the maximum is 0. Planes of width x height without padding. Through
// a process-wide slot chosen at kit start-up (its plain form until then).
void GradientEnergy(const int16_t* dx, const int16_t* dy, int32_t width, int32_t height, uint32_t* scratch,
                    uint8_t* out);

// Zero pixels give 0 and are not counted; with darkText a pixel at or below
// T is text (out 255) and otherwise background (out 0), without it a pixel
// above T is text. The classes' sums and counts are accumulated (added to);
// true when an output pixel differs from its previous value. out has the
// data's stride. The linear-algebra kernel table's threshold slot.
bool ThresholdWithStatistics(const uint8_t* data, int32_t width, int32_t height, int32_t stride, bool darkText,
                             int32_t threshold, uint8_t* out, uint32_t* textSum, uint32_t* textCount,
                             uint32_t* backgroundSum, uint32_t* backgroundCount);
}
