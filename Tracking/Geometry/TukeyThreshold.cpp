#include "Tracking/Geometry/TukeyThreshold.h"

#include <cmath>
#include <limits>
#include <utility>

namespace VRIX
{
namespace
{
// Quickselect with a median-of-three pivot: the element of rank k ends at
// position k, no larger one before it and no smaller one after it.
float SelectRank(float* a, uint64_t n, uint64_t k)
{
    uint64_t l = 0;
    uint64_t ir = n - 1;
    for (;;)
    {
        if (ir <= l + 1)
        {
            if (ir == l + 1 && a[ir] < a[l])
                std::swap(a[l], a[ir]);
            return a[k];
        }
        const uint64_t mid = (l + ir) >> 1;
        std::swap(a[mid], a[l + 1]);
        if (a[l] > a[ir])
            std::swap(a[l], a[ir]);
        if (a[l + 1] > a[ir])
            std::swap(a[l + 1], a[ir]);
        if (a[l] > a[l + 1])
            std::swap(a[l], a[l + 1]);
        // a[l] <= pivot <= a[ir] are the sentinels of the two scans.
        uint64_t i = l + 1;
        uint64_t j = ir;
        const float pivot = a[l + 1];
        for (;;)
        {
            do
                ++i;
            while (a[i] < pivot);
            do
                --j;
            while (a[j] > pivot);
            if (j < i)
                break;
            std::swap(a[i], a[j]);
        }
        a[l + 1] = a[j];
        a[j] = pivot;
        if (j >= k)
            ir = j - 1;
        if (j <= k)
            l = i;
    }
}
}

float TukeyThresholdSquared(KitVector<float>& values, int32_t divisor)
{
    const uint64_t n = values.size();
    // Three values make the correction 1 + 5 / 0: every residual passes,
    // also when the median is 0 (which would make infinity x 0).
    if (n == 0 || n == 3)
        return std::numeric_limits<float>::infinity();
    float median = SelectRank(values.data(), n, n / 2);
    if (divisor != 1)
        median /= static_cast<float>(divisor);
    const float twice = 2.0f * static_cast<float>(n);
    const float sigma = 1.4826f * (1.0f + 5.0f / (twice - 6.0f)) * std::sqrt(median);
    const float c = 4.6851f * sigma;
    return c * c;
}
}
