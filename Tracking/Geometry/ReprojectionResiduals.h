#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"

namespace VRIX
{
// A 3D target point and where it was observed, in normalised camera
// coordinates; the last value is the caller's.
struct ReprojectionCorrespondence
{
    float point[3];
    float observed[2];
    float extra;
};

// The measurement block of an iterative 6-degree-of-freedom pose refinement:
// residuals of the correspondences under a candidate pose (rotation row by
// row, then translation), a robust scale, Tukey biweights, the weighted RMS
// error, and the weighted Gauss-Newton normal equations of the increment
// (translation first, then rotation). The correspondences are the caller's.
class ReprojectionResiduals
{
public:
    struct Result
    {
        float camera[3];    // R X + t
        float projected[2];  // x / z, y / z
        float inverseDepth;
        float residual[2];  // observed - projected
        float squaredError;
        float weight;
    };

    ReprojectionResiduals() = default;
    virtual ~ReprojectionResiduals() = default;

    void setCorrespondences(const ReprojectionCorrespondence* correspondences, uint64_t count)
    {
        m_Correspondences = correspondences;
        m_Count = count;
    }
    // 0: estimate the scale from the median squared error; else the scale c.
    void setFixedScale(float scale) { m_FixedScale = scale; }
    float fixedScale() const { return m_FixedScale; }
    float squaredScale() const { return m_SquaredScale; }
    const KitVector<Result>& results() const { return m_Results; }

    // Fills the results and weights for the pose; answers sqrt(sum w e /
    // sum w) with weights, sqrt(sum e / n) without. With fewer than four
    // correspondences nothing is rejected (the median scale is not defined);
    // no correspondence gives 0, and weights that all vanish infinity.
    virtual float computeResiduals(const float pose[12], bool useWeights);
    // Adds every result of non-zero weight: H (6 x 6, upper triangle) and g.
    virtual void accumulateNormalEquations(const void* unused, float h[36], float g[6]) const;
    // H += w J^T J (upper triangle, row-major), g += w J^T (du, dv).
    static void addWeightedJacobian(const float j[12], float du, float dv, float h[36], float g[6], float w);

private:
    const ReprojectionCorrespondence* m_Correspondences = nullptr;
    uint64_t m_Count = 0;
    KitVector<Result> m_Results;
    KitVector<float> m_SquaredErrors;
    float m_SquaredScale = 0.0f;
    float m_FixedScale = 0.0f;
};
}
