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

// An edge measurement: a target point constrained only along a unit normal
// of normalised image space, with the positions found along it (normalised
// image coordinates, each with its search weight) and, for silhouettes, a
// 3 x 3 transform of the translation derivative (null for plain edges).
struct EdgeCandidatePoint
{
    float x, y, weight;
};

struct EdgeCorrespondence
{
    float point[3];
    float normal[2];
    const EdgeCandidatePoint* candidates = nullptr;
    uint32_t candidateCount = 0;
    const float* transform = nullptr;
};

// An edge record under the pose: camera point, projection, inverse depth,
// and per candidate its signed and squared distance along the normal and
// its weight.
struct ProjectedEdge
{
    float camera[3] = {0, 0, 0};
    float x = 0, y = 0, inverseDepth = 0;
    KitVector<float> distances;
    KitVector<float> squaredDistances;
    KitVector<float> weights;
};

// The silhouettes of a curved target for the refinement: while active,
// count target points along line 0 or 1 under a pose with the images the
// frame found for them (normalised) and the line's unit normal, the line's
// 3 x 3 translation-derivative transform, and a hook to follow a new pose.
class SilhouetteConstraintSource
{
public:
    virtual bool active() const = 0;
    virtual void constraints(int32_t line, int32_t count, const float pose[12], float (*targets)[3],
                             float (*images)[2], float normal[2]) = 0;
    virtual const float* transform(int32_t line) const = 0;
    virtual void updateForPose(const float pose[12]) = 0;

protected:
    ~SilhouetteConstraintSource() = default;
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

    // ---- points and edges together
    // Points and edges in one Gauss-Newton loop, each kind with its weight,
    // edges by Tukey weights of every candidate against the median of the
    // edges' closest candidates. False when a step leaves both residuals 0;
    // else true, the pose that of the last good step.
    bool refineHybrid(const float start[12], const PoseCorrespondence* points, uint64_t pointCount,
                      const EdgeCorrespondence* edges, uint64_t edgeCount, float edgeWeight, float pointWeight);
    // RMS distance of the candidates along their normals (weighted by the
    // last step's weights, all 1 on the first pass); edges without
    // candidates are passed over.
    float computeEdgeResiduals(const EdgeCorrespondence* edges, uint64_t edgeCount);
    bool stepHybrid(const EdgeCorrespondence* edges, uint64_t edgeCount);
    // As stepHybrid, with the translation columns of an edge that has a
    // transform M taken through it (the silhouette slides over the surface
    // as the camera moves).
    bool stepWithSilhouettes(const EdgeCorrespondence* edges, uint64_t edgeCount);
    // As refineHybrid; while the source is active, ten silhouette edges (five
    // a line, one candidate of weight 0.5 each) are appended to the list and
    // their target points and normals follow the pose after every pass.
    // Their candidates point into this refiner: the list holds them only
    // until the next silhouette run.
    bool refineWithSilhouettes(const float start[12], const PoseCorrespondence* points, uint64_t pointCount,
                               KitVector<EdgeCorrespondence>& edges, SilhouetteConstraintSource* source,
                               float edgeWeight, float pointWeight);
    // Appends the points with squared error below the bound, then the edges
    // whose first candidate's squared distance is below it (edges without
    // candidates never).
    void collectInliers(KitVector<uint32_t>& points, KitVector<uint32_t>& edges, float bound) const;
    // The combined point and edge RMS of the last residual computation.
    float combinedResidual() const;
    float pointResidual() const { return m_PointResidual; }
    float edgeResidual() const { return m_EdgeResidual; }
    float initialResidual() const { return m_InitialResidual; }
    float currentResidual() const { return m_CurrentResidual; }
    const KitVector<ProjectedEdge>& projectedEdges() const { return m_ProjectedEdges; }

    bool stopOnAbsoluteGain = false;
    bool stopOnRelativeGain = false;
    bool stopOnPoseChange = true;
    float absoluteGainBound = 1e-6f;
    float relativeGainBound = 0.05f;
    float poseChangeBound = 1e-4f;
    uint32_t minimumSteps = 5;
    uint32_t maximumSteps = 10;

private:
    // The points of a hybrid run (any count), as gather keeps them.
    void gatherAny(const PoseCorrespondence* correspondences, uint64_t count);
    // The point part of a hybrid step into h and g.
    void accumulatePoints(float h[36], float g[6]);
    bool stepEdges(const EdgeCorrespondence* edges, uint64_t edgeCount, bool transforms);
    // The hybrid loop from the start pose; silhouettes (ten records at the
    // list's end) are resampled after every pass that goes on.
    bool runHybrid(const float start[12], const PoseCorrespondence* points, uint64_t pointCount,
                   const EdgeCorrespondence* edges, uint64_t edgeCount, bool transforms,
                   SilhouetteConstraintSource* source, EdgeCorrespondence* silhouettes);
    void sampleSilhouettes(SilhouetteConstraintSource& source, EdgeCorrespondence* records);

    float m_EdgeWeight = 0.0f;
    float m_PointWeight = 0.0f;
    float m_PointResidual = 0.0f;
    float m_EdgeResidual = 0.0f;
    float m_InitialResidual = 0.0f;
    float m_CurrentResidual = 0.0f;
    uint64_t m_PointCount = 0;
    uint64_t m_EdgeCount = 0;
    bool m_FirstPass = true;
    KitVector<float> m_EdgeMinima;
    KitVector<float> m_MedianWork;
    KitVector<ProjectedEdge> m_ProjectedEdges;
    EdgeCandidatePoint m_SilhouetteCandidates[10] = {};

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
