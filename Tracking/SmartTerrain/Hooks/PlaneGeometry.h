#pragma once
// Poses from planes, as smart terrain places its planes and the SLAM
// trackers their default anchor; planes fitted to points; the slab search
// and trimmed refinement that find supporting planes along an axis; the
// convex and dug-in outlines of a plane's points.
//
// Points are Vec3F (three floats, laid out as float triples) and outline
// points Vec2F. None of these keep state between calls or take a lock.

#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
// The pose (rotation row by row, then translation) whose rotation has the
// columns X, Y, n: X = (n.z, 0, -n.x) normalised, negated when its first
// component is negative ((1, 0, 0) when that vector is shorter than 1e-6),
// Y = n x X; the rows then orthonormalised; the translation is the point.
void PoseFromPlane(const float point[3], const float normal[3], float pose[12]);

// The singular value decomposition of a 3 x 3 matrix by one-sided Jacobi
// rotations of its three vectors (stored one after another, overwritten):
// afterwards the input equals W^T diag(values) N with N the rotated vectors.
// Flag 1 or 2 sorts the values descending (the vectors travel with them);
// flag 1 also makes the vectors unit length, a vector of value 0 replaced by
// a unit vector orthogonal to those before it; flag 2 writes W to rotation.
void SVD3x3(float matrix[9], float values[3], float rotation[9], int32_t flags);

// The least-squares plane z = a x + b y + c through count points (three
// floats each): the centroid (their mean) and the unit normal
// (-a, -b, 1) / |(-a, -b, 1)|, whose z is always positive. False for fewer
// than three points, a zero pivot of the elimination or a result that is not
// finite; the outputs are then untouched.
bool FitPlaneToPoints(const float* points, int32_t count, float centroid[3], float normal[3]);

// The Householder QR factorisation A = Q R of a 3 x 3 matrix (row by row):
// qt receives Q^T, whose third row (Q's third column) is the normal of the
// plane the first two columns of A span; r the upper-triangular factor.
// The reflections keep their textbook signs (no sign is adjusted), so for
// the scatter matrix of a horizontal patch in a map whose up is +z the
// normal comes out +z. True when A is singular (a column of zeros, or a zero
// last diagonal entry).
bool PlaneNormalFromScatter(const float a[9], float qt[9], float r[9]);
// The plane normal of a scatter matrix: Q's third column as above, except
// where the scatter has a column of zeros: no spread along that axis makes
// the axis the normal (the last such axis), where the reflections of a
// vanished first or second column would leave Q's third column in the
// plane (points on a plane x = c or y = c exactly).
void ScatterPlaneNormal(const float scatter[9], float normal[3]);

// What a trimmed refinement leaves: the inliers of its last iteration
// (their points and their indices into the input) and every point's
// residual in that iteration.
struct TrimmedPlaneLists
{
    KitVector<Vec3F> inlierPoints;
    KitVector<float> residuals;
    KitVector<uint64_t> inlierIndices;
};

// Refines the plane (point, normal) of count points by trimmed refits:
// unless keepInitial, an initial fit first (method 0: the centroid and the
// scatter matrix's normal; method 1: FitPlaneToPoints). Then per iteration
// the cut-off c, starting at 6.666e9, takes the 90th-percentile residual
// when that is lower; below 0.001 the refinement stops, answering the
// previous iteration's inlier count (count after none); else the points
// within c are refitted and c shrinks to two thirds. The inlier count of the
// last iteration, or -1 for fewer than three points, another method, a
// failed fit (method 0 needs three inliers) or a residual that is not
// finite.
int32_t RefinePlaneTrimmed(const Vec3F* points, uint64_t count, float point[3], float normal[3],
                           TrimmedPlaneLists& lists, int32_t iterations, bool keepInitial, int32_t method);

// The densest slab of the points' heights along the axis: a histogram of
// the heights (after trimming trimFraction of them at each end) with bins
// about binWidth wide, at most 10,000, searched by three-bin sums (the
// lower slab wins a tie), the slab's centre refined by two trimmed
// iterations of the candidates within 1.5 bins. Point and normal receive the
// refined plane; with inliers given and a positive bin width they receive
// the indices of the candidates nearer the plane than binWidth, whose count
// is the answer. -1 for fewer than three points, an axis of no length, a
// height that is not finite or no inlier; else the refinement's answer.
int32_t FindPlaneAlongAxis(const Vec3F* points, uint64_t count, const float axis[3], float point[3],
                           float normal[3], KitVector<uint64_t>* inliers, float binWidth, float trimFraction);

// The convex hull of the points by a Graham scan about the lowest point
// (smallest y, then smallest x): counter-clockwise vertex indices, the first
// repeated at the end. Copies of the pivot and points on a hull edge are
// left out; points that are not finite are ignored. Empty for no finite
// point.
KitVector<int32_t> ConvexHull2D(const Vec2F* points, uint64_t count);

// The closed outline with concavities dug in: for each edge in turn, the
// point not yet on the outline whose triangle with the edge has the largest
// circumradius among those whose circumcentre lies beyond the edge is
// inserted while that triangle's area exceeds minTriangleArea, the shortened
// edge then dug on. The outline as it was when an index is out of range.
KitVector<int32_t> DigConcaveOutline(const KitVector<int32_t>& closedOutline, const Vec2F* points, uint64_t count,
                                     float minTriangleArea);
}
