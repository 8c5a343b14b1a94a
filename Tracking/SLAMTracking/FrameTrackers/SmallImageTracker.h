#pragma once
// The fallback of SLAM tracking: a tiny blurred copy of a reference frame
// with its pose; a later frame's tiny image is aligned with it in 2D and the
// alignment turned into a pose, in mode 0 as a pure rotation about the
// camera centre (four image corners and a robust rotation fit), in mode 1 as
// a 6-DoF refinement of a few 3D reference points. One tracker belongs to
// one thread at a time.
#include <cstdint>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/Core/SmallImageAlignment.h"
#include "Tracking/SLAMMap/ImageResampler.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"
#include "Tracking/SLAMPackages/Hooks/SE3GaussNewton.h"
#include "Tracking/SensorFusion/ImagePyramid.h"

namespace VRIX
{
class SmallImageTracker;

// A 3D reference point of mode 1, in world coordinates.
struct ReferencePoint3
{
    float x, y, z;
};

struct RotationCorrespondence
{
    Vec2 reference;
    Vec2 observed;
};

// The robust Gauss-Newton fit of a camera rotation M that moves normalised
// reference rays onto observed ones (Tukey weights from the median error).
struct RotationFit
{
    struct Work
    {
        float X, Y, Z;
        float u, v;
        float ex, ey;
        float squaredError;
    };

    KitVector<RotationCorrespondence> correspondences;
    KitVector<Work> work;
    KitVector<float> squaredErrors;

    // The RMS error of M over the correspondences (0 without any).
    float residuals(const float M[9]);
    // One weighted step on M from the last residuals: false when the robust
    // cut is below 1e-4, the normal matrix is not positive definite or M
    // would hold a NaN.
    bool step(float M[9]);
    // M := D M (D the rotation of the increment), rows orthonormalised;
    // false when an entry is NaN.
    static bool applyIncrement(float M[9], const float increment[3]);
};

class CornerRotationSolver
{
public:
    // The camera model scaled to tiny images of w x h and the four corners
    // whose rays the fit moves.
    void setModel(const CameraCalibration& full, int32_t w, int32_t h);
    // The rotation from the reference camera to the current one, or false;
    // the estimate aligns the reference's tiny image (source) onto the
    // current one of w x h (template).
    bool solve(int32_t w, int32_t h, const RigidTransform2D& estimate, float M[9]);
    bool solve(const SmallImageTracker& tracker, const RigidTransform2D& estimate, float M[9]);

    CameraCalibration model;
    KitVector<Vec2> corners;
    RotationFit fit;
    float initialRms = 0, rms = 0;
    AlignmentWorkspace work;
    AlignmentResult alignment;
    RigidTransform2D warmStart;
};

// The rotation between the cameras of two tiny images, as the tracker's
// mode 0 recovers it: the rigid 2D alignment of the reference onto the
// current image (10 iterations from the last result), then the corner fit.
class TinyImageRotationRecovery
{
public:
    static constexpr int32_t kAlignmentIterations = 10;
    // full: the calibration of the frames the tiny images come from. False
    // for images without pixels or of different sizes, a calibration
    // without finite positive focal lengths, or a fit beyond one tiny pixel;
    // M, the angle and the warm start are written only on success.
    bool recover(const ImageBuffer& reference, const ImageBuffer& current, const CameraCalibration& full, float M[9]);

    CornerRotationSolver solver;  // its alignment holds the last error and valid-pixel count
    RigidTransform2D estimate;
    float rotationAngle = 0;

private:
    CameraCalibration m_Full;
    int32_t m_Width = 0, m_Height = 0;
};

class PointPoseSolver
{
public:
    // The pose (world to camera) that the reference points moved by the
    // estimate give, refined from the reference pose, or false.
    bool solve(int32_t w, int32_t h, const float referencePose[12], const SimilarityTransform2D& estimate,
               float pose[12]);
    bool solve(const SmallImageTracker& tracker, const SimilarityTransform2D& estimate, float pose[12]);

    CameraCalibration model;
    KitVector<ReferencePoint3> referencePoints;
    KitVector<float> correspondences;  // X (3 floats), observed (2) per point
    ReprojectionCost cost;
    SE3GaussNewton refinement;
    AlignmentWorkspace work;
    AlignmentResult alignment;
    SimilarityTransform2D warmStart;
};

class SmallImageTracker
{
public:
    // The context's small-image settings, or a block of the owner's (kept
    // by reference).
    explicit SmallImageTracker(SlamContext& context);
    explicit SmallImageTracker(const SmallImageSettings& settings);

    void reset();
    void setCalibration(const CameraCalibration& calibration);
    // The frame as the reference at the pose (world to camera): false when
    // disabled, when the gate refuses the frame's tracking result, or when
    // the pyramid gives no tiny image.
    bool setReference(const ImagePyramid& pyramid, const float pose[12], SLAMTrackingResult& result);
    // Mode 1's points: ten of the world positions, evenly taken; with nine
    // or fewer, twelve synthetic points at distance 1.
    void setReferencePoints(const KitVector<ReferencePoint3>& worldPositions);
    void setSyntheticReferencePoints(float distance);
    void prepareFrame();
    // The frame's pose from its tiny image: true on success (currentPose);
    // a second call in the same frame answers as the first.
    bool track(const ImagePyramid& pyramid, SLAMTrackingResult& result);

    // The tiny image of a pyramid: the level nearest the wanted pixel count
    // (reduced by 2 or 4 when that fits exactly, resampled to 40 pixels
    // wide when not), blurred. False when no level comes within 65,535
    // pixels of it.
    bool buildSmallImage(const ImagePyramid& pyramid, ImageBuffer& destination);

    const SmallImageSettings& settings() const { return *m_Settings; }
    const CameraCalibration& calibration() const { return m_Calibration; }
    const float* referencePose() const { return m_ReferencePose; }
    const float* currentPose() const { return m_CurrentPose; }
    const ImageBuffer& referenceImage() const { return m_ReferenceImage; }
    const ImageBuffer& currentImage() const { return m_CurrentImage; }
    uint64_t framesSinceReference() const { return m_FramesSinceReference; }
    bool hasReference() const { return m_ReferenceSet != 0; }
    uint64_t smallImageBuilds() const { return m_Builds; }
    const CornerRotationSolver& rotationSolver() const { return m_RotationSolver; }
    const PointPoseSolver& poseSolver() const { return m_PoseSolver; }
    const RigidTransform2D& rigidEstimate() const { return m_RigidEstimate; }
    const SimilarityTransform2D& scaledEstimate() const { return m_ScaledEstimate; }

    // The rotation angle the tracker reports: asin of the skew part near 0
    // and pi, acos of the trace between.
    static float rotationAngle(const float R[9]);

private:
    bool gateAccepts(const ImagePyramid& pyramid, const SLAMTrackingResult& result) const;
    void resizeModels();
    bool recoverPose(int32_t mode, SLAMTrackingResult& result);

    const SmallImageSettings* m_Settings;
    CameraCalibration m_Calibration;
    ImageBuffer m_Work;
    ImageResampler m_Resampler;
    uint64_t m_FramesSinceReference = 2147483647;
    ImageBuffer m_ReferenceImage;
    ImageBuffer m_CurrentImage;
    float m_ReferencePose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float m_CurrentPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    RigidTransform2D m_RigidEstimate;
    SimilarityTransform2D m_ScaledEstimate;
    uint8_t m_CurrentBuilt = 0, m_ReferenceSet = 0, m_Evaluated = 0, m_LastResult = 0;
    uint64_t m_Builds = 0;
    KitStopwatch m_Stopwatch;
    CornerRotationSolver m_RotationSolver;
    PointPoseSolver m_PoseSolver;
};
}
