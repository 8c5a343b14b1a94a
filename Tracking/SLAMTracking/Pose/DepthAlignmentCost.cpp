/*
 * Aligns map points to measured depths along the camera's z axis only. error moves each point into
 * the camera and derives the robust scale; accumulate then builds the normal equations from those
 * stored positions and ignores its own pose argument. So error must run first at the pose in
 * question.
 */
#include "Tracking/SLAMTracking/Pose/DepthAlignmentCost.h"

#include <algorithm>

#include "Tracking/Geometry/TukeyThreshold.h"

namespace VRIX
{
float DepthAlignmentCost::error(const float pose[12], bool /*robust*/)
{
    const uint64_t n = elements.size();
    // An empty residual list also makes a following accumulate add nothing.
    if (!m_Residuals.resize(n) || !m_Squares.resize(n) || n == 0)
    {
        m_Residuals.truncate(0);
        m_ThresholdSquared = m_InverseThresholdSquared = 1.0f;
        return 0.0f;
    }
    double sum = 0.0;
    for (uint64_t i = 0; i < n; ++i)
    {
        Element& e = elements[i];
        for (int32_t r = 0; r < 3; ++r)
            e.camera[r] = pose[3 * r] * e.world[0] + pose[3 * r + 1] * e.world[1] + pose[3 * r + 2] * e.world[2] +
                          pose[9 + r];
        const float residual = e.depth - e.camera[2];
        m_Residuals[i] = residual;
        m_Squares[i] = residual * residual;
        sum += double(residual) * residual;
    }
    m_ThresholdSquared = TukeyThresholdSquared(m_Squares, 1);
    // An infinite scale gives an inverse of 0, hence b = 1 below.
    m_InverseThresholdSquared = m_ThresholdSquared > 0.0f ? 1.0f / m_ThresholdSquared : 1.0f;
    return static_cast<float>(sum);
}

void DepthAlignmentCost::accumulate(const float* /*pose*/, float normalMatrix[36], float gradient[6])
{
    m_Used = 0;
    const uint64_t n = std::min(elements.size(), m_Residuals.size());
    for (uint64_t k = 0; k < n; ++k)
    {
        const float* x = elements[k].camera;
        const float r = elements[k].depth - x[2];
        const float r2 = r * r;
        // The negated test also skips a NaN residual.
        if (!(r2 <= m_ThresholdSquared))
            continue;
        // A zero scale: the biweight's limit, 1 at an exact residual.
        const float b = m_ThresholdSquared > 0.0f ? 1.0f - r2 * m_InverseThresholdSquared : 1.0f;
        if (!(b > 0.0f))
            continue;
        // With a squared scale of 4 and r = 1, b is 0.75 and the weight 0.5625.
        const float w = b * b;
        // Turning about the optical axis leaves depth unchanged, hence the last zero.
        const float J[6] = {0.0f, 0.0f, 1.0f, x[1], -x[0], 0.0f};
        for (int32_t i = 0; i < 6; ++i)
        {
            if (J[i] == 0.0f)
                continue;
            // Only the upper triangle is filled.
            for (int32_t j = i; j < 6; ++j)
                normalMatrix[6 * i + j] += w * J[i] * J[j];
            gradient[i] += w * r * J[i];
        }
        ++m_Used;
    }
}
}
