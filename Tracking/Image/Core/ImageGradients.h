#pragma once
#include <cstdint>

namespace VRIX
{
// The integer mean of |I(x + 1, y) - I(x, y)| + |I(x, y + 1) - I(x, y)| over
// the (width - 1) x (height - 1) pixels of an 8-bit block whose rows lie
// stride bytes apart; 0 for a block of fewer than 2 columns or rows.
uint32_t MeanAbsoluteGradient(const uint8_t* block, int32_t width, int32_t height, int32_t stride);
}
