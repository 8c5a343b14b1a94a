#pragma once
#include <functional>

class NavMeshData;

namespace orvex::test
{
// A baked floor of 4 x 4 tiles of 10 units (four 5-unit squares each, at
// height 0) with a hole: tile (0, 0) lacks its square at x 5..10, z 5..10.
// Tiles whose x + y is even carry BV trees. Tile number foreign (y * 4 + x;
// -1 none) is
// stored in the other byte order. Two automatic links from (2.5, 0, 7.5 + k)
// to (12.5, 0, 7.5 + k), k = 0, 1: area k, direction k. Parameters: tile 10,
// height 2, radius 0.5, climb 0.4, cell 0.1.
void FillFloorWithHole(NavMeshData& data, int foreign);

// A floor of tilesX x tilesZ tiles of tileSize at height 0, cut into square
// cells of cellSize (one polygon each); areaOf(cx, cz) gives a cell's area
// by its index from the origin, -1 for no polygon. Parameters: height 2,
// radius 0.5, climb 0.4, cell 0.1.
void FillCellFloor(NavMeshData& data, int tilesX, int tilesZ, float tileSize, float cellSize,
                   const std::function<int(int, int)>& areaOf);
}
