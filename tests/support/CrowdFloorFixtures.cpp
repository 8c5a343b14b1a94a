/*
 * Builds a navigation mesh from a grid of square tiles: each is described from the walkable
 * callback, serialised into a blob the floor keeps, and loaded from there.
 */
#include "tests/support/CrowdFloorFixtures.h"

#include <cmath>

namespace orvex::test
{
CrowdFloor::~CrowdFloor()
{
    // Runs before the floor's members are destroyed, so the blobs outlive the mesh loaded from
    // them.
    destroyNavMesh(mesh);
}

bool BuildCrowdFloor(CrowdFloor& floor, int tilesX, int tilesZ, float tileSize, float cellSize,
                     const std::function<bool(int, int)>& walkable)
{
    floor.mesh = createNavMesh();
    NavMeshParams params;
    params.tileSize = tileSize;
    params.walkableHeight = 2.0f;
    params.walkableRadius = 0.25f;
    params.walkableClimb = 0.4f;
    params.cellSize = 0.1f;
    if (floor.mesh == nullptr || initNavMesh(floor.mesh, params) != kNavSuccess)
        return false;
    for (int tz = 0; tz < tilesZ; ++tz)
        for (int tx = 0; tx < tilesX; ++tx)
        {
            const NavTileSpec spec =
                CellFloorTile(tx, tz, tileSize, cellSize, [&](int x, int z) { return walkable(x, z) ? 0 : -1; });
            for (const NavTilePolygon& polygon : spec.polygons)
                floor.polygons.push_back(polygon.vertices);
            // A tile with no walkable cells gets no blob and stays a gap in the mesh.
            if (spec.polygons.empty())
                continue;
            // Held by pointer so that the vector stays put as more blobs are added.
            floor.blobs.push_back(std::make_unique<std::vector<uint8_t>>(WriteNavTile(spec)));
            std::vector<uint8_t>& blob = *floor.blobs.back();
            TileRef ref = 0;
            if (loadTile(floor.mesh, blob.data(), static_cast<int32_t>(blob.size()), 0, 1, &ref) != kNavSuccess)
                return false;
        }
    return true;
}
}
