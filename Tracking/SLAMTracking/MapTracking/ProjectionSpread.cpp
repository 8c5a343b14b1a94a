/*
 * Carries a map point's position covariance, and optionally a pose covariance, through the pinhole
 * projection to get its pixel spread as two standard deviations with their directions. The full
 * predictProjectionSpread builds a Jacobian, forms the 2 x 2 pixel covariance and hands its
 * columns to SVD2x2, whose singular values are the variances. The MapPoint overload only gathers
 * inputs and calls the full one with a zero pose covariance. Nothing is kept between calls, and
 * the outputs are written only once the result has passed its finite check.
 */
#include "Tracking/SLAMTracking/MapTracking/ProjectionSpread.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"

namespace VRIX
{
// Rotates the two columns against each other until they are orthogonal; their lengths are then the
// singular values. For columns (2, 1) and (1, 2), w0 = w1 = 5 and p = 4, so c = s = 0.707, and one
// rotation gives lengths 3 and 1.
void SVD2x2(float a0[2], float a1[2], float singular[2], float right[4], uint32_t flags)
{
    const bool wantRight = (flags & kSvdRightVectors) != 0 && right != nullptr;
    if (wantRight)
    {
        right[0] = 1, right[1] = 0, right[2] = 0, right[3] = 1;
    }
    float w0 = a0[0] * a0[0] + a0[1] * a0[1];
    float w1 = a1[0] * a1[0] + a1[1] * a1[1];
    for (int32_t sweep = 1; sweep <= 30; ++sweep)
    {
        float p = a0[0] * a1[0] + a0[1] * a1[1];
        // The limit is relative to the column lengths, so scaling the matrix does not change when
        // the loop ends. The negated test also leaves on a NaN.
        if (!(std::fabs(p) > 1.2e-6f * std::sqrt(w0 * w1)))
            break;
        p *= 2;
        const float beta = w0 - w1;
        const float gamma = std::hypot(p, beta);
        float c, s;
        // Each branch takes the root of a sum of two non-negative terms and derives the other
        // factor by division, so no digits cancel. Either way the longer column ends up in a0.
        if (beta < 0)
        {
            s = std::sqrt((gamma - beta) / (2 * gamma));
            c = p / (2 * gamma * s);
        }
        else
        {
            c = std::sqrt((gamma + beta) / (2 * gamma));
            s = p / (2 * gamma * c);
        }
        for (int32_t i = 0; i < 2; ++i)
        {
            const float x = a0[i], y = a1[i];
            a0[i] = c * x + s * y;
            a1[i] = c * y - s * x;
        }
        if (wantRight)
            for (int32_t r = 0; r < 2; ++r)
            {
                const float x = right[2 * r], y = right[2 * r + 1];
                right[2 * r] = c * x + s * y;
                right[2 * r + 1] = c * y - s * x;
            }
        // Odd sweeps update the squared lengths from the rotation, by 4 in the example above (5
        // and 5 become 9 and 1). Even sweeps measure them again so rounding cannot build up.
        if (sweep % 2 == 1)
        {
            const float delta = beta < 0 ? (gamma - beta) / 2 : p * p / (2 * (beta + gamma));
            w0 += delta;
            w1 -= delta;
        }
        else
        {
            w0 = a0[0] * a0[0] + a0[1] * a0[1];
            w1 = a1[0] * a1[0] + a1[1] * a1[1];
        }
    }
    singular[0] = float(std::sqrt(double(a0[0]) * a0[0] + double(a0[1]) * a0[1]));
    singular[1] = float(std::sqrt(double(a1[0]) * a1[0] + double(a1[1]) * a1[1]));
    // Still needed after the loop: columns that start orthogonal are never rotated, so lengths 1
    // and 3 arrive here unsorted.
    if (flags != 0 && singular[0] < singular[1])
    {
        std::swap(singular[0], singular[1]);
        std::swap(a0[0], a1[0]);
        std::swap(a0[1], a1[1]);
        if (wantRight)
        {
            std::swap(right[0], right[1]);
            std::swap(right[2], right[3]);
        }
    }
    if ((flags & kSvdNormalise) == 0)
        return;
    // A zero column becomes a unit vector orthogonal to the columns before it.
    if (singular[0] > 0)
        a0[0] /= singular[0], a0[1] /= singular[0];
    else
        a0[0] = 1, a0[1] = 0;
    // Relies on a0 being unit length by now, since the replacement is a0 turned by 90 degrees.
    if (singular[1] > 0)
        a1[0] /= singular[1], a1[1] /= singular[1];
    else
        a1[0] = -a0[1], a1[1] = a0[0];
}

int32_t predictProjectionSpread(const float P[3], const PointUncertainty& point, const KeyframePose& pose,
                                const PoseUncertainty& poseUncertainty, const CameraCalibration& camera,
                                float sigmas[2], float axes[4])
{
    if (!point.known || !poseUncertainty.known)
        return 0;
    const float* R = pose.rotation;
    const float* t = pose.translation;
    const float z = R[6] * P[0] + R[7] * P[1] + R[8] * P[2] + t[2];
    // Written as a negated test so that a NaN depth is refused too.
    if (!(z > 0))
        return 0;
    const float v = 1 / z;
    const float x = (R[0] * P[0] + R[1] * P[1] + R[2] * P[2] + t[0]) * v;
    const float y = (R[3] * P[0] + R[4] * P[1] + R[5] * P[2] + t[1]) * v;
    const float fx = camera.focalX, fy = camera.focalY;
    // J = [point (2 x 3) | pose (2 x 6, translation then rotation)].
    float J[2][9];
    for (int32_t k = 0; k < 3; ++k)
    {
        J[0][k] = fx * v * (R[k] - x * R[6 + k]);
        J[1][k] = fy * v * (R[3 + k] - y * R[6 + k]);
    }
    // Derivatives for a small motion applied in the camera frame, after the pose. A pose
    // covariance must be expressed for that same motion and order.
    const float poseU[6] = {v, 0, -v * x, -x * y, 1 + x * x, -y};
    const float poseV[6] = {0, v, -v * y, -(1 + y * y), x * y, x};
    for (int32_t k = 0; k < 6; ++k)
    {
        J[0][3 + k] = fx * poseU[k];
        J[1][3 + k] = fy * poseV[k];
    }
    // C J^T (9 x 2), C block-diagonal, then J times it.
    float CJ[9][2] = {};
    // Point and pose errors count as independent: no cross terms enter the product.
    for (int32_t c = 0; c < 2; ++c)
    {
        for (int32_t r = 0; r < 3; ++r)
            for (int32_t k = 0; k < 3; ++k)
                CJ[r][c] += point.covariance[3 * r + k] * J[c][k];
        for (int32_t r = 0; r < 6; ++r)
            for (int32_t k = 0; k < 6; ++k)
                CJ[3 + r][c] += poseUncertainty.covariance[6 * r + k] * J[c][3 + k];
    }
    // In squared pixels. With an identity pose, a point at (0, 0, 2), focal lengths 400 and a
    // variance of 0.0001 per axis, J holds 200 on its diagonal and S gets 4, a sigma of 2 pixels.
    float S[2][2] = {};
    for (int32_t r = 0; r < 2; ++r)
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t k = 0; k < 9; ++k)
                S[r][c] += J[r][k] * CJ[k][c];
    float a0[2] = {S[0][0], S[1][0]}, a1[2] = {S[0][1], S[1][1]};
    float singular[2], right[4];
    SVD2x2(a0, a1, singular, right, kSvdRightVectors | kSvdNormalise);
    const float s0 = std::sqrt(singular[0]), s1 = std::sqrt(singular[1]);
    if (!std::isfinite(s0) || !std::isfinite(s1) || !std::isfinite(a0[0] + a0[1] + a1[0] + a1[1]))
        return 0;
    sigmas[0] = s0;
    sigmas[1] = s1;
    axes[0] = a0[0], axes[1] = a1[0];
    axes[2] = a0[1], axes[3] = a1[1];
    return 1;
}

int32_t predictProjectionSpread(const MapPoint& point, const Keyframe& keyframe, const CameraCalibration& camera,
                                float sigmas[2], float axes[4])
{
    if (point.uncertaintyState != 2 && point.uncertaintyState != 3)
        return 0;
    PointUncertainty position;
    position.known = true;
    std::memcpy(position.covariance, point.positionCovariance, sizeof(position.covariance));
    // Its covariance stays zero from the default initialiser. Marking it known is what gets it
    // past the first check of the full version.
    PoseUncertainty exact;
    exact.known = true;
    return predictProjectionSpread(point.position, position, keyframe.pose, exact, camera, sigmas, axes);
}
}
