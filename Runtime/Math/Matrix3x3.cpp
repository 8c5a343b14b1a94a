/*
 * Builds, multiplies and inverts 3x3 matrices and converts rotations to and from Euler angles.
 * Inversion is handed to the 4x4 routine and the result copied back, while the other operations
 * work directly on the nine column-major elements. MatrixToEuler reads exactly the elements that
 * EulerToMatrix fills, so a change to the rotation order or signs in one must be matched in the
 * other.
 */
#include "Runtime/Math/Matrix3x3.h"

#include <cstring>

#include "Runtime/Math/Matrix4x4.h"

Matrix3x3f::Matrix3x3f(const Matrix4x4f& m)
{
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            Get(r, c) = m.Get(r, c);
}

Matrix3x3f& Matrix3x3f::SetIdentity()
{
    // Elements 0, 4 and 8 form the diagonal.
    for (int i = 0; i < 9; ++i)
        m_Data[i] = (i % 4 == 0) ? 1.0f : 0.0f;
    return *this;
}

Matrix3x3f& Matrix3x3f::SetZero()
{
    for (float& f : m_Data)
        f = 0.0f;
    return *this;
}

Matrix3x3f& Matrix3x3f::SetScale(const Vector3f& v)
{
    SetZero();
    m_Data[0] = v.x;
    m_Data[4] = v.y;
    m_Data[8] = v.z;
    return *this;
}

Matrix3x3f& Matrix3x3f::SetBasis(const Vector3f& x, const Vector3f& y, const Vector3f& z)
{
    SetColumn(0, x);
    SetColumn(1, y);
    SetColumn(2, z);
    return *this;
}

Matrix3x3f& Matrix3x3f::Transpose()
{
    // Only the pairs above the diagonal are visited; going over all nine elements would swap each
    // pair twice and undo the transpose.
    for (int r = 0; r < 3; ++r)
        for (int c = r + 1; c < 3; ++c)
        {
            const float t = Get(r, c);
            Get(r, c) = Get(c, r);
            Get(c, r) = t;
        }
    return *this;
}

Matrix3x3f operator*(const Matrix3x3f& a, const Matrix3x3f& b)
{
    // A separate result keeps both operands intact while they are read, which operator*= relies on
    // when it assigns back to *this.
    Matrix3x3f out;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            out.Get(r, c) = a.Get(r, 0) * b.Get(0, c) + a.Get(r, 1) * b.Get(1, c) + a.Get(r, 2) * b.Get(2, c);
    return out;
}

Matrix3x3f& Matrix3x3f::operator*=(const Matrix3x3f& b)
{
    *this = *this * b;
    return *this;
}

Matrix3x3f& Matrix3x3f::operator*=(float s)
{
    for (float& f : m_Data)
        f *= s;
    return *this;
}

bool Matrix3x3f::Invert()
{
    // The added row and column are 0, 0, 0, 1, so the 3x3 inverse ends up in the upper-left of the
    // result. m can serve as input and output because InvertMatrix4x4 works on its own copy.
    Matrix4x4f m(*this);
    const bool ok = InvertMatrix4x4(m.m_Data, m.m_Data);
    // Copied back whatever the outcome: a singular matrix becomes all zeros.
    *this = Matrix3x3f(m);
    return ok;
}

bool Matrix3x3f::InvertTranspose()
{
    const bool ok = Invert();
    Transpose();
    return ok;
}

float Matrix3x3f::GetDeterminant() const
{
    return Get(0, 0) * (Get(1, 1) * Get(2, 2) - Get(1, 2) * Get(2, 1)) -
           Get(0, 1) * (Get(1, 0) * Get(2, 2) - Get(1, 2) * Get(2, 0)) +
           Get(0, 2) * (Get(1, 0) * Get(2, 1) - Get(1, 1) * Get(2, 0));
}

namespace
{
inline float WrapEulerAngle(float a)
{
    // One turn is enough, since asin and atan2 stay within [-pi, pi]. The margin keeps a rounding
    // error such as -0.00001 from jumping to almost 2*pi.
    if (a < -0.0001f)
        return a + kTwoPI;
    if (a > 6.2830853f)
        return a - kTwoPI;
    return a;
}
}

bool MatrixToEuler(const Matrix3x3f& m, Vector3f& v)
{
    const float s = m.Get(1, 2);
    if (s < 0.999f)
    {
        if (s > -0.999f)
        {
            // EulerToMatrix stores -sin(x) in m(1, 2). asin picks the x with cos(x) positive, so
            // that common factor drops out of both atan2 calls. An x of 120 degrees therefore
            // comes back as 60, with y and z turned by 180.
            v.x = std::asin(-s);
            v.y = std::atan2(m.Get(0, 2), m.Get(2, 2));
            v.z = std::atan2(m.Get(1, 0), m.Get(1, 1));
            v.x = WrapEulerAngle(v.x);
            v.y = WrapEulerAngle(v.y);
            v.z = WrapEulerAngle(v.z);
            return true;
        }
        // Looking straight down the pole: only y + z is defined, so z is 0.
        v.x = kHalfPI;
        // With sin(x) = 1 these elements are sin(y - z) and cos(y - z), so y takes the whole turn.
        v.y = WrapEulerAngle(std::atan2(m.Get(0, 1), m.Get(0, 0)));
        v.z = 0.0f;
        return false;
    }
    // The opposite pole, -pi/2 wrapped to 3*pi/2. Here m(0, 1) is -sin(y + z) and m(0, 0) is cos(y
    // + z), hence the minus sign below.
    v.x = 4.712389f;
    v.y = WrapEulerAngle(std::atan2(-m.Get(0, 1), m.Get(0, 0)));
    v.z = 0.0f;
    return false;
}

void EulerToMatrix(const Vector3f& e, Matrix3x3f& out)
{
    const float cx = std::cos(e.x), sx = std::sin(e.x);
    const float cy = std::cos(e.y), sy = std::sin(e.y);
    const float cz = std::cos(e.z), sz = std::sin(e.z);
    // Ry * Rx * Rz
    out.Get(0, 0) = cy * cz + sx * sy * sz;
    out.Get(0, 1) = cz * sx * sy - cy * sz;
    out.Get(0, 2) = cx * sy;
    out.Get(1, 0) = cx * sz;
    out.Get(1, 1) = cx * cz;
    out.Get(1, 2) = -sx;
    out.Get(2, 0) = -cz * sy + cy * sx * sz;
    out.Get(2, 1) = cy * cz * sx + sy * sz;
    out.Get(2, 2) = cx * cy;
}

bool LookRotationToMatrix(const Vector3f& forward, const Vector3f& up, Matrix3x3f* out)
{
    const float forwardMag = Magnitude(forward);
    if (forwardMag < 0.00001f)
    {
        out->SetIdentity();
        return false;
    }
    const Vector3f z = forward / forwardMag;
    Vector3f x = Cross(up, z);
    const float xMag = Magnitude(x);
    // up isn't normalized, so an up parallel to forward and a very short up both end here.
    if (xMag < 0.00001f)
    {
        out->SetIdentity();
        return false;
    }
    x = x / xMag;
    const Vector3f y = Cross(z, x);
    if (Abs(SqrMagnitude(y) - 1.0f) > 0.000001f)
        return false;
    out->SetBasis(x, y, z);
    return true;
}
