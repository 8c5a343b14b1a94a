#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/Math/Vector3.h"

class Matrix4x4f;
class MinMaxAABB;
struct Plane;

// Sutherland-Hodgman clip of one polygon by a plane (the side with
// n.p + d >= 0 is kept). Every crossing point is also appended to capPoints
// (capCount grows), so the points where a closed surface was cut can be joined
// into a cap. At most outCapacity (and never more than 255) vertices are
// written to outVertices and at most capCapacity - capCount cap points; any
// beyond are dropped. A polygon of fewer than three vertices gives 0 vertices.
// Returns outCount != 0.
bool ClipPolygonByPlane(int count, const Vector3f* vertices, const Plane& plane, uint8_t& outCount,
                        Vector3f* outVertices, int& capCount, Vector3f* capPoints, int outCapacity, int capCapacity);

// Working storage of CalculateClippedProjectedBounds.
enum
{
    kClippedBoundsMaxPolygons = 64,
    kClippedBoundsMaxVertices = 128,
    kClippedBoundsMaxCapPoints = 128
};

// Clips each polygon (vertexCounts[i] vertices, laid out one polygon after the
// other) by plane, projects the remaining vertices through m (divided by w;
// |w| <= 1e-7 gives the origin) and grows bounds by them (bounds is not reset
// first). Finally bounds' x and y are limited to [-1, 1], whether or not any
// polygon survived. Polygons past the 64th and clipped vertices past the 128th
// are left out.
void CalculateClippedProjectedBounds(const Vector3f* vertices, const uint8_t* vertexCounts, int polygonCount,
                                     const Plane& plane, const Matrix4x4f& m, MinMaxAABB& bounds);

// Working storage of the frustum-to-box clipping.
enum
{
    kFrustumClipMaxVertices = 256,
    kFrustumClipMaxPolygons = 128
};

// The point set from which light volumes are derived: the frustum (corners in
// ring order) is cut to the box, and every remaining face vertex is appended
// to out followed by the point where the half-line from it against direction
// leaves the box (when it meets the box). Nothing is appended when no part of
// the frustum lies in the box. Vertices and polygons beyond the working
// storage are left out.
template<class T, size_t Align> class dynamic_array;
void ClipFrustumToBoxWithExtrusion(const Vector3f corners[8], const Vector3f& direction, const MinMaxAABB& box,
                                   dynamic_array<Vector3f, alignof(Vector3f)>& out);

namespace PolygonClippingDetail
{
struct PolygonRecord
{
    int first;
    int count;
};

// Storage for ClipFrustumFacesToBox: two vertex pools and two polygon lists
// (current and next pass) and the cap points of one pass.
struct FrustumClipStorage
{
    Vector3f* vertices[2];
    PolygonRecord* polygons[2];
    int vertexCapacity;
    int polygonCapacity;
    Vector3f* capPoints;
    int capCapacity;
};

// Clips the frustum's six faces to the box; returns the number of remaining
// vertices, stored polygon after polygon at *result.
int ClipFrustumFacesToBox(const Vector3f corners[8], const MinMaxAABB& box, const FrustumClipStorage& storage,
                          const Vector3f** result);

// The point where the half-line from p against direction leaves the box
// (slabs, t in [0, 1e30]; a component within 1e-10 of zero is parallel).
bool ExtrudePointToBoxExit(const Vector3f& p, const Vector3f& direction, const MinMaxAABB& box, Vector3f& exitPoint);
}
