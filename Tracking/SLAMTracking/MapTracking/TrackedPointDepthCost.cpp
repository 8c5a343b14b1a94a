/*
 * Compares measured depths with the camera-space depths of tracked map points and feeds the
 * difference to a pose refinement. fill gathers the samples, error moves them into the camera and
 * stores residuals and weights, and accumulate builds the normal equations from those stored
 * values. Because accumulate ignores its pose argument, error must have run at the same pose after
 * the latest fill.
 */
#include "Tracking/SLAMTracking/MapTracking/TrackedPointDepthCost.h"

#include <algorithm>
#include <cmath>

#include "Tracking/SLAMTracking/MapTracking/MapPointTracker.h"

namespace VRIX
{
bool TrackedPointDepthCost::fill(const PointTrackingFrame& frame, const KitVector<PointMeasurement>& measurements,
                                 float imageWidth, float imageHeight)
{
    m_Samples.clear();
    if (frame.depthMetres == nullptr || frame.depthWidth <= 0 || frame.depthHeight <= 0)
        return false;
    // The negated tests also catch a size that is not a number. The depth image itself is usable,
    // so the answer stays true with no samples.
    if (!(imageWidth > 0.0f) || !(imageHeight > 0.0f))
        return true;
    const double sx = frame.depthWidth / static_cast<double>(imageWidth);
    const double sy = frame.depthHeight / static_cast<double>(imageHeight);
    for (const PointMeasurement& m : measurements)
    {
        // A point a loaded map holds without a position would make every
        // residual not a number.
        if (m.log == nullptr || !std::isfinite(m.world[0]) || !std::isfinite(m.world[1]) ||
            !std::isfinite(m.world[2]))
            continue;
        // With a 320-wide depth image for a 640-wide frame sx is 0.5, so u = 101 gives 50.5 + 0.5
        // = 51.
        const double px = std::trunc(sx * m.log->u + 0.5), py = std::trunc(sy * m.log->v + 0.5);
        // Also false for a position that is not a number.
        if (!(px >= 0.0 && px < frame.depthWidth && py >= 0.0 && py < frame.depthHeight))
            continue;
        const float d = frame.depthMetres[static_cast<int64_t>(py) * frame.depthWidth + static_cast<int64_t>(px)];
        // Beyond the trackers' far plane a depth measured nothing, and its
        // squared residual would overflow the error to infinity.
        if (!(d > 0.0f) || !(d <= kFarthestDepth))
            continue;
        m_Samples.pushBack(Sample{{m.world[0], m.world[1], m.world[2]}, d, {0, 0, 0}});
    }
    return true;
}

float TrackedPointDepthCost::error(const float pose[12], bool robust)
{
    const uint64_t n = m_Samples.size();
    m_Residuals.resize(n);
    m_Weights.resize(n);
    m_Scratch.resize(n);
    if (n == 0)
        return 0.0f;
    for (uint64_t i = 0; i < n; ++i)
    {
        Sample& s = m_Samples[i];
        for (int32_t r = 0; r < 3; ++r)
            s.camera[r] = pose[3 * r] * s.world[0] + pose[3 * r + 1] * s.world[1] + pose[3 * r + 2] * s.world[2] +
                          pose[9 + r];
        m_Residuals[i] = s.depth - s.camera[2];
        m_Scratch[i] = std::fabs(m_Residuals[i]);
    }
    float* a = m_Scratch.data();
    // This reorders the array, so it works on a copy: accumulate needs m_Residuals in sample
    // order. For an even count it yields the upper of the two middle values.
    std::nth_element(a, a + n / 2, a + n);
    // A median of 0.01 m gives c of about 0.069 m: a residual of 0.03 m then weighs about 0.66,
    // and one of 0.07 m weighs nothing.
    const float c = a[n / 2] * 1.4826f * 4.6851f;
    const float inverse = c > 0.0f ? 1.0f / (c * c) : 0.0f;
    double weighted = 0.0, plain = 0.0;
    for (uint64_t i = 0; i < n; ++i)
    {
        const float r2 = m_Residuals[i] * m_Residuals[i];
        // A median of 0 leaves weight only to the exact residuals.
        const float f = c > 0.0f ? 1.0f - r2 * inverse : (r2 == 0.0f ? 1.0f : 0.0f);
        m_Weights[i] = f > 0.0f ? f * f : 0.0f;
        weighted += m_Weights[i] * r2;
        plain += r2;
    }
    return static_cast<float>(robust ? weighted : plain);
}

void TrackedPointDepthCost::accumulate(const float* /*pose*/, float normalMatrix[36], float gradient[6])
{
    // After a fill without a new error call the two lists can differ in length; the smaller count
    // keeps the indices inside both.
    const uint64_t n = std::min(m_Samples.size(), m_Weights.size());
    for (uint64_t k = 0; k < n; ++k)
    {
        const float a = m_Weights[k];
        if (a == 0.0f)
            continue;
        const float* X = m_Samples[k].camera;
        // The camera depth under a left-multiplied motion (v, w).
        const float J[6] = {0.0f, 0.0f, 1.0f, X[1], -X[0], 0.0f};
        for (int32_t i = 0; i < 6; ++i)
        {
            // Only the upper triangle is summed, so the matrix must be read as symmetric.
            for (int32_t j = i; j < 6; ++j)
                normalMatrix[6 * i + j] += a * J[i] * J[j];
            // The residual is measured minus predicted and J is the derivative of the prediction,
            // so the sum points along the step that reduces the error.
            gradient[i] += a * J[i] * m_Residuals[k];
        }
    }
}
}
