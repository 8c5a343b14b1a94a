#pragma once

#include <cstdint>

namespace VRIX
{

// The adaptive hypothesis count both RANSAC estimators share: after each
// better hypothesis the outlier ratio falls and the limit with it.
struct RansacSchedule
{
    float confidence = 0.0f;
    float outlierRatio = 0.0f;
    float maxOutlierRatio = 0.0f;
    uint32_t sampleExponent = 0;
    uint64_t limit = 0;
    uint64_t minCount = 0;
    uint64_t maxCount = 0;
    uint64_t drawn = 0;

    // Starts a run: the ratio above which no count reaches the confidence
    // within 1.1 x the maximum (1e9 when unbounded), and the first limit.
    void start(float confidenceWanted, float initialOutlierRatio, uint32_t exponent, uint64_t minIterations,
               uint64_t maxIterations);
    // Hypotheses needed at this outlier ratio, capped at maxCount (0: no cap).
    uint64_t hypothesisLimit(float ratio) const;
};

} // namespace VRIX
