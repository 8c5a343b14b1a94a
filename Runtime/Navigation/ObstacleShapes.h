#pragma once
// Geometry on the two obstacle shapes, oriented boxes and capsules: world
// bounds, the outline a box leaves in an agent's height slab, convex hulls,
// the offset segments agents steer around and how deep an agent's cylinder
// sinks into either shape. Pure: any thread may call them.
//
// A shape is its world centre, world half-extents e and the world
// directions of its local axes. A capsule has radius max(e.x, e.z) and a
// core segment of half-length max(e.y - radius, 0) along its y axis. Box
// corners are the eight of orientedBoxCorners, in its order. 2D points are
// (x, z) with the world z in the second component; hulls run clockwise.
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

struct ObstacleSegment2D
{
    float startX, startZ, endX, endZ;
};

void CapsuleRadiusAndHalfLength(const Vector3f& halfExtents, float& radius, float& halfLength);
Vector3f CapsuleBoundsHalfSize(const Vector3f& halfExtents, const Vector3f& axisY);
Vector3f BoxBoundsHalfSize(const Vector3f& halfExtents, const Vector3f& axisX, const Vector3f& axisY,
                           const Vector3f& axisZ);
// The box's cut by the slab ymin < y < ymax (strict) seen from above: the
// corners inside it and the crossings of the edges with its two planes.
// Empty unless exactly 8 corners are given.
void BoxSlabOutline(const Vector3f* corners, size_t cornerCount, float ymin, float ymax,
                    dynamic_array<Vector2f>& outline);
// Andrew's monotone chain; sorts points in place. Collinear and repeated
// points are dropped.
void ConvexHull2D(dynamic_array<Vector2f>& points, dynamic_array<Vector2f>& hull);
// The slab outline's hull (n points, 0 when fewer than 3) and each edge k
// (point k to k + 1) moved outward by offset. outSegments and outPoints
// hold kMaxBoxHullPoints entries (the outline has at most 8 corners and 24
// crossings).
int BuildBoxObstacleSegments(const Vector3f* corners, float ymin, float ymax, float offset,
                             ObstacleSegment2D* outSegments, Vector2f* outPoints);
enum : int
{
    kMaxBoxHullPoints = 32
};
bool HullPenetration(const Vector2f* hull, int count, const Vector2f& point, float radius, float& depth);
bool BoxObstaclePenetration(const Vector3f* corners, const Vector3f& position, float radius, float ymin, float ymax,
                            float& depth);
// 0 none, 1 a circle at p0, 2 a capsule p0-p1; radius the 2D radius.
int CapsuleSlabFootprint(const Vector3f& centre, const Vector3f& halfExtents, const Vector3f& axisY, float ymin,
                         float ymax, Vector2f& p0, Vector2f& p1, float& radius);
bool CapsuleObstaclePenetration(const Vector3f& centre, const Vector3f& halfExtents, const Vector3f& axisY,
                                const Vector3f& position, float radius, float ymin, float ymax, float& depth);
Vector2f ClosestPointOnSegment2D(const Vector2f& point, const Vector2f& a, const Vector2f& b);
