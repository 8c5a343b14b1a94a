#pragma once
// The geometry of a map line from its sightings: each sighting's segment
// spans a plane with the observing camera's centre, the 3D line is the
// common line of those planes, and its extent is where it meets the planes
// through the segments' endpoints. Refusals are silent (false, or a code
// other than kFitCommitted); no NaN reaches a line's geometry.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/MapLine.h"

namespace VRIX
{
// MapLine::refit's and fitLineToPlanes' codes.
constexpr int32_t kFitTooFewObservations = 0;
constexpr int32_t kFitErrorTooLarge = 1;
constexpr int32_t kFitPlanesParallel = 2;
constexpr int32_t kFitBadExtent = 3;
constexpr int32_t kFitBehindCamera = 4;
constexpr int32_t kFitCommitted = 5;

// The cosine of 5 degrees: two planes closer to parallel give no line.
constexpr float kTwoPlaneCosineLimit = 0.9961947f;

// The common line of two planes, its point on the plane where the
// direction's dominant axis is 0; false when |nP.nQ| exceeds the limit.
bool intersectPlanes(const LinePlane& p, const LinePlane& q, Line3D& line, float cosineLimit);
// Two planes: their common line; more: the least-squares one. The extent
// from the segments' endpoint planes; with four or more planes an extent
// over 15 or under 0.3 times the incoming line's is refused.
int32_t fitLineToPlanes(const KitVector<const LinePlane*>& planes, const KitVector<LineSegment*>& segments,
                        Line3D& line);
// V^T (n x n, row-major, rows by decreasing singular value) of the m x n
// row-major matrix: one-sided Jacobi rotations in double precision.
void rightSingularVectors(const float* matrix, int32_t rows, int32_t columns, float* vt);
}
