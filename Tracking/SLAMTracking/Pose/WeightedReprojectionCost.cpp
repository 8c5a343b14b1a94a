/*
 * Points the base reprojection cost at a list of measurements and its weights once they are known
 * to pair up, and reads squared residuals back by index.
 */
#include "Tracking/SLAMTracking/Pose/WeightedReprojectionCost.h"

#include <cstddef>

namespace VRIX
{
// The base cost reads records of X then the observed (x, y), 8 floats apart.
static_assert(offsetof(PointMeasurement, world) == 0 && offsetof(PointMeasurement, x) == 3 * sizeof(float) &&
              offsetof(PointMeasurement, y) == 4 * sizeof(float) && sizeof(PointMeasurement) == 8 * sizeof(float));

bool WeightedReprojectionCost::bind(const KitVector<PointMeasurement>& measurements,
                                    const KitVector<float>& priorWeights, float threshold)
{
    const uint64_t n = priorWeights.size();
    if (n == 0 || n != measurements.size())
        return false;
    m_PriorWeights = &priorWeights;
    if (n <= 5 || n > 0x7FFFFFFF)
        return false;
    // The cast relies on the layout asserted above, where stride 8 is one record in floats. The
    // count fits int32_t because longer lists were turned away.
    setPoints(reinterpret_cast<const float*>(measurements.data()), static_cast<int32_t>(n), 8);
    setPriorWeights(priorWeights.data(), n);
    fixedThreshold = threshold;
    return true;
}

float WeightedReprojectionCost::squaredResidual(uint64_t i) const
{
    return i < residuals().size() ? residuals()[i].squaredError : 0.0f;
}
}
