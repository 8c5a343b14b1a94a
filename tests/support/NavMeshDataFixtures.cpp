/*
 * Builds navigation floors tile by tile: a NavTileSpec is filled with squares, WriteNavTile turns
 * it into bytes, and those are appended to the data's tile list before the bake parameters are
 * set. Both functions append and clear nothing, so the data should start empty if the floor is to
 * stand alone.
 */
#include "tests/support/NavMeshDataFixtures.h"

#include "Runtime/Navigation/NavMeshData.h"
#include "tests/support/NavMeshTileWriter.h"

namespace orvex::test
{
void FillFloorWithHole(NavMeshData& data, int foreign)
{
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            NavTileSpec spec;
            spec.x = x;
            spec.y = y;
            spec.bvTree = (x + y) % 2 == 0;
            // The tile's y runs along world z: tile (2, 1) starts at x 20, z 10.
            const float x0 = 10.0f * x, z0 = 10.0f * y;
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i)
                    if (!(x == 0 && y == 0 && i == 1 && j == 1))
                        spec.polygons.push_back(
                            NavSquare(x0 + 5.0f * i, z0 + 5.0f * j, x0 + 5.0f * (i + 1), z0 + 5.0f * (j + 1)));
            spec.otherByteOrder = y * 4 + x == foreign;
            const std::vector<uint8_t> blob = WriteNavTile(spec);
            data.m_NavMeshTiles.push_back().m_MeshData.assign(blob.begin(), blob.end());
        }
    data.m_NavMeshParams.tileSize = 10.0f;
    data.m_NavMeshParams.walkableHeight = 2.0f;
    data.m_NavMeshParams.walkableRadius = 0.5f;
    data.m_NavMeshParams.walkableClimb = 0.4f;
    data.m_NavMeshParams.cellSize = 0.1f;
    // The links lead from tile (0, 0) to tile (1, 0), past the missing square between their ends.
    for (int k = 0; k < 2; ++k)
    {
        AutoOffMeshLinkData& link = data.m_OffMeshLinks.push_back();
        link.m_Start = Vector3f(2.5f, 0.0f, 7.5f + k);
        link.m_End = Vector3f(12.5f, 0.0f, 7.5f + k);
        link.m_Radius = 0.5f;
        link.m_Area = static_cast<uint8_t>(k);
        link.m_LinkDirection = static_cast<uint8_t>(k);
    }
}

void FillCellFloor(NavMeshData& data, int tilesX, int tilesZ, float tileSize, float cellSize,
                   const std::function<int(int, int)>& areaOf)
{
    for (int tz = 0; tz < tilesZ; ++tz)
        for (int tx = 0; tx < tilesX; ++tx)
        {
            const NavTileSpec spec = CellFloorTile(tx, tz, tileSize, cellSize, areaOf);
            // Tiles without polygons are not stored, so a tile's position in the list need not be
            // tz * tilesX + tx.
            if (spec.polygons.empty())
                continue;
            const std::vector<uint8_t> blob = WriteNavTile(spec);
            data.m_NavMeshTiles.push_back().m_MeshData.assign(blob.begin(), blob.end());
        }
    data.m_NavMeshParams.tileSize = tileSize;
    data.m_NavMeshParams.walkableHeight = 2.0f;
    data.m_NavMeshParams.walkableRadius = 0.5f;
    data.m_NavMeshParams.walkableClimb = 0.4f;
    // A fixed parameter of the mesh, separate from the cellSize argument, which is the side of the
    // floor's squares.
    data.m_NavMeshParams.cellSize = 0.1f;
}
}
