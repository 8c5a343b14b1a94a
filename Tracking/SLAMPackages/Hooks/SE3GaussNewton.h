#pragma once
// Six-degree-of-freedom pose refinement by Gauss-Newton steps on the
// exponential map, over cost terms that give their error and normal
// equations, and the reprojection term with Tukey weights. Poses are 12
// floats: the rotation row by row, then the translation (x' = R x + t).
// Parameters are ordered (vx, vy, vz, wx, wy, wz).
#include <cstdint>

#include "Tracking/Base/KitVector.h"

namespace VRIX
{
class ReprojectionCost;

class PoseCost
{
public:
    // Binds count records of X (3 floats) and the observed normalised
    // point (2) to the cost: false with fewer than 6.
    static bool prepare(ReprojectionCost& cost, const float* records, int32_t count);

    virtual ~PoseCost() = default;
    virtual float error(const float pose[12], bool robust) = 0;
    // Adds into the upper triangle (row <= column) of the 6 x 6 normal
    // matrix and into the gradient, from the last error call.
    virtual void accumulate(const float pose[12], float normalMatrix[36], float gradient[6]) = 0;
};

struct SE3GaussNewton
{
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float normalMatrix[36] = {};
    float initialError = 0.0f;
    float currentError = 0.0f;
    int32_t minIterations = 5;
    int32_t maxIterations = 10;
    int32_t iteration = 0;
    float convergenceThreshold = 1e-4f;
    uint8_t robustError = 0;

    // 1 when the iterations end normally; 0 for a normal matrix that is not
    // positive definite or a NaN (pose then as at the failing iteration's
    // start, or the new pose that held the NaN).
    static int32_t refine(SE3GaussNewton& state, const float initialPose[12], PoseCost& cost);
};

// Reprojection errors of world points against normalised observations.
// error(pose, robust): with robust, sqrt(sum w e / sum w) over the Tukey
// weights w (times the prior weights), NaN when every weight is 0; else
// sqrt(sum e / n). The squared threshold is fixedThreshold^2 when that is
// not 0, else from the median squared error (+infinity for three; a median
// of 0 leaves weight 1 to the exactly-zero errors). A point at or behind
// the camera or not finite (or its observation) has squared error
// +infinity and weight 0: with only such points a refinement answers 0.
class ReprojectionCost : public PoseCost
{
public:
    struct Residual
    {
        float xc, yc, zc;
        float u, v;  // projection
        float inverseDepth;
        float du, dv;
        float squaredError;
        float weight;
    };

    // count records `stride` floats apart, each X (3 floats) then the
    // observed (u, v); the rest of a record is not read.
    void setPoints(const float* points, int32_t count, int32_t stride = 8);

    float error(const float pose[12], bool robust) override;
    void accumulate(const float pose[12], float normalMatrix[36], float gradient[6]) override;

    const KitVector<Residual>& residuals() const { return m_Residuals; }
    float thresholdSquared() const { return m_ThresholdSquared; }
    float fixedThreshold = 0.0f;  // 0: estimated from the median
    // Per-record factors on the robust weights (null or count 0: none); not
    // owned. The robust error and the normal equations weigh each residual
    // by both.
    void setPriorWeights(const float* weights, uint64_t count)
    {
        m_Prior = count > 0 ? weights : nullptr;
        m_PriorCount = count;
    }

private:
    float activeWeight(uint64_t i, float weight) const
    {
        return m_Prior != nullptr && i < m_PriorCount ? weight * m_Prior[i] : weight;
    }

    const float* m_Prior = nullptr;
    uint64_t m_PriorCount = 0;
    const float* m_Points = nullptr;
    int32_t m_Count = 0;
    int32_t m_Stride = 8;
    KitVector<Residual> m_Residuals;
    KitVector<float> m_SquaredErrors;
    float m_ThresholdSquared = 0.0f;
};

// The mapper's hook for a task's result record: nothing is done with it yet.
void onTaskResult(void* resultSink, const void* resultRecord);
}
