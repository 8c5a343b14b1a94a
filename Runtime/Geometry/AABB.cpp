/*
 * Implements the larger operations on two box forms, centre with extent and min with max, plus
 * distance, containment and transform functions over them. Growing or testing an AABB goes through
 * its min and max corners, and growing derives centre and extent again from the result. The
 * transforms work in two ways: some map the centre and fold the extents through absolute matrix
 * terms, the others map eight corners and grow a fresh min/max box around them.
 */
#include "Runtime/Geometry/AABB.h"

#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"

AABB::AABB(const MinMaxAABB& box)
{
    FromMinMax(box.m_Min, box.m_Max);
}

// A box with centre 0 and extent 1 on x, given p.x = 3, gets min -1 and max 3, so centre 1 and
// extent 2. AABB has no empty state: a zero box is a point at the origin, and growing it keeps the
// origin enclosed.
void AABB::Encapsulate(const Vector3f& p)
{
    const Vector3f mn = Min(GetMin(), p);
    const Vector3f mx = Max(GetMax(), p);
    FromMinMax(mn, mx);
}

bool AABB::IsInside(const Vector3f& p) const
{
    const Vector3f mn = GetMin();
    const Vector3f mx = GetMax();
    return p.x >= mn.x && p.x <= mx.x && p.y >= mn.y && p.y <= mx.y && p.z >= mn.z && p.z <= mx.z;
}

// Index bit 0 selects max x, bit 1 max y and bit 2 max z. MinMaxAABB::GetVertices swaps 2 with 3
// and 6 with 7, so an index table made for one order does not fit the other.
void AABB::GetVertices(Vector3f out[8]) const
{
    const Vector3f mn = GetMin();
    const Vector3f mx = GetMax();
    out[0] = Vector3f(mn.x, mn.y, mn.z);
    out[1] = Vector3f(mx.x, mn.y, mn.z);
    out[2] = Vector3f(mn.x, mx.y, mn.z);
    out[3] = Vector3f(mx.x, mx.y, mn.z);
    out[4] = Vector3f(mn.x, mn.y, mx.z);
    out[5] = Vector3f(mx.x, mn.y, mx.z);
    out[6] = Vector3f(mn.x, mx.y, mx.z);
    out[7] = Vector3f(mx.x, mx.y, mx.z);
}

void MinMaxAABB::GetVertices(Vector3f out[8]) const
{
    const Vector3f& mn = m_Min;
    const Vector3f& mx = m_Max;
    out[0] = Vector3f(mn.x, mn.y, mn.z);
    out[1] = Vector3f(mx.x, mn.y, mn.z);
    out[2] = Vector3f(mx.x, mx.y, mn.z);
    out[3] = Vector3f(mn.x, mx.y, mn.z);
    out[4] = Vector3f(mn.x, mn.y, mx.z);
    out[5] = Vector3f(mx.x, mn.y, mx.z);
    out[6] = Vector3f(mx.x, mx.y, mx.z);
    out[7] = Vector3f(mn.x, mx.y, mx.z);
}

float CalculateSqrDistance(const Vector3f& p, const AABB& box)
{
    float sqrDistance = 0.0f;
    for (int i = 0; i < 3; ++i)
    {
        const float offset = p[i] - box.m_Center[i];
        const float e = box.m_Extent[i];
        // Only the part beyond a face counts. With centre 0, extent 1 and p = (3, 0.5, -2), the
        // excesses are 2, 0 and -1, giving 5.
        if (offset < -e)
        {
            const float excess = offset + e;
            sqrDistance += excess * excess;
        }
        else if (offset > e)
        {
            const float excess = offset - e;
            sqrDistance += excess * excess;
        }
    }
    return sqrDistance;
}

void CalculateClosestPoint(const Vector3f& p, const AABB& box, Vector3f& outPoint, float& outSqrDistance)
{
    Vector3f clamped = p - box.m_Center;
    float sqrDistance = 0.0f;
    for (int i = 0; i < 3; ++i)
    {
        const float e = box.m_Extent[i];
        if (clamped[i] < -e)
        {
            const float excess = clamped[i] + e;
            sqrDistance += excess * excess;
            clamped[i] = -e;
        }
        else if (clamped[i] > e)
        {
            const float excess = clamped[i] - e;
            sqrDistance += excess * excess;
            clamped[i] = e;
        }
    }
    // With nothing clamped, p is handed back as it came, because subtracting and adding the centre
    // again could round it.
    if (sqrDistance == 0.0f)
    {
        outPoint = p;
        outSqrDistance = 0.0f;
    }
    else
    {
        outPoint = clamped + box.m_Center;
        outSqrDistance = sqrDistance;
    }
}

bool IsContainedInAABB(const AABB& inner, const AABB& outer)
{
    const Vector3f innerMin = inner.GetMin(), innerMax = inner.GetMax();
    const Vector3f outerMin = outer.GetMin(), outerMax = outer.GetMax();
    // The negated test makes a NaN coordinate count as not contained.
    for (int i = 0; i < 3; ++i)
        if (!(innerMax[i] <= outerMax[i] && innerMin[i] >= outerMin[i]))
            return false;
    return true;
}

namespace
{
// extent_i = |r(i,0)*e.x| + |r(i,1)*e.y| + |r(i,2)*e.z|
Vector3f RotateExtents(const Vector3f& e, const Matrix3x3f& r)
{
    // The absolute values pick the furthest corner for each output axis: a 45 degree turn about z
    // takes extents (1, 1, 1) to about (1.414, 1.414, 1).
    Vector3f out;
    for (int i = 0; i < 3; ++i)
        out[i] = Abs(r.Get(i, 0) * e.x) + Abs(r.Get(i, 1) * e.y) + Abs(r.Get(i, 2) * e.z);
    return out;
}
}

void TransformAABB(const AABB& in, const Matrix4x4f& m, AABB& out)
{
    // The centre is computed before out is written, so in and out may be the same box.
    const Vector3f center = m.MultiplyPoint3(in.m_Center);
    out.m_Extent = RotateExtents(in.m_Extent, Matrix3x3f(m));
    out.m_Center = center;
}

void TransformAABBPosRot(const AABB& in, const Vector3f& position, const Quaternionf& rotation, AABB& out)
{
    Matrix3x3f r;
    QuaternionToMatrix3x3(rotation, r);
    const Vector3f center = r.MultiplyPoint3(in.m_Center) + position;
    out.m_Extent = RotateExtents(in.m_Extent, r);
    out.m_Center = center;
}

void InverseTransformAABBPosRot(const AABB& in, const Vector3f& position, const Quaternionf& rotation, AABB& out)
{
    Matrix3x3f r;
    // The conjugate is the inverse only for a unit quaternion. Undoing rotate-then-move also means
    // subtracting position before rotating.
    QuaternionToMatrix3x3(Conjugate(rotation), r);
    const Vector3f center = r.MultiplyPoint3(in.m_Center - position);
    out.m_Extent = RotateExtents(in.m_Extent, r);
    out.m_Center = center;
}

// For an affine matrix this encloses the same corners as TransformAABB and differs only by
// rounding. The corners are copied out first, so out may be in.
void TransformAABBCorners(const AABB& in, const Matrix4x4f& m, AABB& out)
{
    Vector3f corners[8];
    in.GetVertices(corners);
    MinMaxAABB box;
    for (const Vector3f& c : corners)
        box.Encapsulate(m.MultiplyPoint3(c));
    out.m_Center = (box.m_Max + box.m_Min) * 0.5f;
    out.m_Extent = (box.m_Max - box.m_Min) * 0.5f;
}

void TransformMinMaxAABB(const MinMaxAABB& in, const Matrix4x4f& m, MinMaxAABB& out)
{
    Vector3f corners[8];
    in.GetVertices(corners);
    MinMaxAABB box;
    for (const Vector3f& c : corners)
        box.Encapsulate(m.MultiplyPoint3(c));
    out = box;
}
