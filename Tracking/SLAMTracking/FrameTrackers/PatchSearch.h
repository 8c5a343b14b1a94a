#pragma once
// Finds a known 3D point in a new camera image: the patch about the point in
// the keyframe where it was first seen is warped into the new view's
// geometry (8 x 8 samples in 16.16 fixed point from the keyframe level that
// fits the warp's scale) and searched by NCC about the predicted position,
// at half resolution first, then at full. Scores are NCC x 128. One context
// belongs to one user and thread.
#include <cstdint>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/PatchNcc.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SLAMTracking/Pose/PatchWarp.h"
#include "Tracking/SLAMPackages/Hooks/KeyframeInput.h"
#include "Tracking/SensorFusion/ImagePyramid.h"

namespace VRIX
{
class PatchSearchContext
{
public:
    // searchAtLevel's answer for a point outside the image, no warp or a
    // patch leaving the keyframe image.
    static constexpr int32_t kOutside = -130;
    enum EpipolarResult : int32_t
    {
        kNotFound = 0,
        kAmbiguous = 1,
        kFound = 2
    };

    // Nothing matches before setCalibration (the acceptance score is 65535).
    explicit PatchSearchContext(const SLAMConfiguration& settings);

    // The level-0 model, the level-1 model derived from it (half the size),
    // and the score a match must reach.
    void setCalibration(const CameraCalibration& model, int32_t score);
    void setPoses(const float worldToCamera[12], const float cameraToWorld[12]);

    // X's first sighting (firstPixel, its undistorted normalised position)
    // searched along its epipolar line E (3 x 3, row by row; keyframe to
    // current) in the current pyramid: kFound with the level-0 match and its
    // distance from the predicted position, kAmbiguous for two equally good
    // matches apart or a point on the epipole, kNotFound otherwise.
    int32_t searchEpipolar(const float X[3], const KeyframeInput& keyframe, Vec2 firstPixel, Vec2 firstNormalized,
                           const ImagePyramid& pyramid, const float E[9], Vec2& match, float& distance);
    // The same for a keyframe given by its pyramid and camera-to-world pose.
    int32_t searchEpipolar(const float X[3], PyramidView keyframePyramid, const float keyframeToWorld[12],
                           Vec2 firstPixel, Vec2 firstNormalized, const ImagePyramid& pyramid, const float E[9],
                           Vec2& match, float& distance);
    // One level: the score of the best match about the prediction (or X's
    // projection), or kOutside; the matcher's -127 and -129 pass through.
    int32_t searchAtLevel(const float X[3], PyramidView keyframePyramid, const float keyframePose[12],
                          Vec2 keyframePixel, const ImageBuffer& image, const CameraCalibration& levelModel,
                          Vec2& match, const Vec2* prediction = nullptr);
    // Level 1, then level 0 at twice its match: true when both reach the
    // acceptance score.
    bool searchCoarseToFine(const float X[3], PyramidView keyframePyramid, const float keyframePose[12],
                            Vec2 keyframePixel, const ImagePyramid& pyramid, Vec2& match);
    bool searchCoarseToFineFrom(const float X[3], PyramidView keyframePyramid, const float keyframePose[12],
                                Vec2 keyframePixel, const ImagePyramid& pyramid, Vec2 prediction, Vec2& match);

    const CameraCalibration& fullCalibration() const { return m_Full; }
    const CameraCalibration& halfCalibration() const { return m_Half; }
    int32_t acceptScore() const { return m_AcceptScore; }
    Vec2 predicted() const { return m_Predicted; }
    const NccPatch& patch() const { return m_Template; }
    // The choice after the level-1 searches on both sides of the
    // prediction: kNotFound when neither reaches the score; kAmbiguous when
    // their scores lie within 1 and their matches more than sqrt(2) level-1
    // pixels apart; else kFound, plusBetter telling which side won.
    static int32_t compareSides(int32_t plusScore, int32_t minusScore, Vec2 plus, Vec2 minus, int32_t accept,
                                bool& plusBetter);
    // The 8 x 8 warped patch about centre (level-0 keyframe pixels) for the
    // inverse warp and its scale at the target scale: false without a level
    // or when a corner of the grid leaves the level's image.
    bool buildTemplate(PyramidView keyframePyramid, Vec2 centre, const float inverse[4], float scale,
                       float targetScale);

private:
    bool warpFor(const float X[3], const float keyframePose[12], Vec2 keyframePixel, const CameraCalibration& model,
                 Vec2 undistorted, Vec2 imageSize, float inverse[4], float& scale) const;
    int32_t matchAt(const ImageBuffer& image, Vec2 centre, Vec2& out);
    bool coarseToFine(const float X[3], PyramidView keyframePyramid, const float keyframePose[12],
                      Vec2 keyframePixel, const ImagePyramid& pyramid, const Vec2* prediction, Vec2& match);

    CameraCalibration m_Full;
    CameraCalibration m_Half;
    NccSearchBuffer m_Buffer;
    NccPatch m_Template;
    int32_t m_AcceptScore = 65535;
    float m_WorldToCamera[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float m_CameraToWorld[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    Vec2 m_Predicted = {-1.0f, -1.0f};
    const SLAMConfiguration* m_Settings;
};

// The essential matrix from a keyframe's camera to the current one, both
// poses camera to world: [t]x R with R = Mr^T Kr (rows orthonormalised) and
// t = Mr^T (Kt - Mt). A keyframe point's epipolar line in the current
// normalised image is E (x, y, 1).
void EssentialMatrix(const float keyframeToWorld[12], const float cameraToWorld[12], float E[9]);

// The 8 x 8 patch sampled bilinearly (16.16 fixed point, 8-bit weights) from
// the image about centre (its pixels), one patch column stepping by the
// first column of step (2 x 2, row by row) and one row by its second: false
// when a corner sample leaves the image.
bool SampleWarpedPatch(NccPatch& patch, const ImageBuffer& image, Vec2 centre, const float step[4]);

// The half-resolution model of a camera: cx, cy halved, the focal lengths
// scaled by the larger side's factor, derived values recomputed.
CameraCalibration HalfCalibration(const CameraCalibration& model);
}
