/*
 * Refines the pose that carries one keyframe's oriented points onto another's depth image, then
 * judges whether the outcome counts as a measurement. The typed align() loads the points, wraps
 * the caller's depth pixels as a view, runs the Gauss-Newton refinement and copies the pose and
 * cost into members. accepted() reads those members together with what the refinement left in the
 * aligner, so it and its two helpers, coverage() and conditionNumber(), describe the last
 * refinement.
 */
#include "Tracking/SLAMMapper/ICP/ICPAlignmentRun.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/Geometry/DenseSolvers.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMPackages/Hooks/WeightedSumCost.h"

namespace VRIX
{
bool ICPAlignmentRun::align(const CameraCalibration& camera, ICPFeatureSet* featureSet, const float featurePose[12],
                            KeyframeHandle handle, const SharedImage* depth, const float initialPose[12])
{
    // The refusals from here down to the stride test return before result and squaredResidualSum
    // are written, so both still hold an earlier run's values.
    if (featureSet == nullptr)
        return false;
    aligner.setPoints(featureSet, featurePose, true);
    aligner.handle = handle;
    if (depth == nullptr || depth->pixels() == nullptr || depth->width() <= 0 || depth->height() <= 0)
        return false;
    const uint32_t format = depth->format();
    if (format != Keyframe::kDepthMeters && format != Keyframe::kDepthMillimeters)
        return false;
    aligner.calibration = camera;
    const KitSize size = depth->size();
    // The image's own row stride: a padded image read with rows of its
    // width would pair points with the wrong pixels.
    const int64_t element = format == Keyframe::kDepthMeters ? 4 : 2;
    // The stride is in bytes: a 640-pixel row needs at least 2560 for float metres or 1280 for
    // millimetres, and a whole number of elements.
    if (static_cast<int64_t>(depth->stride()) < element * size.width || depth->stride() % element != 0)
        return false;
    if (format == Keyframe::kDepthMeters)
    {
        // One of the two views is set and the other released, so no view of the other format
        // remains.
        aligner.depthImage.wrap(reinterpret_cast<float*>(depth->pixels()), size, depth->stride());
        aligner.depthImageMm.release();
    }
    else
    {
        aligner.depthImageMm.wrap(reinterpret_cast<uint16_t*>(depth->pixels()), size, depth->stride());
        aligner.depthImage.release();
    }
    bool ok = aligner.pointCount() > 0;
    if (ok)
    {
        WeightedSumCost cost;
        cost.add(aligner, costWeight);
        ok = SE3GaussNewton::refine(refinement, initialPose, cost) != 0;
        // Copied even when the refinement fails. Both result and the cost must be in place before
        // accepted() runs, since coverage() projects with result.
        std::memcpy(result, refinement.pose, sizeof(result));
        // The refinement's own cost: the aligner's sum times the cost weight.
        squaredResidualSum = refinement.currentError;
        ok = ok && accepted();
    }
    // The views are of the caller's pixels: none is kept past the call.
    aligner.depthImage.release();
    aligner.depthImageMm.release();
    return ok;
}

bool ICPAlignmentRun::align(const CameraCalibration& camera, KitRefCounted* featureSet, const float featurePose[12],
                            KeyframeHandle handle, KitRefCounted* depth, const float initialPose[12])
{
    // A cast of null or of another kind of object gives null, which the typed overload refuses;
    // the cast types also select that overload, so this does not call itself.
    return align(camera, dynamic_cast<ICPFeatureSet*>(featureSet), featurePose, handle,
                 dynamic_cast<const SharedImage*>(depth), initialPose);
}

bool ICPAlignmentRun::accepted() const
{
    const uint64_t points = aligner.pointCount();
    if (points == 0)
        return false;
    const float n = static_cast<float>(std::max(aligner.acceptedCount, 1));
    // The sum carries the cost weight, so the bound applies to the weighted residual: with weight
    // 0.1 and limit 0.01, the unweighted RMS may reach sqrt(0.0001 / 0.1), about 0.032.
    const float rms = std::sqrt(squaredResidualSum / n);
    const float inliers = static_cast<float>(aligner.inlierCount) / static_cast<float>(points);
    // Written so that a NaN fails every test.
    return rms <= maxRmsResidual && coverage() >= minCoverage && inliers >= minInlierRatio &&
           conditionNumber().ratio <= maxConditionNumber;
}

float ICPAlignmentRun::coverage() const
{
    const CameraCalibration& camera = aligner.calibration;
    const float width = camera.width, height = camera.height;
    if (!(width > 0.0f && height > 0.0f))
        return 0.0f;
    int32_t counts[kGridColumns * kGridRows] = {};
    const float* R = result;
    const float* t = result + 9;
    const uint64_t n = aligner.pointStates.size();
    for (uint64_t i = 0; i < n; ++i)
    {
        const AlignedPoint& point = aligner.pointStates[i];
        if (point.rejected == 1)
            continue;
        const float* X = point.position;
        float p[3];
        for (int32_t r = 0; r < 3; ++r)
            p[r] = R[3 * r] * X[0] + R[3 * r + 1] * X[1] + R[3 * r + 2] * X[2] + t[r];
        // Points at or behind the camera plane, or with a NaN depth, are dropped before the
        // division by depth.
        if (!(p[2] > 0.0f))
            continue;
        const Vec2 d = camera.distort(Vec2{p[0] / p[2], p[1] / p[2]});
        // Whole pixel first, then cell: in a 640-wide image, pixel 100 gives 100 * 16 / 640 = 2.5,
        // column 2.
        const float u = std::trunc(d.x * camera.focalX + camera.principalX) * kGridColumns / width;
        const float v = std::trunc(d.y * camera.focalY + camera.principalY) * kGridRows / height;
        // A NaN fails this test too, so it never reaches the conversion to an array index.
        if (!(u > -1.0f && u < kGridColumns && v > -1.0f && v < kGridRows))
            continue;
        ++counts[kGridColumns * static_cast<int32_t>(v) + static_cast<int32_t>(u)];
    }
    int32_t sparse = 0;
    for (int32_t count : counts)
        if (count < kPointsPerCell)
            ++sparse;
    return 1.0f - static_cast<float>(sparse) / static_cast<float>(kGridColumns * kGridRows);
}

ICPCondition ICPAlignmentRun::conditionNumber() const
{
    const float* H = aligner.normalMatrixCopy;
    double a[3][3];
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 0; j < 3; ++j)
            a[i][j] = H[6 * std::min(i, j) + std::max(i, j)];  // the upper triangle, mirrored
    double singular[3], v[3][3];
    JacobiSvd3(a, singular, v, 0);
    const double largest = std::max({singular[0], singular[1], singular[2]});
    const double smallest = std::min({singular[0], singular[1], singular[2]});
    // A singular block makes the ratio infinite or NaN, and accepted() refuses both.
    return ICPCondition{static_cast<float>(largest / smallest), static_cast<float>(smallest)};
}
}
