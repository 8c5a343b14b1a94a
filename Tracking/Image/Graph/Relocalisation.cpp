/*
 * Turns the alignment of a keyframe's small image with the current one into a homography or a
 * camera pose. Both relocalisers rely on the camera model that prepareKeyframeGrid puts in the
 * record, and the homography one also on its grid. Each checks the size, aligns from the prior,
 * carries points from the keyframe image into the current one through the inverse warp, and
 * refines its result on them. Workspace, alignment result and solver state live in the record and
 * are overwritten, so two calls must not share a record at once.
 */
#include "Tracking/Image/Graph/Relocalisation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Image/Core/SmallImageAlignment.h"
#include "Tracking/SLAMTracking/Hooks/RelocaliserKeyframe.h"

namespace VRIX
{
namespace
{
// The camera model counts in pixels of one image size; at another size the normalised coordinates
// would be wrong.
bool SizeMatches(const RelocaliserKeyframe& keyframe, const ImageBuffer& image)
{
    return keyframe.record.width == static_cast<float>(image.width()) &&
           keyframe.record.height == static_cast<float>(image.height());
}

// The angle is in radians; a quarter turn takes (1, 0) to (0, 1).
void RotationFromAngle(float angle, float& r00, float& r01, float& r10, float& r11)
{
    const float c = std::cos(angle), s = std::sin(angle);
    r00 = c;
    r01 = -s;
    r10 = s;
    r11 = c;
}
}

bool prepareKeyframeGrid(RelocaliserKeyframe& keyframe, const CameraCalibration& source)
{
    // Its inverse focal lengths are the grid's scale and the error limit.
    const float values[4] = {source.width, source.height, source.focalX, source.focalY};
    // The negated comparison also rejects NaN, and all four values are checked before the record
    // is touched.
    for (float value : values)
        if (!(value > 0) || !std::isfinite(value))
            return false;
    keyframe.record = source;
    keyframe.record.updateDerived();
    keyframe.buildGrid();
    return true;
}

// homography is written only on success. error is the alignment's mean residual, not the fit's
// error, and is set even when a later step fails; a size mismatch leaves it alone.
bool relocaliseByHomography(RelocaliserKeyframe& keyframe, const ImageBuffer& keyframeImage,
                            const ImageBuffer& currentImage, float homography[9], float& error, const float prior[3])
{
    if (!SizeMatches(keyframe, keyframeImage))
        return false;
    RigidTransform2D initial, transform;
    RotationFromAngle(prior[2], initial.r00, initial.r01, initial.r10, initial.r11);
    initial.tx = prior[0];
    initial.ty = prior[1];
    const bool aligned = alignRotationTranslation(keyframeImage, currentImage, transform, keyframe.workspace,
                                                  keyframe.result, initial, 10);
    error = keyframe.result.meanResidual;
    if (!aligned)
        return false;

    // Each grid point through the inverse warp: R^T (g - c - t) + c.
    float m[6];
    const float cx = currentImage.width() / 2.0f, cy = currentImage.height() / 2.0f;
    rigidWarpMatrix(transform, cx, cy, m);
    const CameraCalibration& camera = keyframe.record;
    for (int32_t i = 0; i < keyframe.correspondenceCount && i < 4; ++i)
    {
        // With no rotation, a 40 x 30 image and t = (2, 0), grid point (10, 10) gives (-12, -5)
        // here and lands at (8, 10) once the centre is added back.
        const float gx = keyframe.gridPoints[i][0] - cx - transform.tx;
        const float gy = keyframe.gridPoints[i][1] - cy - transform.ty;
        const float px = m[0] * gx + m[3] * gy + cx, py = m[1] * gx + m[4] * gy + cy;
        // Only the current image's half of the correspondence is replaced; its first two values
        // stay as they were.
        keyframe.correspondences[i][2] = (px - camera.principalX) * camera.invFocalX;
        keyframe.correspondences[i][3] = (py - camera.principalY) * camera.invFocalY;
    }
    if (keyframe.correspondenceCount <= 1)
        return false;

    float H[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float* correspondences = &keyframe.correspondences[0][0];
    const int32_t count = std::min(keyframe.correspondenceCount, 4);
    float current = HomographyFit::error(keyframe.homography, H, correspondences, count);
    for (int32_t steps = 0; steps < 5;)
    {
        float candidate[9];
        // The step works on a copy, so a failed one leaves H at the last accepted estimate.
        std::memcpy(candidate, H, sizeof(H));
        if (!HomographyFit::refineStep(keyframe.homography, candidate))
            break;
        ++steps;
        std::memcpy(H, candidate, sizeof(H));
        const float next = HomographyFit::error(keyframe.homography, H, correspondences, count);
        // The relative gain: an error going from 0.010 to 0.0098 gains 0.02, which ends the loop
        // from the third step on. A zero error counts as no gain, which avoids dividing by it.
        const float improvement = current > 0.0f ? 1.0f - next / current : 0.0f;
        current = next;
        if (steps >= 3 && !(improvement > 0.05f))
            break;
    }
    // Written negated so that a NaN error is refused too.
    if (!(current <= camera.invFocalX))
        return false;
    std::memcpy(homography, H, sizeof(H));
    return true;
}

// Projects the map points with the keyframe's pose, moves them into the current image and refines
// the pose from these 3D to 2D pairs. pose is written only on success; error is again the
// alignment's mean residual.
bool relocaliseByPose(RelocaliserKeyframe& keyframe, const ImageBuffer& keyframeImage, const ImageBuffer& currentImage,
                      const KitVector<float>& mapPoints, const float keyframePose[12], float pose[12], float& error,
                      const float prior[3])
{
    if (!SizeMatches(keyframe, keyframeImage))
        return false;
    SimilarityTransform2D initial, transform;
    RotationFromAngle(prior[2], initial.r00, initial.r01, initial.r10, initial.r11);
    initial.tx = prior[0];
    initial.ty = prior[1];
    initial.s = 1.0f;
    const bool aligned =
        alignSimilarity(keyframeImage, currentImage, transform, keyframe.workspace, keyframe.result, initial, 10);
    error = keyframe.result.meanResidual;
    if (!aligned)
        return false;

    // M = [s R | m]; M^-1(q) = (1/s) R^T (q - m).
    float m[6];
    similarityWarpMatrix(transform, currentImage.width() / 2.0f, currentImage.height() / 2.0f, m);
    const float s = transform.s, inverseScale = s != 0.0f ? 1.0f / s : 0.0f;
    // Dividing the scale out leaves the pure rotation, whose transpose is its inverse.
    const float r00 = m[0] * inverseScale, r01 = m[1] * inverseScale, r10 = m[3] * inverseScale,
                r11 = m[4] * inverseScale;
    const CameraCalibration& camera = keyframe.record;
    const uint64_t points = mapPoints.size() / 3;
    // The list is emptied for this call, and room for every point is reserved before the loop;
    // skipped points just leave some unused.
    if (!keyframe.observations.resize(0) ||
        !keyframe.observations.reserve(points * PoseSolver::kObservationFloats))
        return false;
    for (uint64_t i = 0; i < points; ++i)
    {
        const float* X = mapPoints.data() + 3 * i;
        const float* R = keyframePose;
        const float xc = R[0] * X[0] + R[1] * X[1] + R[2] * X[2] + R[9];
        const float yc = R[3] * X[0] + R[4] * X[1] + R[5] * X[2] + R[10];
        const float zc = R[6] * X[0] + R[7] * X[1] + R[8] * X[2] + R[11];
        // A point behind (or on) the camera plane has no image position.
        if (!(zc > 0.0f))
            continue;
        const float u = camera.focalX * xc / zc + camera.principalX, v = camera.focalY * yc / zc + camera.principalY;
        const float qx = u - m[2], qy = v - m[5];
        // With s = 2, no rotation and m = (10, 0), the keyframe pixel (30, 20) becomes (10, 10) in
        // the current image.
        const float up = inverseScale * (r00 * qx + r10 * qy), vp = inverseScale * (r01 * qx + r11 * qy);
        const float entry[PoseSolver::kObservationFloats] = {
            X[0], X[1], X[2], (up - camera.principalX) * camera.invFocalX, (vp - camera.principalY) * camera.invFocalY, 0.0f};
        for (float value : entry)
            keyframe.observations.pushBack(value);
    }
    if (!keyframe.poseSolver.setObservations(keyframe.observations))
        return false;
    keyframe.reprojection.setPoints(keyframe.observations.data(),
                                    static_cast<int32_t>(keyframe.observations.size() / PoseSolver::kObservationFloats),
                                    PoseSolver::kObservationFloats);
    // The refinement starts from the keyframe's pose, as the observations were projected with it.
    if (!SE3GaussNewton::refine(keyframe.refinement, keyframePose, keyframe.reprojection))
        return false;
    if (!(keyframe.refinement.currentError <= camera.invFocalX))
        return false;
    std::memcpy(pose, keyframe.refinement.pose, sizeof(keyframe.refinement.pose));
    return true;
}
}
