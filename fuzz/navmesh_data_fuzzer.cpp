// A navigation data asset from untrusted bytes: byte 0 picks the reader
// (native, byte-swapping, or converting along the class's own tree); the
// rest is the object's stored data. Then what a load does with it: every
// tile loaded into a mesh under two loads (the mesh reads the blobs in
// place), the nearest polygons at each tile's corners and centre, the
// asset's automatic links and links between neighbouring tiles' centres
// connected, paths searched in one-iteration steps between polygons the
// bytes pick and pulled straight, rays, slides, neighbourhoods and wall
// segments from them, heights adjusted over its height meshes (at their
// corners and centres, and at the tiles'), a crowd of 8 agents with
// settings and targets from the bytes and one obstacle of each shape
// stepped 30 times on the tiles, and the tiles unloaded in reverse order.
#include <cmath>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Runtime/Navigation/Crowd/CrowdManager.h"
#include "Runtime/Navigation/NavMesh/HeightMeshQuery.h"
#include "Runtime/Navigation/NavMesh/NavMeshQuery.h"
#include "Runtime/Navigation/NavMeshData.h"
#include "fuzz/FuzzEngine.h"

namespace
{
// The comma expression makes registration run while this constant is initialised, ahead of the
// first input; the entry point tests the flag before it uses the classes.
const bool g_Registered = (RegisterNavigationClasses(), true);

// Stricter than its name: zero, negatives, NaN and anything from 1e6 up also give the fallback. A
// stored tile size of -3 or 2e6 becomes 10, while 0.25 is kept.
float Finite(float value, float fallback)
{
    return std::isfinite(value) && value > 0.0f && value < 1e6f ? value : fallback;
}

// The bytes read again from offset k, as the settings an agent component
// hands the crowd: finite and not negative, speeds up to 1e15, accelerations
// unbounded.
struct ByteReader
{
    const uint8_t* data;
    size_t size;
    // Offsets wrap round the input, so any k is valid as long as size is not zero. With 10 bytes,
    // offset 203 reads byte 3.
    uint8_t Byte(size_t k) const { return data[k % size]; }
    float Unit(size_t k) const { return Byte(k) / 255.0f; }
    // Squaring favours small values, and the top of the byte range jumps to the extreme. Byte 128
    // gives about 2.52 and byte 242 about 9.0, but 243 to 255 all give most.
    float Scaled(size_t k, float most) const
    {
        const float unit = Unit(k);
        return unit > 0.95f ? most : unit * unit * 10.0f;
    }
};

// The crowd is local, so it is gone before the caller removes the height data and unloads the
// tiles it was attached to. The bytes must not be empty.
void StepCrowd(dtNavMesh* mesh, HeightMeshQuery& heights, const std::vector<std::vector<float>>& centres,
               const NavMeshParams& params, const ByteReader& bytes)
{
    CrowdManager crowd;
    // The empty test also guards the modulo by centres.size() and the centres.back() further down.
    if (centres.empty() || !crowd.CreateTables(4) || !crowd.AttachMesh(mesh, &heights, 512, params.walkableRadius))
        return;
    // Between 1 and 200 iterations per update, never zero: byte value 250 gives 51.
    crowd.m_PathIterationsPerUpdate = 1 + bytes.Byte(3) % 200;
    std::vector<CrowdAgentHandle> agents;
    for (size_t a = 0; a < 8; ++a)
    {
        // Each agent has its own 16 offsets, 0 to 127 for all eight; the obstacles and the later
        // settings change start at 200. Shorter inputs wrap, so with 16 bytes every agent gets the
        // same settings.
        const size_t k = 16 * a;
        CrowdAgentSettings settings;
        settings.radius = bytes.Scaled(k, 1e6f) * 0.1f;
        settings.height = bytes.Scaled(k + 1, 1e6f);
        settings.maxSpeed = bytes.Scaled(k + 2, 1e15f);
        settings.maxAcceleration = bytes.Scaled(k + 3, INFINITY);
        settings.stoppingDistance = bytes.Scaled(k + 4, 1e6f);
        // An odd byte opens every area; an even one leaves just the low eight mask bits, which may
        // all be zero.
        settings.walkableMask = bytes.Byte(k + 5) & 1 ? 0xFFFFFFFFu : bytes.Byte(k + 6);
        settings.priority = bytes.Byte(k + 7);
        settings.updateFlags = bytes.Byte(k + 8);
        settings.avoidanceLevel = bytes.Byte(k + 9) % 7;
        const std::vector<float>& from = centres[bytes.Byte(k + 10) % centres.size()];
        const std::vector<float>& to = centres[bytes.Byte(k + 11) % centres.size()];
        // Start and target move up to half a unit from a tile's centre in x and z and keep its
        // height, so they need not lie on a polygon.
        const float p[3] = {from[0] + bytes.Unit(k + 12) - 0.5f, from[1], from[2] + bytes.Unit(k + 13) - 0.5f};
        const float target[3] = {to[0] + bytes.Unit(k + 14) - 0.5f, to[1], to[2] + bytes.Unit(k + 15) - 0.5f};
        const CrowdAgentHandle handle = crowd.AddAgent(p, settings);
        // A negative handle is a refused agent, not a failure. The list can therefore hold fewer
        // than eight handles, or none.
        if (handle >= 0)
        {
            crowd.RequestMoveTarget(handle, target);
            agents.push_back(handle);
        }
    }
    const std::vector<float>& at = centres[bytes.Byte(200) % centres.size()];
    const float half[3] = {bytes.Scaled(201, 1e6f), bytes.Scaled(202, 1e6f), bytes.Scaled(203, 1e6f)};
    // Zero to one radian about z. The sine and cosine pairs keep the three axes perpendicular and
    // of unit length, whatever the byte.
    const float tilt = bytes.Unit(204);
    const float axisX[3] = {std::cos(tilt), std::sin(tilt), 0.0f}, axisY[3] = {-std::sin(tilt), std::cos(tilt), 0.0f},
                axisZ[3] = {0.0f, 0.0f, 1.0f};
    const float velocity[3] = {bytes.Scaled(205, 1e15f), 0.0f, -bytes.Scaled(206, 10.0f)};
    CrowdObstacleHandle capsule = crowd.AddCrowdObstacle(), box = crowd.AddCrowdObstacle();
    crowd.SetObstacleCapsule(capsule, half, axisX, axisY, axisZ);
    crowd.SetObstacleBox(box, half, axisX, axisY, axisZ);
    crowd.SetObstaclePose(capsule, at.data(), velocity);
    crowd.SetObstaclePose(box, centres.back().data(), velocity);
    for (int step = 0; step < 30; ++step)
    {
        crowd.CrowdUpdate(1.0f / 30.0f);
        // Alters the crowd while it is running, after the eleventh update. If one agent was
        // accepted, front and back are the same handle, so the new settings go to an agent just
        // removed.
        if (step == 10 && !agents.empty())
        {
            crowd.RemoveAgent(agents.front());
            CrowdAgentSettings settings;
            settings.walkableMask = bytes.Byte(207);
            crowd.SetAgentSettings(agents.back(), settings);
        }
    }
    // Huge speeds and unbounded accelerations must still leave finite positions. The removed
    // agent's handle stays in the list, hence the null test on the record.
    for (CrowdAgentHandle handle : agents)
        if (const CrowdAgentRecord* agent = crowd.GetAgent(handle))
            for (float v : agent->position)
                if (!std::isfinite(v))
                    __builtin_trap();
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

    // A copy, so the asset keeps its stored values. The four fields below are put in range first
    // because a failed initNavMesh traps.
    NavMeshParams params = asset->GetNavMeshParams();
    params.tileSize = Finite(params.tileSize, 10.0f);
    params.walkableRadius = Finite(params.walkableRadius, 0.5f);
    params.walkableClimb = Finite(params.walkableClimb, 0.4f);
    params.cellSize = Finite(params.cellSize, 0.1f);
    dtNavMesh* mesh = createNavMesh();
    if (mesh == nullptr || navFailed(initNavMesh(mesh, params)))
        __builtin_trap();
    std::vector<TileRef> loaded;
    // Every blob is offered twice, under ids 1 and 2. A refused tile is simply left out, as
    // untrusted data may be malformed.
    for (int32_t dataId : {1, 2})
        for (const NavMeshTileData& tile : asset->GetNavMeshTiles())
        {
            // The size is passed on as int32_t, so anything larger would not survive the cast.
            if (tile.m_MeshData.empty() || tile.m_MeshData.size() > 0x7FFFFFFF)
                continue;
            TileRef ref = 0;
            uint8_t* blob = const_cast<uint8_t*>(tile.m_MeshData.data());
            // Flags of 0, not kTileFreeData, leave the blob's memory with the asset, which must
            // then outlive the mesh.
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
        // One entry per loaded tile, in load order; a tile accepted under both ids appears twice.
        centres.push_back({centre[0], centre[1], centre[2]});
        float nearest[3];
        findNearestPoly(mesh, centre, extents, nearest);
        // Bit 0 of corner picks the x side and bit 1 the z side: 0 is min/min, 1 is max x, 2 is
        // max z, 3 is both.
        for (int corner = 0; corner < 4; ++corner)
        {
            const float at[3] = {(corner & 1) ? h.boundsMax[0] : h.boundsMin[0], centre[1],
                                 (corner & 2) ? h.boundsMax[2] : h.boundsMin[2]};
            const PolygonRef found = findNearestPoly(mesh, at, extents, nearest);
            // Finding nothing (0) is a legal answer; a non-zero reference has to be valid. The
            // geometry call below is made with 0 as well.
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
        if (PolygonRef ref = createOffMeshConnection(mesh, MakeOffMeshConnectionParams(link)))
            connections.push_back(ref);
    }
    // Neighbours here are neighbours in load order, not in space. Writing i + 1 < size avoids the
    // unsigned wrap that size() - 1 would give on an empty list. Directions alternate 0, 1, 0.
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
    // Searches and surface queries between polygons the bytes pick.
    std::vector<PolygonRef> polygons;
    for (TileRef ref : loaded)
        if (const dtMeshTile* tile = tileByRef(mesh, ref))
            for (int32_t p = 0; p < tile->header->polygonCount && polygons.size() < 256; ++p)
                polygons.push_back(ref | static_cast<PolygonRef>(p));
    // With no polygons the query stays null and the block is skipped, which keeps the modulo below
    // from dividing by zero.
    if (dtNavMeshQuery* query = polygons.empty() ? nullptr : createNavMeshQuery(mesh, 128))
    {
        const dtQueryFilter filter;
        // Starts come from the front of the input and ends from the back. Three bytes give two
        // rounds: bytes 0 and 2, then 1 and 1.
        for (size_t k = 0; k < 4 && k + 1 < size; ++k)
        {
            const PolygonRef from = polygons[data[k] % polygons.size()];
            const PolygonRef to = polygons[data[size - 1 - k] % polygons.size()];
            float a[3], b[3];
            polygonGeometry(mesh, from, nullptr, nullptr, 0);
            const float origin[3] = {0.0f, 0.0f, 0.0f};
            closestPointOnPolygon(query, from, origin, a);
            closestPointOnPolygon(query, to, a, b);
            NavStatus status = beginPathSearch(query, from, to, a, b, &filter);
            // Single iterations make the search stop and resume as often as possible. A search
            // still running after 512 steps is finished as it stands.
            for (int step = 0; (status & kNavInProgress) != 0 && step < 512; ++step)
                status = stepPathSearch(query, 1, nullptr);
            int count = 0;
            PolygonRef path[32];
            if (!navFailed(finishPathSearch(query, &count)) && !navFailed(takePathResult(query, path, &count, 32)))
            {
                float points[8 * 3];
                uint8_t flags[8];
                PolygonRef refs[8];
                int pointCount = 0;
                pullStraightPath(query, a, b, path, count, points, flags, refs, &pointCount, 8);
            }
            RayHit hit;
            // This buffer is reused by the four calls that follow, each with the same capacity of
            // 16.
            PolygonRef visited[16];
            int visitedCount = 0;
            castRay(query, from, a, b, filter, hit, visited, &visitedCount, 16);
            float slid[3];
            slideAlongSurface(query, from, a, b, filter, slid, visited, &visitedCount, 16);
            PolygonRef parents[16];
            collectNeighbourhood(query, from, a, params.tileSize * 0.5f, filter, visited, parents, &visitedCount, 16);
            float segments[16 * 6];
            polygonWallSegments(query, to, filter, segments, visited, &visitedCount, 16);
            PolygonRef nearest = 0;
            findNearestPoly(query, b, extents, filter, &nearest, slid);
        }
        destroyNavMeshQuery(query);
    }

    // Heights over the asset's height meshes (those that pass the checks).
    HeightMeshQuery heights;
    heights.setHeightQueryLimits(params.walkableClimb * 1.05f, params.cellSize);
    // Registered under id 1, the id removeHeightData is given later.
    heights.addHeightData(1, asset->GetHeightMeshes(), asset->GetHeightmaps());
    std::vector<Vector3f> probes;
    for (const std::vector<float>& centre : centres)
        probes.push_back(Vector3f(centre[0], centre[1], centre[2]));
    // Inside this loop, mesh is a height mesh and hides the navigation mesh pointer.
    for (const HeightMeshData& mesh : asset->GetHeightMeshes())
    {
        const Vector3f min = mesh.m_Bounds.GetMin(), max = mesh.m_Bounds.GetMax();
        probes.push_back(mesh.m_Bounds.GetCenter());
        for (int corner = 0; corner < 4; ++corner)
            probes.push_back(Vector3f((corner & 1) ? max.x : min.x, max.y, (corner & 2) ? max.z : min.z));
    }
    // Taken by value, so an adjustment changes the copy and not the list.
    for (Vector3f probe : probes)
        heights.adjustPositionHeight(probe);
    StepCrowd(mesh, heights, centres, params, ByteReader{data, size});
    heights.removeHeightData(1);

    // Just the first link is removed by hand; the others are still connected when their tiles are
    // unloaded.
    if (!connections.empty())
        destroyOffMeshConnection(mesh, connections.front());
    // The decrement sits in the test, so three tiles go 2, 1, 0 and an empty list runs no pass.
    // Every loaded tile must unload.
    for (size_t i = loaded.size(); i-- > 0;)
        if (navFailed(unloadTile(mesh, loaded[i], nullptr, nullptr)))
            __builtin_trap();
    // The mesh goes before the asset, whose memory holds the tile blobs.
    destroyNavMesh(mesh);
    DestroySingleObject(asset);
    return 0;
}
