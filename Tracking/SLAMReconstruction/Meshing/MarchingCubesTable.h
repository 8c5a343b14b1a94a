#pragma once
#include <cstdint>

// The marching-cubes triangle table: for each cube index (bit k set for
// corner k on the free side of the surface), up to five triangles as cube
// edge numbers, ended by -1. Corners are (0,0,0), (1,0,0), (1,1,0), (0,1,0),
// (0,0,1), (1,0,1), (1,1,1), (0,1,1); edge e joins kCubeEdgeCorners[e].
namespace VRIX
{
inline constexpr int8_t kCubeEdgeCorners[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                                   {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
inline constexpr int8_t kCubeCorners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                              {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};

extern const int8_t kMarchingCubesTriangles[256][16];
}
