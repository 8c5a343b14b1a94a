#pragma once
// The terrain meshes' helpers: the integer convex hull of outline points and
// the upward normals of a flat mesh.
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
class MeshChannels;

// The convex hull of the points with their coordinates truncated to integers
// (Graham scan about the lowest point, the leftmost of those): its indices
// counter-clockwise, a point kept only on a strict left turn (collinear
// points dropped), the pivot repeated at the end. Points that are not finite
// or beyond +-2^30 are left out; empty for no point.
KitVector<int32_t> IntConvexHullIndices(const KitVector<Vec2F>& points);

// The normals of the table := (0, 0, 1) once per position.
void FillUpwardNormals(MeshChannels& table);
}
