#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "Runtime/Navigation/NavMesh/NavMesh.h"
#include "Runtime/Navigation/NavMesh/NavMeshQuery.h"
#include "Runtime/Navigation/NavMeshData.h"
#include "tests/support/NavMeshDataFixtures.h"
#include "tests/support/NavMeshTileWriter.h"
#include "tests/support/NavShortestPath.h"
#include "tests/support/TransferRoundTrip.h"

namespace nav_path_road_tests
{
using orvex::test::ScopedObject;

const bool g_Registered = (RegisterNavigationClasses(), true);

// The baked floor with its hole (x 5..10, z 5..10) read through the real
// reader and loaded into a mesh, a query over it, and the polygons as the
// tile writer's own decoder reads them back (for the exact shortest path).
class NavPathRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_Registered);
        ScopedObject<NavMeshData> stored;
        orvex::test::FillFloorWithHole(*stored.object, -1);
        const dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(*stored.object);
        ASSERT_TRUE(orvex::test::ReadObjectBytes(*asset.object, bytes, orvex::test::ObjectTypeTree(*stored.object),
                                                 orvex::test::Reader::Stream));
        mesh = createNavMesh();
        ASSERT_EQ(kNavSuccess, initNavMesh(mesh, asset.object->GetNavMeshParams()));
        for (const NavMeshTileData& tile : asset.object->GetNavMeshTiles())
        {
            TileRef ref = 0;
            ASSERT_EQ(kNavSuccess, loadTile(mesh, const_cast<uint8_t*>(tile.m_MeshData.data()),
                                            static_cast<int32_t>(tile.m_MeshData.size()), 0, 1, &ref));
            tiles.push_back(ref);
            AddPolygons(std::vector<uint8_t>(tile.m_MeshData.begin(), tile.m_MeshData.end()));
        }
        query = createNavMeshQuery(mesh, 512);
        ASSERT_NE(nullptr, query);
    }
    void TearDown() override
    {
        destroyNavMeshQuery(query);
        destroyNavMesh(mesh);
    }
    void AddPolygons(const std::vector<uint8_t>& blob)
    {
        const orvex::test::DecodedNavTile decoded = orvex::test::DecodeNavTile(blob);
        ASSERT_TRUE(decoded.ok);
        for (const auto& polygon : decoded.polygons)
        {
            polygons.emplace_back();
            for (uint16_t index : polygon.vertexIndices)
                polygons.back().push_back(decoded.vertices[index]);
        }
    }
    PolygonRef At(const float position[3]) const
    {
        const float extents[3] = {0.5f, 1.0f, 0.5f};
        PolygonRef ref = 0;
        findNearestPoly(query, position, extents, filter, &ref, nullptr);
        return ref;
    }
    // A sliced search (8 iterations a step), its status and corridor.
    NavStatus Search(const float from[3], const float to[3], std::vector<PolygonRef>& corridor)
    {
        NavStatus status = beginPathSearch(query, At(from), At(to), from, to, &filter);
        while ((status & kNavInProgress) != 0)
            status = stepPathSearch(query, 8, nullptr);
        int count = 0;
        if (navFailed(finishPathSearch(query, &count)))
            return kNavFailure;
        corridor.assign(64, 0);
        status = takePathResult(query, corridor.data(), &count, 64);
        corridor.resize(static_cast<size_t>(count));
        return status;
    }
    // The straight path's corners and their length in the x-z plane.
    double PulledLength(const float from[3], const float to[3], const std::vector<PolygonRef>& corridor,
                        std::vector<float>& points)
    {
        points.assign(3 * 32, 0.0f);
        int count = 0;
        EXPECT_FALSE(navFailed(pullStraightPath(query, from, to, corridor.data(), static_cast<int>(corridor.size()),
                                                points.data(), nullptr, nullptr, &count, 32)));
        points.resize(3 * static_cast<size_t>(count));
        double length = 0.0;
        for (int k = 1; k < count; ++k)
            length += std::hypot(double(points[3 * k]) - points[3 * k - 3], double(points[3 * k + 2]) - points[3 * k - 1]);
        return length;
    }
    ScopedObject<NavMeshData> asset;
    dtNavMesh* mesh = nullptr;
    dtNavMeshQuery* query = nullptr;
    dtQueryFilter filter;
    std::vector<TileRef> tiles;
    std::vector<std::vector<std::array<float, 3>>> polygons;
};

// From south of the hole to north of it: the corners' length is the exact
// shortest path's (never shorter by more than 1e-4, at most 1 % longer),
// around the same (west) corner.
TEST_F(NavPathRoad, TheStraightPathAroundTheHoleIsTheShortest)
{
    const float from[3] = {6.5f, 0, 2.5f}, to[3] = {7.5f, 0, 12.5f};
    std::vector<PolygonRef> corridor;
    ASSERT_EQ(kNavSuccess, Search(from, to, corridor));
    std::vector<float> points;
    const double length = PulledLength(from, to, corridor, points);
    const orvex::test::ShortestPath exact = orvex::test::NavShortestPath(polygons, {6.5, 2.5}, {7.5, 12.5});
    ASSERT_TRUE(exact.reachable);
    EXPECT_NEAR(2.9155 + 5.0 + 3.5355, exact.length, 1e-3) << "the fixture's own check of the exact path";
    EXPECT_GE(length, exact.length - 1e-4);
    EXPECT_LE(length, exact.length * 1.01);
    bool west = false;
    for (size_t k = 0; k < points.size(); k += 3)
        west = west || std::fabs(points[k] - 5.0f) < 1e-3f;
    EXPECT_TRUE(west) << "around the west corners, as the exact path";
}

// The asset's first automatic link over the hole, free of cost, is taken;
// unloading the end tile between two steps fails the search.
TEST_F(NavPathRoad, AFreeLinkIsTakenAndAGoneEndFailsTheSearch)
{
    const AutoOffMeshLinkData& baked = asset.object->GetOffMeshLinks()[0];
    const PolygonRef connection = createOffMeshConnection(mesh, MakeOffMeshConnectionParams(baked));
    ASSERT_NE(0u, connection);
    ASSERT_EQ(kNavSuccess, setOffMeshCostOverride(mesh, connection, 0.0f));
    const float from[3] = {2.5f, 0, 7.5f}, to[3] = {12.5f, 0, 7.5f};
    std::vector<PolygonRef> corridor;
    ASSERT_EQ(kNavSuccess, Search(from, to, corridor));
    EXPECT_NE(corridor.end(), std::find(corridor.begin(), corridor.end(), connection));

    NavStatus status = beginPathSearch(query, At(from), At(to), from, to, &filter);
    ASSERT_EQ(kNavInProgress, status);
    ASSERT_EQ(kNavInProgress, stepPathSearch(query, 1, nullptr));
    ASSERT_EQ(kNavSuccess, unloadTile(mesh, tiles[1], nullptr, nullptr));
    EXPECT_EQ(kNavFailure, stepPathSearch(query, 8, nullptr));
}

// A goal on an island no route reaches: the result is partial and ends at
// the polygon nearest the goal; the exact path answers "unreachable".
TEST_F(NavPathRoad, AnUnreachableGoalGivesAPartialPathToThePolygonNearestIt)
{
    orvex::test::NavTileSpec island;
    island.x = 3;
    island.y = 0;
    island.polygons = {orvex::test::NavSquare(32, 2, 36, 6)};
    std::vector<uint8_t> blob = orvex::test::WriteNavTile(island);
    ASSERT_EQ(kNavSuccess, loadTile(mesh, blob.data(), static_cast<int32_t>(blob.size()), 0, 1, nullptr));
    AddPolygons(blob);
    const float from[3] = {2.5f, 0, 2.5f}, to[3] = {34.0f, 0, 4.0f};
    std::vector<PolygonRef> corridor;
    const NavStatus status = Search(from, to, corridor);
    EXPECT_EQ(kNavSuccess | kNavPartialResult, status);
    ASSERT_FALSE(corridor.empty());
    // The floor's polygon nearest the goal: tile (1, 0)'s square at x 15..20, z 0..5.
    const float nearestFloor[3] = {17.5f, 0, 2.5f};
    EXPECT_EQ(At(nearestFloor), corridor.back());
    EXPECT_FALSE(orvex::test::NavShortestPath(polygons, {2.5, 2.5}, {34.0, 4.0}).reachable);
}
}
