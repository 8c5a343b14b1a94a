#pragma once
class NavMeshData;

namespace orvex::test
{
// A baked floor of 2 x 2 tiles of 10 units (four 5-unit squares each, at
// height 0) with a hole: tile (0, 0) lacks its square at x 5..10, z 5..10.
// Tiles 0 and 2 carry BV trees. Tile number foreign (y * 2 + x; -1 none) is
// stored in the other byte order. Two automatic links from (2.5, 0, 7.5 + k)
// to (12.5, 0, 7.5 + k), k = 0, 1: area k, direction k. Parameters: tile 10,
// height 2, radius 0.5, climb 0.4, cell 0.1.
void FillFloorWithHole(NavMeshData& data, int foreign);
}
