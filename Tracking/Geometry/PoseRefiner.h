#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/Estimators/PoseEstimatorHooks.h"

// Gauss-Newton refinement of a target pose on its inlier correspondences,
// shared by the planar and the three-dimensional verifiers: the residuals
// fill the embedded refiner's workspace and its Tukey-weighted step moves
// the pose, at least 5 and at most 10 times (fewer when a step fails).
namespace VRIX
{
// A point of a target's plane (z = 0) and where it was seen, in normalised
// camera coordinates.
struct PlanarCorrespondence
{
    float target[2];
    float image[2];
};

class PoseRefiner
{
public:
    // The pose and errors after a run, and the workspace; the pose starts as
    // the identity.
    PoseRefinerGN state;

    // On the listed correspondences (all of them when indices is null): false,
    // pose unchanged, with fewer than 6; else true, even when a step failed.
    bool refine(const float start[12], const PlanarCorrespondence* correspondences, const uint32_t* indices,
                uint64_t count);
    bool refine(const float start[12], const PoseCorrespondence* correspondences, const uint32_t* indices,
                uint64_t count);

    const float* pose() const { return state.pose; }
    float rmsBefore() const { return state.rmsBefore; }
    float rmsAfter() const { return state.rmsAfter; }
    uint32_t steps() const { return m_Steps; }

    // sqrt(mean squared error) of the gathered points under the pose; fills
    // the workspace.
    float computeResiduals(const float pose[12]);

private:
    bool run(const float start[12]);

    KitVector<float> m_Points;  // x, y, z, u, v per correspondence
    uint32_t m_Steps = 0;
};
}
