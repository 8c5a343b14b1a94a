#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/Estimators/PoseEstimatorHooks.h"

// Gauss-Newton refinement of a target pose on its correspondences, shared by
// the detector's verifiers, the tracker's robust refinement and both
// re-initialisations: the residuals fill the embedded refiner's workspace and
// its Tukey-weighted step moves the pose, at least 5 and at most 10 times
// (fewer when a step fails).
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

    // The tracker's form over every correspondence: as refine, and the
    // correspondences whose squared error lies strictly below the bound,
    // counted with their RMS (1 000 000 when there are none), as the last
    // residual computation left them. Fewer than 6: false, nothing written.
    bool refinePoints(const float start[12], const PoseCorrespondence* correspondences, uint64_t count,
                      int32_t& inlierCount, float& inlierRms, float squaredBound);
    bool refinePoints(const float start[12], const PlanarCorrespondence* correspondences, uint64_t count,
                      int32_t& inlierCount, float& inlierRms, float squaredBound);

    const float* pose() const { return state.pose; }
    float rmsBefore() const { return state.rmsBefore; }
    float rmsAfter() const { return state.rmsAfter; }
    // The last step's weighted normal matrix (upper triangle) and squared
    // Tukey cut-off.
    const float* normalMatrix() const { return state.normal; }
    float cutoff() const { return state.squaredThreshold; }
    uint32_t steps() const { return m_Steps; }
    int32_t inlierCount() const { return m_InlierCount; }
    float inlierRms() const { return m_InlierRms; }

    // sqrt(mean squared error) of the gathered points under the pose; fills
    // the workspace. A point at zero or non-finite depth, or with a
    // non-finite error, has squared error +infinity: it is never an inlier,
    // never weighted, and the mean becomes infinite rather than NaN.
    float computeResiduals(const float pose[12]);

private:
    bool gather(const PoseCorrespondence* correspondences, const uint32_t* indices, uint64_t count);
    bool gather(const PlanarCorrespondence* correspondences, const uint32_t* indices, uint64_t count);
    bool run(const float start[12]);

    KitVector<float> m_Points;  // x, y, z, u, v per correspondence
    uint32_t m_Steps = 0;
    float m_SquaredBound = 0.0f;
    int32_t m_InlierCount = 0;
    float m_InlierRms = 1000000.0f;
};
}
