/*
 * Pairs a keyframe's oriented points with a measured depth map and turns the point-to-plane
 * distances into normal equations. setPoints comes first and sizes the per-point arrays; error
 * then projects the points, fills residuals and Jacobian rows and sets the robust scale;
 * accumulate weights those rows and sums them. The rejected flag of each point carries the outcome
 * from one step to the next. Since accumulate changes the rows and flags in place, each call to it
 * needs a fresh error before it.
 */
#include "Tracking/SLAMTracking/Pose/DepthICPCost.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Geometry/TukeyThreshold.h"

namespace VRIX
{
void DepthICPCost::setPoints(ICPFeatureSet* points, const float pose[12], bool transform)
{
    modelPoints = points;
    std::memcpy(referencePose, pose, sizeof(referencePose));
    // pointCount reads modelPoints, so the set has to be stored before this.
    const uint64_t n = pointCount();
    // Records kept from an earlier set-up are zeroed like new ones.
    pointStates.truncate(0);
    jacobians.truncate(0);
    residualValues.truncate(0);
    squaredResiduals.truncate(0);
    if (!residualValues.resize(n) || !jacobians.resize(n) || !pointStates.resize(n) || !squaredResiduals.reserve(n))
    {
        // Without room for its work the cost pairs nothing.
        modelPoints.reset();
        pointStates.truncate(0);
        jacobians.truncate(0);
        residualValues.truncate(0);
        return;
    }
    // Without the transform the aligned points stay zero. error does not need them: it starts from
    // the model points and uses only the flags here.
    if (transform)
        transformPoints();
}

void DepthICPCost::transformPoints()
{
    const uint64_t n = std::min(pointCount(), pointStates.size());
    const float* R = referencePose;
    const float* t = referencePose + 9;
    for (uint64_t i = 0; i < n; ++i)
    {
        // Six values lead each feature: the position, then the normal.
        const float* p = modelPoints->features[i].values;
        const float* q = p + 3;
        AlignedPoint& out = pointStates[i];
        for (int32_t r = 0; r < 3; ++r)
        {
            out.position[r] = R[3 * r] * p[0] + R[3 * r + 1] * p[1] + R[3 * r + 2] * p[2] + t[r];
            out.normal[r] = R[3 * r] * q[0] + R[3 * r + 1] * q[1] + R[3 * r + 2] * q[2];
        }
    }
}

float DepthICPCost::error(const float pose[12], bool /*robust*/)
{
    projectedCount = acceptedCount = inlierCount = 0;
    squaredResidualSum = 0.0f;
    squaredResiduals.truncate(0);
    // Every array is read only as far as all of them reach.
    const uint64_t n =
        std::min({pointCount(), pointStates.size(), jacobians.size(), residualValues.size()});
    if (n == 0)
    {
        thresholdSquared = inverseThresholdSquared = 1.0f;
        return 0.0f;
    }

    // The camera transform: the pose after the reference pose.
    float R[9], t[3];
    // Composes x -> pose(reference(x)): the rotation is R_pose R_ref and the translation R_pose
    // t_ref + t_pose. One combined transform saves moving each point twice.
    for (int32_t i = 0; i < 3; ++i)
    {
        for (int32_t j = 0; j < 3; ++j)
            R[3 * i + j] = pose[3 * i] * referencePose[j] + pose[3 * i + 1] * referencePose[3 + j] +
                           pose[3 * i + 2] * referencePose[6 + j];
        t[i] = pose[3 * i] * referencePose[9] + pose[3 * i + 1] * referencePose[10] + pose[3 * i + 2] * referencePose[11] +
               pose[9 + i];
    }
    // Rounding in the two poses and their product can leave R slightly off a rotation, which would
    // distort positions and normals.
    OrthonormalizeRotation(R);

    // The metre image wins when both are present.
    const bool metres = depthImage.pixels() != nullptr && depthImage.width() > 0 && depthImage.height() > 0;
    const int32_t width = metres ? depthImage.width() : depthImageMm.width();
    const int32_t height = metres ? depthImage.height() : depthImageMm.height();
    const bool haveImage = metres || (depthImageMm.pixels() != nullptr && width > 0 && height > 0);
    const float fx = calibration.focalX, fy = calibration.focalY;
    const float cx = calibration.principalX, cy = calibration.principalY;
    const float limit = maxDistance * maxDistance;
    double sum = 0.0;
    for (uint64_t i = 0; i < n; ++i)
    {
        AlignedPoint& state = pointStates[i];
        // Rejected until proven paired, so each early continue below leaves the point out of
        // accumulate.
        state.rejected = 1;
        if (!haveImage)
            continue;
        const float* X = modelPoints->features[i].values;
        const float* N = X + 3;
        float p[3], m[3];
        for (int32_t r = 0; r < 3; ++r)
            p[r] = R[3 * r] * X[0] + R[3 * r + 1] * X[1] + R[3 * r + 2] * X[2] + t[r];
        // A point at or behind the camera has no pixel.
        if (!(p[2] > 0.0f))
            continue;
        const Vec2 d = calibration.distort(Vec2{p[0] / p[2], p[1] / p[2]});
        // The added half makes the truncation below round to the nearest pixel: a projection at
        // 12.6 becomes 13.1 and reads column 13.
        const float u = d.x * fx + cx + 0.5f, v = d.y * fy + cy + 0.5f;
        // Truncated toward zero, and only values that land inside (NaN
        // fails both tests).
        if (!(u > -1.0f && u < static_cast<float>(width) && v > -1.0f && v < static_cast<float>(height)))
            continue;
        const int32_t x = static_cast<int32_t>(u), y = static_cast<int32_t>(v);
        ++projectedCount;
        // Millimetres are scaled to metres, so 1500 reads as 1.5. A zero depth gives no pair.
        const float D = metres ? depthImage.row(y)[x] : 0.001f * static_cast<float>(depthImageMm.row(y)[x]);
        if (!(D > 0.0f))
            continue;
        // The ray goes through the whole pixel that was read, not the exact projection, because
        // the depth belongs to that pixel.
        const Vec2 a = calibration.undistort(Vec2{(static_cast<float>(x) - cx) / fx, (static_cast<float>(y) - cy) / fy});
        m[0] = D * a.x;
        m[1] = D * a.y;
        m[2] = D;
        const float e[3] = {m[0] - p[0], m[1] - p[1], m[2] - p[2]};
        // Compared squared to spare the root. At the default 0.1, a measured point 0.08 away is
        // paired and one 0.12 away is not.
        if (!(e[0] * e[0] + e[1] * e[1] + e[2] * e[2] < limit))
            continue;
        float n3[3];
        for (int32_t r = 0; r < 3; ++r)
            n3[r] = R[3 * r] * N[0] + R[3 * r + 1] * N[1] + R[3 * r + 2] * N[2];
        // Only the offset along the normal counts, so a point may slide along its surface at no
        // cost.
        const float residual = e[0] * n3[0] + e[1] * n3[1] + e[2] * n3[2];
        float* J = jacobians[i].values;
        J[0] = n3[0];
        J[1] = n3[1];
        J[2] = n3[2];
        // The rotation part is p x n, from n . (w x p) = w . (p x n) for a small rotation w of the
        // camera-space point.
        J[3] = p[1] * n3[2] - p[2] * n3[1];
        J[4] = p[2] * n3[0] - p[0] * n3[2];
        J[5] = p[0] * n3[1] - p[1] * n3[0];
        residualValues[i] = residual;
        state.rejected = 0;
        ++acceptedCount;
        squaredResiduals.pushBack(residual * residual);  // room reserved by setPoints
        sum += static_cast<double>(residual) * residual;
    }
    if (acceptedCount > 0)
    {
        thresholdSquared = TukeyThresholdSquared(squaredResiduals, 1);
        inverseThresholdSquared = thresholdSquared > 0.0f ? 1.0f / thresholdSquared : 1.0f;
    }
    else
        thresholdSquared = inverseThresholdSquared = 1.0f;
    // A second pass, as the scale is known only once the residuals are in. A pair exactly on the
    // scale counts here but gets weight 0 in accumulate, so accumulatedCount can be lower.
    for (uint64_t i = 0; i < n; ++i)
        if (pointStates[i].rejected == 0 && residualValues[i] * residualValues[i] <= thresholdSquared)
            ++inlierCount;
    squaredResidualSum = static_cast<float>(sum);
    return squaredResidualSum;
}

void DepthICPCost::accumulate(const float* /*pose*/, float normalMatrix[36], float gradient[6])
{
    accumulatedCount = 0;
    const uint64_t n = std::min({pointStates.size(), jacobians.size(), residualValues.size()});
    for (uint64_t i = 0; i < n; ++i)
    {
        AlignedPoint& state = pointStates[i];
        if (state.rejected != 0)
            continue;
        const float r = residualValues[i];
        const float r2 = r * r;
        // A zero scale (exact data): the biweight's limit, weight 1 at an
        // exact residual.
        const float b = thresholdSquared > 0.0f ? 1.0f - r2 * inverseThresholdSquared : (r2 == 0.0f ? 1.0f : 0.0f);
        // Rejected here, the pair also drops out for later readers of pointStates.
        if (!(r2 <= thresholdSquared) || !(b > 0.0f))
        {
            state.rejected = 1;
            continue;
        }
        float* J = jacobians[i].values;
        // Row and residual both take the factor b, so each product carries b^2. With a squared
        // scale of 4 and r = 1, b is 0.75 and the weight 0.5625.
        for (int32_t k = 0; k < 6; ++k)
            J[k] *= b;
        const float wr = b * r;
        for (int32_t j = 0; j < 6; ++j)
        {
            gradient[j] += J[j] * wr;
            // Only the upper triangle is summed; the entries below the diagonal stay as the caller
            // passed them.
            for (int32_t k = j; k < 6; ++k)
                normalMatrix[6 * j + k] += J[j] * J[k];
        }
        ++accumulatedCount;
    }
    // The copy includes whatever the matrix held on entry, since the sums are added to it.
    std::memcpy(normalMatrixCopy, normalMatrix, sizeof(normalMatrixCopy));
}
}
