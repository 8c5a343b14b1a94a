#pragma once
// Floors for the crowd: tiles of square cells, each cell a polygon unless
// the walkable test leaves it out (walls, pillars, gaps), loaded into a
// mesh; the polygons kept for the exact shortest path.
#include <functional>
#include <memory>
#include <vector>

#include "Runtime/Navigation/NavMesh/NavMesh.h"
#include "tests/support/NavMeshTileWriter.h"

namespace orvex::test
{
struct CrowdFloor
{
    dtNavMesh* mesh = nullptr;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> blobs;
    std::vector<std::vector<NavPoint>> polygons;
    CrowdFloor() = default;
    CrowdFloor(const CrowdFloor&) = delete;
    CrowdFloor& operator=(const CrowdFloor&) = delete;
    ~CrowdFloor();
};

// tilesX x tilesZ tiles of tileSize, cut in cells of cellSize; walkable(cx, cz)
// by the cell's index from the origin. False when a tile does not load.
bool BuildCrowdFloor(CrowdFloor& floor, int tilesX, int tilesZ, float tileSize, float cellSize,
                     const std::function<bool(int, int)>& walkable);
}
