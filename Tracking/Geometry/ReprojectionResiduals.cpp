/*
 * Measures how well a pose reprojects a set of points, gives each point a Tukey biweight, and sums
 * the weighted normal equations for a solver. computeResiduals fills m_Results for one pose, and
 * accumulateNormalEquations reads the weights, residuals and projections from there, so it has to
 * follow a residual pass for the same pose.
 */
#include "Tracking/Geometry/ReprojectionResiduals.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace VRIX
{
float ReprojectionResiduals::computeResiduals(const float pose[12], bool useWeights)
{
    const uint64_t n = m_Count;
    if (!m_Results.resize(n) || !m_SquaredErrors.resize(n))
        return std::numeric_limits<float>::infinity();
    for (uint64_t i = 0; i < n; ++i)
    {
        const ReprojectionCorrespondence& c = m_Correspondences[i];
        Result& r = m_Results[i];
        for (int k = 0; k < 3; ++k)
            r.camera[k] = pose[3 * k] * c.point[0] + pose[3 * k + 1] * c.point[1] + pose[3 * k + 2] * c.point[2] +
                          pose[9 + k];
        r.inverseDepth = 1.0f / r.camera[2];
        r.projected[0] = r.camera[0] * r.inverseDepth;
        r.projected[1] = r.camera[1] * r.inverseDepth;
        r.residual[0] = c.observed[0] - r.projected[0];
        r.residual[1] = c.observed[1] - r.projected[1];
        // The raw value may be NaN and stays so here; only the copy used for ordering is replaced,
        // because nth_element needs comparable values.
        r.squaredError = r.residual[0] * r.residual[0] + r.residual[1] * r.residual[1];
        // A point at depth 0 has no error to order by: it sorts last.
        m_SquaredErrors[i] = std::isnan(r.squaredError) ? std::numeric_limits<float>::infinity() : r.squaredError;
    }
    if (n == 0)
    {
        m_SquaredScale = 0.0f;
        return 0.0f;
    }

    // A fixed scale of 0 asks for one derived from the median. Up to three points the correction
    // term would divide by zero or turn negative, so the scale is infinite and finite errors get
    // weight 1.
    float c = m_FixedScale;
    if (c == 0.0f)
    {
        if (n <= 3)
            c = std::numeric_limits<float>::infinity();
        else
        {
            float* errors = m_SquaredErrors.data();
            // Reorders m_SquaredErrors, which no longer matches the points afterwards; the loop
            // below reads the errors from m_Results.
            std::nth_element(errors, errors + n / 2, errors + n);
            const float median = errors[n / 2];
            // Ten points with a median squared error of 1e-4 give 0.01 * 1.357 * 6.946, about
            // 0.094.
            c = std::sqrt(median) * (1.0f + 5.0f / static_cast<float>(2 * n - 6)) * 1.4826f * 4.6851f;
        }
    }
    m_SquaredScale = c * c;
    const float inverse = m_SquaredScale == 0.0f ? 1.0f : 1.0f / m_SquaredScale;

    float weighted = 0.0f, weights = 0.0f, plain = 0.0f;
    for (Result& r : m_Results)
    {
        const float e = r.squaredError;
        // Written as a negation so that a NaN error also gets weight 0.
        if (!(e <= m_SquaredScale))
            r.weight = 0.0f;
        else
        {
            const float u = 1.0f - e * inverse;
            r.weight = u * u;
            weighted += r.weight * e;
            weights += r.weight;
        }
        plain += e;
    }
    if (!useWeights)
        return std::sqrt(plain / static_cast<float>(n));
    if (!(weights > 0.0f))
        return std::numeric_limits<float>::infinity();
    return std::sqrt(weighted / weights);
}

namespace
{
// H += w J^T J on the upper triangle, g += w J^T (du, dv), unrolled. Every sum
// is formed in the order of the plain loops, so the answers are the same to
// the bit.
inline void AddWeighted(const float* ju, const float* jv, float du, float dv, float* h, float* g, float w)
{
#pragma GCC unroll 6
    for (int a = 0; a < 6; ++a)
    {
        const float wu = w * ju[a], wv = w * jv[a];
#pragma GCC unroll 6
        for (int b = a; b < 6; ++b)
            h[6 * a + b] += wu * ju[b] + wv * jv[b];
        g[a] += wu * du + wv * dv;
    }
}
}

void ReprojectionResiduals::accumulateNormalEquations(const void*, float h[36], float g[6]) const
{
    // Sums kept in locals the loop cannot alias: they stay in registers or the
    // frame instead of going through the caller's arrays every time.
    float sumH[36], sumG[6];
    // Starts from the caller's sums, so the result is added to what h and g already hold.
    std::copy(h, h + 36, sumH);
    std::copy(g, g + 6, sumG);
    for (const Result& r : m_Results)
    {
        if (r.weight == 0.0f)
            continue;
        const float z = r.inverseDepth, u = r.projected[0], v = r.projected[1];
        // Translation comes first here and rotation second, the reverse of EdgeProjectionRows, so
        // the two systems cannot be mixed without reordering.
        const float j[12] = {z, 0.0f, -u * z, -u * v, 1.0f + u * u, -v, 0.0f, z, -v * z, -(1.0f + v * v), u * v, u};
        AddWeighted(j, j + 6, r.residual[0], r.residual[1], sumH, sumG, r.weight);
    }
    std::copy(sumH, sumH + 36, h);
    std::copy(sumG, sumG + 6, g);
}

void ReprojectionResiduals::addWeightedJacobian(const float j[12], float du, float dv, float h[36], float g[6],
                                                float w)
{
    AddWeighted(j, j + 6, du, dv, h, g, w);
}
}
