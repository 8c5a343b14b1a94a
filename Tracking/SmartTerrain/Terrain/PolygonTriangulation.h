#pragma once
// The ground-plane polygon tools of the terrain meshes: thinning an outline
// where it runs straight, and triangulating a region (an outline with holes)
// by a Delaunay triangulation of its vertices made to respect the outline and
// hole edges, then cut to the region. Only x and y are read; new vertices
// get z = 0.
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
// The indices kept of a polyline (indices into points): greedy, from an
// anchor, the run grows while every point between the anchor and the run's
// next end lies within tolerance of the line through them (an end nearer
// the anchor than sqrt(1e-5) is passed over untested). The first index is
// always kept, and so is the last. Indices out of range of the points leave
// out empty.
void SimplifyPolyline(const KitVector<int32_t>& indices, const KitVector<Vec2F>& points, KitVector<int32_t>& out,
                      float tolerance);

// Replaces the triangles (three vertex indices each) by a list in which no
// triangle edge crosses a polygon edge (the polygon cyclic) away from their
// ends: a crossed triangle is split at the crossing, at an existing vertex
// within tolerance of it or at a new vertex appended there. The splits are
// bounded (16 times the triangles and polygon edges, and the 16-bit index
// range); false, the lists as far as they got, when the bound is met.
bool SplitTrianglesAtPolygon(KitVector<Vec3F>& vertices, KitVector<uint16_t>& triangles,
                             const KitVector<Vec2F>& polygon, float tolerance);

// The triangles of the region inside the outline and outside every hole
// (outline and holes are cyclic index lists into the vertices), appended to
// out counter-clockwise seen from +z. The vertices no triangle uses are then
// removed (the survivors keep their order) and the outline renumbered (its
// entries of removed vertices deleted); holes are not renumbered. An outline
// below three points keeps no triangle. False, nothing changed, when the
// Delaunay triangulation fails, an index is out of range, or the splits do
// not converge.
bool TriangulatePolygon(KitVector<Vec3F>& vertices, KitVector<uint16_t>& outline,
                        const KitVector<KitVector<uint16_t>>& holes, KitVector<uint16_t>& out);
}
