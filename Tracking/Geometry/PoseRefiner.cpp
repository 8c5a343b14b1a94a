/*
 * Refines a pose from point matches alone. The gather methods flatten planar or spatial
 * correspondences into m_Points, and run copies the start pose into state and hands state.iterate
 * a callback that leads back to computeResiduals. Each completed residual pass overwrites the
 * per-point workspace in state and the inlier figures, so refinePoints reads those figures only
 * after run returns. The inlier bound travels through m_SquaredBound and has to be set before run.
 */
#include "Tracking/Geometry/PoseRefiner.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Tracking/Geometry/PoseMath.h"

namespace VRIX
{
bool PoseRefiner::gather(const PlanarCorrespondence* correspondences, const uint32_t* indices, uint64_t count)
{
    // Each correspondence takes five floats, so 6 matches fill 30. computeResiduals recovers the
    // count as size / 5, which ties both gather methods to this layout.
    if (count < 6 || !m_Points.reserve(0) || !m_Points.resize(5 * count))
        return false;
    float* p = m_Points.data();
    for (uint64_t i = 0; i < count; ++i, p += 5)
    {
        // Without an index list the i-th record is taken; with one, the caller keeps each index
        // inside its array.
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
    // No squared error is below 0, so this bound leaves the inlier count at 0 and the inlier RMS
    // at 1000000.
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
    // With squared errors 1e-6 and 4e-6 and a bound of 2e-6, one point is an inlier with RMS
    // 0.001, while the returned RMS over both is about 0.00158.
    double sum = 0.0, inlierSum = 0.0;
    int32_t inliers = 0;
    const float* p = m_Points.data();
    for (uint64_t i = 0; i < n; ++i, p += 5)
    {
        ProjectionResidual& r = state.residuals[i];
        PoseRefinerGN::project(pose, p, p + 3, r);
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

namespace
{
float GatheredResiduals(void* refiner, const float pose[12])
{
    // The callback is a plain function, so the refiner comes through the untyped pointer; run
    // passes this, which makes the cast match.
    return static_cast<PoseRefiner*>(refiner)->computeResiduals(pose);
}
}

bool PoseRefiner::run(const float start[12])
{
    std::copy(start, start + 12, state.pose);
    m_Steps = state.steps = state.iterate(GatheredResiduals, this);
    return true;
}
}
