/*
 * Answers overlap and culling questions between boxes, spheres, planes, rays and segments; the ray
 * and segment tests also report where the hit lies. Box tests go axis by axis and stop at the
 * first axis that separates the shapes. Plane tests reject a box only when it lies wholly outside
 * a single plane, so a box near a frustum's edge can pass without touching the frustum. Sphere
 * tests mostly reduce to CalculateSqrDistance, in world space or after moving the sphere into the
 * box's space.
 */
#include "Runtime/Geometry/Intersection.h"

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Geometry/Sphere.h"

bool IntersectAABBAABB(const AABB& a, const AABB& b)
{
    // Negating the comparison makes a NaN centre or extent count as no overlap.
    for (int i = 0; i < 3; ++i)
        if (!(Abs(a.m_Center[i] - b.m_Center[i]) < a.m_Extent[i] + b.m_Extent[i]))
            return false;
    return true;
}

bool IntersectAABBAABBInclusive(const AABB& a, const AABB& b)
{
    for (int i = 0; i < 3; ++i)
        if (!(Abs(a.m_Center[i] - b.m_Center[i]) <= a.m_Extent[i] + b.m_Extent[i]))
            return false;
    return true;
}

bool IntersectMinMaxAABB(const MinMaxAABB& a, const MinMaxAABB& b)
{
    // This looks for a gap instead, so a NaN coordinate does not separate the boxes. A box that
    // was never grown meets no finite box, as its min is +inf.
    for (int i = 0; i < 3; ++i)
        if (a.m_Min[i] > b.m_Max[i] || a.m_Max[i] < b.m_Min[i])
            return false;
    return true;
}

bool IntersectionMinMaxAABB(const MinMaxAABB& a, const MinMaxAABB& b, MinMaxAABB& out)
{
    if (!IntersectMinMaxAABB(a, b))
        return false;
    // Each output corner reads only the same corner of the inputs, so out may be a or b.
    out.m_Min = Max(a.m_Min, b.m_Min);
    out.m_Max = Min(a.m_Max, b.m_Max);
    return true;
}

bool IntersectAABBSphere(const AABB& box, const Sphere& sphere)
{
    // Being strict, a sphere of radius 0 does not intersect even when its centre is inside the
    // box.
    return CalculateSqrDistance(sphere.m_Center, box) < sphere.m_Radius * sphere.m_Radius;
}

bool IntersectTransformedAABBSphere(const AABB& localBox, const Matrix4x4f& m, TransformType scaleType,
                                    const Sphere& sphere)
{
    const float r = sphere.m_Radius;
    if (IsNonUniformScaleTransform(scaleType))
    {
        const Vector3f offset = sphere.m_Center - m.MultiplyPoint3(localBox.m_Center);
        if (SqrMagnitude(offset) < r * r)
            return true;

        const Vector3f axes[3] = {m.GetAxisX(), m.GetAxisY(), m.GetAxisZ()};
        float lengths[3];
        Vector3f units[3];
        for (int j = 0; j < 3; ++j)
        {
            lengths[j] = Magnitude(axes[j]);
            // A flattened axis gets a zero vector instead of a division by zero. In the unskewed
            // path its distance then comes out as 0, so that axis can't reject the sphere.
            units[j] = lengths[j] > 0.0f ? axes[j] / lengths[j] : Vector3f::zero;
        }
        float skew = 0.0f;
        // Measures the largest cosine between any two axes; 0 means they are all perpendicular.
        for (int j = 0; j < 3; ++j)
            skew = FloatMax(skew, Abs(Dot(units[j], units[(j + 1) % 3])));

        Vector3f normals[3];
        float halfSizes[3];
        const bool skewed = skew > 0.0001f;
        if (skewed)
        {
            // A skewed box's faces are not perpendicular to its axes: their
            // normals are the columns of the inverse transpose.
            Matrix4x4f basis, inverse;
            basis.SetBasis(units[0], units[1], units[2]);
            basis.InvertAffine(inverse);
            inverse.Transpose();
            const Vector3f columns[3] = {inverse.GetAxisX(), inverse.GetAxisY(), inverse.GetAxisZ()};
            for (int j = 0; j < 3; ++j)
            {
                const float len = Magnitude(columns[j]);
                normals[j] = len > 0.00001f ? columns[j] / len : Vector3f::zero;
                // The half thickness is measured along the face normal, not along the axis. An
                // axis of length 2 leaning 60 degrees from its normal turns extent 1 into 2 * 0.5
                // = 1.
                halfSizes[j] = localBox.m_Extent[j] * Dot(axes[j], normals[j]);
            }
        }
        else
        {
            for (int j = 0; j < 3; ++j)
            {
                normals[j] = units[j];
                halfSizes[j] = localBox.m_Extent[j] * lengths[j];
            }
        }

        float distances[3];
        for (int j = 0; j < 3; ++j)
            distances[j] = FloatMax(0.0f, Abs(Dot(offset, normals[j])) - Abs(halfSizes[j]));

        // Skewed normals are not perpendicular, so their distances can't be combined by squares.
        // The largest one is a lower bound on the true distance: a sphere just past an edge may be
        // accepted, but one that overlaps is not rejected for it.
        if (skewed)
            return FloatMax(distances[0], FloatMax(distances[1], distances[2])) < r;
        return distances[0] * distances[0] + distances[1] * distances[1] + distances[2] * distances[2] < r * r;
    }

    // The axes carry the scale, so a dot product with one is too large by its square and f2 takes
    // that out. At scale 2, a world offset of 6 along x gives 12 * 0.25 = 3 in local units, and
    // the radius is halved.
    const float f = scaleType != NoScale ? 1.0f / Magnitude(m.GetAxisX()) : 1.0f;
    const Vector3f d = sphere.m_Center - m.GetPosition();
    const float f2 = f * f;
    const Vector3f localCenter(f2 * Dot(d, m.GetAxisX()), f2 * Dot(d, m.GetAxisY()), f2 * Dot(d, m.GetAxisZ()));
    const float localRadius = r * f;
    return CalculateSqrDistance(localCenter, localBox) < localRadius * localRadius;
}

namespace
{
// n.c + d first, then the box's reach along n; IntersectAABBPlaneBoundsOptimized
// adds in the same order, so both agree to the bit.
inline float PlaneBoxReachDistance(const Plane& p, const AABB& box)
{
    const Vector3f& n = p.normal;
    const Vector3f& c = box.m_Center;
    const Vector3f& e = box.m_Extent;
    float dist = n.x * c.x + n.y * c.y;
    dist = dist + n.z * c.z;
    dist = dist + p.distance;
    // These terms move from the centre to the corner furthest along n, so a negative result puts
    // the whole box outside. For n = (1, 0, 0), distance 0 and centre x -3, extent 2 gives -1 and
    // extent 4 gives 1.
    dist = dist + Abs(n.x) * e.x;
    dist = dist + Abs(n.y) * e.y;
    dist = dist + Abs(n.z) * e.z;
    return dist;
}
}

bool IntersectAABBPlaneBounds(const AABB& box, const Plane* planes, int count)
{
    for (int i = 0; i < count; ++i)
        if (PlaneBoxReachDistance(planes[i], box) < 0.0f)
            return false;
    return true;
}

bool IntersectAABBFrustumFull(const AABB& box, const Plane planes[6])
{
    return IntersectAABBPlaneBounds(box, planes, 6);
}

bool IntersectAABBPlaneBoundsMasked(const AABB& box, const Plane* planes, uint32_t mask)
{
    // Shifting the mask keeps bit 0 in step with plane i: mask 5 tests planes 0 and 2 and skips 1.
    for (int i = 0; mask != 0; ++i, mask >>= 1)
        if ((mask & 1u) != 0 && PlaneBoxReachDistance(planes[i], box) < 0.0f)
            return false;
    return true;
}

bool IntersectRayAABB(const Ray& ray, const AABB& box, float* tEnter, float* tExit)
{
    const Vector3f d = box.m_Center - ray.m_Origin;
    float enter = -kInfinity;
    float exit = kInfinity;
    for (int i = 0; i < 3; ++i)
    {
        // Parallel to the slab: inside it (faces included) or a miss. Left to
        // the division, an origin on a face would make 0 x infinity, a NaN
        // distance reported as a hit.
        if (ray.m_Direction[i] == 0.0f)
        {
            if (Abs(d[i]) > box.m_Extent[i])
                return false;
            continue;
        }
        const float inv = 1.0f / ray.m_Direction[i];
        // Distances are in multiples of the direction's length. From origin 0 with direction x =
        // 2, a box at centre 5 and extent 1 gives 3 and 2. A negative direction swaps which face
        // comes first, hence the sorting below.
        const float t1 = inv * (d[i] + box.m_Extent[i]);
        const float t2 = inv * (d[i] - box.m_Extent[i]);
        const float tNear = t1 < t2 ? t1 : t2;
        const float tFar = t1 < t2 ? t2 : t1;
        enter = FloatMax(enter, tNear);
        exit = FloatMin(exit, tFar);
        // enter only grows and exit only shrinks, so a miss on one axis is final.
        if (enter > exit || exit < 0.0f)
            return false;
    }
    // If the direction is zero on all axes, an origin inside the box arrives here with enter at
    // -infinity and exit at +infinity.
    if (tEnter != nullptr)
        *tEnter = enter;
    if (tExit != nullptr)
        *tExit = exit;
    return true;
}

bool IntersectRayAABB(const Ray& ray, const AABB& box, float* tEnter)
{
    return IntersectRayAABB(ray, box, tEnter, nullptr);
}

bool IntersectRayPlane(const Ray& ray, const Plane& plane, float* t)
{
    const float denom = Dot(plane.normal, ray.m_Direction);
    // The threshold applies to the raw dot product, so a very short direction also counts as
    // parallel.
    if (Abs(denom) <= 0.000001f)
        return false;
    // Solves n.(origin + t * direction) + distance = 0. For the plane y = 0, origin y 5 and
    // direction y -2 give -5 / -2 = 2.5.
    const float value = (-Dot(plane.normal, ray.m_Origin) - plane.distance) / denom;
    *t = value;
    return value > 0.0f;
}

bool IntersectSegmentPlane(const Vector3f& p0, const Vector3f& p1, const Plane& plane, Vector3f* point)
{
    const Vector3f delta = p1 - p0;
    const float denom = Dot(plane.normal, delta);
    // A segment lying in the plane is refused here too, and point stays unwritten.
    if (Abs(denom) <= 0.000001f)
        return false;
    const float t = (-Dot(plane.normal, p0) - plane.distance) / denom;
    if (t < 0.0f || t > 1.0f)
        return false;
    *point = p0 + delta * t;
    return true;
}

float DistanceOutsidePlanes(const Vector3f& p, const Plane* planes, int count)
{
    bool outside = false;
    float closest = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        const float d = planes[i].GetDistanceToPoint(p);
        // Keeps the negative distance nearest to zero: -5, -2 and 3 give a result of 2.
        if (d < 0.0f && (!outside || d > closest))
        {
            closest = d;
            outside = true;
        }
    }
    return outside ? -closest : 0.0f;
}

float TriangleArea3D(const Vector3f& a, const Vector3f& b, const Vector3f& c)
{
    return Magnitude(Cross(b - a, c - a)) * 0.5f;
}
