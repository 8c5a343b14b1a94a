/*
 * Refines one feature's inverse depth with a scalar-state Kalman step on two-component image
 * points. The first init fixes the ray, reference pose and noise until clear is called. Each
 * update then predicts the point into the current camera, weighs the residual by its derivative to
 * the depth, and commits only if the result is usable. Prediction and derivative share one
 * relative transform, scaled by rho so that a distant point needs no division by a small number.
 */
#include "Tracking/SensorFusion/InverseDepthFilter.h"

#include <cmath>
#include <cstring>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SensorFusion/PoseBlocks.h"

namespace VRIX::SensorFusion
{
namespace
{
// p = R_rel (x0, y0, 1) + rho t_rel for the current pose against the
// reference one; t_rel into t.
void RelativePoint(const float current[12], const float reference[12], const float triple[3], float p[3],
                   float t[3])
{
    // The reference-frame point is (x0, y0, 1) / rho. Multiplying the whole transform by rho
    // leaves the projected ratio unchanged and keeps p finite as rho approaches zero.
    const float* rc = current;
    const float* rr = reference;
    float relative[9];
    RelativeRotation(current, reference, relative);
    OrthonormalizeRotation(relative);
    // R_r^T t_r, then t_c - R_c (R_r^T t_r) with the pose's own R_c.
    float back[3];
    for (int i = 0; i < 3; ++i)
        back[i] = rr[i] * reference[9] + rr[3 + i] * reference[10] + rr[6 + i] * reference[11];
    for (int i = 0; i < 3; ++i)
    {
        t[i] = current[9 + i] - (rc[3 * i] * back[0] + rc[3 * i + 1] * back[1] + rc[3 * i + 2] * back[2]);
        p[i] = relative[3 * i] * triple[0] + relative[3 * i + 1] * triple[1] + relative[3 * i + 2] + triple[2] * t[i];
    }
}
}

InverseDepthFilter::InverseDepthFilter()
    : x0(0), y0(0), rho(0), prediction{0, 0, 0}, variance(0), predictedVariance(0), processNoise(0),
      noise{0, 0, 0, 0}, innovation{0, 0}, derivative{0, 0}, initialised(0)
{
    SetIdentityPose(referencePose);
}

void InverseDepthFilter::init(const float pose[12], Vec2 referencePoint, const CameraCalibration& camera,
                              float initialRho)
{
    if (initialised != 0)
        return;
    std::memcpy(referencePose, pose, sizeof referencePose);
    calibration = camera;
    x0 = referencePoint.x;
    y0 = referencePoint.y;
    rho = initialRho;
    variance = 3.0f;
    processNoise = 0.001f;
    // The variance of two pixels in normalised units, (2 / fx)^2: with fx = 400 it is 2.5e-5. Both
    // axes use fx.
    const float pixelNoise = 4.0f / (camera.focalX * camera.focalX);
    noise[0] = noise[3] = pixelNoise;
    noise[1] = noise[2] = 0.0f;
    initialised = 1;
}

Vec2 InverseDepthFilter::predict(const float pose[12], const float triple[3]) const
{
    float p[3], t[3];
    RelativePoint(pose, referencePose, triple, p, t);
    return Vec2{p[0] / p[2], p[1] / p[2]};
}

Vec2 InverseDepthFilter::jacobian(const float pose[12], const float triple[3])
{
    float p[3], t[3];
    RelativePoint(pose, referencePose, triple, p, t);
    const float zz = p[2] * p[2];
    // Quotient rule on p_x / p_z with dp / drho = t. With no rotation, a centred ray and t = (0.1,
    // 0, 0), the derivative is (0.1, 0).
    derivative[0] = (t[0] * p[2] - p[0] * t[2]) / zz;
    derivative[1] = (t[1] * p[2] - p[1] * t[2]) / zz;
    return Vec2{derivative[0], derivative[1]};
}

bool InverseDepthFilter::update(Vec2 z, const float pose[12])
{
    prediction[0] = x0;
    prediction[1] = y0;
    prediction[2] = rho;
    // The depth is taken as constant between measurements, with the process noise added once per
    // update whatever time has passed.
    const float prior = variance + processNoise;
    const Vec2 h = jacobian(pose, prediction);
    const Vec2 predicted = predict(pose, prediction);
    const float nu0 = z.x - predicted.x, nu1 = z.y - predicted.y;
    const float s00 = noise[0] + prior * h.x * h.x, s01 = noise[1] + prior * h.x * h.y;
    const float s10 = noise[2] + prior * h.y * h.x, s11 = noise[3] + prior * h.y * h.y;
    const float det = s00 * s11 - s01 * s10;
    const float k0 = (prior * h.x * s11 - prior * h.y * s10) / det;
    const float k1 = (prior * h.y * s00 - prior * h.x * s01) / det;
    const float newRho = prediction[2] + k0 * nu0 + k1 * nu1;
    const float keep = 1.0f - k0 * h.x - k1 * h.y;
    // A sum of squares with non-negative weights, so rounding cannot make it negative. It omits
    // the off-diagonal noise, which init sets to zero.
    const float newVariance = prior * keep * keep + k0 * k0 * noise[0] + k1 * k1 * noise[3];
    // A degenerate geometry (the point on the camera plane, a singular S)
    // must not reach the track's point: the values stay as they were.
    if (!std::isfinite(newRho) || !(newRho > 0.0f) || !std::isfinite(newVariance))
        return false;
    predictedVariance = prior;
    innovation[0] = nu0;
    innovation[1] = nu1;
    rho = newRho;
    variance = newVariance;
    return true;
}

void InverseDepthFilter::point(float out[3]) const
{
    // The inverse of the reference pose, R^T (ray / rho - t); r[i], r[3 + i], r[6 + i] walk a
    // column to apply the transpose. It divides by rho, which must not be zero.
    const float* r = referencePose;
    const float* t = referencePose + 9;
    const float ray[3] = {x0 / rho, y0 / rho, 1.0f / rho};
    for (int i = 0; i < 3; ++i)
        out[i] = r[i] * ray[0] + r[3 + i] * ray[1] + r[6 + i] * ray[2] - (r[i] * t[0] + r[3 + i] * t[1] + r[6 + i] * t[2]);
}
}
