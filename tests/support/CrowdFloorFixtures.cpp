#include "tests/support/CrowdFloorFixtures.h"

#include <cmath>

namespace orvex::test
{
CrowdFloor::~CrowdFloor()
{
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
    const int cells = static_cast<int>(std::lround(tileSize / cellSize));
    for (int tz = 0; tz < tilesZ; ++tz)
        for (int tx = 0; tx < tilesX; ++tx)
        {
            NavTileSpec spec;
            spec.x = tx;
            spec.y = tz;
            spec.tileSize = tileSize;
            spec.bvTree = true;
            for (int cz = 0; cz < cells; ++cz)
                for (int cx = 0; cx < cells; ++cx)
                {
                    const int gx = tx * cells + cx, gz = tz * cells + cz;
                    if (!walkable(gx, gz))
                        continue;
                    const float x0 = gx * cellSize, z0 = gz * cellSize;
                    spec.polygons.push_back(NavSquare(x0, z0, x0 + cellSize, z0 + cellSize));
                    floor.polygons.push_back(spec.polygons.back().vertices);
                }
            if (spec.polygons.empty())
                continue;
            floor.blobs.push_back(std::make_unique<std::vector<uint8_t>>(WriteNavTile(spec)));
            std::vector<uint8_t>& blob = *floor.blobs.back();
            TileRef ref = 0;
            if (loadTile(floor.mesh, blob.data(), static_cast<int32_t>(blob.size()), 0, 1, &ref) != kNavSuccess)
                return false;
        }
    return true;
}
}
