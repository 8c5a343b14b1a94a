#pragma once
#include "Runtime/Math/Vector3.h"

class Matrix4x4f;
class MinMaxAABB;

// Frustum corners are in ring order: 0 (-,-,-), 1 (+,-,-), 2 (+,+,-), 3 (-,+,-),
// 4 (-,-,+), 5 (+,-,+), 6 (+,+,+), 7 (-,+,+) in normalised device coordinates,
// z = -1 being the near plane.

// The eight corners of the device cube through clipToWorld, divided by w; a
// corner whose |w| <= 1e-7 is (0, 0, 0).
void ExtractFrustumCorners(const Matrix4x4f& clipToWorld, Vector3f out[8]);

// The slice between depth fractions nearT (for corners 0-3) and farT (4-7).
// in and out may be the same array.
void LerpFrustumCorners(const Vector3f in[8], Vector3f out[8], float nearT, float farT);

// A bounding sphere of a slice from its corners 0, 3, 5 and 7: the sphere on
// the far diagonal or on the near diagonal when it holds the other two
// points, else their circumsphere.
void CalculateFrustumSliceSphere(const Vector3f corners[8], Vector3f& outCenter, float& outRadius);

// The sphere through four points; coplanar points give infinities.
void CalculateCircumsphere(const Vector3f points[4], Vector3f& outCenter, float& outRadius);

// Apex and far rectangle of a square pyramid along m's z axis: out[0] is m's
// translation, out[1..4] the corners at depth distance with half size
// distance / divisor.
void CalculatePyramidPoints(const Matrix4x4f& m, Vector3f out[5], float distance, float divisor);

// The points of a convex slice (eight corners: near then far, ring order)
// that lie within the box as seen along the light direction: the slice
// clipped by the four planes of the box's light-space rectangle (axes right
// and up). Returns the point count (0: nothing left; at most 64 points).
int ClipSliceByBounds(const Vector3f corners[8], const Vector3f& right, const Vector3f& up, const MinMaxAABB& bounds,
                      Vector3f out[64]);
// A sphere holding every point (Ritter's: the widest pair, then grown).
void BoundingSphereOfPoints(const Vector3f* points, int count, Vector3f& centre, float& radius);
