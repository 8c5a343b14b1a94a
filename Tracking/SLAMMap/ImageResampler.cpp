/*
 * Resizes an 8-bit image in two passes, across and then down, since the tent filter separates by
 * axis. AxisWeights works out, for each destination index, the first source index and a row of
 * normalised weights; resample applies them to the source rows, then to the columns of the float
 * result. Both passes share the same weight members, so the first must be finished before the
 * second set is computed. Mirror folds indices past the border back inside.
 */
#include "Tracking/SLAMMap/ImageResampler.h"

#include <algorithm>
#include <cmath>

namespace VRIX
{
namespace
{
int32_t Mirror(int32_t i, int32_t n)
{
    if (n == 1)
        return 0;
    // The edge pixel repeats: -1 gives 0 and n gives n - 1. A wide tent on a tiny image may need
    // several folds: with n = 2, -4 becomes 3, then 0.
    while (i < 0 || i >= n)
        i = i < 0 ? -i - 1 : 2 * n - i - 1;
    return i;
}

// Taps and weights of one axis: for each destination index, the tent about
// its source position (radius width / 2 steps), normalised.
void AxisWeights(int32_t from, int32_t to, float width, std::vector<int32_t>& taps, std::vector<float>& weights,
                 int32_t& span)
{
    const float step = static_cast<float>(from) / static_cast<float>(to);
    // At least one source pixel, so enlarging interpolates linearly instead of leaving gaps
    // between the taps.
    const float radius = std::max(1.0f, step * width * 0.5f);
    span = static_cast<int32_t>(std::ceil(radius)) * 2 + 1;
    taps.assign(static_cast<size_t>(to), 0);
    weights.assign(static_cast<size_t>(to) * span, 0.0f);
    for (int32_t d = 0; d < to; ++d)
    {
        // Pixel centres are aligned, not corners. From 640 to 160 at width 3, step is 4, radius 6
        // and span 13; index 0 has its centre at 1.5 and taps -5 to 7.
        const float centre = (static_cast<float>(d) + 0.5f) * step - 0.5f;
        const int32_t first = static_cast<int32_t>(std::floor(centre)) - span / 2;
        taps[static_cast<size_t>(d)] = first;
        float sum = 0;
        for (int32_t k = 0; k < span; ++k)
        {
            const float w = std::max(0.0f, 1.0f - std::fabs(static_cast<float>(first + k) - centre) / radius);
            weights[static_cast<size_t>(d) * span + k] = w;
            sum += w;
        }
        for (int32_t k = 0; k < span; ++k)
            weights[static_cast<size_t>(d) * span + k] /= sum > 0 ? sum : 1.0f;
    }
}
}

bool ImageResampler::resample(const ImageBuffer& source, ImageBuffer& destination, float width)
{
    const int32_t sw = source.width(), sh = source.height(), dw = destination.width(), dh = destination.height();
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || source.pixels() == nullptr || destination.pixels() == nullptr)
        return false;
    int32_t spanX = 0, spanY = 0;
    AxisWeights(sw, dw, width, m_Taps, m_Weights, spanX);
    const std::vector<int32_t> tapsX = m_Taps;
    const std::vector<float> weightsX = m_Weights;
    m_Rows.assign(static_cast<size_t>(dw) * sh, 0.0f);
    for (int32_t y = 0; y < sh; ++y)
    {
        const uint8_t* in = source.row(y);
        for (int32_t x = 0; x < dw; ++x)
        {
            float sum = 0;
            for (int32_t k = 0; k < spanX; ++k)
                sum += weightsX[static_cast<size_t>(x) * spanX + k] * in[Mirror(tapsX[static_cast<size_t>(x)] + k, sw)];
            m_Rows[static_cast<size_t>(y) * dw + x] = sum;
        }
    }
    AxisWeights(sh, dh, width, m_Taps, m_Weights, spanY);
    for (int32_t y = 0; y < dh; ++y)
    {
        uint8_t* out = destination.row(y);
        for (int32_t x = 0; x < dw; ++x)
        {
            float sum = 0;
            for (int32_t k = 0; k < spanY; ++k)
                sum += m_Weights[static_cast<size_t>(y) * spanY + k] *
                       m_Rows[static_cast<size_t>(Mirror(m_Taps[static_cast<size_t>(y)] + k, sh)) * dw + x];
            // Rounding happens only here; the intermediate rows stay float.
            out[x] = static_cast<uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
        }
    }
    return true;
}
}
