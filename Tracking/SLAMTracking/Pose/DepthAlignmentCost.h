#pragma once
// Map points against measured depths as a pose cost for SE3GaussNewton:
// each element's residual is its measured depth minus its depth in the
// camera, Tukey-weighted on a scale from the median squared residual.
// Parameters in the driver's order, translation then rotation.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMPackages/Hooks/SE3GaussNewton.h"

namespace VRIX
{
class DepthAlignmentCost : public PoseCost
{
public:
    struct Element
    {
        float world[3];   // filled by the owner
        float depth;      // measured, filled by the owner
        float camera[3];  // written by error
    };

    // The owner fills these before each refinement.
    KitVector<Element> elements;

    // The sum of squared residuals d - z' (robust is not read). Sets the
    // squared scale from their median: +infinity for three elements (every
    // one then weighs 1), 1 for none (the result is then 0).
    float error(const float pose[12], bool robust) override;
    // From the last error call: each element with r^2 below c^2 adds
    // b^2 J^T J and b^2 r J, b = 1 - r^2 / c^2 and J = (0, 0, 1, z'y, -z'x,
    // 0) the derivative of its depth. A scale of 0 (on exact data) leaves
    // weight 1 to the exactly-zero residuals.
    void accumulate(const float pose[12], float normalMatrix[36], float gradient[6]) override;

    const KitVector<float>& residuals() const { return m_Residuals; }
    float thresholdSquared() const { return m_ThresholdSquared; }
    float inverseThresholdSquared() const { return m_InverseThresholdSquared; }
    // Elements the last accumulate used.
    int32_t usedCount() const { return m_Used; }

private:
    KitVector<float> m_Residuals;
    KitVector<float> m_Squares;
    float m_ThresholdSquared = 1.0f;
    float m_InverseThresholdSquared = 1.0f;
    int32_t m_Used = 0;
};
}
