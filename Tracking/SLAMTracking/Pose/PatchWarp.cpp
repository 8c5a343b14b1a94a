/*
 * Builds 2 x 2 warps that tell how a small image step around a map point in one view moves its
 * pixel in another, and samples a patch along such a warp. The plane-based forms cut neighbouring
 * reference rays with the surface through the point; the others step along given axes or at
 * constant depth. A step is carried into the target and the position it started from, or that of
 * the opposite step, is subtracted, which gives one matrix column. A forward matrix then goes to
 * the inversion, which also yields its scale, or to the sampler, which picks a pyramid level and
 * steps by the inverse.
 */
#include "Tracking/SLAMTracking/Pose/PatchWarp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/SLAMMap/KeyframePyramid.h"
#include "Tracking/SLAMTracking/FrameTrackers/PatchSearch.h"

namespace VRIX
{
namespace
{
// The warps' own forms of the helpers below, inlined into them (a warp makes
// a dozen such calls). Without a lens model the lens leaves positions alone,
// so its calls are skipped then: the same values.
inline void Transform(const float p[12], const float X[3], float out[3])
{
    // The rotation lies row by row in p[0] to p[8] and the translation in p[9] to p[11]. out must
    // not overlap X, which is read again after out[0] is written.
    for (int i = 0; i < 3; ++i)
        out[i] = p[3 * i] * X[0] + p[3 * i + 1] * X[1] + p[3 * i + 2] * X[2] + p[9 + i];
}

inline Vec2 Undistorted(const CameraCalibration& camera, Vec2 p)
{
    return camera.model == kDistortionNone ? p : camera.undistort(p);
}

inline Vec2 Projected(const CameraCalibration& camera, const float c[3])
{
    // The depth c[2] divides without a test here, so the warps check that it is positive before
    // they call this.
    const Vec2 n = {c[0] / c[2], c[1] / c[2]};
    const Vec2 d = camera.model == kDistortionNone ? n : camera.distort(n);
    // The lens acts on normalised coordinates, so focal length and principal point come after it.
    return {d.x * camera.focalX + camera.principalX, d.y * camera.focalY + camera.principalY};
}
}

void TransformPoint(const float p[12], const float X[3], float out[3])
{
    Transform(p, X, out);
}

void TransformPointInverse(const float p[12], const float X[3], float out[3])
{
    // Subtracting the translation and then reading the rotation by columns gives R^T (X - p),
    // which undoes the pose because a rotation's transpose is its inverse. A camera-to-world pose
    // thus yields camera coordinates, a world-to-camera pose world ones.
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
    return Projected(camera, c);
}

namespace
{
bool InvertWarp(const float a[4], float inverse[4], float& scale)
{
    const float det = a[0] * a[3] - a[1] * a[2];
    // The negated comparison makes a NaN determinant fail as well; a mirrored warp fails because
    // its determinant is negative.
    if (!(det >= PatchWarp::kMinDeterminant))
        return false;
    inverse[0] = a[3] / det;
    inverse[1] = -a[1] / det;
    inverse[2] = -a[2] / det;
    inverse[3] = a[0] / det;
    // The determinant is an area ratio, so its root is the length ratio: a forward warp of (2, 0,
    // 0, 2) has determinant 4, scale 2 and inverse (0.5, 0, 0, 0.5).
    scale = std::sqrt(det);
    return true;
}

// 1 / sqrt(x) by the bit trick (0x5F375A86) and one Newton step.
float FastInverseSqrt(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    // The shift halves the exponent and the subtraction negates it, which leaves a rough first
    // guess.
    bits = 0x5F375A86u - (bits >> 1);
    float y;
    std::memcpy(&y, &bits, sizeof(y));
    // FastInverseSqrt4 has to keep the same constant and step, or the two forms could disagree on
    // a surface near the facing limit.
    return y * (1.5f - 0.5f * x * y * y);
}

float WarpDot(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The cosine between the normal and the ray d from the camera to the point;
// the surface faces the camera when it lies below kFacingCosine.
bool FacesCamera(const float normal[3], const float d[3])
{
    const float squared = WarpDot(d, d);
    // A point at the camera centre has no direction, and an overflowed or NaN length would make
    // the cosine meaningless, so these count as not facing.
    if (!(squared > 0.0f) || !std::isfinite(squared))
        return false;
    // Only d is normalised here, so the normal must already have unit length. With normal (0, 0,
    // -1) and d (0, 0, 2) the product is -2 times about 0.5, near -1, and passes; a surface seen
    // edge-on gives 0 and fails.
    return WarpDot(normal, d) * FastInverseSqrt(squared) <= PatchWarp::kFacingCosine;
}

bool FiniteWarp(const float A[4])
{
    return std::isfinite(A[0]) && std::isfinite(A[1]) && std::isfinite(A[2]) && std::isfinite(A[3]);
}
}

// Finds X's own target pixel first, then takes differences over one reference pixel in x and in y.
// A may already hold its first column when the second step fails, so its content counts only when
// the answer is true.
bool PatchWarp::fromNormal(const float X[3], const float normal[3], const float referencePose[12],
                           const CameraCalibration& referenceCamera, const float targetPose[12],
                           const CameraCalibration& targetCamera, float A[4])
{
    float t[3];
    Transform(targetPose, X, t);
    if (!(t[2] > 0.0f))
        return false;
    const Vec2 p = Projected(targetCamera, t);
    // C = -R^T t of the reference pose.
    const float* r = referencePose;
    const float C[3] = {-(r[0] * r[9] + r[3] * r[10] + r[6] * r[11]), -(r[1] * r[9] + r[4] * r[10] + r[7] * r[11]),
                        -(r[2] * r[9] + r[5] * r[10] + r[8] * r[11])};
    const float ray[3] = {X[0] - C[0], X[1] - C[1], X[2] - C[2]};
    if (!FacesCamera(normal, ray))
        return false;
    float k[3];
    Transform(referencePose, X, k);
    if (!(k[2] > 0.0f))
        return false;
    const Vec2 q = Projected(referenceCamera, k);
    // The facing test has passed, so this is negative; a neighbour's ray must also run against the
    // normal to get a positive lambda.
    const float planeSide = WarpDot(normal, ray);
    const Vec2 steps[2] = {{q.x + 1.0f, q.y}, {q.x, q.y + 1.0f}};
    for (int i = 0; i < 2; ++i)
    {
        // The neighbour is one pixel away in the distorted image and is undistorted afterwards, so
        // the warp includes the local stretch of the lens.
        const Vec2 d =
            Undistorted(referenceCamera, {(steps[i].x - referenceCamera.principalX) * referenceCamera.invFocalX,
                                          (steps[i].y - referenceCamera.principalY) * referenceCamera.invFocalY});
        // The direction in the world: R^T (dx, dy, 1).
        const float w[3] = {r[0] * d.x + r[3] * d.y + r[6], r[1] * d.x + r[4] * d.y + r[7],
                            r[2] * d.x + r[5] * d.y + r[8]};
        const float along = WarpDot(normal, w);
        // C + lambda w lies on the plane when normal . (C + lambda w - X) = 0, hence this
        // quotient. With C at the origin, normal (0, 0, -1), X = (0, 0, 2) and w = (0.01, 0, 1) it
        // is -2 / -1 = 2, and the ray meets the plane at (0.02, 0, 2).
        const float lambda = planeSide / along;
        // A ray parallel to the plane gives infinity or NaN, one that meets it behind the camera a
        // negative value.
        if (!(lambda > 0.0f) || !std::isfinite(lambda))
            return false;
        const float Y[3] = {C[0] + lambda * w[0], C[1] + lambda * w[1], C[2] + lambda * w[2]};
        float c[3];
        Transform(targetPose, Y, c);
        if (!(c[2] > 0.0f))
            return false;
        const Vec2 moved = Projected(targetCamera, c);
        A[i] = moved.x - p.x;      // row 0, column i
        A[2 + i] = moved.y - p.y;  // row 1, column i
    }
    return FiniteWarp(A);
}

namespace
{
using F4 = float __attribute__((vector_size(16)));
using I4 = int32_t __attribute__((vector_size(16)));
using U4 = uint32_t __attribute__((vector_size(16)));

// Every lane's step below is the scalar form's operation in its order
// (-ffp-contract=off keeps products and sums apart), so each lane rounds as
// fromNormal does; lanes that fail are computed through and masked.
inline F4 Splat(float v)
{
    return F4{v, v, v, v};
}

inline F4 Dot4(const F4 a[3], const F4 b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

inline void Transform4(const float p[12], const F4 X[3], F4 out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = Splat(p[3 * i]) * X[0] + Splat(p[3 * i + 1]) * X[1] + Splat(p[3 * i + 2]) * X[2] + Splat(p[9 + i]);
}

// Without a lens: the pixel of a camera point.
inline void Projected4(const CameraCalibration& camera, const F4 c[3], F4& x, F4& y)
{
    x = c[0] / c[2] * Splat(camera.focalX) + Splat(camera.principalX);
    y = c[1] / c[2] * Splat(camera.focalY) + Splat(camera.principalY);
}

inline I4 Finite4(F4 v)
{
    // Clearing the sign bit leaves the magnitude, and comparing that with infinity is false for
    // infinity and NaN. True lanes hold -1 and false lanes 0, so masks combine with &.
    const F4 magnitude = reinterpret_cast<F4>(reinterpret_cast<U4>(v) & 0x7FFFFFFFu);
    return magnitude < Splat(INFINITY);
}

inline F4 FastInverseSqrt4(F4 x)
{
    const U4 bits = 0x5F375A86u - (reinterpret_cast<U4>(x) >> 1);
    const F4 y = reinterpret_cast<F4>(bits);
    return y * (Splat(1.5f) - Splat(0.5f) * x * y * y);
}
}

uint32_t PatchWarp::fromNormalFour(const float* const X[4], const float* const normal[4], int32_t count,
                                   const float referencePose[12], const CameraCalibration& referenceCamera,
                                   const float targetPose[12], const CameraCalibration& targetCamera,
                                   float A[4][4])
{
    count = std::clamp(count, 0, 4);
    uint32_t warped = 0;
    // The vector helpers have no lens step, so a lens model on either camera sends the points
    // through the scalar form one by one.
    if (referenceCamera.model != kDistortionNone || targetCamera.model != kDistortionNone)
    {
        for (int32_t i = 0; i < count; ++i)
        {
            // A local matrix, because fromNormal can write part of its result before it fails and
            // A[i] must stay untouched then.
            float one[4];
            if (!fromNormal(X[i], normal[i], referencePose, referenceCamera, targetPose, targetCamera, one))
                continue;
            std::memcpy(A[i], one, sizeof(one));
            warped |= 1u << i;
        }
        return warped;
    }
    // Lanes past the count repeat the first point (their answers are dropped).
    F4 x[3], n[3];
    for (int c = 0; c < 3; ++c)
        for (int32_t i = 0; i < 4; ++i)
        {
            // With a count of 0 there is no point to repeat and no pointer may be read, so zeros
            // fill the lanes.
            x[c][i] = count > 0 ? X[i < count ? i : 0][c] : 0.0f;
            n[c][i] = count > 0 ? normal[i < count ? i : 0][c] : 0.0f;
        }
    F4 t[3];
    Transform4(targetPose, x, t);
    // ok stands in for the scalar form's early returns: a lane that fails one test stays 0, while
    // its arithmetic runs on, even through a division by zero, without affecting the other lanes.
    I4 ok = t[2] > Splat(0.0f);
    F4 px, py;
    Projected4(targetCamera, t, px, py);
    const float* r = referencePose;
    const float C[3] = {-(r[0] * r[9] + r[3] * r[10] + r[6] * r[11]), -(r[1] * r[9] + r[4] * r[10] + r[7] * r[11]),
                        -(r[2] * r[9] + r[5] * r[10] + r[8] * r[11])};
    const F4 ray[3] = {x[0] - Splat(C[0]), x[1] - Splat(C[1]), x[2] - Splat(C[2])};
    const F4 squared = Dot4(ray, ray);
    ok &= (squared > Splat(0.0f)) & Finite4(squared);
    ok &= Dot4(n, ray) * FastInverseSqrt4(squared) <= Splat(PatchWarp::kFacingCosine);
    F4 k[3];
    Transform4(referencePose, x, k);
    ok &= k[2] > Splat(0.0f);
    F4 qx, qy;
    Projected4(referenceCamera, k, qx, qy);
    const F4 planeSide = Dot4(n, ray);
    F4 out[4];
    for (int i = 0; i < 2; ++i)
    {
        const F4 sx = i == 0 ? qx + Splat(1.0f) : qx, sy = i == 0 ? qy : qy + Splat(1.0f);
        const F4 dx = (sx - Splat(referenceCamera.principalX)) * Splat(referenceCamera.invFocalX);
        const F4 dy = (sy - Splat(referenceCamera.principalY)) * Splat(referenceCamera.invFocalY);
        const F4 w[3] = {Splat(r[0]) * dx + Splat(r[3]) * dy + Splat(r[6]),
                         Splat(r[1]) * dx + Splat(r[4]) * dy + Splat(r[7]),
                         Splat(r[2]) * dx + Splat(r[5]) * dy + Splat(r[8])};
        const F4 lambda = planeSide / Dot4(n, w);
        ok &= (lambda > Splat(0.0f)) & Finite4(lambda);
        const F4 Y[3] = {Splat(C[0]) + lambda * w[0], Splat(C[1]) + lambda * w[1], Splat(C[2]) + lambda * w[2]};
        F4 c[3];
        Transform4(targetPose, Y, c);
        ok &= c[2] > Splat(0.0f);
        F4 mx, my;
        Projected4(targetCamera, c, mx, my);
        out[i] = mx - px;      // row 0, column i
        out[2 + i] = my - py;  // row 1, column i
    }
    for (const F4& v : out)
        ok &= Finite4(v);
    // Stopping at count keeps the filler lanes from setting bits. out is indexed by matrix entry
    // and then lane, hence the swapped indices in the copy.
    for (int32_t i = 0; i < count; ++i)
    {
        if (ok[i] == 0)
            continue;
        for (int c = 0; c < 4; ++c)
            A[i][c] = out[c][i];
        warped |= 1u << i;
    }
    return warped;
}

// Works in the reference camera's frame, where the camera centre is the origin and the ray to a
// point is the point itself. It shifts the point in space instead of moving a pixel. As with
// fromNormal, A can be partly written when the answer is false.
bool PatchWarp::fromNormalAnalytic(const float X[3], const float normal[3], Vec2 referencePosition,
                                   const float referencePose[12], const CameraCalibration& referenceCamera,
                                   const float targetPose[12], const CameraCalibration& targetCamera, bool central,
                                   float A[4])
{
    const float* r = referencePose;
    float Xr[3];
    TransformPoint(referencePose, X, Xr);
    // A normal is a direction, so it is rotated but not translated.
    const float nr[3] = {r[0] * normal[0] + r[1] * normal[1] + r[2] * normal[2],
                         r[3] * normal[0] + r[4] * normal[1] + r[5] * normal[2],
                         r[6] * normal[0] + r[7] * normal[1] + r[8] * normal[2]};
    if (!FacesCamera(nr, Xr) || !(Xr[2] > 0.0f))
        return false;
    const float plane = WarpDot(nr, Xr);
    // A reference-camera point's ray met with the plane, in the target,
    // normalised.
    const auto throughPlane = [&](const float shifted[3], Vec2& out) {
        const float along = WarpDot(nr, shifted);
        // Scaling the shifted point by lambda puts it on the plane, because nr . (lambda shifted)
        // then equals plane; for X itself lambda would be 1.
        const float lambda = plane / along;
        if (!(lambda > 0.0f) || !std::isfinite(lambda))
            return false;
        const float Y[3] = {lambda * shifted[0], lambda * shifted[1], lambda * shifted[2]};
        float world[3];
        TransformPointInverse(referencePose, Y, world);  // R^T (Y - t)
        float c[3];
        TransformPoint(targetPose, world, c);
        if (!(c[2] > 0.0f))
            return false;
        out = {c[0] / c[2], c[1] / c[2]};
        return true;
    };
    // One pixel spans depth times inverse focal length: at depth 2 and an inverse focal length of
    // 0.0025 the shift is 0.005.
    const float h[2] = {Xr[2] * referenceCamera.invFocalX, Xr[2] * referenceCamera.invFocalY};
    for (int i = 0; i < 2; ++i)
    {
        // Half a pixel to either side still spans one whole pixel, so neither mode has to divide
        // by the step.
        const float reach = central ? 0.5f * h[i] : h[i];
        float plus[3] = {Xr[0], Xr[1], Xr[2]};
        plus[i] += reach;
        // In forward mode this value is the start of both differences, so it must be X's target
        // position divided by depth, without focal length or principal point. Central mode
        // overwrites it.
        Vec2 forward, backward = referencePosition;
        if (!throughPlane(plus, forward))
            return false;
        if (central)
        {
            float minus[3] = {Xr[0], Xr[1], Xr[2]};
            minus[i] -= reach;
            if (!throughPlane(minus, backward))
                return false;
        }
        // The principal point would cancel in the difference, so the focal length alone turns it
        // into pixels.
        A[i] = (forward.x - backward.x) * targetCamera.focalX;
        A[2 + i] = (forward.y - backward.y) * targetCamera.focalY;
    }
    return FiniteWarp(A);
}

bool PatchWarp::samplePatch(PyramidView pyramid, const float A[4], Vec2 centre, NccPatch& patch)
{
    // Unlike InvertWarp, the size test takes the absolute value, so a mirrored warp can be
    // sampled; the signed value is kept because the inverse needs its sign.
    const float signedDet = A[0] * A[3] - A[1] * A[2];
    const float det = std::fabs(signedDet);
    if (!(det >= kMinDeterminant) || !std::isfinite(det))
        return false;
    float s = 1.0f;
    const int32_t level = chooseLevel(pyramid, std::sqrt(det), s);
    if (level < 0)
        return false;
    // s A^-1, row by row: its columns step a patch column and a patch row.
    const float k = s / signedDet;
    // For A = (0.5, 0, 0, 0.5) and a pyramid of two or more levels, the determinant is 0.25 and
    // level 1 with s = 0.5 is chosen. k is then 2 and the step (1, 0, 0, 1), one level pixel per
    // patch pixel.
    const float step[4] = {A[3] * k, -A[1] * k, -A[2] * k, A[0] * k};
    // The centre is scaled like the steps: (100, 60) becomes (50, 30) on level 1.
    return SampleWarpedPatch(patch, pyramid.level(level), {centre.x * s, centre.y * s}, step);
}

bool PatchWarp::fromAxes(const float X[3], Vec2 anchor, const float pose[12], const CameraCalibration& camera,
                         const float axes[9], const CameraCalibration& stepCamera, float length, float inverse[4],
                         float& scale)
{
    // The length in space that one step-camera pixel covers at this distance; invFocalX serves
    // both axes.
    const float s = length * stepCamera.invFocalX;
    float a[4];
    for (int i = 0; i < 2; ++i)
    {
        const float moved[3] = {X[0] + s * axes[i], X[1] + s * axes[3 + i], X[2] + s * axes[6 + i]};
        float c[3];
        TransformPoint(pose, moved, c);
        const Vec2 p = ProjectUndistorted(camera, c);
        // The anchor has to be X's own undistorted pixel in this camera, or its offset would enter
        // both columns.
        a[i] = p.x - anchor.x;      // row 0, column i
        a[2 + i] = p.y - anchor.y;  // row 1, column i
    }
    return InvertWarp(a, inverse, scale);
}

bool PatchWarp::invertForward(const float forward[4], float inverse[4], float& scale)
{
    return InvertWarp(forward, inverse, scale);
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
    // The lower margin is fixed, while the upper limits are used as given, so a margin there must
    // already be taken off targetSize. NaN positions fail too.
    if (!(p.x >= 5.0f && p.y >= 5.0f && p.x < targetSize.x && p.y < targetSize.y))
        return false;
    float k[3];
    // referencePose leads from camera to world here, the reverse of fromNormal's, so the inverse
    // transform brings X into the reference camera.
    TransformPointInverse(referencePose, X, k);
    const float z = k[2];
    // The steps start at referencePixel but the differences at X's projection, so both must belong
    // to the same point.
    const Vec2 steps[2] = {{referencePixel.x + 1.0f, referencePixel.y}, {referencePixel.x, referencePixel.y + 1.0f}};
    float a[4];
    for (int i = 0; i < 2; ++i)
    {
        const Vec2 d = referenceCamera.undistort({(steps[i].x - referenceCamera.principalX) * referenceCamera.invFocalX,
                                                  (steps[i].y - referenceCamera.principalY) * referenceCamera.invFocalY});
        // No normal is given, so the neighbour gets X's depth, as if the surface were parallel to
        // the reference image plane.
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
    // The member defaults remain, a view without levels, for which chooseLevel answers -1.
    if (pyramid == nullptr)
        return;
    // m_Levels has eight slots, so levels past the eighth are left out.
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
    // Without levels this stays -1 and levelScale is not written.
    int32_t best = -1;
    float bestDistance = 0, scale = 1.0f;
    for (int32_t level = 0; level < levels; ++level, scale *= 0.5f)
    {
        // Distance is measured in scale, not in level number: for a wanted 0.3 the first four are
        // 0.7, 0.2, 0.05 and 0.175 away, so level 2 with scale 0.25 wins.
        const float distance = std::fabs(scale - wanted);
        // The strict comparison keeps the finer level on a tie: 0.75 is 0.25 away from both level
        // 0 and level 1, and level 0 stays.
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
