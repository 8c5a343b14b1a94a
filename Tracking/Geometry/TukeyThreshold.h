#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"

namespace VRIX
{
// The squared Tukey biweight cut-off for a list of squared residuals: the
// median (the element of rank n / 2, selected in place, so the list is left
// partly ordered around it), divided by the divisor unless it is 1, gives
// sigma = 1.4826 x (1 + 5 / (2n - 6)) x sqrt(median), corrected for the six
// pose parameters; the result is (4.6851 x sigma)^2, in single precision.
// Three values give +infinity (every residual passes), as does an empty
// list, which is never read.
float TukeyThresholdSquared(KitVector<float>& values, int32_t divisor);
}
