/*
 * Builds 2 x 2 warps between two views of a map point and picks the pyramid level nearest a wanted
 * scale. Both warp builders use finite differences: they project the point's two neighbours,
 * subtract the centre pixel and pass the columns to InvertWarp, which has the last word on whether
 * the warp is usable. When they return false the inverse and scale are left unwritten, so callers
 * must test the result first.
 */
#include "Tracking/SLAMMap/PatchWarp.h"

#include <algorithm>
#include <cmath>

#include "Tracking/SLAMMap/KeyframePyramid.h"

namespace VRIX
{
// out must not be the same array as X, because each row is written before the next one reads X.
void TransformPoint(const float p[12], const float X[3], float out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = p[3 * i] * X[0] + p[3 * i + 1] * X[1] + p[3 * i + 2] * X[2] + p[9 + i];
}

void TransformPointInverse(const float p[12], const float X[3], float out[3])
{
    // The transpose below undoes the rotation, which holds only while the first nine values are a
    // pure rotation.
    const float d[3] = {X[0] - p[9], X[1] - p[10], X[2] - p[11]};
    for (int i = 0; i < 3; ++i)
        out[i] = p[i] * d[0] + p[3 + i] * d[1] + p[6 + i] * d[2];
}

Vec2 ProjectUndistorted(const CameraCalibration& camera, const float c[3])
{
    return {c[0] / c[2] * camera.focalX + camera.principalX, c[1] / c[2] * camera.focalY + camera.principalY};
}

Vec2 ProjectDistorted(const CameraCalibration& camera, const float c[3])
{
    const Vec2 d = camera.distort({c[0] / c[2], c[1] / c[2]});
    return {d.x * camera.focalX + camera.principalX, d.y * camera.focalY + camera.principalY};
}

namespace
{
bool InvertWarp(const float a[4], float inverse[4], float& scale)
{
    const float det = a[0] * a[3] - a[1] * a[2];
    // Written as a negated >= so that a NaN determinant fails too.
    if (!(det >= PatchWarp::kMinDeterminant))
        return false;
    inverse[0] = a[3] / det;
    inverse[1] = -a[1] / det;
    inverse[2] = -a[2] / det;
    inverse[3] = a[0] / det;
    // The determinant is an area ratio, so its root is the length ratio: a = {2, 0, 0, 2} gives
    // det 4, scale 2 and 0.5 on the inverse's diagonal.
    scale = std::sqrt(det);
    return true;
}
}

bool PatchWarp::fromAxes(const float X[3], Vec2 anchor, const float pose[12], const CameraCalibration& camera,
                         const float axes[9], const CameraCalibration& stepCamera, float length, float inverse[4],
                         float& scale)
{
    // The size of one pixel at that distance: length 2 with an inverse focal length of 0.002 gives
    // a step of 0.004, used along both axes.
    const float s = length * stepCamera.invFocalX;
    float a[4];
    for (int i = 0; i < 2; ++i)
    {
        const float moved[3] = {X[0] + s * axes[i], X[1] + s * axes[3 + i], X[2] + s * axes[6 + i]};
        float c[3];
        TransformPoint(pose, moved, c);
        const Vec2 p = ProjectUndistorted(camera, c);
        a[i] = p.x - anchor.x;      // row 0, column i
        a[2 + i] = p.y - anchor.y;  // row 1, column i
    }
    return InvertWarp(a, inverse, scale);
}

bool PatchWarp::fromDepth(const float X[3], Vec2 referencePixel, const float targetPose[12],
                          const CameraCalibration& targetCamera, const float referencePose[12],
                          const CameraCalibration& referenceCamera, Vec2 targetSize, float inverse[4], float& scale)
{
    float c[3];
    TransformPoint(targetPose, X, c);
    if (!(c[2] > 0.0f))
        return false;
    const Vec2 p = ProjectDistorted(targetCamera, c);
    if (!(p.x >= 5.0f && p.y >= 5.0f && p.x < targetSize.x && p.y < targetSize.y))
        return false;
    float k[3];
    TransformPointInverse(referencePose, X, k);
    const float z = k[2];
    const Vec2 steps[2] = {{referencePixel.x + 1.0f, referencePixel.y}, {referencePixel.x, referencePixel.y + 1.0f}};
    float a[4];
    for (int i = 0; i < 2; ++i)
    {
        const Vec2 d = referenceCamera.undistort({(steps[i].x - referenceCamera.principalX) * referenceCamera.invFocalX,
                                                  (steps[i].y - referenceCamera.principalY) * referenceCamera.invFocalY});
        // Both neighbours take X's own depth z, so the patch is treated as flat and parallel to
        // the reference image.
        const float local[3] = {z * d.x, z * d.y, z};
        const float* r = referencePose;
        const float world[3] = {r[0] * local[0] + r[1] * local[1] + r[2] * local[2] + r[9],
                                r[3] * local[0] + r[4] * local[1] + r[5] * local[2] + r[10],
                                r[6] * local[0] + r[7] * local[1] + r[8] * local[2] + r[11]};
        float t[3];
        TransformPoint(targetPose, world, t);
        if (!(t[2] > 0.0f))
            return false;
        const Vec2 q = ProjectDistorted(targetCamera, t);
        a[i] = q.x - p.x;
        a[2 + i] = q.y - p.y;
    }
    return InvertWarp(a, inverse, scale);
}

PyramidView::PyramidView(const ImagePyramid* pyramid)
{
    if (pyramid == nullptr)
        return;
    // m_Levels holds eight pointers, so further levels are dropped. The view borrows the images,
    // and the pyramid must outlive it.
    m_Count = std::min(pyramid->levelCount(), 8);
    for (int32_t i = 0; i < m_Count; ++i)
        m_Levels[i] = &pyramid->level(i);
}

PyramidView::PyramidView(const KeyframePyramid* pyramid)
{
    if (pyramid == nullptr)
        return;
    m_Count = std::min(pyramid->levelCount(), 8);
    for (int32_t i = 0; i < m_Count; ++i)
        m_Levels[i] = &pyramid->level(i);
}

int32_t PatchWarp::chooseLevel(PyramidView pyramid, float wanted, float& levelScale)
{
    const int32_t levels = pyramid.levelCount();
    int32_t best = -1;
    float bestDistance = 0, scale = 1.0f;
    for (int32_t level = 0; level < levels; ++level, scale *= 0.5f)
    {
        // Closeness is the plain difference, not the ratio: a wanted 0.36 is 0.14 from level 1 and
        // 0.11 from level 2, so level 2 wins.
        const float distance = std::fabs(scale - wanted);
        if (best < 0 || distance < bestDistance)
        {
            best = level;
            bestDistance = distance;
            levelScale = scale;
        }
    }
    return best;
}
}
