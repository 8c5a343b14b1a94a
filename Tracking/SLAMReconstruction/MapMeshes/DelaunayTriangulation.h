#pragma once
// The triangles of 2.5D surfaces: the 2D Delaunay triangulation of the
// vertices' x and y (by qhull's reentrant library, one state per call, so
// triangulations may run on several threads at once).
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
// The most points a triangulation indexes (16-bit vertex indices).
constexpr uint64_t kMaxTriangulatedPoints = 65536;

// Three vertex indices per triangle (the point's place in the list) into
// indices, emptied first; the triangles skip qhull's upper-Delaunay facets.
// Three points are the triangle (0, 1, 2) however they lie. False, no
// triangle, for fewer than three points, more than kMaxTriangulatedPoints,
// a coordinate that is not finite, or a failure inside qhull.
bool DelaunayTriangulate2D(const KitVector<Vec2F>& points, KitVector<uint16_t>& indices);
// The positions' x and y triangulated so.
bool TriangulateXY(const KitVector<Vec3F>& positions, KitVector<uint16_t>& indices);
}
