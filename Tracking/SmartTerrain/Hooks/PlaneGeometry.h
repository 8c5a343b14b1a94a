#pragma once
// Poses from planes, as smart terrain places its planes and the SLAM
// trackers their default anchor.

namespace VRIX
{
// The pose (rotation row by row, then translation) whose rotation has the
// columns X, Y, n: X = (n.z, 0, -n.x) normalised, negated when its first
// component is negative ((1, 0, 0) when that vector is shorter than 1e-6),
// Y = n x X; the rows then orthonormalised; the translation is the point.
void PoseFromPlane(const float point[3], const float normal[3], float pose[12]);
}
