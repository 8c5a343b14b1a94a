#pragma once
// Affine warps between a keyframe and a new view of a map point: the 2 x 2
// matrix A (row by row) that maps a one-pixel step in the new image to
// keyframe pixels, with the scale sqrt(det) of the forward warp (new pixels
// per keyframe pixel), or the forward warp itself (its columns the new
// image's displacements of one-pixel steps in the keyframe) for a point on
// a known surface; the keyframe pyramid level whose scale is closest to a
// wanted one, and the 8 x 8 patch sampled along a forward warp. Poses map
// world to camera unless named otherwise.
#include <cstddef>
#include <cstdint>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/PatchNcc.h"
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
    // The inverse of a forward warp (as fromNormal and fromNormalAnalytic
    // give it) and sqrt(det), as fromAxes and fromDepth answer; false below
    // kMinDeterminant.
    static bool invertForward(const float forward[4], float inverse[4], float& scale);
    // Among the first min(levels, 8), the level whose scale 2^-L is closest
    // to wanted (the finer one on ties), with its scale; -1 for a pyramid
    // without levels.
    static int32_t chooseLevel(PyramidView pyramid, float wanted, float& levelScale);

    // The cosine below which a (unit) surface normal faces the reference
    // camera: within 80 degrees of the ray back to it.
    static constexpr float kFacingCosine = -0.17364818f;

    // Through a plane: X's neighbouring reference pixels (+1, 0) and (0, +1),
    // undistorted, cast from the reference camera onto the plane through X
    // with the unit normal, projected with distortion into the target,
    // minus X's target pixel. False when the normal does not face the
    // reference camera, a ray misses the plane (parallel or behind the
    // camera), a point lies behind the target camera, or A is not finite.
    static bool fromNormal(const float X[3], const float normal[3], const float referencePose[12],
                           const CameraCalibration& referenceCamera, const float targetPose[12],
                           const CameraCalibration& targetCamera, float A[4]);
    // fromNormal for up to four points of one pair of views at once (the
    // first count of X and normal): the same values lane by lane, made side
    // by side in vector registers when neither camera has a lens model. Bit
    // i of the answer is set when point i warped (its A[i] written; the
    // others' left alone).
    static uint32_t fromNormalFour(const float* const X[4], const float* const normal[4], int32_t count,
                                   const float referencePose[12], const CameraCalibration& referenceCamera,
                                   const float targetPose[12], const CameraCalibration& targetCamera,
                                   float A[4][4]);
    // The same without the lens, by differences in the reference camera:
    // rays half a reference pixel (at X's depth) either side of X (central),
    // or one pixel on and the given normalised target position of X
    // subtracted (forward), through the plane into the target, normalised,
    // then scaled by the target's focal lengths. The same failures.
    static bool fromNormalAnalytic(const float X[3], const float normal[3], Vec2 referencePosition,
                                   const float referencePose[12], const CameraCalibration& referenceCamera,
                                   const float targetPose[12], const CameraCalibration& targetCamera, bool central,
                                   float A[4]);
    // The 8 x 8 patch about the centre (level-0 pixels) as the forward warp
    // A shows it: the level nearest sqrt|det A|, stepping by the columns of
    // A^-1 scaled to that level, bilinear in 16.16 fixed point. False for
    // |det A| below 0.001, a pyramid without levels, or a grid leaving the
    // level; the patch's flags are cleared.
    static bool samplePatch(PyramidView pyramid, const float A[4], Vec2 centre, NccPatch& patch);
};

// Pixel positions of a camera point, with or without the lens.
Vec2 ProjectUndistorted(const CameraCalibration& camera, const float c[3]);
Vec2 ProjectDistorted(const CameraCalibration& camera, const float c[3]);
// World to camera (rotation row by row, translation) of a point.
void TransformPoint(const float pose[12], const float X[3], float out[3]);
// Camera to world poses: the point in the camera, R^T (X - C).
void TransformPointInverse(const float cameraToWorld[12], const float X[3], float out[3]);
}
