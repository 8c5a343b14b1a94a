#pragma once
#include <cstdint>
#include <string>

#include "Scripting/OrvexEngine/MathTypes.h"

// The value types built on the vectors: the axis-aligned box, the ray, the
// plane, the lighting probe coefficients and the skinning record. Box and
// plane arithmetic run here without allocating; containment, distance, the
// ray test, the closest point and the spherical-harmonics accumulation are
// internal calls that take their operands by address.
namespace OrvexEngine
{
struct Ray
{
    Vector3 m_Origin;
    Vector3 m_Direction;
    static const mrt::ClassDef kClassDef;

    Vector3 origin() const { return m_Origin; }
    Vector3 direction() const { return m_Direction; }
    void set_origin(Vector3 v) { m_Origin = v; }
    void set_direction(Vector3 v) { m_Direction = v; }
    Vector3 GetPoint(float distance) const { return m_Origin + m_Direction * distance; }
    std::string ToString() const;
};

struct Bounds
{
    // Extents are half the size and are never forced non-negative.
    Vector3 m_Center;
    Vector3 m_Extents;
    static const mrt::ClassDef kClassDef;

    Bounds() = default;
    Bounds(Vector3 center, Vector3 size) : m_Center(center), m_Extents(size * 0.5f) {}

    Vector3 center() const { return m_Center; }
    void set_center(Vector3 v) { m_Center = v; }
    Vector3 extents() const { return m_Extents; }
    void set_extents(Vector3 v) { m_Extents = v; }
    Vector3 size() const { return m_Extents * 2.0f; }
    void set_size(Vector3 v) { m_Extents = v * 0.5f; }
    Vector3 min() const { return m_Center - m_Extents; }
    Vector3 max() const { return m_Center + m_Extents; }
    void set_min(Vector3 v) { SetMinMax(v, max()); }
    void set_max(Vector3 v) { SetMinMax(min(), v); }
    void SetMinMax(Vector3 min, Vector3 max)
    {
        m_Extents = (max - min) * 0.5f;
        m_Center = min + m_Extents;
    }
    void Encapsulate(Vector3 point) { SetMinMax(Vector3::Min(min(), point), Vector3::Max(max(), point)); }
    // Two point steps, each through SetMinMax, as the rounding of the result shows.
    void Encapsulate(Bounds bounds)
    {
        Encapsulate(bounds.m_Center - bounds.m_Extents);
        Encapsulate(bounds.m_Center + bounds.m_Extents);
    }
    void Expand(float amount)
    {
        amount *= 0.5f;
        m_Extents = m_Extents + Vector3{amount, amount, amount};
    }
    void Expand(Vector3 amount) { m_Extents = m_Extents + amount * 0.5f; }
    // Touching boxes intersect; a NaN on an axis fails it.
    bool Intersects(Bounds bounds) const
    {
        const Vector3 lo = min(), hi = max(), otherLo = bounds.min(), otherHi = bounds.max();
        return lo.x <= otherHi.x && hi.x >= otherLo.x && lo.y <= otherHi.y && hi.y >= otherLo.y && lo.z <= otherHi.z &&
               hi.z >= otherLo.z;
    }
    bool Contains(Vector3 point) const;
    float SqrDistance(Vector3 point) const;
    bool IntersectRay(Ray ray) const;
    // The entry distance (negative from inside); a miss leaves distance as
    // the native left it.
    bool IntersectRay(Ray ray, float& distance) const;
    Vector3 ClosestPoint(Vector3 point) const;

    friend bool operator==(const Bounds& l, const Bounds& r) { return l.m_Center == r.m_Center && l.m_Extents == r.m_Extents; }
    friend bool operator!=(const Bounds& l, const Bounds& r) { return !(l == r); }
    bool Equals(mrt::Object* other) const;
    int32_t GetHashCode() const { return m_Center.GetHashCode() ^ (m_Extents.GetHashCode() << 2); }
    std::string ToString() const;
    std::string ToString(const char* format) const;
};

struct Plane
{
    // Points p with m_Normal . p + m_Distance = 0.
    Vector3 m_Normal;
    float m_Distance;
    static const mrt::ClassDef kClassDef;

    Plane() = default;
    // A normal of length 1e-5 or less becomes zero, and the distance 0.
    Plane(Vector3 inNormal, Vector3 inPoint)
        : m_Normal(Vector3::Normalize(inNormal)), m_Distance(-Vector3::Dot(m_Normal, inPoint))
    {
    }
    Vector3 normal() const { return m_Normal; }
    void set_normal(Vector3 v) { m_Normal = v; }
    float distance() const { return m_Distance; }
    void set_distance(float v) { m_Distance = v; }
    // False with enter 0 for a ray parallel to the plane; false with a
    // negative enter for a plane behind the ray.
    bool Raycast(Ray ray, float& enter) const
    {
        const float a = Vector3::Dot(ray.m_Direction, m_Normal);
        const float n = -Vector3::Dot(ray.m_Origin, m_Normal) - m_Distance;
        if (Mathf::Approximately(a, 0.0f))
        {
            enter = 0.0f;
            return false;
        }
        enter = n / a;
        return enter > 0.0f;
    }
};

namespace Rendering
{
// One reflection probe of a renderer's blend and its weight, as the natives
// report them (the script manager's well-known record names this type).
struct ReflectionProbeBlendInfo
{
    mrt::Object* probe;  // an OrvexEngine.ReflectionProbe
    float weight;
    static const mrt::ClassDef kClassDef;
};

// Third-order coefficients, red first, then green, then blue, nine each.
struct SphericalHarmonicsL2
{
    float shr0, shr1, shr2, shr3, shr4, shr5, shr6, shr7, shr8;
    float shg0, shg1, shg2, shg3, shg4, shg5, shg6, shg7, shg8;
    float shb0, shb1, shb2, shb3, shb4, shb5, shb6, shb7, shb8;
    static const mrt::ClassDef kClassDef;
    static constexpr int32_t kCoefficientCount = 27;

    // Only the flat index rgb x 9 + coefficient is checked (0..26), so
    // (0, 12) reaches shg3; outside: IndexOutOfRangeException "Invalid index!".
    float Get(int32_t rgb, int32_t coefficient) const { return Coefficients()[FlatIndex(rgb, coefficient)]; }
    void Set(int32_t rgb, int32_t coefficient, float value) { Coefficients()[FlatIndex(rgb, coefficient)] = value; }
    void Clear();
    void AddAmbientLight(Color color);
    // The native gets the colour times twice the intensity.
    void AddDirectionalLight(Vector3 direction, Color color, float intensity);

    friend SphericalHarmonicsL2 operator*(const SphericalHarmonicsL2& lhs, float rhs)
    {
        SphericalHarmonicsL2 r;
        for (int32_t i = 0; i < kCoefficientCount; ++i)
            r.Coefficients()[i] = lhs.Coefficients()[i] * rhs;
        return r;
    }
    friend SphericalHarmonicsL2 operator*(float lhs, const SphericalHarmonicsL2& rhs) { return rhs * lhs; }
    friend SphericalHarmonicsL2 operator+(const SphericalHarmonicsL2& lhs, const SphericalHarmonicsL2& rhs)
    {
        SphericalHarmonicsL2 r;
        for (int32_t i = 0; i < kCoefficientCount; ++i)
            r.Coefficients()[i] = lhs.Coefficients()[i] + rhs.Coefficients()[i];
        return r;
    }
    // Exact: NaN is never equal.
    friend bool operator==(const SphericalHarmonicsL2& lhs, const SphericalHarmonicsL2& rhs)
    {
        for (int32_t i = 0; i < kCoefficientCount; ++i)
            if (!(lhs.Coefficients()[i] == rhs.Coefficients()[i]))
                return false;
        return true;
    }
    friend bool operator!=(const SphericalHarmonicsL2& lhs, const SphericalHarmonicsL2& rhs) { return !(lhs == rhs); }
    bool Equals(mrt::Object* other) const;
    int32_t GetHashCode() const
    {
        uint32_t h = 17;
        for (int32_t i = 0; i < kCoefficientCount; ++i)
            h = h * 23u + static_cast<uint32_t>(FloatHash(Coefficients()[i]));
        return static_cast<int32_t>(h);
    }

    const float* Coefficients() const { return &shr0; }
    float* Coefficients() { return &shr0; }

private:
    static int32_t FlatIndex(int32_t rgb, int32_t coefficient)
    {
        const int64_t index = static_cast<int64_t>(rgb) * 9 + coefficient;
        if (index < 0 || index >= kCoefficientCount)
            ThrowIndexOutOfRange("Invalid index!");
        return static_cast<int32_t>(index);
    }
};
}

struct BoneWeight
{
    float m_Weight0, m_Weight1, m_Weight2, m_Weight3;
    int32_t m_BoneIndex0, m_BoneIndex1, m_BoneIndex2, m_BoneIndex3;
    static const mrt::ClassDef kClassDef;

    Vector4 Weights() const { return {m_Weight0, m_Weight1, m_Weight2, m_Weight3}; }
    bool SameIndices(const BoneWeight& o) const
    {
        return m_BoneIndex0 == o.m_BoneIndex0 && m_BoneIndex1 == o.m_BoneIndex1 && m_BoneIndex2 == o.m_BoneIndex2 &&
               m_BoneIndex3 == o.m_BoneIndex3;
    }
    // The indices exactly, the weights as an approximate Vector4.
    friend bool operator==(const BoneWeight& l, const BoneWeight& r) { return l.SameIndices(r) && l.Weights() == r.Weights(); }
    friend bool operator!=(const BoneWeight& l, const BoneWeight& r) { return !(l == r); }
    bool Equals(mrt::Object* other) const;
    int32_t GetHashCode() const
    {
        return m_BoneIndex0 ^ (m_BoneIndex1 << 2) ^ (m_BoneIndex2 >> 2) ^ (m_BoneIndex3 >> 1) ^
               (FloatHash(m_Weight0) << 5) ^ (FloatHash(m_Weight1) << 4) ^ (FloatHash(m_Weight2) >> 4) ^
               (FloatHash(m_Weight3) >> 3);
    }
};

static_assert(sizeof(Ray) == 24 && sizeof(Bounds) == 24 && sizeof(Plane) == 16, "laid out as the natives read them");
static_assert(sizeof(Rendering::SphericalHarmonicsL2) == 27 * 4 && offsetof(Rendering::SphericalHarmonicsL2, shb8) == 104,
              "27 floats, red, green, blue");
static_assert(sizeof(BoneWeight) == 32 && offsetof(BoneWeight, m_BoneIndex0) == 16, "four weights, then four indices");
static_assert(sizeof(Rendering::ReflectionProbeBlendInfo) == 16, "the probe, then the weight");
}
