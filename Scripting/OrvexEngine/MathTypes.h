#pragma once
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "Platform/ManagedRuntime/MrtTypes.h"

// The managed API's plain value types of geometry and colour, and Mathf:
// single-precision arithmetic in managed code, the field order and widths
// the natives read and write. == of the vectors and matrices is approximate
// (squared length of the difference below kEqualityThreshold); Equals is
// exact (NaN equals NaN, +0 equals -0); hash codes mix the floats' bit
// patterns. The rotation and matrix operations that need trigonometry or
// inversion are internal calls (MathTypes.cpp).
namespace OrvexEngine
{
// 1e-5 as a float, and its single-precision square (bits 0x2EDBE6FE).
constexpr float kVectorEpsilon = 1e-5f;
constexpr float kEqualityThreshold = kVectorEpsilon * kVectorEpsilon;

// The base library's float equality of Equals.
inline bool FloatEquals(float a, float b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}
inline int32_t FloatHash(float value)
{
    int32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}
inline int32_t Hash4(float x, float y, float z, float w)
{
    return FloatHash(x) ^ (FloatHash(y) << 2) ^ (FloatHash(z) >> 2) ^ (FloatHash(w) >> 1);
}
[[noreturn]] void ThrowIndexOutOfRange(const char* message);

struct Mathf
{
    // MathfInternal.FloatMinDenormal, IsFlushToZeroEnabled being false. A constant
    // in every unit, so Approximately's floor (Epsilon * 8) folds instead of
    // multiplying a denormal, a slow assist, on each call.
    static constexpr float Epsilon = false ? FLT_MIN : FLT_TRUE_MIN;
    static float Min(float a, float b) { return a < b ? a : b; }
    static float Max(float a, float b) { return a > b ? a : b; }
    static int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
    static int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
    // 0 for an empty array; NaN only as element 0; null raises NullReferenceException.
    static float Max(mrt::Array* values);
    static float Clamp(float value, float min, float max) { return value < min ? min : value > max ? max : value; }
    static float Clamp01(float value) { return value < 0.0f ? 0.0f : value > 1.0f ? 1.0f : value; }
    static float Lerp(float a, float b, float t) { return (b - a) * Clamp01(t) + a; }
    static float Sqrt(float f) { return std::sqrt(f); }
    static float Abs(float f) { return std::fabs(f); }
    // Halves away from zero.
    static float Round(float f) { return std::round(f); }
    static int32_t RoundToInt(float f) { return static_cast<int32_t>(Round(f)); }
    static bool Approximately(float a, float b)
    {
        return std::fabs(b - a) < Max(1e-6f * Max(std::fabs(a), std::fabs(b)), Epsilon * 8.0f);
    }
};

struct Vector3;

struct Vector2
{
    float x, y;
    static const mrt::ClassDef kClassDef;

    float operator[](int32_t index) const;
    static Vector2 zero() { return {0, 0}; }
    static Vector2 Scale(Vector2 a, Vector2 b) { return {a.x * b.x, a.y * b.y}; }
    static float SqrMagnitude(Vector2 a) { return a.x * a.x + a.y * a.y; }
    friend Vector2 operator+(Vector2 a, Vector2 b) { return {a.x + b.x, a.y + b.y}; }
    friend Vector2 operator-(Vector2 a, Vector2 b) { return {a.x - b.x, a.y - b.y}; }
    friend Vector2 operator*(Vector2 a, float d) { return {a.x * d, a.y * d}; }
    friend bool operator==(Vector2 l, Vector2 r) { return SqrMagnitude(l - r) < kEqualityThreshold; }
    friend bool operator!=(Vector2 l, Vector2 r) { return !(l == r); }
    static Vector2 FromVector3(const Vector3& v);
    Vector3 ToVector3() const;
    bool Equals(mrt::Object* other) const;
    int32_t GetHashCode() const { return FloatHash(x) ^ (FloatHash(y) << 2); }
    std::string ToString() const;
};

struct Vector3
{
    float x, y, z;
    static const mrt::ClassDef kClassDef;

    float operator[](int32_t index) const;
    static Vector3 zero() { return {0, 0, 0}; }
    static Vector3 one() { return {1, 1, 1}; }
    static Vector3 forward() { return {0, 0, 1}; }
    static Vector3 back() { return {0, 0, -1}; }
    static Vector3 up() { return {0, 1, 0}; }
    static Vector3 down() { return {0, -1, 0}; }
    static Vector3 left() { return {-1, 0, 0}; }
    static Vector3 right() { return {1, 0, 0}; }
    static Vector3 Lerp(Vector3 a, Vector3 b, float t)
    {
        t = Mathf::Clamp01(t);
        return {(b.x - a.x) * t + a.x, (b.y - a.y) * t + a.y, (b.z - a.z) * t + a.z};
    }
    static Vector3 Cross(Vector3 l, Vector3 r)
    {
        return {l.y * r.z - l.z * r.y, l.z * r.x - l.x * r.z, l.x * r.y - l.y * r.x};
    }
    static float Dot(Vector3 l, Vector3 r) { return l.x * r.x + l.y * r.y + l.z * r.z; }
    static float SqrMagnitude(Vector3 a) { return a.x * a.x + a.y * a.y + a.z * a.z; }
    static float Magnitude(Vector3 a) { return std::sqrt(SqrMagnitude(a)); }
    float magnitude() const { return Magnitude(*this); }
    static float Distance(Vector3 a, Vector3 b) { return Magnitude({a.x - b.x, a.y - b.y, a.z - b.z}); }
    // Zero for a magnitude of 1e-5 or less, and for NaN.
    static Vector3 Normalize(Vector3 value)
    {
        const float m = Magnitude(value);
        if (m > kVectorEpsilon)
            return {value.x / m, value.y / m, value.z / m};
        return zero();
    }
    static Vector3 Min(Vector3 a, Vector3 b) { return {Mathf::Min(a.x, b.x), Mathf::Min(a.y, b.y), Mathf::Min(a.z, b.z)}; }
    static Vector3 Max(Vector3 a, Vector3 b) { return {Mathf::Max(a.x, b.x), Mathf::Max(a.y, b.y), Mathf::Max(a.z, b.z)}; }
    friend Vector3 operator+(Vector3 a, Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend Vector3 operator-(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend Vector3 operator-(Vector3 a) { return {-a.x, -a.y, -a.z}; }
    friend Vector3 operator*(Vector3 a, float d) { return {a.x * d, a.y * d, a.z * d}; }
    friend Vector3 operator/(Vector3 a, float d) { return {a.x / d, a.y / d, a.z / d}; }
    friend bool operator==(Vector3 l, Vector3 r) { return SqrMagnitude(l - r) < kEqualityThreshold; }
    friend bool operator!=(Vector3 l, Vector3 r) { return SqrMagnitude(l - r) >= kEqualityThreshold; }
    bool Equals(mrt::Object* other) const;
    int32_t GetHashCode() const { return FloatHash(x) ^ (FloatHash(y) << 2) ^ (FloatHash(z) >> 2); }
    std::string ToString() const;
    std::string ToString(const char* format) const;
};

inline Vector2 Vector2::FromVector3(const Vector3& v)
{
    return {v.x, v.y};
}
inline Vector3 Vector2::ToVector3() const
{
    return {x, y, 0};
}

struct Vector4
{
    float x, y, z, w;
    static const mrt::ClassDef kClassDef;

    static float Dot(Vector4 a, Vector4 b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
    static float SqrMagnitude(Vector4 a) { return Dot(a, a); }
    static float Magnitude(Vector4 a) { return std::sqrt(Dot(a, a)); }
    static float Distance(Vector4 a, Vector4 b) { return Magnitude(a - b); }
    static Vector4 FromVector3(Vector3 v) { return {v.x, v.y, v.z, 0}; }
    friend Vector4 operator-(Vector4 a, Vector4 b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
    friend bool operator==(Vector4 l, Vector4 r) { return SqrMagnitude(l - r) < kEqualityThreshold; }
    friend bool operator!=(Vector4 l, Vector4 r) { return !(l == r); }
    bool Equals(mrt::Object* other) const;
    bool EqualsExactly(const Vector4& o) const
    {
        return FloatEquals(x, o.x) && FloatEquals(y, o.y) && FloatEquals(z, o.z) && FloatEquals(w, o.w);
    }
    int32_t GetHashCode() const { return Hash4(x, y, z, w); }
    std::string ToString() const;
};

struct Quaternion
{
    float x, y, z, w;
    static const mrt::ClassDef kClassDef;

    static Quaternion identity() { return {0, 0, 0, 1}; }
    static Quaternion AngleAxis(float angle, Vector3 axis);
    void ToAngleAxis(float& angle, Vector3& axis) const;
    static Quaternion Euler(float x, float y, float z);
    static Quaternion Euler(Vector3 euler) { return Euler(euler.x, euler.y, euler.z); }
    static Quaternion Slerp(Quaternion a, Quaternion b, float t);
    static Quaternion Inverse(Quaternion rotation);
    friend Quaternion operator*(Quaternion l, Quaternion r)
    {
        return {l.w * r.x + l.x * r.w + l.y * r.z - l.z * r.y, l.w * r.y + l.y * r.w + l.z * r.x - l.x * r.z,
                l.w * r.z + l.z * r.w + l.x * r.y - l.y * r.x, l.w * r.w - l.x * r.x - l.y * r.y - l.z * r.z};
    }
    // The rotated vector; the quaternion is used as it is, not normalised.
    friend Vector3 operator*(Quaternion q, Vector3 p)
    {
        const float X = q.x * 2.0f, Y = q.y * 2.0f, Z = q.z * 2.0f;
        const float xx = q.x * X, yy = q.y * Y, zz = q.z * Z, xy = q.x * Y, xz = q.x * Z, yz = q.y * Z;
        const float wx = q.w * X, wy = q.w * Y, wz = q.w * Z;
        return {(1.0f - (yy + zz)) * p.x + (xy - wz) * p.y + (xz + wy) * p.z,
                (xy + wz) * p.x + (1.0f - (xx + zz)) * p.y + (yz - wx) * p.z,
                (xz - wy) * p.x + (yz + wx) * p.y + (1.0f - (xx + yy)) * p.z};
    }
    bool Equals(mrt::Object* other) const;
    int32_t GetHashCode() const { return Hash4(x, y, z, w); }
    std::string ToString() const;
};

struct Matrix4x4
{
    // Column-major: flat index = row + 4 x column.
    float m00, m10, m20, m30, m01, m11, m21, m31, m02, m12, m22, m32, m03, m13, m23, m33;
    static const mrt::ClassDef kClassDef;

    // "Invalid matrix index!" outside 0..15.
    float Get(int32_t index) const;
    void Set(int32_t index, float value);
    float Get(int32_t row, int32_t column) const { return Get(row + column * 4); }
    void Set(int32_t row, int32_t column, float value) { Set(row + column * 4, value); }
    Vector4 GetColumn(int32_t i) const { return {Get(i * 4), Get(i * 4 + 1), Get(i * 4 + 2), Get(i * 4 + 3)}; }
    Vector4 GetRow(int32_t i) const { return {Get(i), Get(i + 4), Get(i + 8), Get(i + 12)}; }
    // Each writes in order and stops at the first bad flat index.
    void SetColumn(int32_t i, Vector4 v);
    void SetRow(int32_t i, Vector4 v);
    static Matrix4x4 zero() { return {}; }
    static Matrix4x4 identity()
    {
        Matrix4x4 m{};
        m.m00 = m.m11 = m.m22 = m.m33 = 1.0f;
        return m;
    }
    static Matrix4x4 Scale(Vector3 v)
    {
        Matrix4x4 m{};
        m.m00 = v.x;
        m.m11 = v.y;
        m.m22 = v.z;
        m.m33 = 1.0f;
        return m;
    }
    Vector3 MultiplyPoint(Vector3 v) const
    {
        const float r0 = m00 * v.x + m01 * v.y + m02 * v.z + m03;
        const float r1 = m10 * v.x + m11 * v.y + m12 * v.z + m13;
        const float r2 = m20 * v.x + m21 * v.y + m22 * v.z + m23;
        const float w = 1.0f / (m30 * v.x + m31 * v.y + m32 * v.z + m33);
        return {r0 * w, r1 * w, r2 * w};
    }
    Vector3 MultiplyPoint3x4(Vector3 v) const
    {
        return {m00 * v.x + m01 * v.y + m02 * v.z + m03, m10 * v.x + m11 * v.y + m12 * v.z + m13,
                m20 * v.x + m21 * v.y + m22 * v.z + m23};
    }
    Vector3 MultiplyVector(Vector3 v) const
    {
        return {m00 * v.x + m01 * v.y + m02 * v.z, m10 * v.x + m11 * v.y + m12 * v.z, m20 * v.x + m21 * v.y + m22 * v.z};
    }
    friend Matrix4x4 operator*(const Matrix4x4& l, const Matrix4x4& r)
    {
        Matrix4x4 m;
        const float* a = &l.m00;
        const float* b = &r.m00;
        float* o = &m.m00;
        for (int column = 0; column < 4; ++column)
            for (int row = 0; row < 4; ++row)
                o[row + 4 * column] = a[row] * b[4 * column] + a[row + 4] * b[4 * column + 1] +
                                      a[row + 8] * b[4 * column + 2] + a[row + 12] * b[4 * column + 3];
        return m;
    }
    friend Vector4 operator*(const Matrix4x4& l, Vector4 v)
    {
        return {l.m00 * v.x + l.m01 * v.y + l.m02 * v.z + l.m03 * v.w, l.m10 * v.x + l.m11 * v.y + l.m12 * v.z + l.m13 * v.w,
                l.m20 * v.x + l.m21 * v.y + l.m22 * v.z + l.m23 * v.w, l.m30 * v.x + l.m31 * v.y + l.m32 * v.z + l.m33 * v.w};
    }
    friend bool operator==(const Matrix4x4& l, const Matrix4x4& r)
    {
        for (int32_t c = 0; c < 4; ++c)
            if (!(l.GetColumn(c) == r.GetColumn(c)))
                return false;
        return true;
    }
    friend bool operator!=(const Matrix4x4& l, const Matrix4x4& r) { return !(l == r); }
    Matrix4x4 inverse() const { return Inverse(*this); }
    Matrix4x4 transpose() const { return Transpose(*this); }
    static Matrix4x4 Inverse(Matrix4x4 m);
    static Matrix4x4 Transpose(Matrix4x4 m);
    static bool Invert(Matrix4x4 inMatrix, Matrix4x4& dest);
    bool isIdentity() const;
    static Matrix4x4 TRS(Vector3 pos, Quaternion q, Vector3 s);
    void SetTRS(Vector3 pos, Quaternion q, Vector3 s) { *this = TRS(pos, q, s); }
    static Matrix4x4 Ortho(float left, float right, float bottom, float top, float zNear, float zFar);
    static Matrix4x4 Perspective(float fov, float aspect, float zNear, float zFar);
    bool Equals(mrt::Object* other) const;
    int32_t GetHashCode() const
    {
        return GetColumn(0).GetHashCode() ^ (GetColumn(1).GetHashCode() << 2) ^ (GetColumn(2).GetHashCode() >> 2) ^
               (GetColumn(3).GetHashCode() >> 1);
    }
    std::string ToString() const;
    std::string ToString(const char* format) const;
};

struct Color
{
    float r, g, b, a;
    static const mrt::ClassDef kClassDef;

    static Color Rgb(float r, float g, float b) { return {r, g, b, 1.0f}; }
    static Color red() { return {1, 0, 0, 1}; }
    static Color green() { return {0, 1, 0, 1}; }
    static Color blue() { return {0, 0, 1, 1}; }
    static Color white() { return {1, 1, 1, 1}; }
    static Color black() { return {0, 0, 0, 1}; }
    static Color gray() { return {0.5f, 0.5f, 0.5f, 1}; }
    float Get(int32_t index) const;
    void Set(int32_t index, float value);
    friend Color operator*(Color c, float b) { return {c.r * b, c.g * b, c.b * b, c.a * b}; }
    Vector4 ToVector4() const { return {r, g, b, a}; }
    bool Equals(mrt::Object* other) const;
    int32_t GetHashCode() const { return Hash4(r, g, b, a); }
    std::string ToString() const;
};

struct Color32
{
    uint8_t r, g, b, a;
    static const mrt::ClassDef kClassDef;

    static uint8_t Channel(float c) { return c < 0.0f ? 0 : c > 1.0f ? 255 : static_cast<uint8_t>(c * 255.0f); }
    static Color32 FromColor(Color c) { return {Channel(c.r), Channel(c.g), Channel(c.b), Channel(c.a)}; }
    std::string ToString() const;
};

struct Rect
{
    float m_XMin, m_YMin, m_Width, m_Height;
    static const mrt::ClassDef kClassDef;

    float x() const { return m_XMin; }
    float y() const { return m_YMin; }
    float xMin() const { return m_XMin; }
    float yMin() const { return m_YMin; }
    float width() const { return m_Width; }
    float height() const { return m_Height; }
    void set_x(float v) { m_XMin = v; }
    void set_y(float v) { m_YMin = v; }
    void set_width(float v) { m_Width = v; }
    void set_height(float v) { m_Height = v; }
    float xMax() const { return m_XMin + m_Width; }
    float yMax() const { return m_YMin + m_Height; }
    Vector2 center() const { return {x() + m_Width * 0.5f, y() + m_Height * 0.5f}; }
    // Half-open on the far edges.
    bool Contains(Vector2 p) const { return p.x >= xMin() && p.x < xMax() && p.y >= yMin() && p.y < yMax(); }
    friend bool operator!=(const Rect& l, const Rect& r)
    {
        return l.m_XMin != r.m_XMin || l.m_YMin != r.m_YMin || l.m_Width != r.m_Width || l.m_Height != r.m_Height;
    }
    friend bool operator==(const Rect& l, const Rect& r) { return !(l != r); }
    bool Equals(mrt::Object* other) const;
    int32_t GetHashCode() const
    {
        return FloatHash(m_XMin) ^ (FloatHash(m_Width) << 2) ^ (FloatHash(m_YMin) >> 2) ^ (FloatHash(m_Height) >> 1);
    }
    std::string ToString() const;
};

#define ORVEX_CHECK_LAYOUT(T, first, last, count, size)                                                             \
    static_assert(sizeof(T) == (count) * (size) && offsetof(T, first) == 0 && offsetof(T, last) == ((count)-1) * (size) && \
                      std::is_standard_layout_v<T>,                                                                   \
                  #T " is laid out as the natives read it")
}
