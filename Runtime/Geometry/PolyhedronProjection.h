#pragma once
#include <cstdint>

#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector3.h"

class Matrix4x4f;
struct Plane;

// The normalised viewport rectangle (x, y, width, height in [0, 1]) of a
// convex polyhedron: each face (vertexCounts[i] corners, at most 4, laid out
// one face after the other) is cut by the plane (the side with n.p + d >= 0
// is kept) and its corners projected through worldToClip; corners at or
// behind the eye (w <= 1e-7) count for nothing, and the bounds are kept
// within the view. False when no corner counts or the bounds are a point.
bool ProjectPolyhedronToRect(const Vector3f* corners, const uint8_t* vertexCounts, int faceCount, const Plane& cut,
                             const Matrix4x4f& worldToClip, Rectf& out);
