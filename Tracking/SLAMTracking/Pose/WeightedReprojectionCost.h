#pragma once
// The reprojection cost with prior weights: the reprojection errors of
// measurements in normalised coordinates, Tukey-weighted on a scale from
// their median (or a fixed one) and multiplied by the measurements' own
// weights. The map tracker refines each level's pose with one.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"
#include "Tracking/SLAMPackages/Hooks/SE3GaussNewton.h"

namespace VRIX
{
class WeightedReprojectionCost : public ReprojectionCost
{
public:
    // False when the weights are none or do not match the measurements one
    // to one, or there are 5 or fewer (a pose has six parameters); the
    // weights are remembered from the second test on. Neither list is owned;
    // the weights are read in place at every evaluation, and a weight of 0
    // leaves its measurement out of the weighted RMS and the normal
    // equations.
    bool bind(const KitVector<PointMeasurement>& measurements, const KitVector<float>& priorWeights,
              float fixedThreshold);

    // The squared residual of measurement i at the last evaluation (0
    // beyond the list).
    float squaredResidual(uint64_t i) const;
    uint64_t workSize() const { return residuals().size(); }
    const KitVector<float>* priorWeights() const { return m_PriorWeights; }

private:
    const KitVector<float>* m_PriorWeights = nullptr;
};
}
