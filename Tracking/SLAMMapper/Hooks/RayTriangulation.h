#pragma once
// The meeting point of two viewing rays, as the mapper's triangulations and
// the SLAM initialiser's votes take it, and the weighted meeting point of
// many rays, as the densifier refines its points.
#include <cstdint>

namespace VRIX
{
struct RayTriangulationDetails
{
    float angle = 0;          // between the directions, radians
    float gap = 0;            // length of the shortest segment between the lines
    float ends[2][3] = {};    // its end points on line 1 and line 2
};

// The midpoint of the shortest segment between the lines c1 + s d1 and
// c2 + s d2. Parallel directions have no such segment: the midpoint of the
// two centres comes back and the angle is 0.
void TriangulateRays(const float c1[3], const float d1[3], const float c2[3], const float d2[3], float out[3],
                     RayTriangulationDetails* details = nullptr);

// The rays of two cameras (poses world to camera: rotation row by row, then
// translation) through undistorted normalised image positions: the midpoint
// of their shortest segment, with the angle between the rays (radians) as
// the quality (0 for parallel or degenerate rays, whose point is then the
// midpoint of the two centres).
void triangulateRays(const float poseA[12], const float normalisedA[2], const float poseB[12],
                     const float normalisedB[2], float out[3], float& quality);

// The point whose weighted squared distances to count rays (centre c_i,
// direction d_i, weight w_i; directions need not be unit) are least: false
// for fewer than two rays, a non-positive or non-finite weight, a direction
// of no length, or rays too close to parallel to fix a point (out
// unchanged).
bool intersectRays(const float (*centres)[3], const float (*directions)[3], const float* weights, int32_t count,
                   float out[3]);
}
