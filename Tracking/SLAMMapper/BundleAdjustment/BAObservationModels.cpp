/*
 * Projects points into cameras and yields residuals, Jacobians and squared errors for three
 * observation models, applies solver steps to cameras, and derives a robust threshold from a set
 * of squared errors. The models share one projection: rotate, translate, divide by a guarded
 * depth. The scaled model multiplies the result and the depth model adds an inverse-depth row.
 * Residuals are measured minus predicted while Jacobians are those of the prediction, so update
 * applies a solved step without changing its sign.
 */
#include "Tracking/SLAMMapper/BundleAdjustment/BAObservationModels.h"

#include "Tracking/Geometry/PoseMath.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace VRIX
{
namespace
{
// A depth off +-1e-10 (the sign kept) before it is divided by.
float GuardedDepth(float z)
{
    // Zero counts as positive: a depth of 0 becomes 1e-10 and its inverse about 1e10, large but
    // finite.
    if (z > -1e-10f && z < 1e-10f)
        return z >= 0.0f ? 1e-10f : -1e-10f;
    return z;
}

// The error evaluation's camera-frame point and guarded inverse depth, in
// double from the float state: a solve compares errors that differ by less
// than a float evaluation's rounding near the minimum.
void CameraPointD(const float r[9], const float t[3], const float x[3], double p[3])
{
    for (int32_t i = 0; i < 3; ++i)
        p[i] = static_cast<double>(r[3 * i]) * x[0] + static_cast<double>(r[3 * i + 1]) * x[1] +
               static_cast<double>(r[3 * i + 2]) * x[2] + t[i];
}

double InverseDepthD(double z)
{
    if (z > -1e-10 && z < 1e-10)
        z = z >= 0.0 ? 1e-10 : -1e-10;
    return 1.0 / z;
}

float SquaredImageError(const float r[9], const float t[3], const float x[3], float u, float v, float scale,
                        double* zi = nullptr)
{
    // The prediction is x / z and y / z times scale, so u and v must be in those units. For p =
    // (1, 2, 2), scale 1, u = 0.6 and v = 1, the residuals are 0.1 and 0 and the error 0.01.
    double p[3];
    CameraPointD(r, t, x, p);
    const double inverse = InverseDepthD(p[2]);
    const double ru = u - scale * p[0] * inverse, rv = v - scale * p[1] * inverse;
    if (zi != nullptr)
        *zi = inverse;
    return static_cast<float>(ru * ru + rv * rv);
}

void CameraPoint(const float r[9], const float t[3], const float x[3], float p[3])
{
    for (int32_t i = 0; i < 3; ++i)
        p[i] = r[3 * i] * x[0] + r[3 * i + 1] * x[1] + r[3 * i + 2] * x[2] + t[i];
}

// The first `count` columns of a rows x columns Jacobian set to 0.
void ZeroColumns(float* jc, int32_t rows, int32_t columns, int32_t count)
{
    for (int32_t row = 0; row < rows; ++row)
        for (int32_t k = 0; k < count; ++k)
            jc[row * columns + k] = 0.0f;
}

// The plain model's residual rows and Jacobians; jc has `stride` columns.
void Reprojection(const float rot[9], const float p[3], float u, float v, float* r, float* jc, int32_t stride,
                  float* jp)
{
    const float zi = 1.0f / GuardedDepth(p[2]);
    const float pu = p[0] * zi, pv = p[1] * zi;
    if (r != nullptr)
    {
        r[0] = u - pu;
        r[1] = v - pv;
    }
    if (jc != nullptr)
    {
        // Columns 0 to 2 are translation and 3 to 5 rotation, for a motion applied on the left of
        // the pose, as BAUpdatePose does. For p = (1, 2, 2) the rows are 0.5, 0, -0.25, -0.5,
        // 1.25, -1 and 0, 0.5, -0.5, -2, 0.5, 0.5.
        float* a = jc;
        float* b = jc + stride;
        a[0] = zi, a[1] = 0, a[2] = -zi * pu, a[3] = -pu * pv, a[4] = 1.0f + pu * pu, a[5] = -pv;
        b[0] = 0, b[1] = zi, b[2] = -zi * pv, b[3] = -1.0f - pv * pv, b[4] = pu * pv, b[5] = pu;
    }
    if (jp != nullptr)
        for (int32_t k = 0; k < 3; ++k)
        {
            jp[k] = zi * (rot[k] - pu * rot[6 + k]);
            jp[3 + k] = zi * (rot[3 + k] - pv * rot[6 + k]);
        }
}
}

void BAUpdatePose(const float rotation[9], const float translation[3], const float step[6], float outRotation[9],
                  float outTranslation[3])
{
    // The step's rigid motion (Rs | v), series forms below 0.01 rad.
    float motion[12];
    SE3Exp(step, step + 3, motion);
    float r[9], t[3];
    // The new pose is built in locals, so the output arrays may be the input arrays.
    for (int32_t i = 0; i < 3; ++i)
    {
        for (int32_t j = 0; j < 3; ++j)
            r[3 * i + j] =
                motion[3 * i] * rotation[j] + motion[3 * i + 1] * rotation[3 + j] + motion[3 * i + 2] * rotation[6 + j];
        t[i] = motion[3 * i] * translation[0] + motion[3 * i + 1] * translation[1] + motion[3 * i + 2] * translation[2] +
               motion[9 + i];
    }
    // Without this, rounding over repeated updates would pull the matrix away from a rotation.
    OrthonormalizeRotation(r);
    std::memcpy(outRotation, r, sizeof(r));
    std::memcpy(outTranslation, t, sizeof(t));
}

// ---- the plain model

float ReprojectionModel::squaredError(const Camera& c, const float x[3], const Observation& o, float)
{
    return SquaredImageError(c.rotation, c.translation, x, o.u, o.v, 1.0f);
}

void ReprojectionModel::linearise(const Camera& c, const float x[3], const Observation& o, float, float* r, float* jc,
                                  float* jp)
{
    float p[3];
    CameraPoint(c.rotation, c.translation, x, p);
    Reprojection(c.rotation, p, o.u, o.v, r, jc, 6, jp);
}

void ReprojectionModel::holdGauge(float* jc)
{
    // Zero columns add nothing to these parameters' blocks and gradient. If all terms of a camera
    // pass through here, only lambda stands on their diagonal and their step comes out 0.
    ZeroColumns(jc, kResiduals, kCameraParameters, 5);
}

void ReprojectionModel::update(const Camera& c, const float* step, Camera& out)
{
    BAUpdatePose(c.rotation, c.translation, step, out.rotation, out.translation);
}

// ---- the scaled model

float ScaledReprojectionModel::squaredError(const Camera& c, const float x[3], const Observation& o, float)
{
    return SquaredImageError(c.rotation, c.translation, x, o.u, o.v, c.scale);
}

void ScaledReprojectionModel::linearise(const Camera& c, const float x[3], const Observation& o, float, float* r,
                                        float* jc, float* jp)
{
    float p[3];
    CameraPoint(c.rotation, c.translation, x, p);
    const float zi = 1.0f / GuardedDepth(p[2]);
    const float pu = p[0] * zi, pv = p[1] * zi;
    const float s = c.scale;
    if (r != nullptr)
    {
        r[0] = o.u - s * pu;
        r[1] = o.v - s * pv;
    }
    if (jc != nullptr)
    {
        Reprojection(c.rotation, p, 0.0f, 0.0f, nullptr, jc, 7, nullptr);
        for (int32_t row = 0; row < 2; ++row)
            for (int32_t k = 0; k < 6; ++k)
                jc[row * 7 + k] *= s;
        // The derivative by the scale is the unscaled projection, placed in the last column of
        // each 7-wide row. With s = 500, pu = 0.5 and u = 260, the residual is 10 and this entry
        // 0.5.
        jc[6] = pu;
        jc[13] = pv;
    }
    if (jp != nullptr)
    {
        Reprojection(c.rotation, p, 0.0f, 0.0f, nullptr, nullptr, 0, jp);
        for (int32_t k = 0; k < 6; ++k)
            jp[k] *= s;
    }
}

void ScaledReprojectionModel::holdGauge(float* jc)
{
    ZeroColumns(jc, kResiduals, kCameraParameters, 6);
}

void ScaledReprojectionModel::update(const Camera& c, const float* step, Camera& out)
{
    BAUpdatePose(c.rotation, c.translation, step, out.rotation, out.translation);
    out.scale = c.scale + step[6];
}

// ---- the depth model (a measured inverse depth of 0 or below is none)

float DepthReprojectionModel::squaredError(const Camera& c, const float x[3], const Observation& o, float depthWeight)
{
    double zi;
    const float image = SquaredImageError(c.rotation, c.translation, x, o.u, o.v, 1.0f, &zi);
    double rd = 0.0;
    // Without a measurement rd stays 0, in step with the zero row that linearise writes. A weight
    // of 2, a measured 0.5 and a predicted 0.25 give rd = 0.5 and add 0.25.
    if (o.inverseDepth > 0.0f)
        rd = static_cast<double>(depthWeight) * (o.inverseDepth - zi);
    return static_cast<float>(image + rd * rd);
}

void DepthReprojectionModel::linearise(const Camera& c, const float x[3], const Observation& o, float depthWeight,
                                       float* r, float* jc, float* jp)
{
    float p[3];
    CameraPoint(c.rotation, c.translation, x, p);
    Reprojection(c.rotation, p, o.u, o.v, r, jc, 6, jp);
    const bool depth = o.inverseDepth > 0.0f;
    const float zi = 1.0f / GuardedDepth(p[2]);
    const float k = depthWeight;
    if (r != nullptr)
        r[2] = depth ? k * (o.inverseDepth - zi) : 0.0f;
    if (jc != nullptr)
    {
        // Third row of the 3 x 6 Jacobian. The inverse depth changes by -zi * zi times the change
        // of z, which depends only on the z translation and the turns about x and y, hence entries
        // 2, 3 and 4.
        float* row = jc + 12;
        std::memset(row, 0, sizeof(float) * 6);
        if (depth)
        {
            const float zi2 = zi * zi;
            row[2] = -k * zi2;
            row[3] = -k * p[1] * zi2;
            row[4] = k * p[0] * zi2;
        }
    }
    if (jp != nullptr)
        for (int32_t j = 0; j < 3; ++j)
            jp[6 + j] = depth ? -k * zi * zi * c.rotation[6 + j] : 0.0f;
}

void DepthReprojectionModel::update(const Camera& c, const float* step, Camera& out)
{
    BAUpdatePose(c.rotation, c.translation, step, out.rotation, out.translation);
}

// ---- robust weighting

void RobustThreshold::estimate(float* values, int64_t n)
{
    if (n <= 0)
        return;
    // The negated test also catches NaN, which fails every comparison and would upset the
    // partitioning. As infinity such values order last.
    for (int64_t i = 0; i < n; ++i)
        if (!(values[i] <= 3.4e38f))
            values[i] = HUGE_VALF;
    // Median-of-three quickselect for rank n / 2.
    const int64_t rank = n / 2;
    int64_t low = 0, high = n - 1;
    while (high > low)
    {
        const int64_t mid = low + (high - low) / 2;
        // These swaps order the low, middle and high values, so the pivot is their median and both
        // scans meet a value that stops them without bounds checks.
        if (values[mid] < values[low])
            std::swap(values[mid], values[low]);
        if (values[high] < values[low])
            std::swap(values[high], values[low]);
        if (values[high] < values[mid])
            std::swap(values[high], values[mid]);
        const float pivot = values[mid];
        int64_t i = low, j = high;
        while (i <= j)
        {
            while (values[i] < pivot)
                ++i;
            while (pivot < values[j])
                --j;
            if (i <= j)
            {
                std::swap(values[i], values[j]);
                ++i;
                --j;
            }
        }
        // Now low to j holds values up to the pivot and i to high values from it upwards; a rank
        // strictly between is the pivot itself, already in place.
        if (rank <= j)
            high = j;
        else if (rank >= i)
            low = i;
        else
            break;
    }
    const double m = values[rank];
    // The floor of 4 keeps the divisor 2 * count - 6 at 2 or more; a count of 3 would make it 0.
    const double count = n > 3 ? static_cast<double>(n) : 4.0;
    const float sigma = static_cast<float>(1.4826 * (1.0 + 5.0 / (2.0 * count - 6.0)) * std::sqrt(m));
    const float c = static_cast<float>(static_cast<double>(sigma) * 4.6851);
    // Squared again, so the threshold is in the units of the squared errors. A median of 1 from
    // 100 values gives sigma about 1.52, c about 7.13 and a threshold near 50.8.
    threshold = c * c;
    if (threshold < minimumThreshold)
        threshold = minimumThreshold;
    inverseThreshold = 1.0f / threshold;
}
}
