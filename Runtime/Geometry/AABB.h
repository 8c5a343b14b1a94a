#pragma once
#include "Runtime/Math/Vector3.h"

class Matrix4x4f;
class MinMaxAABB;
struct Quaternionf;

// Axis-aligned box as centre and half size (the extent, non-negative in valid
// boxes). Serialized with the fields "m_Center" and "m_Extent".
class AABB
{
public:
    Vector3f m_Center;
    Vector3f m_Extent;

    constexpr AABB() : m_Center(), m_Extent() {}
    constexpr AABB(const Vector3f& center, const Vector3f& extent) : m_Center(center), m_Extent(extent) {}
    explicit AABB(const MinMaxAABB& box);

    const Vector3f& GetCenter() const { return m_Center; }
    const Vector3f& GetExtent() const { return m_Extent; }
    Vector3f GetMin() const { return m_Center - m_Extent; }
    Vector3f GetMax() const { return m_Center + m_Extent; }
    void SetCenterAndExtent(const Vector3f& c, const Vector3f& e) { m_Center = c; m_Extent = e; }
    void FromMinMax(const Vector3f& mn, const Vector3f& mx)
    {
        m_Center = (mx + mn) * 0.5f;
        m_Extent = (mx - mn) * 0.5f;
    }

    // Grows the box to enclose p.
    void Encapsulate(const Vector3f& p);
    void Expand(float amount) { m_Extent += Vector3f(amount, amount, amount); }

    // centre - extent <= p <= centre + extent on every axis (faces count as inside).
    bool IsInside(const Vector3f& p) const;
    bool IsFinite() const
    {
        return ::IsFinite(m_Center.x) && ::IsFinite(m_Center.y) && ::IsFinite(m_Center.z) &&
               ::IsFinite(m_Extent.x) && ::IsFinite(m_Extent.y) && ::IsFinite(m_Extent.z);
    }

    // Corners with x changing fastest: 0 (-,-,-), 1 (+,-,-), 2 (-,+,-), 3 (+,+,-),
    // 4 (-,-,+), 5 (+,-,+), 6 (-,+,+), 7 (+,+,+).
    void GetVertices(Vector3f out[8]) const;

    friend bool operator==(const AABB& a, const AABB& b) { return a.m_Center == b.m_Center && a.m_Extent == b.m_Extent; }
    friend bool operator!=(const AABB& a, const AABB& b) { return !(a == b); }

    // The empty value callers use: centre and extent all zero.
    static const AABB zero;
};

inline constexpr AABB AABB::zero{Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f)};

// Box as its min and max corners, for growing point by point: a new box has
// min = +inf and max = -inf, so the first Encapsulate sets both.
class MinMaxAABB
{
public:
    Vector3f m_Min;
    Vector3f m_Max;

    MinMaxAABB() { Init(); }
    MinMaxAABB(const Vector3f& mn, const Vector3f& mx) : m_Min(mn), m_Max(mx) {}
    explicit MinMaxAABB(const AABB& box) : m_Min(box.GetMin()), m_Max(box.GetMax()) {}

    void Init()
    {
        m_Min = Vector3f::infinityVec;
        m_Max = -Vector3f::infinityVec;
    }
    const Vector3f& GetMin() const { return m_Min; }
    const Vector3f& GetMax() const { return m_Max; }
    Vector3f GetCenter() const { return (m_Max + m_Min) * 0.5f; }
    Vector3f GetExtent() const { return (m_Max - m_Min) * 0.5f; }
    Vector3f GetSize() const { return m_Max - m_Min; }
    // False for a box that was never grown.
    bool IsValid() const { return m_Min.x <= m_Max.x && m_Min.y <= m_Max.y && m_Min.z <= m_Max.z; }

    void Encapsulate(const Vector3f& p)
    {
        m_Min = Min(m_Min, p);
        m_Max = Max(m_Max, p);
    }
    void Encapsulate(const MinMaxAABB& box)
    {
        m_Min = Min(m_Min, box.m_Min);
        m_Max = Max(m_Max, box.m_Max);
    }
    void Expand(float amount)
    {
        m_Min -= Vector3f(amount, amount, amount);
        m_Max += Vector3f(amount, amount, amount);
    }
    bool IsInside(const Vector3f& p) const
    {
        return p.x >= m_Min.x && p.x <= m_Max.x && p.y >= m_Min.y && p.y <= m_Max.y && p.z >= m_Min.z && p.z <= m_Max.z;
    }

    // Ring order: 0 (-,-,-), 1 (+,-,-), 2 (+,+,-), 3 (-,+,-), 4 (-,-,+), 5 (+,-,+),
    // 6 (+,+,+), 7 (-,+,+).
    void GetVertices(Vector3f out[8]) const;
};

// Squared distance from p to the box; 0 inside.
float CalculateSqrDistance(const Vector3f& p, const AABB& box);

// Per axis the offset from the centre is clamped to +-extent. Outside the box,
// outPoint is centre + clamped offset and outSqrDistance the squared distance;
// inside, outPoint is p itself and outSqrDistance 0.
void CalculateClosestPoint(const Vector3f& p, const AABB& box, Vector3f& outPoint, float& outSqrDistance);

// inner lies within outer (touching faces count).
bool IsContainedInAABB(const AABB& inner, const AABB& outer);

// centre = M*centre; extent_i = sum_j |m(i,j) * extent_j| over the upper-left 3x3.
void TransformAABB(const AABB& in, const Matrix4x4f& m, AABB& out);
void TransformAABBPosRot(const AABB& in, const Vector3f& position, const Quaternionf& rotation, AABB& out);
void InverseTransformAABBPosRot(const AABB& in, const Vector3f& position, const Quaternionf& rotation, AABB& out);
// The box enclosing the eight transformed corners (affine part of m).
void TransformAABBCorners(const AABB& in, const Matrix4x4f& m, AABB& out);
void TransformMinMaxAABB(const MinMaxAABB& in, const Matrix4x4f& m, MinMaxAABB& out);
