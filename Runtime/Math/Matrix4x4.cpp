/*
 * Builds, combines, inverts and classifies 4x4 transforms and applies them to arrays of points.
 * Elements are column-major, with the axes in the first three columns and the translation in
 * elements 12 to 14, and vectors are columns, so the right-hand factor of a product acts first.
 * The setters overwrite the whole matrix, while Scale and Translate multiply onto what is there.
 * There are two inverses: InvertAffine takes the bottom row as 0, 0, 0, 1, and InvertMatrix4x4
 * handles a general matrix by elimination. Both write zeros and return false when they find no
 * inverse.
 */
#include "Runtime/Math/Matrix4x4.h"

#include <cstring>

#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/VectorKernels.h"

namespace
{
const float kIdentity4x4[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

Matrix4x4f::Matrix4x4f(const float data[16])
{
    std::memcpy(m_Data, data, sizeof(m_Data));
}

Matrix4x4f::Matrix4x4f(const Matrix3x3f& m)
{
    *this = m;
}

Matrix4x4f& Matrix4x4f::operator=(const Matrix3x3f& m)
{
    // Each pass also clears one element of the bottom row and one of the translation; together
    // with element 15 this sets all sixteen.
    for (int c = 0; c < 3; ++c)
    {
        for (int r = 0; r < 3; ++r)
            Get(r, c) = m.Get(r, c);
        Get(3, c) = 0.0f;
        Get(c, 3) = 0.0f;
    }
    m_Data[15] = 1.0f;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetIdentity()
{
    std::memcpy(m_Data, kIdentity4x4, sizeof(m_Data));
    return *this;
}

Matrix4x4f& Matrix4x4f::SetZero()
{
    for (float& f : m_Data)
        f = 0.0f;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetScale(const Vector3f& s)
{
    SetIdentity();
    m_Data[0] = s.x;
    m_Data[5] = s.y;
    m_Data[10] = s.z;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetTranslate(const Vector3f& t)
{
    SetIdentity();
    SetPosition(t);
    return *this;
}

Matrix4x4f& Matrix4x4f::SetBasis(const Vector3f& x, const Vector3f& y, const Vector3f& z)
{
    return SetPositionAndBasis(Vector3f::zero, x, y, z);
}

Matrix4x4f& Matrix4x4f::SetBasisTransposed(const Vector3f& x, const Vector3f& y, const Vector3f& z)
{
    // The identity supplies the last row and column, which the loops leave alone. With
    // perpendicular unit vectors the result is the inverse of SetBasis.
    SetIdentity();
    const Vector3f* rows[3] = {&x, &y, &z};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            Get(r, c) = (*rows[r])[c];
    return *this;
}

Matrix4x4f& Matrix4x4f::SetPositionAndBasis(const Vector3f& p, const Vector3f& x, const Vector3f& y, const Vector3f& z)
{
    // The fourth components 0 and 1 make the axes directions and p a point, so the bottom row
    // becomes 0, 0, 0, 1.
    SetColumn(0, Vector4f(x, 0.0f));
    SetColumn(1, Vector4f(y, 0.0f));
    SetColumn(2, Vector4f(z, 0.0f));
    SetColumn(3, Vector4f(p, 1.0f));
    return *this;
}

Matrix4x4f& Matrix4x4f::SetTR(const Vector3f& position, const Quaternionf& q)
{
    QuaternionToMatrix4x4(q, *this);
    SetPosition(position);
    return *this;
}

Matrix4x4f& Matrix4x4f::SetTRS(const Vector3f& position, const Quaternionf& q, const Vector3f& scale)
{
    QuaternionToMatrix4x4(q, *this);
    // Scaling the columns is the product rotation * scale: a point is scaled along its own axes
    // first, then rotated, then moved. Scaling rows instead would stretch along the parent's axes.
    for (int r = 0; r < 3; ++r)
    {
        Get(r, 0) *= scale.x;
        Get(r, 1) *= scale.y;
        Get(r, 2) *= scale.z;
    }
    SetPosition(position);
    return *this;
}

Matrix4x4f& Matrix4x4f::SetTRInverse(const Vector3f& position, const Quaternionf& q)
{
    // The conjugate is the inverse rotation only for a unit quaternion. Translate multiplies on
    // the right, so a point first has position subtracted and is then rotated back; position
    // itself maps to the origin.
    QuaternionToMatrix4x4(Quaternionf(-q.x, -q.y, -q.z, q.w), *this);
    Translate(-position);
    return *this;
}

Matrix4x4f& Matrix4x4f::SetPerspective(float fovY, float aspect, float zNear, float zFar)
{
    // Half the field of view, from degrees to radians: 90 degrees gives pi/4 and a cotangent of 1.
    const float angle = ((fovY * 0.5f) / 360.0f) * 2.0f * kPI;
    const float cotangent = std::cos(angle) / std::sin(angle);
    SetZero();
    m_Data[0] = cotangent / aspect;
    m_Data[5] = cotangent;
    // With element 11 at -1, w is -z, so the view looks down negative z and depth runs from -1 to
    // 1. For zNear 1 and zFar 3 these are -2 and -3: z = -1 gives -1 / 1 = -1, and z = -3 gives 3
    // / 3 = 1.
    m_Data[10] = (zNear + zFar) / (zNear - zFar);
    m_Data[14] = 2.0f * zNear * zFar / (zNear - zFar);
    m_Data[11] = -1.0f;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetPerspectiveCotan(float cotangent, float zNear, float zFar)
{
    SetZero();
    // One cotangent serves both axes, which means a square view; the depth terms are those of
    // SetPerspective.
    m_Data[0] = cotangent;
    m_Data[5] = cotangent;
    m_Data[10] = (zNear + zFar) / (zNear - zFar);
    m_Data[14] = 2.0f * zNear * zFar / (zNear - zFar);
    m_Data[11] = -1.0f;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetFrustum(float left, float right, float top, float bottom, float zNear, float zFar)
{
    SetZero();
    // The parameters list top before bottom, the reverse of SetOrtho, so arguments can't be
    // carried over by position. Elements 8 and 9 shift an off-centre view and are 0 for a
    // symmetric one.
    m_Data[0] = 2.0f * zNear / (right - left);
    m_Data[8] = (left + right) / (right - left);
    m_Data[5] = 2.0f * zNear / (top - bottom);
    m_Data[9] = (top + bottom) / (top - bottom);
    m_Data[10] = -(zFar + zNear) / (zFar - zNear);
    m_Data[14] = -2.0f * zFar * zNear / (zFar - zNear);
    m_Data[11] = -1.0f;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetOrtho(float left, float right, float bottom, float top, float zNear, float zFar)
{
    SetZero();
    // Maps each range onto [-1, 1]. For left 0 and right 800 the factor is 0.0025 and the offset
    // -1, so x = 800 gives 2 - 1 = 1. Element 15 keeps w at 1, so no perspective arises.
    m_Data[0] = 2.0f / (right - left);
    m_Data[12] = -(left + right) / (right - left);
    m_Data[5] = 2.0f / (top - bottom);
    m_Data[13] = -(bottom + top) / (top - bottom);
    m_Data[10] = -2.0f / (zFar - zNear);
    m_Data[14] = -(zNear + zFar) / (zFar - zNear);
    m_Data[15] = 1.0f;
    return *this;
}

Matrix4x4f& Matrix4x4f::Scale(const Vector3f& v)
{
    // Multiplies by the scale on the right: the three axis columns change and the translation
    // column keeps its value.
    for (int r = 0; r < 4; ++r)
    {
        m_Data[r] *= v.x;
        m_Data[4 + r] *= v.y;
        m_Data[8 + r] *= v.z;
    }
    return *this;
}

Matrix4x4f& Matrix4x4f::Translate(const Vector3f& v)
{
    // v is measured along the matrix's own axes, so a scale of 2 moves the origin twice as far.
    // Row 3 takes part too, which keeps w correct for projection matrices.
    for (int r = 0; r < 4; ++r)
        m_Data[12 + r] = m_Data[r] * v.x + m_Data[4 + r] * v.y + m_Data[8 + r] * v.z + m_Data[12 + r];
    return *this;
}

Matrix4x4f& Matrix4x4f::operator*=(const Matrix4x4f& b)
{
    // this is passed as left operand and as output, so the kernel has to allow that overlap.
    MultiplyMatrices4x4(this, &b, this);
    return *this;
}

Matrix4x4f operator*(const Matrix4x4f& a, const Matrix4x4f& b)
{
    Matrix4x4f out;
    MultiplyMatrices4x4(&a, &b, &out);
    return out;
}

Matrix4x4f& Matrix4x4f::Transpose()
{
    TransposeMatrix4x4(this, this);
    return *this;
}

bool Matrix4x4f::InvertAffine(Matrix4x4f& out) const
{
    // Everything needed is read into locals and the result is built in r, so out may be this same
    // matrix. In that case a failure overwrites it with zeros.
    const float m00 = Get(0, 0), m01 = Get(0, 1), m02 = Get(0, 2);
    const float m10 = Get(1, 0), m11 = Get(1, 1), m12 = Get(1, 2);
    const float m20 = Get(2, 0), m21 = Get(2, 1), m22 = Get(2, 2);
    const Vector3f t = GetPosition();

    // Positive and negative products summed apart, as in the classic affine
    // inverse: it keeps cancellation to the one final addition.
    float pos = 0.0f, neg = 0.0f, p;
    p = m00 * m11 * m22; if (p >= 0.0f) pos += p; else neg += p;
    p = m01 * m12 * m20; if (p >= 0.0f) pos += p; else neg += p;
    p = m02 * m10 * m21; if (p >= 0.0f) pos += p; else neg += p;
    p = -m02 * m11 * m20; if (p >= 0.0f) pos += p; else neg += p;
    p = -m01 * m10 * m22; if (p >= 0.0f) pos += p; else neg += p;
    p = -m00 * m12 * m21; if (p >= 0.0f) pos += p; else neg += p;
    const float det = pos + neg;

    // The square makes the test independent of sign; the limit corresponds to a determinant of
    // about 3.2e-13. A uniform scale of 0.0001 has determinant 1e-12 and passes, while 0.00005
    // gives 1.25e-13 and fails.
    if (static_cast<double>(det * det) < 1e-25)
    {
        out.SetZero();
        return false;
    }

    Matrix4x4f r;
    // Each element is a signed 2x2 minor over det, with rows and columns exchanged: element (0, 1)
    // uses the minor left by removing row 1 and column 0.
    r.Get(0, 0) = (m11 * m22 - m12 * m21) / det;
    r.Get(0, 1) = -(m01 * m22 - m02 * m21) / det;
    r.Get(0, 2) = (m01 * m12 - m02 * m11) / det;
    r.Get(1, 0) = -(m10 * m22 - m12 * m20) / det;
    r.Get(1, 1) = (m00 * m22 - m02 * m20) / det;
    r.Get(1, 2) = -(m00 * m12 - m02 * m10) / det;
    r.Get(2, 0) = (m10 * m21 - m11 * m20) / det;
    r.Get(2, 1) = -(m00 * m21 - m01 * m20) / det;
    r.Get(2, 2) = (m00 * m11 - m01 * m10) / det;
    // The inverse translation is the old one sent through the inverted 3x3 and negated, so those
    // nine elements must be ready first. A scale of 2 with translation x = 4 gives 0.5 and -2.
    for (int i = 0; i < 3; ++i)
        r.Get(i, 3) = -(r.Get(i, 0) * t.x + r.Get(i, 1) * t.y + r.Get(i, 2) * t.z);
    r.Get(3, 0) = r.Get(3, 1) = r.Get(3, 2) = 0.0f;
    r.Get(3, 3) = 1.0f;
    out = r;
    return true;
}

double Matrix4x4f::GetDeterminant() const
{
    // The products are formed in double, so less is lost when large terms cancel.
    double m[4][4];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m[r][c] = Get(r, c);
    // 2x2 minors of the bottom two rows, then the cofactors of the top two.
    const double s0 = m[2][0] * m[3][1] - m[2][1] * m[3][0];
    const double s1 = m[2][0] * m[3][2] - m[2][2] * m[3][0];
    const double s2 = m[2][0] * m[3][3] - m[2][3] * m[3][0];
    const double s3 = m[2][1] * m[3][2] - m[2][2] * m[3][1];
    const double s4 = m[2][1] * m[3][3] - m[2][3] * m[3][1];
    const double s5 = m[2][2] * m[3][3] - m[2][3] * m[3][2];
    // Each is the 3x3 determinant left by removing row 0 and one column, built from the shared
    // minors; the signs alternate in the final sum.
    const double c0 = m[1][1] * s5 - m[1][2] * s4 + m[1][3] * s3;
    const double c1 = m[1][0] * s5 - m[1][2] * s2 + m[1][3] * s1;
    const double c2 = m[1][0] * s4 - m[1][1] * s2 + m[1][3] * s0;
    const double c3 = m[1][0] * s3 - m[1][1] * s1 + m[1][2] * s0;
    return m[0][0] * c0 - m[0][1] * c1 + m[0][2] * c2 - m[0][3] * c3;
}

bool Matrix4x4f::IsIdentity(float epsilon) const
{
    for (int i = 0; i < 16; ++i)
    {
        const float expected = (i % 5 == 0) ? 1.0f : 0.0f;
        // The negated comparison makes a NaN element fail, as it would slip through a plain
        // greater-than test.
        if (!(Abs(m_Data[i] - expected) <= epsilon))
            return false;
    }
    return true;
}

bool Matrix4x4f::PerspectiveMultiplyPoint3(const Vector3f& v, Vector3f& out) const
{
    const float w = m_Data[3] * v.x + m_Data[7] * v.y + m_Data[11] * v.z + m_Data[15];
    // A w near zero would make the quotient blow up; with a SetPerspective matrix that is a point
    // level with the eye, at z = 0. Negative w passes, so a true result doesn't mean the point is
    // in front.
    if (Abs(w) > 1.0e-7f)
    {
        out = MultiplyPoint3(v) / w;
        return true;
    }
    out = Vector3f::zero;
    return false;
}

Vector3f Matrix4x4f::InverseMultiplyPoint3Affine(const Vector3f& p) const
{
    // The dot products apply the transposed 3x3, which equals the inverse only when the axes are
    // perpendicular and of unit length. A matrix with scale needs InvertAffine.
    const Vector3f d = p - GetPosition();
    return Vector3f(Dot(GetAxisX(), d), Dot(GetAxisY(), d), Dot(GetAxisZ(), d));
}

bool InvertMatrix4x4(const float* m, float* out)
{
    // [M | I], rows of M; row pointers are swapped for the pivoting.
    float wtmp[4][8];
    // All of m is copied before anything is written to out, so both may point to the same array,
    // as in Matrix3x3f::Invert.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            wtmp[r][c] = m[c * 4 + r];
            wtmp[r][4 + c] = (r == c) ? 1.0f : 0.0f;
        }
    float* r0 = wtmp[0];
    float* r1 = wtmp[1];
    float* r2 = wtmp[2];
    float* r3 = wtmp[3];
    float* tmp;

// Only the pointers change places; each row's right half travels with it, so the final result
// needs no reordering of columns.
#define ORVEX_SWAP_ROWS(a, b) (tmp = a, a = b, b = tmp)
// Zeros are written before returning because a caller may use the output whatever the result, as
// Matrix3x3f::Invert does. The do-while makes the macro a single statement, so it can follow an if
// without braces.
#define ORVEX_FAIL_INVERT()              \
    do                                   \
    {                                    \
        for (int i = 0; i < 16; ++i)     \
            out[i] = 0.0f;               \
        return false;                    \
    } while (0)

    // Column 0: the largest pivot rises by neighbour swaps from the bottom up.
    if (Abs(r3[0]) > Abs(r2[0])) ORVEX_SWAP_ROWS(r3, r2);
    // Column values 1, 2, 3, 4 become 1, 2, 4, 3, then 1, 4, 2, 3, then 4, 1, 2, 3. The order from
    // the bottom up matters: it lets the largest value climb all the way.
    if (Abs(r2[0]) > Abs(r1[0])) ORVEX_SWAP_ROWS(r2, r1);
    if (Abs(r1[0]) > Abs(r0[0])) ORVEX_SWAP_ROWS(r1, r0);
    // The pivot is the largest in its column, so zero here means the whole column is zero and the
    // matrix is singular.
    if (r0[0] == 0.0f)
        ORVEX_FAIL_INVERT();

    float m1 = r1[0] / r0[0], m2 = r2[0] / r0[0], m3 = r3[0] / r0[0];
    // Column 0 of the lower rows isn't cleared, because no later step reads it.
    for (int c = 1; c < 4; ++c)
    {
        const float s = r0[c];
        r1[c] -= m1 * s;
        r2[c] -= m2 * s;
        r3[c] -= m3 * s;
    }
    // The right half begins as the identity, so many of its entries are still zero and can be
    // skipped.
    for (int c = 4; c < 8; ++c)
    {
        const float s = r0[c];
        if (s != 0.0f)
        {
            r1[c] -= m1 * s;
            r2[c] -= m2 * s;
            r3[c] -= m3 * s;
        }
    }

    // Column 1.
    if (Abs(r3[1]) > Abs(r2[1])) ORVEX_SWAP_ROWS(r3, r2);
    // Row 0 is finished as a pivot row and no longer takes part in the swaps.
    if (Abs(r2[1]) > Abs(r1[1])) ORVEX_SWAP_ROWS(r2, r1);
    if (r1[1] == 0.0f)
        ORVEX_FAIL_INVERT();

    m2 = r2[1] / r1[1];
    m3 = r3[1] / r1[1];
    for (int c = 2; c < 4; ++c)
    {
        r2[c] -= m2 * r1[c];
        r3[c] -= m3 * r1[c];
    }
    for (int c = 4; c < 8; ++c)
    {
        const float s = r1[c];
        if (s != 0.0f)
        {
            r2[c] -= m2 * s;
            r3[c] -= m3 * s;
        }
    }

    // Column 2.
    if (Abs(r3[2]) > Abs(r2[2])) ORVEX_SWAP_ROWS(r3, r2);
    if (r2[2] == 0.0f)
        ORVEX_FAIL_INVERT();

    m3 = r3[2] / r2[2];
    r3[3] -= m3 * r2[3];
    for (int c = 4; c < 8; ++c)
        r3[c] -= m3 * r2[c];

    // The last pivot has no other row to swap with; zero means the rows depend on each other.
    if (r3[3] == 0.0f)
        ORVEX_FAIL_INVERT();

    // Back substitution, last row up.
    float s = 1.0f / r3[3];
    for (int c = 4; c < 8; ++c)
        r3[c] *= s;

    // The left half is only read from here on, as coefficients. Rows are finished from the bottom
    // up, because each one subtracts the finished rows below it.
    m2 = r2[3];
    s = 1.0f / r2[2];
    for (int c = 4; c < 8; ++c)
        r2[c] = s * (r2[c] - r3[c] * m2);
    m1 = r1[3];
    for (int c = 4; c < 8; ++c)
        r1[c] -= r3[c] * m1;
    float m0 = r0[3];
    for (int c = 4; c < 8; ++c)
        r0[c] -= r3[c] * m0;

    // Column 3 has already been removed from r1 and r0, and r2 is now final, so column 2 can go.
    m1 = r1[2];
    s = 1.0f / r1[1];
    for (int c = 4; c < 8; ++c)
        r1[c] = s * (r1[c] - r2[c] * m1);
    m0 = r0[2];
    for (int c = 4; c < 8; ++c)
        r0[c] -= r2[c] * m0;

    m0 = r0[1];
    s = 1.0f / r0[0];
    for (int c = 4; c < 8; ++c)
        r0[c] = s * (r0[c] - r1[c] * m0);

    // A NaN or infinite input, or pivots so small that the elimination
    // overflowed, leaves no usable inverse: fail like a zero pivot rather
    // than report such a result as valid.
    bool finite = true;
    for (int r = 0; r < 4; ++r)
        for (int c = 4; c < 8; ++c)
            finite = finite && IsFinite(wtmp[r][c]);
    if (!finite)
        ORVEX_FAIL_INVERT();

#undef ORVEX_SWAP_ROWS
#undef ORVEX_FAIL_INVERT

    // The pointers hold the pivoted order, which may differ from the order in wtmp. The output
    // goes back to column-major.
    const float* rows[4] = {r0, r1, r2, r3};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[c * 4 + r] = rows[r][4 + c];
    return true;
}

void MultiplyMatrices3x4(const Matrix4x4f& a, const Matrix4x4f& b, Matrix4x4f& out)
{
    // Treats both bottom rows as 0, 0, 0, 1 and doesn't read them. out must be neither a nor b,
    // since its elements are written while the operands are still being read.
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            out.Get(r, c) = a.Get(r, 0) * b.Get(0, c) + a.Get(r, 1) * b.Get(1, c) + a.Get(r, 2) * b.Get(2, c);
        out.Get(r, 3) = a.Get(r, 0) * b.Get(0, 3) + a.Get(r, 1) * b.Get(1, 3) + a.Get(r, 2) * b.Get(2, 3) + a.Get(r, 3);
    }
    out.Get(3, 0) = out.Get(3, 1) = out.Get(3, 2) = 0.0f;
    out.Get(3, 3) = 1.0f;
}

bool CompareApproximately(const Matrix4x4f& a, const Matrix4x4f& b, float epsilon)
{
    for (int i = 0; i < 16; ++i)
        if (!(Abs(a.m_Data[i] - b.m_Data[i]) <= epsilon))
            return false;
    return true;
}

TransformType ComputeTransformType(const Matrix4x4f& m, float epsilon)
{
    // Unrotated, unscaled matrices (intermediate renderers placed by a
    // position alone) are common: their axes' lengths are exactly 1.
    const float* d = m.m_Data;
    if (d[0] == 1.0f && d[5] == 1.0f && d[10] == 1.0f && d[1] == 0.0f && d[2] == 0.0f && d[4] == 0.0f &&
        d[6] == 0.0f && d[8] == 0.0f && d[9] == 0.0f)
        return NoScale;
    // Column lengths measure the scale whatever the rotation, and translation plays no part. They
    // don't show the sign, so a mirroring scale of (-1, 1, 1) is still NoScale.
    const float lx = Magnitude(m.GetAxisX());
    const float ly = Magnitude(m.GetAxisY());
    const float lz = Magnitude(m.GetAxisZ());
    const float minLength = FloatMin(lx, FloatMin(ly, lz));
    const float maxLength = FloatMax(lx, FloatMax(ly, lz));
    const double eps = epsilon;
    if (static_cast<double>(minLength) >= 1.0 - eps && static_cast<double>(maxLength) <= 1.0 + eps)
        return NoScale;
    // A collapsed axis would make the ratio below divide by zero.
    if (minLength == 0.0f)
        return NonUniformScale;
    // The ratio makes the tolerance relative: lengths 2, 2, 2 give 1 and count as uniform, while
    // 1, 1, 2 give 2 and don't.
    if (static_cast<double>(maxLength / minLength) < 1.0 + eps)
        return UniformScale;
    return NonUniformScale;
}

namespace
{
inline Vector3f LoadPoint(const void* p)
{
    Vector3f v;
    // Copying bytes avoids reading through a Vector3f pointer that a stride may have left
    // misaligned.
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline void StorePoint(void* p, const Vector3f& v)
{
    std::memcpy(p, &v, sizeof(v));
}
}

void TransformPoints3x3(const Matrix4x4f& m, const Vector3f* in, Vector3f* out, int count)
{
    TransformPoints3x3Strided(m, in, sizeof(Vector3f), out, sizeof(Vector3f), count);
}

void TransformPoints3x3Strided(const Matrix4x4f& m, const void* in, size_t inStride, void* out, size_t outStride, int count)
{
    // Taking just the 3x3 part leaves out the translation, as directions need.
    const Matrix3x3f r(m);
    const uint8_t* src = static_cast<const uint8_t*>(in);
    uint8_t* dst = static_cast<uint8_t*>(out);
    // Each point is loaded in full before it is stored, so transforming in place works when the
    // strides match. Bytes between points stay untouched, and a count of zero or less does
    // nothing.
    for (int i = 0; i < count; ++i, src += inStride, dst += outStride)
        StorePoint(dst, r.MultiplyPoint3(LoadPoint(src)));
}

void TransformPoints3x4Strided(const Matrix4x4f& m, const void* in, size_t inStride, void* out, size_t outStride, int count)
{
    const uint8_t* src = static_cast<const uint8_t*>(in);
    uint8_t* dst = static_cast<uint8_t*>(out);
    // Here the full matrix is used, so the translation is included; the result isn't divided by w,
    // as PerspectiveMultiplyPoint3 does.
    for (int i = 0; i < count; ++i, src += inStride, dst += outStride)
        StorePoint(dst, m.MultiplyPoint3(LoadPoint(src)));
}
