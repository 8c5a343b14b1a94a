#pragma once
// The meeting point of two viewing rays, as the mapper's triangulations and
// the SLAM initialiser's votes take it.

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
}
