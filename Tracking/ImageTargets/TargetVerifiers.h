#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/HomographyEstimation.h"
#include "Tracking/Geometry/PoseRansac.h"
#include "Tracking/Geometry/PoseRefiner.h"
#include "Tracking/ImageTargets/DetectionEngine.h"

// The verifiers of detection candidates: planar targets by a plane-to-image
// homography (kind 0), targets with 3D feature points by a three-point pose
// RANSAC (kind 1). Both keep the candidate's matches that agree with its
// dominant orientation difference, estimate, then refine the pose by
// Gauss-Newton and write it into the target. Image coordinates are
// normalised and undistorted.
namespace VRIX
{
class ObjectDetectorTarget;
class PlanarDetectorTarget;

// The dominant orientation difference (1/1024 turn) of the values: a
// circular histogram of `bins` bins `width` wide (bins x width = 1024),
// summed over each bin and two neighbours a side, peak refined by a
// parabola. 0 for no values.
int32_t OrientationPeak(const int32_t* differences, uint64_t count, int32_t bins, int32_t width, int32_t* histogram,
                        int32_t* windows);
// The difference of two orientations brought into [-512, 512).
inline int32_t WrapOrientation(int32_t difference)
{
    return ((difference % 1024) + 1024 + 512) % 1024 - 512;
}

struct PixelPoint
{
    int32_t x, y;
};
// The points with no other point of the list within the squared distance
// (both of a close pair go).
void IsolatedPoints(const KitVector<PixelPoint>& points, int32_t squaredDistance, KitVector<PixelPoint>& out);

class HomographyVerifier : public CandidateVerifier
{
public:
    int32_t kind() const override { return 0; }
    int32_t verify(DetectorTarget& target, BudgetClock& clock) override;
    // The candidate's orientation-consistent matches, their homography and
    // its inliers: false when too few survive a step.
    bool estimate(PackedTargetId id, float homography[9]);
    // RANSAC over the filtered matches; they become its inliers.
    void estimateHomography(float homography[9]);
    // Settings for the engine's camera, once per change of focal length.
    void refreshParameters();
    void finish(PlanarDetectorTarget& target);

    HomographyRansac& ransac() { return m_Ransac; }
    PoseRefiner& refiner() { return m_Refiner; }
    const KitVector<FeatureMatch>& filteredMatches() const { return m_Filtered; }
    const KitVector<PixelPoint>& isolatedPoints() const { return m_Isolated; }

private:
    int32_t m_Histogram[64] = {};
    int32_t m_Windows[64] = {};
    HomographyRansac m_Ransac;
    float m_Homography[9] = {};
    PoseRefiner m_Refiner;
    KitVector<FeatureMatch> m_Filtered;
    KitVector<FeatureMatch> m_InlierMatches;
    KitVector<PlanarCorrespondence> m_InlierCorrespondences;
    KitVector<PlanarCorrespondence> m_Correspondences;
    float m_FocalSeen[2] = {};
    KitVector<PixelPoint> m_Pixels;
    KitVector<PixelPoint> m_Isolated;
    KitVector<uint32_t> m_InlierIndices;
    KitVector<int32_t> m_Differences;
};

class PoseVerifier : public CandidateVerifier
{
public:
    int32_t kind() const override { return 1; }
    int32_t verify(DetectorTarget& target, BudgetClock& clock) override;
    bool estimate(ObjectDetectorTarget& target, float pose[12]);
    // Correspondences of the kept matches, ranked by score, and the RANSAC
    // over them: false with fewer than minInliers + 3.
    bool buildCorrespondences(float pose[12]);
    void refreshParameters();
    void finish(ObjectDetectorTarget& target);

    PoseRansac& ransac() { return m_Ransac; }
    const KitVector<FeatureMatch>& filteredMatches() const { return m_Filtered; }
    const KitVector<PoseCorrespondence>& correspondences() const { return m_Correspondences; }

private:
    int32_t m_Histogram[32] = {};
    int32_t m_Windows[32] = {};
    PoseRansac m_Ransac;
    PoseRefiner m_Final;
    KitVector<FeatureMatch> m_Filtered;
    KitVector<FeatureMatch> m_InlierMatches;
    KitVector<KitVector<FeatureMatch>> m_Buckets;
    KitVector<PoseCorrespondence> m_InlierCorrespondences;
    KitVector<PoseCorrespondence> m_Correspondences;
    float m_Pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float m_FocalSeen[2] = {};
    bool m_ViewFilter = true;
    KitVector<uint32_t> m_Ranked;
    KitVector<uint32_t> m_InlierIndices;
    KitVector<uint64_t> m_Keys;
    KitVector<int32_t> m_Differences;
};

// Ranks correspondences by score, highest first, equal scores by index.
void RankByScore(const KitVector<PoseCorrespondence>& correspondences, KitVector<uint64_t>& keys,
                 KitVector<uint32_t>& ranked);
}
