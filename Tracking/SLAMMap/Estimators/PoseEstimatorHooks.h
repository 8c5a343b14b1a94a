#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"

// The SLAM map model's pose helpers that image-target verification shares:
// the real roots of a quartic, the spread test of a three-point sample and
// the record and step of the Tukey-weighted Gauss-Newton pose refiner. They
// compile into the geometry library, whose estimators embed them; the SLAM
// map grows them here.
namespace VRIX
{
// One 2D-3D correspondence of the pose estimators: a point of the map or
// target, where it was observed (normalised camera coordinates), a quality
// key (larger is better), the unit direction towards the camera that saw it
// and whether that is known, and the identities the SLAM map counts once.
struct PoseCorrespondence
{
    float point[3];
    float observed[2];
    int32_t quality;
    float normal[3];
    uint8_t normalValid;
    uint64_t pointId;
    uint64_t featureId;
};

// Real roots of y^3 + p y + q (1 or 3; 0 when the one root would be 0).
int32_t SolveDepressedCubic(double p, double q, double roots[3]);
// Real roots of x^4 + a x^3 + b x^2 + c x + d by Ferrari's method through
// the resolvent cubic: 0, 2 or 4 of them in roots[0..3].
int32_t SolveQuartic(double a, double b, double c, double d, double roots[4]);

// The robust pose search's settings, in their order: inlier threshold
// (normalised units; squared before use), confidence, the outlier ratio
// assumed before the first refinement, the least and most samples (0: no
// cap), the least refined inliers, the refinement gate, the pre-test size,
// the sample's cosine limit and spacing, the normal cosine limit, then the
// identity spaces and the switch that counts each identity once.
struct ProsacSettings
{
    float inlierThreshold = 0.02f;
    float confidence = 0.995f;
    float initialOutlierRatio = 0.7f;
    uint64_t minIterations = 20;
    uint64_t maxIterations = 500;
    uint64_t minInliers = 13;
    uint64_t refineFloor = 4;
    uint64_t window = 40;
    float triangleCosine = 0.9961947f;
    float minImageDistance = 0.001f;
    float normalCosine = 0.1736f;
    // With unique on, no two inliers of one pose share a point id or a
    // feature id (ids at or past their space's size are not checked).
    uint64_t pointIdSpace = 0;
    uint64_t featureIdSpace = 0;
    bool unique = false;
};

class PoseRansac;
struct RansacSchedule;

// The quality-ordered robust pose search over a list of correspondences:
// indices ranked by descending quality (ties by index), then the adaptive
// three-point RANSAC with its refinements (PoseRansac) on that order.
class ProsacPoseEstimator
{
public:
    ProsacPoseEstimator();
    ~ProsacPoseEstimator();
    ProsacPoseEstimator(const ProsacPoseEstimator&) = delete;
    ProsacPoseEstimator& operator=(const ProsacPoseEstimator&) = delete;

    // The last run's state (confidence, outlier-ratio estimate, sample size,
    // least and most samples), written by estimate; then the settings.
    float runConfidence = 0.99f;
    float runOutlierRatio = 0.5f;
    uint64_t runSampleSize = 3;
    uint64_t runMinSamples = 20;
    uint64_t runMaxSamples = 500;
    ProsacSettings settings;

    // Fills the order with 0..n-1 by descending quality, equal qualities by
    // ascending index: one 64-bit key per index, the rank qualityRange - 1 -
    // quality above the index's `shift` bits, sorted ascending. The rank is
    // formed in 64 bits, so a quality outside 0..qualityRange-1 keeps its
    // place rather than wrapping. False (order empty) when n needs more than
    // `shift` bits, shift is above 31 or the order cannot be held.
    bool sortByQuality(const PoseCorrespondence* correspondences, uint64_t n, uint32_t qualityRange = 4096,
                       uint32_t shift = 20);
    // True when the result has at least settings.minInliers inliers; pose
    // receives the best pose (the identity when none). poolSize is capped
    // at n; the owner passes 60 below 480 correspondences, else n / 8.
    bool estimate(const PoseCorrespondence* correspondences, uint64_t n, float pose[12], uint64_t poolSize);
    // The last result's inlier indices (into the correspondences).
    const KitVector<uint32_t>& inliers() const { return m_Inliers; }
    const KitVector<uint32_t>& order() const { return m_Order; }
    // Samples drawn and required, and the largest outlier ratio the sample
    // cap can serve, as the last run left them.
    const RansacSchedule& schedule() const;

    // Squared reprojection error of one correspondence under the pose: false
    // when its camera depth is within 1e-7 of 0 or, with a valid normal, the
    // normal faces the camera by less than the normal cosine limit.
    bool checkCorrespondence(const PoseCorrespondence& correspondence, const float pose[12], float& error) const;
    // Refines the pose on the inliers (by index), re-collects over the order
    // everything below thresholdSquared and repeats while the set grows;
    // pose and inliers keep the last grown state. Answers the refiner's last
    // RMS error.
    float refineWhileGrowing(const PoseCorrespondence* correspondences, const KitVector<uint32_t>& order,
                             KitVector<uint32_t>& inliers, float pose[12], float thresholdSquared);

    // Observations (u, v) of a three-point sample: true when the cosine limit
    // is exactly 1; false when two lie closer than the spacing (squared
    // distance below minSpacingSquared) or two of the normalised edges
    // p2 - p1, p3 - p2, p1 - p3 are parallel within the limit (|cos| above it).
    static bool isWellSpreadSample(const float p1[2], const float p2[2], const float p3[2], float cosineLimit,
                                   float minSpacingSquared);

private:
    PoseRansac* m_Ransac;
    KitVector<uint32_t> m_Order;
    KitVector<uint64_t> m_Keys;
    KitVector<uint32_t> m_Inliers;
};

// The verifiers' name for the same test.
inline bool ImageTriangleCheck(const float p1[2], const float p2[2], const float p3[2], float cosineLimit,
                               float minSpacingSquared)
{
    return ProsacPoseEstimator::isWellSpreadSample(p1, p2, p3, cosineLimit, minSpacingSquared);
}

// A correspondence's measurement under a pose: camera point X', its
// projection (X'x / X'z, X'y / X'z), 1 / X'z, the residual observed -
// projected and its squared length.
struct ProjectionResidual
{
    float camera[3];
    float projected[2];
    float inverseDepth;
    float residual[2];
    float squaredError;
};

// The refiner's record: a pose (rotation rows, then translation), the 6 x 6
// normal matrix (upper triangle filled), the squared Tukey threshold of the
// last step, the RMS errors before and after, the residual workspace and the
// squared errors (one per residual; reordered by the step's median search).
// Parameters order as rotation (3) then translation (3).
class PoseRefinerGN
{
public:
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float normal[36] = {};
    float squaredThreshold = 0.0f;
    float rmsBefore = 0.0f;
    float rmsAfter = 0.0f;
    KitVector<ProjectionResidual> residuals;
    KitVector<float> squaredErrors;
    // Steps the last refinement made.
    uint32_t steps = 0;

    // Refines startPose on the listed correspondences (indices into them):
    // false, pose untouched, with fewer than 6; else true, also when a step
    // failed, with the pose of the last good step. At least 5 and at most 10
    // steps: after the fifth it stops once the mean of the rotation and
    // translation change (PoseDifference) falls below 1e-4.
    bool refine(const float startPose[12], const PoseCorrespondence* correspondences,
                const KitVector<uint32_t>& indices);
    bool refine(const float startPose[12], const PoseCorrespondence* correspondences, const uint32_t* indices,
                uint64_t count);
    // sqrt(mean squared error) of the listed correspondences under the pose
    // (their count is the workspace's); fills the workspace and the squared
    // errors. A point on the camera plane (or not a number) has squared
    // error +infinity: never weighted, and the mean is infinite, not NaN.
    float computeResiduals(const float pose[12], const PoseCorrespondence* correspondences, const uint32_t* indices,
                           uint64_t count);
    // One workspace entry: the point under the pose against its observation.
    static void project(const float pose[12], const float point[3], const float observed[2], ProjectionResidual& r);
    // refine's loop on the pose held: residualsAt(context, pose) refills
    // the workspace and answers its RMS. Answers the steps made.
    uint32_t iterate(float (*residualsAt)(void* context, const float pose[12]), void* context);

    // One Tukey-weighted Gauss-Newton update of the pose from the workspace
    // (every residual, squaredErrors the same count): false, pose unchanged,
    // when there are fewer than 4 residuals, the normal matrix is not
    // positive definite or the update holds a NaN. Residuals whose squared
    // error is not finite (no projection) carry no weight.
    bool solveStep(float pose[12]);
    // H += w (J0^T J0 + J1^T J1) on the upper triangle, g += w (r0 J0 + r1 J1).
    static void accumulate(const float j[12], const float r[2], float h[36], float g[6], float w);
    // Left-multiplies the SE(3) exponential of delta (rotation, translation),
    // rotation rows re-orthonormalised; false on any NaN (pose unchanged).
    static bool applyUpdate(float pose[12], const float delta[6]);
};

// H x = g for a symmetric positive definite 6 x 6 H of which only the upper
// triangle is read: Cholesky factor column by column, forward and back
// substitution. False (x untouched) when a pivot is not positive or the
// solution is not finite.
bool SolveCholesky6(const float h[36], const float g[6], float x[6]);

// One step of the refiner on its own pose.
inline bool PoseGaussNewtonStep(PoseRefinerGN& refiner)
{
    return refiner.solveStep(refiner.pose);
}
}
