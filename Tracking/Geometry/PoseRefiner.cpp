#include "Tracking/Geometry/PoseRefiner.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Tracking/Geometry/PoseMath.h"

namespace VRIX
{
namespace
{
constexpr float kMinDepth = 1e-7f;
constexpr float kUnprojectable = std::numeric_limits<float>::infinity();
}

bool PoseRefiner::gather(const PlanarCorrespondence* correspondences, const uint32_t* indices, uint64_t count)
{
    if (count < 6 || !m_Points.reserve(0) || !m_Points.resize(5 * count))
        return false;
    float* p = m_Points.data();
    for (uint64_t i = 0; i < count; ++i, p += 5)
    {
        const PlanarCorrespondence& c = correspondences[indices != nullptr ? indices[i] : i];
        p[0] = c.target[0];
        p[1] = c.target[1];
        p[2] = 0.0f;
        p[3] = c.image[0];
        p[4] = c.image[1];
    }
    return true;
}

bool PoseRefiner::gather(const PoseCorrespondence* correspondences, const uint32_t* indices, uint64_t count)
{
    if (count < 6 || !m_Points.reserve(0) || !m_Points.resize(5 * count))
        return false;
    float* p = m_Points.data();
    for (uint64_t i = 0; i < count; ++i, p += 5)
    {
        const PoseCorrespondence& c = correspondences[indices != nullptr ? indices[i] : i];
        std::copy(c.point, c.point + 3, p);
        p[3] = c.observed[0];
        p[4] = c.observed[1];
    }
    return true;
}

bool PoseRefiner::refine(const float start[12], const PlanarCorrespondence* correspondences, const uint32_t* indices,
                         uint64_t count)
{
    if (count < 6 || !gather(correspondences, indices, count))
        return false;
    m_SquaredBound = 0.0f;
    return run(start);
}

bool PoseRefiner::refine(const float start[12], const PoseCorrespondence* correspondences, const uint32_t* indices,
                         uint64_t count)
{
    if (count < 6 || !gather(correspondences, indices, count))
        return false;
    m_SquaredBound = 0.0f;
    return run(start);
}

bool PoseRefiner::refinePoints(const float start[12], const PoseCorrespondence* correspondences, uint64_t count,
                               int32_t& inlierCount, float& inlierRms, float squaredBound)
{
    if (count < 6 || !gather(correspondences, nullptr, count))
        return false;
    m_SquaredBound = squaredBound;
    run(start);
    inlierCount = m_InlierCount;
    inlierRms = m_InlierRms;
    return true;
}

bool PoseRefiner::refinePoints(const float start[12], const PlanarCorrespondence* correspondences, uint64_t count,
                               int32_t& inlierCount, float& inlierRms, float squaredBound)
{
    if (count < 6 || !gather(correspondences, nullptr, count))
        return false;
    m_SquaredBound = squaredBound;
    run(start);
    inlierCount = m_InlierCount;
    inlierRms = m_InlierRms;
    return true;
}

float PoseRefiner::computeResiduals(const float pose[12])
{
    const uint64_t n = m_Points.size() / 5;
    state.residuals.resize(n);
    state.squaredErrors.resize(n);
    if (state.residuals.size() < n || state.squaredErrors.size() < n)
        return 0.0f;
    double sum = 0.0, inlierSum = 0.0;
    int32_t inliers = 0;
    const float* p = m_Points.data();
    for (uint64_t i = 0; i < n; ++i, p += 5)
    {
        ProjectionResidual& r = state.residuals[i];
        for (int k = 0; k < 3; ++k)
            r.camera[k] = pose[3 * k] * p[0] + pose[3 * k + 1] * p[1] + pose[3 * k + 2] * p[2] + pose[9 + k];
        if (!(std::fabs(r.camera[2]) >= kMinDepth) || !std::isfinite(r.camera[2]))
        {
            // On the camera plane (or not a number): no projection, an error
            // the biweight always rejects, and no NaN downstream.
            r.inverseDepth = r.projected[0] = r.projected[1] = r.residual[0] = r.residual[1] = 0.0f;
            r.squaredError = kUnprojectable;
        }
        else
        {
            r.inverseDepth = 1.0f / r.camera[2];
            r.projected[0] = r.camera[0] * r.inverseDepth;
            r.projected[1] = r.camera[1] * r.inverseDepth;
            r.residual[0] = p[3] - r.projected[0];
            r.residual[1] = p[4] - r.projected[1];
            r.squaredError = r.residual[0] * r.residual[0] + r.residual[1] * r.residual[1];
            if (!std::isfinite(r.squaredError))
                r.squaredError = kUnprojectable;
        }
        state.squaredErrors[i] = r.squaredError;
        sum += r.squaredError;
        if (r.squaredError < m_SquaredBound)
        {
            ++inliers;
            inlierSum += r.squaredError;
        }
    }
    m_InlierCount = inliers;
    m_InlierRms = inliers == 0 ? 1000000.0f : static_cast<float>(std::sqrt(inlierSum / inliers));
    return n == 0 ? 0.0f : static_cast<float>(std::sqrt(sum / static_cast<double>(n)));
}

bool PoseRefiner::run(const float start[12])
{
    std::copy(start, start + 12, state.pose);
    state.rmsBefore = state.rmsAfter = computeResiduals(state.pose);
    m_Steps = 0;
    for (uint32_t i = 1;; )
    {
        float kept[12];
        std::copy(state.pose, state.pose + 12, kept);
        if (!state.solveStep(state.pose))
            break;
        ++m_Steps;
        state.rmsAfter = computeResiduals(state.pose);
        float translationChange = 0.0f, rotationChange = 0.0f;
        PoseDifference(kept, state.pose, translationChange, rotationChange);
        const float change = (translationChange + rotationChange) * 0.5f;
        if (!(i < 5 || change >= 1e-4f))
            break;
        if (++i > 10)
            break;
    }
    return true;
}
}
