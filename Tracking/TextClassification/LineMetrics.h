#pragma once
#include <cstdint>

namespace VRIX
{
// The line recogniser's per-line context that the character rules read:
// rows H, x-line X and base line B of the rectified line image (copied from
// the text line), and the zone and x-height that measuring the line sets.
struct LineMetrics
{
    int32_t rows = 0;
    int32_t xLine = 0;
    int32_t baseLine = 0;
    int32_t zone = 0;
    int32_t xHeight = 0;
};
}
