#pragma once
// Affine warps between a keyframe and a new view of a map point: the 2 x 2
// matrix A (row by row) that maps a one-pixel step in the new image to
// keyframe pixels, with the scale sqrt(det) of the forward warp (new pixels
// per keyframe pixel), and the keyframe pyramid level whose scale is closest
// to a wanted one. Poses map world to camera unless named otherwise.
#include <cstddef>
#include <cstdint>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SensorFusion/ImagePyramid.h"

namespace VRIX
{
class KeyframePyramid;

// The levels of a frame's or a keyframe's pyramid, as the warps and the
// patch sampler read them (none for a keyframe without a pyramid).
class PyramidView
{
public:
    PyramidView() = default;
    PyramidView(std::nullptr_t) {}
    PyramidView(const ImagePyramid* pyramid);
    PyramidView(const KeyframePyramid* pyramid);
    int32_t levelCount() const { return m_Count; }
    const ImageBuffer& level(int32_t index) const { return *m_Levels[index]; }

private:
    const ImageBuffer* m_Levels[8] = {};
    int32_t m_Count = 0;
};

struct PatchWarp
{
    // The smallest forward determinant a warp may have (degenerate,
    // mirrored or too strongly shrunk warps fail).
    static constexpr float kMinDeterminant = 0.001f;

    // Steps of one step-camera pixel at the given length along the first two
    // columns of axes (3 x 3, row by row), projected without distortion
    // with the pose and camera, minus the anchor pixel: the forward warp's
    // columns. False below kMinDeterminant; else its inverse and sqrt(det).
    static bool fromAxes(const float X[3], Vec2 anchor, const float pose[12], const CameraCalibration& camera,
                         const float axes[9], const CameraCalibration& stepCamera, float length, float inverse[4],
                         float& scale);
    // Through the lens: X projected with distortion into the target (it must
    // lie at x, y >= 5 and below the target size), the reference pixel's
    // right and lower neighbours undistorted, raised to X's depth in the
    // reference camera (referencePose camera to world), projected with
    // distortion into the target, minus X's projection.
    static bool fromDepth(const float X[3], Vec2 referencePixel, const float targetPose[12],
                          const CameraCalibration& targetCamera, const float referencePose[12],
                          const CameraCalibration& referenceCamera, Vec2 targetSize, float inverse[4], float& scale);
    // Among the first min(levels, 8), the level whose scale 2^-L is closest
    // to wanted (the finer one on ties), with its scale; -1 for a pyramid
    // without levels.
    static int32_t chooseLevel(PyramidView pyramid, float wanted, float& levelScale);
};

// Pixel positions of a camera point, with or without the lens.
Vec2 ProjectUndistorted(const CameraCalibration& camera, const float c[3]);
Vec2 ProjectDistorted(const CameraCalibration& camera, const float c[3]);
// World to camera (rotation row by row, translation) of a point.
void TransformPoint(const float pose[12], const float X[3], float out[3]);
// Camera to world poses: the point in the camera, R^T (X - C).
void TransformPointInverse(const float cameraToWorld[12], const float X[3], float out[3]);
}
