/*
 * Keeps a rigid pose, moves points through it into the camera frame and on to pixels, and updates
 * it by small rotation-translation increments. m_Pose holds R row by row in entries 0 to 8 and t
 * in 9 to 11; setPose, compose and applyIncrement write it and then refresh the cached camera
 * centre, while the projection methods only read it. The base class owns the exported parameter
 * array, which applyIncrement alone refills from the pose. project uses the full calibration,
 * projectionJacobian just its focal lengths.
 */
#include "Tracking/Geometry/CameraPoseModel.h"

#include <cmath>

#include "Tracking/Geometry/PoseMath.h"

namespace VRIX
{
// The trailing () zero-fills the array. Capacity may exceed the parameter count: a pose model
// counts 6 increment values but stores 12 floats.
ParametricModel::ParametricModel(int32_t typeCode, int32_t parameterCount, int32_t capacity)
    : m_TypeCode(typeCode), m_ParameterCount(parameterCount), m_Capacity(capacity),
      m_Parameters(new float[static_cast<size_t>(capacity)]())
{
}

ParametricModel::~ParametricModel()
{
    delete[] m_Parameters;
}

void ParametricModel::reset()
{
    for (int32_t i = 0; i < m_ParameterCount && i < m_Capacity; ++i)
        m_Parameters[i] = 0.0f;
    // Entry 4 must exist before it is written, hence a test of the capacity, not the count.
    if (m_Capacity > 4)
        m_Parameters[0] = m_Parameters[4] = 1.0f;
}

void ParametricModel::copyFrom(const ParametricModel& other)
{
    if (&other == this)
        return;
    // Bounded by the own capacity, so a model with more parameters cannot write past this array;
    // entries from count on keep their values.
    const int32_t count = other.m_ParameterCount < m_Capacity ? other.m_ParameterCount : m_Capacity;
    for (int32_t i = 0; i < count; ++i)
        m_Parameters[i] = other.m_Parameters[i];
}

CameraPoseModel::CameraPoseModel() : ParametricModel(kTypeCode, 6, 12) {}

ParametricModel* CameraPoseModel::create() const
{
    return new CameraPoseModel();
}

void CameraPoseModel::updateCameraCentre()
{
    const float* r = m_Pose;
    const float* t = m_Pose + 9;
    for (int k = 0; k < 3; ++k)
        m_CameraCentre[k] = -(r[k] * t[0] + r[3 + k] * t[1] + r[6 + k] * t[2]);
}

void CameraPoseModel::reset()
{
    static const float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    for (int i = 0; i < 12; ++i)
        m_Pose[i] = kIdentity[i];
    m_CameraCentre[0] = m_CameraCentre[1] = m_CameraCentre[2] = 0.0f;
}

void CameraPoseModel::setPose(const float pose[12])
{
    for (int i = 0; i < 12; ++i)
        m_Pose[i] = pose[i];
    updateCameraCentre();
}

void CameraPoseModel::copyFrom(const ParametricModel& other)
{
    if (&other == this)
        return;
    ParametricModel::copyFrom(other);
    // The parameters are copied whatever the other model's type; the downcast below is valid only
    // once the type code matches.
    if (other.typeCode() != kTypeCode)
        return;
    const CameraPoseModel& model = static_cast<const CameraPoseModel&>(other);
    for (int i = 0; i < 12; ++i)
        m_Pose[i] = model.m_Pose[i];
    for (int k = 0; k < 3; ++k)
        m_CameraCentre[k] = model.m_CameraCentre[k];
    m_ApplyDistortion = model.m_ApplyDistortion;
}

void CameraPoseModel::compose(const ParametricModel& other)
{
    if (other.typeCode() != typeCode())
        return;
    const float* o = static_cast<const CameraPoseModel&>(other).m_Pose;
    const float* r = m_Pose;
    // A separate buffer is needed because r still reads m_Pose, and o is that same array when a
    // model is composed with itself.
    float composed[12];
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
            composed[3 * i + j] = r[3 * i] * o[j] + r[3 * i + 1] * o[3 + j] + r[3 * i + 2] * o[6 + j];
        composed[9 + i] = r[3 * i] * o[9] + r[3 * i + 1] * o[10] + r[3 * i + 2] * o[11] + r[9 + i];
    }
    OrthonormalizeRotation(composed);
    OrthonormalizeRotation(composed);
    for (int i = 0; i < 12; ++i)
        m_Pose[i] = composed[i];
    updateCameraCentre();
}

void CameraPoseModel::applyIncrement(const float delta[6])
{
    const float w[3] = {delta[0], delta[1], delta[2]};
    const float v[3] = {delta[3], delta[4], delta[5]};
    const float theta = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    float q[4];
    if (theta > 0.0f)
    {
        // Axis and angle become a quaternion with the scalar last: w / theta * sin(theta / 2),
        // then cos(theta / 2). The other branch avoids dividing by a zero theta.
        const double half = static_cast<double>(theta / 2.0f);
        const float s = static_cast<float>(std::sin(half)), c = static_cast<float>(std::cos(half));
        const float scale = s / theta;
        q[0] = w[0] * scale, q[1] = w[1] * scale, q[2] = w[2] * scale, q[3] = c;
    }
    else
        q[0] = w[0], q[1] = w[1], q[2] = w[2], q[3] = 1.0f;
    float dR[9];
    QuaternionToRotation(q, dR);

    // Built aside, since the translation step below still needs the old t and each product row
    // reads all three old rows of R.
    float pose[12];
    const float* r = m_Pose;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            pose[3 * i + j] = dR[3 * i] * r[j] + dR[3 * i + 1] * r[3 + j] + dR[3 * i + 2] * r[6 + j];
    OrthonormalizeRotation(pose);

    // V v: the translation of exp(delta).
    const float c[3] = {w[1] * v[2] - w[2] * v[1], w[2] * v[0] - w[0] * v[2], w[0] * v[1] - w[1] * v[0]};
    float vv[3] = {v[0], v[1], v[2]};
    if (theta > 0.0f)
    {
        const float sine = static_cast<float>(std::sin(static_cast<double>(theta)));
        const float cosine = static_cast<float>(std::cos(static_cast<double>(theta)));
        const float inverse = 1.0f / theta;
        const float t2 = theta * theta;
        // V = I + a [w] + b [w]^2, where [w] is the cross-product matrix; c and wc are its first
        // and second application to v. For w = (0, 0, pi/2) and v = (1, 0, 0), a c = (0, 0.637, 0)
        // and b wc = (-0.363, 0, 0), so V v = (0.637, 0.637, 0).
        const float a = (1.0f - cosine) / t2;
        const float b = (1.0f - sine * inverse) / t2;
        const float wc[3] = {w[1] * c[2] - w[2] * c[1], w[2] * c[0] - w[0] * c[2], w[0] * c[1] - w[1] * c[0]};
        for (int k = 0; k < 3; ++k)
            vv[k] = v[k] + a * c[k] + b * wc[k];
    }
    const float* t = m_Pose + 9;
    for (int i = 0; i < 3; ++i)
        pose[9 + i] = dR[3 * i] * t[0] + dR[3 * i + 1] * t[1] + dR[3 * i + 2] * t[2] + vv[i];
    OrthonormalizeRotation(pose);
    for (int i = 0; i < 12; ++i)
        m_Pose[i] = pose[i];

    // The parameters: the rows of [R | t].
    float* p = parameters();
    for (int i = 0; i < 3; ++i)
    {
        p[4 * i] = m_Pose[3 * i];
        p[4 * i + 1] = m_Pose[3 * i + 1];
        p[4 * i + 2] = m_Pose[3 * i + 2];
        p[4 * i + 3] = m_Pose[9 + i];
    }
    updateCameraCentre();
}

void CameraPoseModel::transformPoint(const float point[3], float out[3]) const
{
    const float* r = m_Pose;
    for (int i = 0; i < 3; ++i)
        out[i] = r[3 * i] * point[0] + r[3 * i + 1] * point[1] + r[3 * i + 2] * point[2] + r[9 + i];
}

void CameraPoseModel::project(const float point[3], float out[3]) const
{
    float camera[3];
    transformPoint(point, camera);
    Vec2 normalised{camera[0] / camera[2], camera[1] / camera[2]};
    // Distortion is defined on normalised coordinates, so it comes after the division by depth and
    // before focal length and principal point.
    if (m_ApplyDistortion)
        normalised = m_Calibration.distort(normalised);
    out[0] = m_Calibration.focalX * normalised.x + m_Calibration.principalX;
    out[1] = m_Calibration.focalY * normalised.y + m_Calibration.principalY;
    out[2] = 1.0f;
}

void CameraPoseModel::projectionJacobian(const float point[3], float out[12]) const
{
    const float* r = m_Pose;
    float z = r[6] * point[0] + r[7] * point[1] + r[8] * point[2] + r[11];
    constexpr float kSmallest = 1e-10f;
    // Keeps the reciprocal finite while preserving the side of the camera the point is on; exactly
    // 0 becomes +1e-10.
    if (z >= -kSmallest && z <= kSmallest)
        z = z < 0.0f ? -kSmallest : kSmallest;
    const float w = 1.0f / z;
    const float x = (r[0] * point[0] + r[1] * point[1] + r[2] * point[2] + r[9]) * w;
    const float y = (r[3] * point[0] + r[4] * point[1] + r[5] * point[2] + r[10]) * w;
    const float fx = m_Calibration.focalX, fy = m_Calibration.focalY;
    // An increment moves the camera-frame point P by w x P + v; dividing by depth gives these
    // terms. Entries 0 to 5 are the u row, 6 to 11 the v row. On the optical axis at depth 2 with
    // fx = 500, out[1] is 500 and out[3] is 250.
    out[0] = fx * (-x * y);
    out[1] = fx * (1.0f + x * x);
    out[2] = fx * (-y);
    out[3] = fx * w;
    out[4] = 0.0f;
    out[5] = fx * (-w * x);
    out[6] = fy * (-(1.0f + y * y));
    out[7] = fy * (x * y);
    out[8] = fy * x;
    out[9] = 0.0f;
    out[10] = fy * w;
    out[11] = fy * (-w * y);
}
}
