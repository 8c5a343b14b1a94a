#pragma once
// The pose cost of a level's edge matches: per match the signed distance,
// along the projected edge's normal, from the projection of its 3D sample
// to the nearest of its edge candidates (normalised image coordinates),
// Tukey-weighted on a cut-off fixed by the caller or taken from the median
// squared residual at the current pose. The map tracker sums it with the
// point terms; the matches are the edge tracker's and are not owned.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMPackages/Hooks/SE3GaussNewton.h"

namespace VRIX
{
struct EdgeCandidate
{
    float x, y;  // level pixels while searching, normalised undistorted after
    float alignment;
};

struct EdgeMatch
{
    float point[3] = {0, 0, 0};   // the sample on the line (world)
    float second[3] = {0, 0, 0};  // the sample plus the line's sample step
    float pixel[2] = {0, 0};      // projected, level-0 pixels
    int32_t reserved[2] = {-1, 0};
    float normal[2] = {0, 0};     // unit normal of the projected edge
    KitVector<EdgeCandidate> candidates;
};

struct EdgeResidual
{
    float camera[3] = {0, 0, 0};
    float u = 0, v = 0;
    float inverseDepth = 0;
    KitVector<float> signedResiduals;
    KitVector<float> squaredResiduals;
    KitVector<float> weights;
    uint64_t best = 0;
};

class EdgeCost : public PoseCost
{
public:
    // Binds the cost to count matches with the cut-off (0: from the median);
    // false, nothing changed, with fewer than 6.
    bool setMatches(const EdgeMatch* matches, uint64_t count, float fixedCutoff);
    // One match's camera point, projection and per-candidate residuals.
    static void computeResiduals(EdgeResidual& record, const float pose[12], const EdgeMatch& match);

    // With weights: sqrt(sum w r^2 / sum w) over the best candidates; else
    // the RMS of the best residuals.
    float error(const float pose[12], bool useWeights) override;
    // The weighted normal equations of the best candidates from the last
    // error call (upper triangle); the pose is not read.
    void accumulate(const float pose[12], float normalMatrix[36], float gradient[6]) override;

    uint64_t matchCount() const { return m_Count; }
    const KitVector<EdgeResidual>& residuals() const { return m_Residuals; }
    float cutoffSquared() const { return m_CutoffSquared; }
    const float* pose() const { return m_Pose; }

    // 0: estimated from the median at each error call; the map tracker sets
    // it for its final pass.
    float fixedCutoff = 0.0f;

private:
    const EdgeMatch* m_Matches = nullptr;
    uint64_t m_Count = 0;
    KitVector<EdgeResidual> m_Residuals;
    KitVector<float> m_BestSquared;
    float m_CutoffSquared = 0.0f;
    float m_Pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
};
}
