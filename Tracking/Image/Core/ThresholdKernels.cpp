/*
 * Turns gradient planes into an 8-bit energy image and splits grey images into text and
 * background. Both public functions turn away empty sizes first and then go through a replaceable
 * kernel, one by the local slot and the other by the linear-algebra table.
 */
#include "Tracking/Image/Core/ThresholdKernels.h"

#include "Tracking/Image/Core/LinAlgKernels.h"

namespace VRIX
{
namespace
{
void GradientEnergyPlain(const int16_t* dx, const int16_t* dy, int32_t width, int32_t height, uint32_t* scratch,
                         uint8_t* out)
{
    const int64_t count = static_cast<int64_t>(width) * height;
    uint32_t maximum = 0;
    for (int64_t i = 0; i < count; ++i)
    {
        // Even -32768 squared fits a signed 32-bit value, and the sum of two such squares, 2^31,
        // fits the unsigned one.
        const uint32_t x = static_cast<uint32_t>(static_cast<int32_t>(dx[i]) * dx[i]);
        const uint32_t y = static_cast<uint32_t>(static_cast<int32_t>(dy[i]) * dy[i]);
        scratch[i] = (x + y) / 2;
        maximum = scratch[i] > maximum ? scratch[i] : maximum;
    }
    // A second pass is needed because the scale depends on the maximum: with a maximum of 50 it is
    // 5.1, and an energy of 25 becomes 127.
    const float scale = maximum == 0 ? 0.0f : 255.0f / static_cast<float>(maximum);
    for (int64_t i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>(static_cast<float>(scratch[i]) * scale);
}

// Read-only once the kit has started (set before any caller runs).
void (*g_GradientEnergy)(const int16_t*, const int16_t*, int32_t, int32_t, uint32_t*, uint8_t*) = GradientEnergyPlain;
}

void GradientEnergy(const int16_t* dx, const int16_t* dy, int32_t width, int32_t height, uint32_t* scratch,
                    uint8_t* out)
{
    if (width <= 0 || height <= 0)
        return;
    g_GradientEnergy(dx, dy, width, height, scratch, out);
}

bool ThresholdWithStatistics(const uint8_t* data, int32_t width, int32_t height, int32_t stride, bool darkText,
                             int32_t threshold, uint8_t* out, uint32_t* textSum, uint32_t* textCount,
                             uint32_t* backgroundSum, uint32_t* backgroundCount)
{
    if (width <= 0 || height <= 0)
        return false;
    // Collected from zero and then added, so a caller can total several regions.
    uint32_t ts = 0, tc = 0, bs = 0, bc = 0;
    const int32_t changed =
        linAlgKernels().thresholdMask(data, width, height, stride, darkText ? 1 : 0, threshold, out, &ts, &tc, &bs, &bc);
    *textSum += ts;
    *textCount += tc;
    *backgroundSum += bs;
    *backgroundCount += bc;
    return changed != 0;
}
}
