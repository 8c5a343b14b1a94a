#pragma once
// Small convex polygons in the plane: whether a point lies in one, the
// area two of them share (a recognised word's box against a stored word's
// projected corners; smart terrain's outlines), and points ordered by
// their angle around their centroid. Single precision throughout, but for
// outlines whose products leave float's range: the overlap scales them by
// a power of two, the area sums them again in double (both saturate at
// float's largest), where plain floats would give NaN.
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
// Points in outline order, the closing edge from the last back to the
// first. With counterClockwise set the interior lies left of every edge
// ((next - current) x (point - current) >= 0 inside), else right (<= 0).
struct ConvexPolygon
{
    KitVector<Vec2F> points;
    bool counterClockwise = false;

    // Inside or on the outline (edges and vertices count); false below
    // three points.
    static bool contains(const ConvexPolygon& polygon, Vec2F point);
};

// The enclosed area (shoelace, unsigned); 0 below three points.
float PolygonArea(const KitVector<Vec2F>& points);
// The same with its sign: positive when the outline winds to the left (the
// counter-clockwise flag's sense).
float SignedPolygonArea(const KitVector<Vec2F>& points);

// The area both cover: the vertices of each inside the other and the edges'
// crossings, ordered by angle. 0 when the bounds are apart, either has
// fewer than three points or no area, a coordinate is not finite, or the
// common points are more than OrderPointsByAngle keys.
float ConvexPolygonOverlapArea(const ConvexPolygon& a, const ConvexPolygon& b);

// The points by decreasing angle around their centroid (an angle of 0
// counts as 2 pi), one per 16-bit angle bucket (the highest index). Keys
// hold the index in 16 bits: more than 65,536 points give an empty output.
// No point gives an empty output too. 1.
int32_t OrderPointsByAngle(const KitVector<Vec2F>& in, KitVector<Vec2F>& out);
}
