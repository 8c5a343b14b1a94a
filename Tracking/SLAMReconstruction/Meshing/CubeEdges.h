#pragma once
#include <cstdint>

// The twelve edges of a unit cube as mesh extraction walks them (the classic
// marching-cubes numbering): the corner each starts from and the axis it runs
// along (0 x, 1 y, 2 z).
namespace VRIX::Slam
{
struct CubeEdge
{
    int32_t x, y, z, axis;
};

inline constexpr CubeEdge kCubeEdges[12] = {
    {0, 0, 0, 0}, {1, 0, 0, 1}, {0, 1, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}, {1, 0, 1, 1},
    {0, 1, 1, 0}, {0, 0, 1, 1}, {0, 0, 0, 2}, {1, 0, 0, 2}, {1, 1, 0, 2}, {0, 1, 0, 2},
};
}
