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
    bool residual(const PoseCorrespondence& c, const float pose[12], float& error) const
    {
        return residual(c, pose, parameters.normalCosine, error);
    }
    static bool residual(const PoseCorrespondence& c, const float pose[12], float normalCosine, float& error);
    // Refine on the inliers, re-collect over all listed correspondences
    // those with squared error below thresholdSquared and repeat while the
    // set grows; the last refinement's RMS error (when the set is too small
    // to refine, the RMS of the pose over its inliers, and the re-collection
    // uses that pose, not the refiner's last one). With unique on, each id
    // counts once per re-collection.
    float refineWhileGrowing(const PoseCorrespondence* correspondences, const KitVector<uint32_t>& all,
                             float pose[12], KitVector<uint32_t>& inliers, float thresholdSquared);

    PoseRefiner refiner;

private:
    // refineWhileGrowing once the marks cover `all`.
    float localOptimise(const PoseCorrespondence* correspondences, const KitVector<uint32_t>& all, float pose[12],
                        KitVector<uint32_t>& inliers, float thresholdSquared);

    struct Hypothesis
    {
        float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        uint64_t inliers = 0;
        float error = 0.0f;
        KitVector<uint32_t> indices;
    };
    // Which ids the pose being scored has taken. Each listed
    // correspondence's point and feature id (below its space) gets a dense
    // slot among the distinct ids of the list, so the marks take as many
    // entries as the list has ids whatever the spaces are (a map's ids may
    // be sparse and large); a slot is marked when it holds the current
    // stamp, so clearing is one increment.
    struct IdKey
    {
        uint64_t id;
        uint32_t index;
    };
    struct IdMarks
    {
        KitVector<uint32_t> pointSlot;    // per correspondence index; kNoSlot: unchecked
        KitVector<uint32_t> featureSlot;
        KitVector<uint32_t> points;       // stamps per slot
        KitVector<uint32_t> features;
        KitVector<IdKey> keys;            // scratch
        uint32_t stamp = 0;
    };
    static constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
    bool prepareMarks(const PoseCorrespondence* correspondences, const KitVector<uint32_t>& listed);
    bool assignSlots(const PoseCorrespondence* correspondences, const KitVector<uint32_t>& listed, bool points,
                     KitVector<uint32_t>& slots, KitVector<uint32_t>& stamps);
    void clearMarks();
    bool marked(uint32_t index) const;
    void mark(uint32_t index);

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
