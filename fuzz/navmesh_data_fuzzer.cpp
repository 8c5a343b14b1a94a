// A navigation data asset from untrusted bytes: byte 0 picks the reader
// (native, byte-swapping, or converting along the class's own tree); the
// rest is the object's stored data. Then what a load does with it: every
// tile loaded into a mesh under two loads (the mesh reads the blobs in
// place), the nearest polygons at each tile's corners and centre, the
// asset's automatic links and links between neighbouring tiles' centres
// connected, and the tiles unloaded in reverse order.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Runtime/Navigation/NavMeshData.h"
#include "fuzz/FuzzEngine.h"

namespace
{
const bool g_Registered = (RegisterNavigationClasses(), true);

float Finite(float value, float fallback)
{
    return std::isfinite(value) && value > 0.0f && value < 1e6f ? value : fallback;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || !g_Registered)
        return 0;
    EnsureFuzzObjectModel(NavMeshData::kClassID);
    NavMeshData* asset =
        static_cast<NavMeshData*>(Object::Produce(NavMeshData::kClassID, 0, kMemBaseObject, kCreateDefault));
    if (asset == nullptr)
        __builtin_trap();
    orvex::test::ReadObjectBytesAsGiven(*asset, data + 1, size - 1, orvex::test::kAllReaders[data[0] % 3]);

    NavMeshParams params = asset->GetNavMeshParams();
    params.tileSize = Finite(params.tileSize, 10.0f);
    params.walkableRadius = Finite(params.walkableRadius, 0.5f);
    params.walkableClimb = Finite(params.walkableClimb, 0.4f);
    params.cellSize = Finite(params.cellSize, 0.1f);
    dtNavMesh* mesh = createNavMesh();
    if (mesh == nullptr || navFailed(initNavMesh(mesh, params)))
        __builtin_trap();
    std::vector<TileRef> loaded;
    for (int32_t dataId : {1, 2})
        for (const NavMeshTileData& tile : asset->GetNavMeshTiles())
        {
            if (tile.m_MeshData.empty() || tile.m_MeshData.size() > 0x7FFFFFFF)
                continue;
            TileRef ref = 0;
            uint8_t* blob = const_cast<uint8_t*>(tile.m_MeshData.data());
            if (!navFailed(loadTile(mesh, blob, static_cast<int32_t>(tile.m_MeshData.size()), 0, dataId, &ref)))
                loaded.push_back(ref);
        }
    const float extents[3] = {params.tileSize * 0.25f, 2.0f, params.tileSize * 0.25f};
    std::vector<std::vector<float>> centres;
    for (TileRef ref : loaded)
    {
        const dtMeshTile* tile = tileByRef(mesh, ref);
        if (tile == nullptr || tile->header == nullptr)
            __builtin_trap();
        const TileHeader& h = *tile->header;
        const float centre[3] = {0.5f * (h.boundsMin[0] + h.boundsMax[0]), 0.5f * (h.boundsMin[1] + h.boundsMax[1]),
                                 0.5f * (h.boundsMin[2] + h.boundsMax[2])};
        centres.push_back({centre[0], centre[1], centre[2]});
        float nearest[3];
        findNearestPoly(mesh, centre, extents, nearest);
        for (int corner = 0; corner < 4; ++corner)
        {
            const float at[3] = {(corner & 1) ? h.boundsMax[0] : h.boundsMin[0], centre[1],
                                 (corner & 2) ? h.boundsMax[2] : h.boundsMin[2]};
            const PolygonRef found = findNearestPoly(mesh, at, extents, nearest);
            if (found != 0 && !isRefValid(mesh, found))
                __builtin_trap();
            float vertices[6 * 3];
            PolygonRef neighbours[6 * 4];
            polygonGeometry(mesh, found, vertices, neighbours, 4);
        }
    }
    std::vector<PolygonRef> connections;
    for (const AutoOffMeshLinkData& link : asset->GetOffMeshLinks())
    {
        OffMeshConnectionParams connection;
        for (int k = 0; k < 3; ++k)
        {
            connection.start[k] = link.m_Start[k];
            connection.end[k] = link.m_End[k];
        }
        connection.radius = link.m_Radius;
        connection.direction = link.m_LinkDirection;
        connection.area = link.m_Area;
        connection.flags = 1u << (link.m_Area & 31);
        connection.linkType = link.m_LinkType;
        if (PolygonRef ref = createOffMeshConnection(mesh, connection))
            connections.push_back(ref);
    }
    for (size_t i = 0; i + 1 < centres.size(); ++i)
    {
        OffMeshConnectionParams connection;
        for (int k = 0; k < 3; ++k)
        {
            connection.start[k] = centres[i][k];
            connection.end[k] = centres[i + 1][k];
        }
        connection.direction = static_cast<uint8_t>(i & 1);
        if (PolygonRef ref = createOffMeshConnection(mesh, connection))
            connections.push_back(ref);
    }
    if (!connections.empty())
        destroyOffMeshConnection(mesh, connections.front());
    for (size_t i = loaded.size(); i-- > 0;)
        if (navFailed(unloadTile(mesh, loaded[i], nullptr, nullptr)))
            __builtin_trap();
    destroyNavMesh(mesh);
    DestroySingleObject(asset);
    return 0;
}
