/*
 * Estimates one inverse depth along a fixed ray with a scalar Kalman filter. initialise fixes the
 * ray, the reference camera and the starting variance; update then predicts where the ray's point
 * falls in another frame and corrects rho by the miss. worldPoint and worldCovariance turn the
 * current state into world units, so both need a rho other than zero. Since initialise ignores a
 * second call, reusing a filter takes reset first.
 */
#include "Tracking/SLAMTracking/FrameTrackers/InverseDepthFilter.h"

#include <cmath>
#include <cstring>

#include "Tracking/Geometry/PoseMath.h"

namespace VRIX
{
InverseDepthFilter::InverseDepthFilter(const CandidateSettings& settings) : m_Settings(&settings) { reset(); }

// Ray, pose, rho and variance keep their old values here; only the next initialise replaces them.
void InverseDepthFilter::reset()
{
    m_Initialised = false;
    m_Converged = false;
    m_Updates = 0;
    m_RhoHistory.resize(0);
    m_PHistory.resize(0);
    m_RhoHistory.reserve(256);
    m_PHistory.reserve(256);
}

void InverseDepthFilter::initialise(const float referencePose[12], Vec2 observation, const CameraCalibration& camera,
                                    float rho0)
{
    if (m_Initialised)
        return;
    std::memcpy(m_ReferencePose, referencePose, sizeof(m_ReferencePose));
    m_Camera.assign(camera);
    m_U = observation.x;
    m_V = observation.y;
    m_Rho = rho0;
    m_P = 1.0f;
    m_Q = 0.001f;
    // The standard deviation is 2 / focalX, squared: a focal length of 500 gives 4 / 250000 =
    // 0.000016. Both axes use focalX.
    const float r = 4.0f / (m_Camera.focalX * m_Camera.focalX);
    m_R[0] = r;
    m_R[1] = 0;
    m_R[2] = 0;
    m_R[3] = r;
    m_Initialised = true;
}

bool InverseDepthFilter::update(Vec2 measurement, const float framePose[12])
{
    // The process noise is added before the step, so the variance never shrinks so far that new
    // measurements stop counting.
    const float priorVariance = m_P + m_Q;
    // The reference camera to this frame's camera.
    const float* rn = framePose;
    const float* rr = m_ReferencePose;
    float rel[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            rel[3 * i + j] = rn[3 * i] * rr[3 * j] + rn[3 * i + 1] * rr[3 * j + 1] + rn[3 * i + 2] * rr[3 * j + 2];
    // A product of two rounded rotations is no longer exactly a rotation; it is cleaned up before
    // trel is derived from it, so that both belong to the same rigid motion.
    OrthonormalizeRotation(rel);
    float trel[3];
    for (int i = 0; i < 3; ++i)
        trel[i] = framePose[9 + i] - (rel[3 * i] * rr[9] + rel[3 * i + 1] * rr[10] + rel[3 * i + 2] * rr[11]);
    float p[3];
    // The point in this frame's camera multiplied by rho, which the division below cancels. With
    // no rotation, trel = (-0.1, 0, 0), u = v = 0 and rho = 0.5, p is (-0.05, 0, 1), the
    // prediction (-0.05, 0) and hu = -0.1.
    for (int i = 0; i < 3; ++i)
        p[i] = rel[3 * i] * m_U + rel[3 * i + 1] * m_V + rel[3 * i + 2] + m_Rho * trel[i];
    const float predicted[2] = {p[0] / p[2], p[1] / p[2]};
    const float z2 = p[2] * p[2];
    const float hu = (trel[0] * p[2] - p[0] * trel[2]) / z2, hv = (trel[1] * p[2] - p[1] * trel[2]) / z2;
    const float innovation[2] = {measurement.x - predicted[0], measurement.y - predicted[1]};
    const float pv = priorVariance;
    const float s00 = hu * pv * hu + m_R[0], s01 = hu * pv * hv + m_R[1];
    const float s10 = hv * pv * hu + m_R[2], s11 = hv * pv * hv + m_R[3];
    const float det = s00 * s11 - s01 * s10;
    // A zero or non-finite determinant: S cannot be inverted (NaN fails the
    // comparison too).
    if (!(std::fabs(det) > 0.0f) || !std::isfinite(det))
        return false;
    const float i00 = s11 / det, i01 = -s01 / det, i10 = -s10 / det, i11 = s00 / det;
    const float ku = pv * (hu * i00 + hv * i10), kv = pv * (hu * i01 + hv * i11);
    const float rho = m_Rho + ku * innovation[0] + kv * innovation[1];
    const float rest = 1.0f - hu * ku - hv * kv;
    // The Joseph form, a sum of squares: rounding cannot make it negative, as the shorter pv *
    // rest could become.
    const float variance = ku * ku * m_R[0] + kv * kv * m_R[3] + pv * rest * rest;
    if (!std::isfinite(rho) || !std::isfinite(variance) || !std::isfinite(innovation[0]) ||
        !std::isfinite(innovation[1]))
        return false;
    // Room first: a history that cannot grow leaves the state as it was.
    if (!m_RhoHistory.pushBack(rho))
        return false;
    if (!m_PHistory.pushBack(variance))
    {
        // Takes the rho back out, so that both histories stay the same length.
        m_RhoHistory.resize(m_RhoHistory.size() - 1);
        return false;
    }
    m_Prior[0] = m_U;
    m_Prior[1] = m_V;
    m_Prior[2] = m_Rho;
    m_PriorVariance = priorVariance;
    m_Jacobian[0] = hu;
    m_Jacobian[1] = hv;
    m_Innovation[0] = innovation[0];
    m_Innovation[1] = innovation[1];
    m_Rho = rho;
    m_P = variance;
    ++m_Updates;
    const float fx = m_Camera.focalX;
    const float shift = fx * fx * (innovation[0] * innovation[0] + innovation[1] * innovation[1]);
    // Only reset clears the flag, so later updates cannot undo it. The last term also turns away a
    // negative rho, whose depth lies behind the camera.
    if (shift > 1000.0f && m_Updates >= m_Settings->minObservationsConverged &&
        m_P / (m_Rho * m_Rho) <= m_Settings->maxRelativeVarianceConverged && 1.0f / m_Rho > 0.05f)
        m_Converged = true;
    return true;
}

void InverseDepthFilter::worldPoint(float out[3]) const
{
    const float c[3] = {m_U / m_Rho - m_ReferencePose[9], m_V / m_Rho - m_ReferencePose[10],
                        1.0f / m_Rho - m_ReferencePose[11]};
    const float* r = m_ReferencePose;
    // Reading r by columns applies the transposed, that is inverse, rotation.
    for (int i = 0; i < 3; ++i)
        out[i] = r[i] * c[0] + r[3 + i] * c[1] + r[6 + i] * c[2];
}

int32_t InverseDepthFilter::worldCovariance(float out[9]) const
{
    if (m_Settings->computeCovariance == 0)
        return 0;
    // J = Rr^T [[1/rho, 0, -u/rho^2], [0, 1/rho, -v/rho^2], [0, 0, -1/rho^2]].
    const float ir = 1.0f / m_Rho, ir2 = ir * ir;
    const float local[9] = {ir, 0, -m_U * ir2, 0, ir, -m_V * ir2, 0, 0, -ir2};
    const float* r = m_ReferencePose;
    float j[9];
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            j[3 * a + b] = r[a] * local[b] + r[3 + a] * local[3 + b] + r[6 + a] * local[6 + b];
    // Variances of u, v and rho, taken as independent; J carries them into world space as J D J^T.
    const float d[3] = {m_Camera.invFocalX * m_Camera.invFocalX, m_Camera.invFocalY * m_Camera.invFocalY, m_P};
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            out[3 * a + b] = j[3 * a] * d[0] * j[3 * b] + j[3 * a + 1] * d[1] * j[3 * b + 1] + j[3 * a + 2] * d[2] * j[3 * b + 2];
    return 1;
}
}
