#pragma once
// What a map table's running sums hold of one of its items.
#include <cstdint>

namespace VRIX
{
// The position the table added to its sums when the item went in (widened),
// kept with the item so that its removal or invalidation takes out exactly
// that, wherever the item has moved since.
struct SummedPosition
{
    double position[3] = {0, 0, 0};
    uint8_t held = 0;  // in the sums: a valid item whose position was finite
};
}
