/*
 * Maps image points between distorted and undistorted positions with a radial and tangential lens
 * polynomial, and supplies the matrices built from the same calibration. createCameraMatlab checks
 * size and focal lengths, fills the float fields and K, then calls updateDerived, which produces
 * the inverse and the fixed-point copies that the getters and undistortPointFixed read. Focal
 * lengths and principal point are held twice, as single fields and inside K, so a change has to
 * reach both before updateDerived runs; setImageSize follows that order.
 */
#include "Tracking/FrameMarkers/CameraModel.h"

#include <cmath>

#include "Tracking/FrameMarkers/MarkerGeometry.h"
#include "Tracking/FrameMarkers/TrackerMain.h"
#include "Tracking/Image/Core/FixedPoint.h"

namespace VRIX::FrameMarkers
{
namespace
{
constexpr int64_t kOne = int64_t{1} << 32;

// Infinity passes the comparison with zero, so the finite test is what turns it away; NaN fails
// both.
bool PositiveFinite(float value)
{
    return std::isfinite(value) && value > 0;
}
}

bool Camera::isOfType(const char* name) const
{
    return TypeNameIs("Camera", name) || Feature::isOfType(name);
}

bool CameraX::isOfType(const char* name) const
{
    return TypeNameIs("CameraX", name) || Camera::isOfType(name);
}

// Each kind checks its own name and hands any other to its base, so a CameraMatlab also answers
// true to CameraX and Camera.
bool CameraMatlab::isOfType(const char* name) const
{
    return TypeNameIs("CameraMatlab", name) || CameraX::isOfType(name);
}

CameraMatlab* createCameraMatlab(const float size[2], const float focal[2], const float principal[2],
                                 const float distortion[5], int32_t iterations)
{
    if (!PositiveFinite(size[0]) || !PositiveFinite(size[1]) || !PositiveFinite(focal[0]) ||
        !PositiveFinite(focal[1]))
        return nullptr;
    auto* camera = new CameraMatlab();
    camera->m_Width = size[0];
    camera->m_Height = size[1];
    camera->m_Fx = focal[0];
    camera->m_Fy = focal[1];
    camera->m_Cx = principal[0];
    camera->m_Cy = principal[1];
    camera->m_K1 = distortion[0];
    camera->m_K2 = distortion[1];
    camera->m_P1 = distortion[2];
    camera->m_P2 = distortion[3];
    camera->m_K3 = distortion[4];
    // Only the upper end is limited: a zero or negative count stays, and makes both undistortion
    // functions return their input unchanged.
    camera->m_Iterations = iterations > 10 ? 10 : iterations;
    const float k[9] = {focal[0], 0, principal[0], 0, focal[1], principal[1], 0, 0, 1};
    for (int i = 0; i < 9; ++i)
        camera->m_K[i] = k[i];
    camera->updateDerived();
    return camera;
}

// Works in normalised coordinates, (pixel - centre) / focal. With k1 = 0.1, the other coefficients
// zero and a normalised point (1, 0), r2 is 1 and radial 1.1, so the point lands 1.1 focal lengths
// from the centre.
void CameraMatlab::distortPoint(const float in[2], float out[2]) const
{
    const float x = (in[0] - m_Cx) / m_Fx, y = (in[1] - m_Cy) / m_Fy;
    const float r2 = x * x + y * y;
    const float radial = 1 + m_K1 * r2 + m_K2 * r2 * r2 + m_K3 * r2 * r2 * r2;
    const float xd = x * radial + 2 * m_P1 * x * y + m_P2 * (r2 + 2 * x * x);
    const float yd = y * radial + m_P1 * (r2 + 2 * y * y) + 2 * m_P2 * x * y;
    out[0] = m_Cx + m_Fx * xd;
    out[1] = m_Cy + m_Fy * yd;
}

// Inverts distortPoint by repeated substitution: each round evaluates the distortion at the
// current estimate and removes it from the observed point.
void CameraMatlab::undistortPoint(const float in[2], float out[2]) const
{
    if (m_Iterations <= 0)
    {
        out[0] = in[0];
        out[1] = in[1];
        return;
    }
    const float x0 = (in[0] - m_Cx) / m_Fx, y0 = (in[1] - m_Cy) / m_Fy;
    float x = x0, y = y0;
    for (int32_t round = 0; round < m_Iterations; ++round)
    {
        const float r2 = x * x + y * y;
        const float radial = 1 + m_K1 * r2 + m_K2 * r2 * r2 + m_K3 * r2 * r2 * r2;
        const float dx = 2 * m_P1 * x * y + m_P2 * (r2 + 2 * x * x);
        const float dy = m_P1 * (r2 + 2 * y * y) + 2 * m_P2 * x * y;
        // The correction starts from x0 and y0 every round; starting from the last estimate would
        // remove the distortion again and again.
        x = (x0 - dx) / radial;
        y = (y0 - dy) / radial;
    }
    out[0] = m_Cx + m_Fx * x;
    out[1] = m_Cy + m_Fy * y;
}

void CameraMatlab::undistortPointFixed(const int32_t in[2], int32_t out[2]) const
{
    if (m_Iterations <= 0)
    {
        out[0] = in[0];
        out[1] = in[1];
        return;
    }
    const int64_t cx = m_Fixed[0], cy = m_Fixed[1], fx = m_Fixed[2], fy = m_Fixed[3];
    const int64_t k1 = m_Fixed[4], k2 = m_Fixed[5], p1 = m_Fixed[6], p2 = m_Fixed[7], k3 = m_Fixed[8];
    // The 16.16 input is widened to 64 bits before the multiplication that makes it 32.32 like
    // m_Fixed; a 32-bit product would overflow.
    const int64_t u = static_cast<int64_t>(in[0]) * 65536, v = static_cast<int64_t>(in[1]) * 65536;
    const int64_t x0 = fixedDiv64(fixedSub64(u, cx), fx), y0 = fixedDiv64(fixedSub64(v, cy), fy);
    int64_t x = x0, y = y0;
    const int64_t two = 2 * kOne;
    // Three rounds whatever the configured count.
    for (int round = 0; round < 3; ++round)
    {
        const int64_t r2 = fixedAdd64(fixedMul64(x, x), fixedMul64(y, y));
        const int64_t r4 = fixedMul64(r2, r2);
        const int64_t radial = fixedAdd64(fixedAdd64(kOne, fixedMul64(k1, r2)),
                                          fixedAdd64(fixedMul64(k2, r4), fixedMul64(k3, fixedMul64(r4, r2))));
        const int64_t xy = fixedMul64(x, y);
        const int64_t dx = fixedAdd64(fixedMul64(fixedMul64(two, p1), xy),
                                      fixedMul64(p2, fixedAdd64(r2, fixedMul64(two, fixedMul64(x, x)))));
        const int64_t dy = fixedAdd64(fixedMul64(p1, fixedAdd64(r2, fixedMul64(two, fixedMul64(y, y)))),
                                      fixedMul64(fixedMul64(two, p2), xy));
        x = fixedDiv64(fixedSub64(x0, dx), radial);
        y = fixedDiv64(fixedSub64(y0, dy), radial);
    }
    out[0] = static_cast<int32_t>(fixedAdd64(fixedMul64(fx, x), cx) >> 16);
    out[1] = static_cast<int32_t>(fixedAdd64(fixedMul64(fy, y), cy) >> 16);
}

bool CameraMatlab::setImageSize(float width, float height)
{
    if (width <= 0 || height <= 0)
    {
        if (m_Owner != nullptr)
            m_Owner->log(1, "CameraMatlab: Can not change size to smaller than 0");
        return false;
    }
    // Both axes scale with the width ratio.
    const float s = width / m_Width;
    // The ratio had to be taken before the old width is overwritten. Going from 640 to 320 gives s
    // = 0.5, so a focal length of 600 becomes 300.
    m_Width = width;
    m_Height = height;
    m_K[0] *= s;
    m_K[2] *= s;
    m_K[4] *= s;
    m_K[5] *= s;
    m_Cx *= s;
    m_Cy *= s;
    m_Fx *= s;
    m_Fy *= s;
    updateDerived();
    return true;
}

void CameraMatlab::getIntrinsics(float out[9]) const
{
    for (int i = 0; i < 9; ++i)
        out[i] = m_K[i];
}

void CameraMatlab::getInverseIntrinsics(float out[9]) const
{
    for (int i = 0; i < 9; ++i)
        out[i] = m_KInverse[i];
}

void CameraMatlab::getIntrinsicsFixed(int32_t out[9]) const
{
    for (int i = 0; i < 9; ++i)
        out[i] = m_KFixed[i];
}

void CameraMatlab::getInverseIntrinsicsFixed(int32_t out[9]) const
{
    for (int i = 0; i < 9; ++i)
        out[i] = m_KInverseFixed[i];
}

void CameraMatlab::getParameters(CameraParameters& out) const
{
    out = CameraParameters{m_Width, m_Height, m_Fx, m_Fy, m_Cx, m_Cy, m_K1, m_K2, m_P1, m_P2, m_K3};
}

// Read by columns, clip w is the camera's z, and depth n maps to -1 and f to 1: n = 1, f = 3 gives
// a = 2 and out[14] = -3, so z = 1 yields -1 / 1 and z = 3 yields 3 / 3. n and f must differ, or a
// divides by zero.
void CameraMatlab::getProjectionMatrix(float out[16], float n, float f) const
{
    for (int i = 0; i < 16; ++i)
        out[i] = 0;
    const float w = m_Width, h = m_Height;
    const float a = (n + f) / (f - n);
    out[0] = 2 * m_Fx / w;
    out[5] = -2 * m_Fy / h;
    out[8] = 2 * (m_Cx - w / 2) / w;
    out[9] = -2 * (m_Cy - h / 2 + 1) / h;
    out[10] = a;
    out[11] = 1;
    out[14] = -(a + 1) * n;
}

void CameraMatlab::updateDerived()
{
    const float parameters[9] = {m_Cx, m_Cy, m_Fx, m_Fy, m_K1, m_K2, m_P1, m_P2, m_K3};
    // undistortPointFixed unpacks m_Fixed by index in this order, so the two must change together.
    for (int i = 0; i < 9; ++i)
        m_Fixed[i] = FloatToFixed64(32, parameters[i]);
    const float* k = m_K;
    // The cofactors are already transposed, so dividing by the determinant gives the inverse
    // directly. For K as createCameraMatlab builds it the determinant is fx * fy, and
    // m_KInverse[2] comes out as -cx / fx.
    const float cofactors[9] = {k[4] * k[8] - k[5] * k[7], k[2] * k[7] - k[1] * k[8], k[1] * k[5] - k[2] * k[4],
                                k[5] * k[6] - k[3] * k[8], k[0] * k[8] - k[2] * k[6], k[2] * k[3] - k[0] * k[5],
                                k[3] * k[7] - k[4] * k[6], k[1] * k[6] - k[0] * k[7], k[0] * k[4] - k[1] * k[3]};
    const float determinant = k[0] * cofactors[0] + k[1] * cofactors[3] + k[2] * cofactors[6];
    for (int i = 0; i < 9; ++i)
        m_KInverse[i] = cofactors[i] / determinant;
    floatToFixedMatrix3(m_KFixed, m_K);
    floatToFixedMatrix3(m_KInverseFixed, m_KInverse);
}
}
