#pragma once
#include <cstdint>

#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector3.h"

class AABB;
class MinMaxAABB;
struct Plane;
struct Ray;
struct Sphere;
struct Vector4f;

// Overlap and culling tests. Planes keep points with n.p + d >= 0.

// |c1 - c2| < e1 + e2 on every axis: boxes that only touch do not intersect.
bool IntersectAABBAABB(const AABB& a, const AABB& b);
// |c1 - c2| <= e1 + e2 on every axis: touching boxes intersect.
bool IntersectAABBAABBInclusive(const AABB& a, const AABB& b);
// Touching boxes intersect.
bool IntersectMinMaxAABB(const MinMaxAABB& a, const MinMaxAABB& b);
// As IntersectMinMaxAABB; when true, out is the overlap (max of the mins,
// min of the maxes). out is left alone when false.
bool IntersectionMinMaxAABB(const MinMaxAABB& a, const MinMaxAABB& b, MinMaxAABB& out);

// Squared distance from the centre to the box < r^2 (strict).
bool IntersectAABBSphere(const AABB& box, const Sphere& sphere);
// A box in local space against a sphere in world space; localToWorld's scale
// kind decides the method (exact for rotations and uniform scale, face
// distances for non-uniform and skewed matrices).
bool IntersectTransformedAABBSphere(const AABB& localBox, const Matrix4x4f& localToWorld, TransformType scaleType,
                                    const Sphere& sphere);

// No plane has the box entirely on its outside: for every plane,
// n.c + d + |n.x|*e.x + |n.y|*e.y + |n.z|*e.z >= 0. count <= 0 gives true.
bool IntersectAABBPlaneBounds(const AABB& box, const Plane* planes, int count);
bool IntersectAABBFrustumFull(const AABB& box, const Plane planes[6]);
// Only the planes whose bit is set (bit k selects plane k); planes past the
// highest set bit are never read, so mask 0 reads none and gives true.
bool IntersectAABBPlaneBoundsMasked(const AABB& box, const Plane* planes, uint32_t mask);

// Planes transposed into blocks of four, four Vector4f per block (the n.x, n.y,
// n.z and d of its four planes; 64 bytes). Writes ceil(count / 4) blocks into
// out, the missing lanes of the last repeating the last plane, and returns
// count rounded up to a multiple of 4 (0 for count <= 0, writing nothing).
int PrepareOptimizedPlanes(const Plane* planes, int count, Vector4f* out);
// IntersectAABBPlaneBounds four planes at a time over prepared blocks;
// roundedCount is PrepareOptimizedPlanes' result. Stops after the first pair
// of blocks in which a plane has the box outside. Inline (OptimizedPlanes.h).
inline bool IntersectAABBPlaneBoundsOptimized(const AABB& box, const Vector4f* blocks, int roundedCount);

// Slab test. On a hit writes the parameters where the ray enters and leaves
// the box (tEnter is negative when the origin is inside) and returns true; a
// miss, or a box entirely behind the origin, writes nothing and returns false.
bool IntersectRayAABB(const Ray& ray, const AABB& box, float* tEnter, float* tExit);
bool IntersectRayAABB(const Ray& ray, const AABB& box, float* tEnter = nullptr);

// Writes t (also when behind the origin) and returns t > 0; false without
// writing when the ray is parallel to the plane within 0.000001.
bool IntersectRayPlane(const Ray& ray, const Plane& plane, float* t);
// The point where the segment p0-p1 crosses the plane, endpoints included.
bool IntersectSegmentPlane(const Vector3f& p0, const Vector3f& p1, const Plane& plane, Vector3f* point);

// Among the planes the point is outside of, the distance to the one closest to
// it (not the largest violation); 0 when no plane is violated.
float DistanceOutsidePlanes(const Vector3f& p, const Plane* planes, int count);

// Half the length of (b - a) x (c - a).
float TriangleArea3D(const Vector3f& a, const Vector3f& b, const Vector3f& c);

namespace PortableKernels
{
bool IntersectAABBPlaneBoundsOptimized(const AABB& box, const Vector4f* blocks, int roundedCount);
}

#include "Runtime/Geometry/OptimizedPlanes.h"
