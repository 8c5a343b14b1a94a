#pragma once
#include <cstddef>

#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"

class Matrix3x3f;
struct Quaternionf;

// How a matrix scales: a bit set. ComputeTransformType answers NoScale,
// UniformScale or NonUniformScale; OddNegativeScale (mirroring) is added by
// the transform's own scale classification.
enum TransformType
{
    NoScale = 0,
    UniformScale = 1 << 0,
    NonUniformScale = 1 << 1,
    OddNegativeScale = 1 << 2
};

inline TransformType operator|(TransformType a, TransformType b)
{
    return static_cast<TransformType>(static_cast<int>(a) | static_cast<int>(b));
}
inline bool IsNoScaleTransform(TransformType t) { return t == NoScale; }
inline bool IsNonUniformScaleTransform(TransformType t) { return (t & NonUniformScale) != 0; }

// 4x4 float matrix, column-major: row r, column c is element c*4 + r. Points are
// column vectors (p' = M*p); the translation is in elements 12, 13 and 14; A*B
// applies B first. Serialized as "Matrix4x4f" with elements "e00" ... "e33"
// (row, column) written row by row.
class Matrix4x4f
{
public:
    float m_Data[16];

    Matrix4x4f() { SetIdentity(); }
    // The sixteen elements in storage (column-major) order.
    constexpr Matrix4x4f(float e0, float e1, float e2, float e3, float e4, float e5, float e6, float e7, float e8,
                         float e9, float e10, float e11, float e12, float e13, float e14, float e15)
        : m_Data{e0, e1, e2, e3, e4, e5, e6, e7, e8, e9, e10, e11, e12, e13, e14, e15}
    {
    }
    explicit Matrix4x4f(const float data[16]);
    // Upper-left 3x3 of m, zero translation, bottom row (0, 0, 0, 1).
    explicit Matrix4x4f(const Matrix3x3f& m);
    Matrix4x4f& operator=(const Matrix3x3f& m);

    float& Get(int row, int column) { return m_Data[column * 4 + row]; }
    const float& Get(int row, int column) const { return m_Data[column * 4 + row]; }
    float& operator[](int index) { return m_Data[index]; }
    const float& operator[](int index) const { return m_Data[index]; }
    float* GetPtr() { return m_Data; }
    const float* GetPtr() const { return m_Data; }

    Vector4f GetColumn(int c) const { return Vector4f(m_Data + c * 4); }
    Vector4f GetRow(int r) const { return Vector4f(m_Data[r], m_Data[4 + r], m_Data[8 + r], m_Data[12 + r]); }
    void SetColumn(int c, const Vector4f& v) { m_Data[c * 4] = v.x; m_Data[c * 4 + 1] = v.y; m_Data[c * 4 + 2] = v.z; m_Data[c * 4 + 3] = v.w; }
    void SetRow(int r, const Vector4f& v) { m_Data[r] = v.x; m_Data[4 + r] = v.y; m_Data[8 + r] = v.z; m_Data[12 + r] = v.w; }
    Vector3f GetAxisX() const { return Vector3f(m_Data[0], m_Data[1], m_Data[2]); }
    Vector3f GetAxisY() const { return Vector3f(m_Data[4], m_Data[5], m_Data[6]); }
    Vector3f GetAxisZ() const { return Vector3f(m_Data[8], m_Data[9], m_Data[10]); }
    Vector3f GetPosition() const { return Vector3f(m_Data[12], m_Data[13], m_Data[14]); }
    void SetPosition(const Vector3f& p) { m_Data[12] = p.x; m_Data[13] = p.y; m_Data[14] = p.z; }

    // Set-ups: each overwrites all sixteen elements.
    Matrix4x4f& SetIdentity();
    Matrix4x4f& SetZero();
    Matrix4x4f& SetScale(const Vector3f& s);
    Matrix4x4f& SetTranslate(const Vector3f& t);
    // Columns 0-2 are the axes, translation 0.
    Matrix4x4f& SetBasis(const Vector3f& x, const Vector3f& y, const Vector3f& z);
    // Rows 0-2 are the axes (the transpose of SetBasis), translation 0.
    Matrix4x4f& SetBasisTransposed(const Vector3f& x, const Vector3f& y, const Vector3f& z);
    Matrix4x4f& SetPositionAndBasis(const Vector3f& position, const Vector3f& x, const Vector3f& y, const Vector3f& z);
    Matrix4x4f& SetTR(const Vector3f& position, const Quaternionf& q);
    // T*R*S: the rotation's columns multiplied by the scale's components.
    Matrix4x4f& SetTRS(const Vector3f& position, const Quaternionf& q, const Vector3f& scale);
    // The inverse of SetTR: rotation of the conjugate, then Translate(-position).
    Matrix4x4f& SetTRInverse(const Vector3f& position, const Quaternionf& q);
    // Projections: clip z in [-1, 1], camera looking down -z. fovY in degrees.
    Matrix4x4f& SetPerspective(float fovY, float aspect, float zNear, float zFar);
    Matrix4x4f& SetPerspectiveCotan(float cotanHalfFov, float zNear, float zFar);
    // Note the order: top before bottom.
    Matrix4x4f& SetFrustum(float left, float right, float top, float bottom, float zNear, float zFar);
    Matrix4x4f& SetOrtho(float left, float right, float bottom, float top, float zNear, float zFar);

    // M = M * S(v).
    Matrix4x4f& Scale(const Vector3f& v);
    // M = M * T(v).
    Matrix4x4f& Translate(const Vector3f& v);
    // M = M * b (the four-wide product of MultiplyMatrices4x4).
    Matrix4x4f& operator*=(const Matrix4x4f& b);
    Matrix4x4f& Transpose();

    // Inverse of an affine matrix (bottom row 0, 0, 0, 1). When det^2 of the
    // upper-left 3x3 is below 1e-25, out becomes all zeros and false is returned.
    // out may be this matrix.
    bool InvertAffine(Matrix4x4f& out) const;
    // Full cofactor expansion in double precision.
    double GetDeterminant() const;
    // Every diagonal element within epsilon of 1 and every other within epsilon of 0.
    bool IsIdentity(float epsilon = 0.00001f) const;

    // translation + x*axisX + y*axisY + z*axisZ, in the order of the vertex
    // kernels, so CPU-transformed vertices and single points agree to the bit.
    Vector3f MultiplyPoint3(const Vector3f& v) const
    {
        return Vector3f(m_Data[12] + m_Data[0] * v.x + m_Data[4] * v.y + m_Data[8] * v.z,
                        m_Data[13] + m_Data[1] * v.x + m_Data[5] * v.y + m_Data[9] * v.z,
                        m_Data[14] + m_Data[2] * v.x + m_Data[6] * v.y + m_Data[10] * v.z);
    }
    Vector3f MultiplyVector3(const Vector3f& v) const
    {
        return Vector3f(m_Data[0] * v.x + m_Data[4] * v.y + m_Data[8] * v.z,
                        m_Data[1] * v.x + m_Data[5] * v.y + m_Data[9] * v.z,
                        m_Data[2] * v.x + m_Data[6] * v.y + m_Data[10] * v.z);
    }
    Vector4f MultiplyVector4(const Vector4f& v) const
    {
        return Vector4f(m_Data[0] * v.x + m_Data[4] * v.y + m_Data[8] * v.z + m_Data[12] * v.w,
                        m_Data[1] * v.x + m_Data[5] * v.y + m_Data[9] * v.z + m_Data[13] * v.w,
                        m_Data[2] * v.x + m_Data[6] * v.y + m_Data[10] * v.z + m_Data[14] * v.w,
                        m_Data[3] * v.x + m_Data[7] * v.y + m_Data[11] * v.z + m_Data[15] * v.w);
    }
    // The point through the full matrix, divided by w; false (and the zero
    // point) when |w| <= 1e-7.
    bool PerspectiveMultiplyPoint3(const Vector3f& v, Vector3f& out) const;
    // M^-1 * p for a matrix whose upper-left 3x3 is a pure rotation.
    Vector3f InverseMultiplyPoint3Affine(const Vector3f& p) const;

    static const Matrix4x4f identity;
};

// Constant from program start, whatever the order of static initialisation.
inline constexpr Matrix4x4f Matrix4x4f::identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

Matrix4x4f operator*(const Matrix4x4f& a, const Matrix4x4f& b);

// General inverse by Gauss-Jordan elimination with partial pivoting; in and out
// may be the same matrix. A zero pivot, or an inverse that is not finite (a
// NaN or infinite input, an overflow), gives false and an all-zero out.
bool InvertMatrix4x4(const float* in, float* out);
inline bool InvertMatrix4x4(const Matrix4x4f& in, Matrix4x4f& out)
{
    return InvertMatrix4x4(in.m_Data, out.m_Data);
}

// The affine product: the upper 3x4 of a*b with both bottom rows taken as
// (0, 0, 0, 1); out's bottom row is (0, 0, 0, 1). out must not alias a or b.
void MultiplyMatrices3x4(const Matrix4x4f& a, const Matrix4x4f& b, Matrix4x4f& out);

// All sixteen |a[i] - b[i]| <= epsilon.
bool CompareApproximately(const Matrix4x4f& a, const Matrix4x4f& b, float epsilon = 0.00001f);

TransformType ComputeTransformType(const Matrix4x4f& m, float epsilon = 0.00001f);

// Bulk point transforms. The 3x3 forms use the upper-left 3x3 only, 3x4 adds the
// translation; strides are in bytes. Each point is read completely before it
// is written, so in and out may be the same array.
void TransformPoints3x3(const Matrix4x4f& m, const Vector3f* in, Vector3f* out, int count);
void TransformPoints3x3Strided(const Matrix4x4f& m, const void* in, size_t inStride, void* out, size_t outStride, int count);
void TransformPoints3x4Strided(const Matrix4x4f& m, const void* in, size_t inStride, void* out, size_t outStride, int count);
