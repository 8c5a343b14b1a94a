#pragma once
// Poses from planes, as smart terrain places its planes and the SLAM
// trackers their default anchor; planes fitted to points.

#include <cstdint>

namespace VRIX
{
// The pose (rotation row by row, then translation) whose rotation has the
// columns X, Y, n: X = (n.z, 0, -n.x) normalised, negated when its first
// component is negative ((1, 0, 0) when that vector is shorter than 1e-6),
// Y = n x X; the rows then orthonormalised; the translation is the point.
void PoseFromPlane(const float point[3], const float normal[3], float pose[12]);

// The singular value decomposition of a 3 x 3 matrix (row by row,
// overwritten) by one-sided Jacobi rotations: afterwards the input equals
// W^T diag(values) N, values descending. Flag 1 normalises the rows of N
// (a row of value 0 stays as it is); flag 2 writes W to rotation.
void SVD3x3(float matrix[9], float values[3], float rotation[9], int32_t flags);

// The least-squares plane z = a x + b y + c through count points (three
// floats each): the centroid (their mean) and the unit normal
// (-a, -b, 1) / |(-a, -b, 1)|, whose z is always positive. False for fewer
// than three points, a zero pivot of the elimination or a result that is not
// finite; the outputs are then untouched.
bool FitPlaneToPoints(const float* points, int32_t count, float centroid[3], float normal[3]);
}
