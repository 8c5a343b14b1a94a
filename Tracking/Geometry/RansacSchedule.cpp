/*
 * Works out how many random samples a robust search needs to draw at least one free of outliers
 * with the wanted confidence, and from which outlier ratio on that is out of reach.
 */
#include "Tracking/Geometry/RansacSchedule.h"

#include <cmath>

namespace VRIX
{

void RansacSchedule::start(float confidenceWanted, float initialOutlierRatio, uint32_t exponent,
                           uint64_t minIterations, uint64_t maxIterations)
{
    confidence = confidenceWanted;
    outlierRatio = initialOutlierRatio;
    sampleExponent = exponent;
    minCount = minIterations;
    maxCount = maxIterations;
    drawn = 0;
    double f = std::floor(static_cast<double>(maxCount) * 1.1);
    if (maxCount == 0 || f > 1e9)
        f = 1e9;
    // Has to precede hypothesisLimit, which compares against it. Confidence 0.99, exponent 4 and a
    // maximum of 100 give f = 110 and a ratio near 0.55.
    maxOutlierRatio = static_cast<float>(
        1.0 - std::pow(1.0 - std::pow(1.0 - static_cast<double>(confidence), 1.0 / f), 1.0 / sampleExponent));
    limit = hypothesisLimit(outlierRatio);
}

uint64_t RansacSchedule::hypothesisLimit(float ratio) const
{
    uint64_t n = 1000000000ull;
    if (ratio < maxOutlierRatio)
    {
        const double good = std::pow(1.0 - static_cast<double>(ratio), static_cast<double>(sampleExponent));
        // Ratio 0.5 with those settings gives 71.86, cut to 71. Ratio 0 gives 0.
        const double value = std::log(1.0 - static_cast<double>(confidence)) / std::log(1.0 - good) + 0.5;
        n = value >= 1e9 ? 1000000000ull : (value > 0.0 ? static_cast<uint64_t>(value) : 0ull);
    }
    if (maxCount != 0 && n > maxCount)
        n = maxCount;
    return n;
}

} // namespace VRIX
