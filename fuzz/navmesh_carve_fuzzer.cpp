// Tile carving from untrusted bytes: byte 0 gives the shape count (0-4),
// then that many carve shapes as stored in memory (shape, centre, extents,
// three axes, bounds: 88 bytes each, cut to what is left), then a tile blob
// (copied to aligned storage). The tile is carved with the bake's height 2,
// radius 0.5 and tile size 10; a blob that comes out must pass the loader's
// checks, load into a mesh and carry a path search across it, corner to
// corner.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Runtime/Navigation/Carving/TileCarving.h"
#include "Runtime/Navigation/NavMesh/NavMesh.h"
#include "Runtime/Navigation/NavMesh/NavMeshQuery.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "fuzz/FuzzEngine.h"

namespace
{
constexpr size_t kShapeBytes = 88;
static_assert(sizeof(NavMeshCarveShape) == kShapeBytes, "a carve shape is 88 bytes");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EnsureFuzzObjectModel(1);
    const int shapeCount = data[0] % 5;
    size_t at = 1;
    NavMeshCarveShape shapes[4];
    for (int s = 0; s < shapeCount; ++s)
    {
        const size_t take = at < size ? std::min(kShapeBytes, size - at) : 0;
        std::memcpy(&shapes[s], data + at, take);
        at += take;
    }
    dynamic_array<uint32_t> words((size - std::min(at, size) + 3) / 4 + 1, 0u, kMemTempAlloc);
    uint8_t* tile = reinterpret_cast<uint8_t*>(words.data());
    const int32_t tileSize = static_cast<int32_t>(size - std::min(at, size));
    if (tileSize > 0)
        std::memcpy(tile, data + at, static_cast<size_t>(tileSize));
    uint8_t* carved = nullptr;
    int32_t carvedSize = 0;
    const int32_t result = CarveTile(&carved, &carvedSize, tile, tileSize, shapeCount, shapes, 2.0f, 0.5f, 10.0f);
    if (result < 0 || result > 2 || (result != 0 && carved != nullptr))
        __builtin_trap();
    if (carved == nullptr)
        return 0;
    if (navFailed(checkTileBlob(carved, carvedSize)))
        __builtin_trap();
    dtNavMesh* mesh = createNavMesh();
    NavMeshParams params;
    params.tileSize = 10.0f;
    params.walkableHeight = 2.0f;
    params.walkableRadius = 0.5f;
    params.walkableClimb = 0.4f;
    params.cellSize = 0.1f;
    if (mesh == nullptr || navFailed(initNavMesh(mesh, params)))
        __builtin_trap();
    if (navFailed(loadTile(mesh, carved, carvedSize, kTileFreeData, 1, nullptr)))
        navFree(carved);
    else if (dtNavMeshQuery* query = createNavMeshQuery(mesh, 256))
    {
        const TileHeader& header = *reinterpret_cast<const TileHeader*>(carved);
        const float extents[3] = {1.0f, 2.0f, 1.0f};
        const float from[3] = {header.boundsMin[0], header.boundsMin[1], header.boundsMin[2]};
        const float to[3] = {header.boundsMax[0], header.boundsMin[1], header.boundsMax[2]};
        dtQueryFilter filter;
        PolygonRef start = 0, end = 0;
        float nearStart[3], nearEnd[3];
        if (navSucceeded(findNearestPoly(query, from, extents, filter, &start, nearStart)) &&
            navSucceeded(findNearestPoly(query, to, extents, filter, &end, nearEnd)) && start != 0 && end != 0 &&
            navSucceeded(beginPathSearch(query, start, end, nearStart, nearEnd, &filter)))
        {
            int done = 0;
            stepPathSearch(query, 1 << 12, &done);
            int count = 0;
            finishPathSearch(query, &count);
        }
        destroyNavMeshQuery(query);
    }
    destroyNavMesh(mesh);
    return 0;
}
