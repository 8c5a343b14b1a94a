#pragma once
// The exact Euclidean shortest path inside the walkable region of a set of
// convex polygons (x-z plane), computed apart from the navigation code: the
// region's boundary (polygon edges no other polygon shares), a visibility
// graph over the boundary's vertices and the two end points, Dijkstra in
// double. For test fixtures of a few hundred boundary vertices.
#include <array>
#include <memory>
#include <vector>

namespace orvex::test
{
struct ShortestPath
{
    bool reachable = false;
    double length = 0.0;
    std::vector<std::array<double, 2>> corners;  // x, z from start to goal
};

// One region asked many times: the boundary and the visibility between
// its vertices are worked out once (the visibility as the searches need it).
class ShortestPathRegion
{
public:
    // Polygons as the tile writer takes them (x, y, z per vertex, the mesh's
    // winding).
    explicit ShortestPathRegion(const std::vector<std::vector<std::array<float, 3>>>& polygons);
    ~ShortestPathRegion();
    // Start and goal as x, z.
    ShortestPath Find(std::array<double, 2> start, std::array<double, 2> goal);

private:
    struct State;
    std::unique_ptr<State> m_State;
};

// A single question on a region built for it.
ShortestPath NavShortestPath(const std::vector<std::vector<std::array<float, 3>>>& polygons,
                             std::array<double, 2> start, std::array<double, 2> goal);
}
