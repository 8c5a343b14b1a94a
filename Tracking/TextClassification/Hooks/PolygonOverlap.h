#pragma once
// Areas of small convex polygons in the plane and of their intersection
// (a recognised word's box against a stored word's projected corners).
// Points are (x, y) pairs; either winding.
#include <cstdint>

namespace VRIX
{
// The most vertices a polygon may have here; larger ones have area 0.
constexpr int32_t kMaxOverlapPolygonVertices = 8;

// The enclosed area (shoelace, unsigned); 0 below three vertices.
double PolygonArea(const float* points, int32_t count);

// The area both convex polygons cover: a clipped against each edge of b in
// turn. 0 when either has fewer than three or more than
// kMaxOverlapPolygonVertices vertices, or b has no area.
double ConvexPolygonOverlapArea(const float* a, int32_t countA, const float* b, int32_t countB);
}
