#pragma once
#include <cstdint>

#include "Tracking/Geometry/RansacSchedule.h"

#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/PoseRefiner.h"

// Camera poses from 2D-3D correspondences: the three-point solution
// (Grunert's quartic in a depth ratio) and an adaptive RANSAC over a
// quality-ranked list that samples from its best part, scores each solution
// on a short window and refines the best one by local optimisation. Poses
// are rotation rows then translation, mapping target to camera coordinates.
namespace VRIX
{
// Up to four poses (12 floats each) putting the three points on their
// observations; 0 for collinear observations or a degenerate quartic.
int32_t SolveP3P(const PoseCorrespondence* const samples[3], float poses[4][12]);

class PoseRansac : public RansacSchedule
{
public:
    using Parameters = ProsacSettings;
    Parameters parameters;

    // The running schedule of the last run is the base's.
    PoseRansac() { sampleExponent = 3; }

    // Samples from the first pool entries of the ranked list (shuffled with
    // RandomBelow): true when the result has at least minInliers inliers.
    // The pose receives the result (the identity when none), inliers its
    // inlier indices.
    bool run(const PoseCorrespondence* correspondences, const KitVector<uint32_t>& ranked, uint64_t pool,
             float pose[12], KitVector<uint32_t>& inliers);
    // The tracker's re-initialisation over all n correspondences in their
    // own order: false at once (pose untouched) with fewer than minInliers +
    // 3, else as above; inliers() and error() then describe the result.
    bool run(const PoseCorrespondence* correspondences, uint64_t n, float pose[12]);
    const KitVector<uint32_t>& inliers() const { return m_Inliers; }
    // The residual of the result's last local optimisation (see localOptimise).
    float error() const { return m_Result.error; }

    // Squared reprojection error under the pose; false for a point too close
    // to the camera plane or a normal facing away.
    bool residual(const PoseCorrespondence& c, const float pose[12], float& error) const;
    // Refine on the inliers, re-collect over all listed correspondences
    // those with squared error below thresholdSquared and repeat while the
    // set grows; the last refinement's RMS error (when the set is too small
    // to refine, the RMS of the pose over its inliers, and the re-collection
    // uses that pose, not the refiner's last one).
    float localOptimise(const PoseCorrespondence* correspondences, const KitVector<uint32_t>& all, float pose[12],
                        KitVector<uint32_t>& inliers, float thresholdSquared);

    PoseRefiner refiner;

private:
    struct Hypothesis
    {
        float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        uint64_t inliers = 0;
        float error = 0.0f;
        KitVector<uint32_t> indices;
    };
    // Which ids the pose being scored has taken: an id is marked when its
    // slot holds the current stamp, so clearing is one increment.
    struct IdMarks
    {
        KitVector<uint32_t> points;
        KitVector<uint32_t> features;
        uint32_t stamp = 0;
    };
    void prepareMarks();
    void clearMarks();
    bool marked(const PoseCorrespondence& c) const;
    void mark(const PoseCorrespondence& c);

    IdMarks m_Marks;
    KitVector<uint32_t> m_Candidates;
    KitVector<uint32_t> m_Inliers;
    KitVector<uint32_t> m_Work;
    Hypothesis m_Best;
    Hypothesis m_Sample;
    Hypothesis m_Candidate;
    Hypothesis m_Result;
    Hypothesis m_Refined;
    KitVector<uint32_t> m_Collected;
};
}
