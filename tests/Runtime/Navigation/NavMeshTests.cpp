#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <array>
#include <functional>
#include <tuple>
#include <memory>
#include <vector>

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Navigation/NavMesh/NavGeometry.h"
#include "Runtime/Navigation/NavMesh/NavMesh.h"
#include "tests/support/NavMeshTileWriter.h"

namespace nav_mesh_tests
{
using orvex::test::NavSquare;
using orvex::test::NavTilePolygon;
using orvex::test::NavTileSpec;
using orvex::test::WriteNavTile;

// A mesh of 10-unit tiles; the blobs stay with the fixture (the mesh reads them in place).
class NavMeshTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mesh = createNavMesh();
        ASSERT_NE(nullptr, mesh);
        NavMeshParams params;
        params.tileSize = 10.0f;
        params.walkableHeight = 2.0f;
        params.walkableRadius = 0.5f;
        params.walkableClimb = 0.4f;
        params.cellSize = 0.1f;
        ASSERT_EQ(kNavSuccess, initNavMesh(mesh, params));
    }
    void TearDown() override { destroyNavMesh(mesh); }

    // A tile of four squares (2 x 2 of 5 units) at grid cell (x, y).
    static NavTileSpec Floor(int32_t x, int32_t y, float height = 0.0f)
    {
        NavTileSpec spec;
        spec.x = x;
        spec.y = y;
        const float x0 = 10.0f * x, z0 = 10.0f * y;
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i)
                spec.polygons.push_back(NavSquare(x0 + 5.0f * i, z0 + 5.0f * j, x0 + 5.0f * (i + 1), z0 + 5.0f * (j + 1), height));
        return spec;
    }
    std::vector<uint8_t>& Keep(std::vector<uint8_t> blob)
    {
        blobs.push_back(std::make_unique<std::vector<uint8_t>>(std::move(blob)));
        return *blobs.back();
    }
    NavStatus Load(std::vector<uint8_t>& blob, int32_t dataId, TileRef* ref = nullptr)
    {
        return loadTile(mesh, blob.data(), static_cast<int32_t>(blob.size()), 0, dataId, ref);
    }
    TileRef LoadSpec(const NavTileSpec& spec, int32_t dataId = 1)
    {
        TileRef ref = 0;
        EXPECT_EQ(kNavSuccess, Load(Keep(WriteNavTile(spec)), dataId, &ref));
        return ref;
    }
    std::vector<PolyLink> Links(PolygonRef ref) const
    {
        std::vector<PolyLink> out;
        for (const PolyLink* link = linkListHead(mesh, ref); link != nullptr; link = nextLink(mesh, *link))
            out.push_back(*link);
        return out;
    }
    dtNavMesh* mesh = nullptr;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> blobs;
};

TEST_F(NavMeshTest, ReferencesNameSlotSaltAndIndex)
{
    const TileRef tile = LoadSpec(Floor(0, 0));
    EXPECT_EQ(4, mesh->tiles.capacity);
    EXPECT_EQ(TileRef(1) << 48, tile);  // slot 0, salt 1
    const PolygonRef third = tile | 3;
    const dtMeshTile* owner = nullptr;
    const TilePolygon* polygon = nullptr;
    EXPECT_EQ(kNavSuccess, resolveRef(mesh, third, &owner, &polygon));
    EXPECT_EQ(tileByRef(mesh, tile), owner);
    EXPECT_EQ(&owner->polygons[3], polygon);
    EXPECT_EQ(kNavFailure | kNavInvalidParam, resolveRef(mesh, tile | 4, &owner, &polygon));
    EXPECT_EQ(kNavFailure, resolveRef(mesh, 0, &owner, &polygon));
    EXPECT_EQ(tile, tileRefAt(mesh, 0, 0, 1));
    EXPECT_EQ(0u, tileRefAt(mesh, 0, 0, 2));

    // Unloaded and loaded again into the same slot: salt 2; old references fail.
    ASSERT_EQ(kNavSuccess, unloadTile(mesh, tile, nullptr, nullptr));
    EXPECT_EQ(kNavFailure | kNavInvalidParam, unloadTile(mesh, tile, nullptr, nullptr));
    const TileRef again = LoadSpec(Floor(0, 0));
    EXPECT_EQ(TileRef(2) << 48, again);
    EXPECT_EQ(kNavFailure | kNavInvalidParam, resolveRef(mesh, third, &owner, &polygon));
    EXPECT_FALSE(isRefValid(mesh, third));
    EXPECT_TRUE(isRefValid(mesh, again | 3));
    // A slot at salt 65535 goes to 1.
    mesh->tiles.slots[0].salt = 65535;
    ASSERT_EQ(kNavSuccess, unloadTile(mesh, (TileRef(65535) << 48), nullptr, nullptr));
    EXPECT_EQ(1u, mesh->tiles.slots[0].salt);
}

// What loading refuses: the stored format's own checks, then everything
// the mesh would index (a blob from a file is used in place).
TEST_F(NavMeshTest, LoadingRefusesWhatItCannotUse)
{
    struct Case
    {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
        NavStatus status;
    };
    auto polygonByte = [](size_t polygon, size_t offset) {
        // One tile of Floor: 9 shared vertices.
        return size_t(72 + 12 * 9 + 32 * polygon + offset);
    };
    auto word = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
    auto half = [](std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); };
    const size_t ranges = 72 + 12 * 9 + 32 * 4, triangles = ranges + 12 * 4;
    const Case cases[] = {
        {"the other byte order", [](std::vector<uint8_t>& b) { orvex::test::SwapNavTileBytes(b, true); },
         kNavFailure | kNavWrongMagic},
        {"version 15", [&](std::vector<uint8_t>& b) { word(b, 4, 15); }, kNavFailure | kNavWrongVersion},
        {"one byte more", [](std::vector<uint8_t>& b) { b.push_back(0); }, kNavFailure},
        {"a negative count", [&](std::vector<uint8_t>& b) { word(b, 32, 0xFFFFFFFFu); }, kNavFailure},
        {"detail ranges not one per polygon", [&](std::vector<uint8_t>& b) {
             word(b, 28, 3);
             b.resize(b.size() - 12);
         }, kNavFailure},
        {"a vertex index past the vertices", [&](std::vector<uint8_t>& b) { half(b, polygonByte(1, 2), 9); }, kNavFailure},
        {"a neighbour past the polygons", [&](std::vector<uint8_t>& b) { half(b, polygonByte(0, 12), 5); }, kNavFailure},
        {"a border side past 7", [&](std::vector<uint8_t>& b) { half(b, polygonByte(0, 12), 0x8008); }, kNavFailure},
        {"seven vertices", [&](std::vector<uint8_t>& b) { b[polygonByte(2, 28)] = 7; }, kNavFailure},
        {"two vertices", [&](std::vector<uint8_t>& b) { b[polygonByte(2, 28)] = 2; }, kNavFailure},
        {"area 32", [&](std::vector<uint8_t>& b) { b[polygonByte(3, 29)] = 32; }, kNavFailure},
        {"a detail range past the triangles", [&](std::vector<uint8_t>& b) { word(b, ranges + 12 * 3 + 4, 7); },
         kNavFailure},
        {"a detail index past the polygon's", [&](std::vector<uint8_t>& b) { half(b, triangles + 2, 4); }, kNavFailure},
        {"non-finite bounds", [&](std::vector<uint8_t>& b) { word(b, 44, 0x7FC00000u); }, kNavFailure},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t>& blob = Keep(WriteNavTile(Floor(0, 0)));
        c.spoil(blob);
        EXPECT_EQ(c.status, Load(blob, 1)) << c.what;
        EXPECT_EQ(0, mesh->activeTileCount) << c.what;
    }
    // Trees: a leaf past the polygons, a skip past the nodes.
    NavTileSpec treed = Floor(0, 0);
    treed.bvTree = true;
    const std::vector<uint8_t> good = WriteNavTile(treed);
    const size_t nodes = good.size() - 16 * 7;
    for (const auto& [what, at, value] :
         {std::tuple<const char*, size_t, uint32_t>{"leaf", nodes + 16 * 1 + 12, 4},
          std::tuple<const char*, size_t, uint32_t>{"skip", nodes + 12, uint32_t(-8)}})
    {
        std::vector<uint8_t>& blob = Keep(good);
        std::memcpy(blob.data() + at, &value, 4);
        EXPECT_EQ(kNavFailure, Load(blob, 1)) << what;
    }
    // An unaligned blob cannot be read in place.
    std::vector<uint8_t>& shifted = Keep(std::vector<uint8_t>(good.size() + 1));
    std::memcpy(shifted.data() + 1, good.data(), good.size());
    EXPECT_EQ(kNavFailure, loadTile(mesh, shifted.data() + 1, int32_t(good.size()), 0, 1, nullptr));

    // The same cell twice under one load is refused; under another it loads and stays apart.
    ASSERT_EQ(kNavSuccess, Load(Keep(good), 1));
    EXPECT_EQ(kNavFailure, Load(Keep(good), 1));
    TileRef other = 0;
    ASSERT_EQ(kNavSuccess, Load(Keep(WriteNavTile(Floor(1, 0))), 2, &other));
    for (int p = 0; p < 4; ++p)
        for (const PolyLink& link : Links(other | PolygonRef(p)))
            EXPECT_EQ(refSlot(other), refSlot(link.ref)) << p;
}

TEST_F(NavMeshTest, PolygonsLinkInsideATileInEdgeOrder)
{
    const TileRef tile = LoadSpec(Floor(0, 0));
    // Polygon 0 (the square at the origin) touches polygon 1 at x = 5 and polygon 2 at z = 5.
    const std::vector<PolyLink> links = Links(tile | 0);
    ASSERT_EQ(2u, links.size());
    EXPECT_EQ(tile | 2, links[0].ref);
    EXPECT_EQ(1, links[0].edge);
    EXPECT_EQ(tile | 1, links[1].ref);
    EXPECT_EQ(2, links[1].edge);
    for (const PolyLink& link : links)
        EXPECT_EQ(0xFF, link.side);
}

// Tiles side by side link both ways with their side bytes; a half-wide
// neighbour gets portal limits of the part it covers; an edge 0.02 off the
// border or too far above is not linked.
TEST_F(NavMeshTest, TilesLinkAcrossTheirBorders)
{
    const TileRef left = LoadSpec(Floor(0, 0));
    NavTileSpec right;
    right.x = 1;
    // One square covering z 0..5, one 5..7.5 (its edge covers half of the left's edge).
    right.polygons = {NavSquare(10, 0, 15, 5), NavSquare(10, 5, 15, 7.5f), NavSquare(10, 7.5f, 15, 10, 1.0f)};
    const TileRef rightRef = LoadSpec(right);
    auto crossing = [&](PolygonRef from) {
        std::vector<PolyLink> out;
        for (const PolyLink& link : Links(from))
            if (link.side != 0xFF)
                out.push_back(link);
        return out;
    };
    // Left polygon 1 (x 5..10, z 0..5) and the right's first square coincide.
    std::vector<PolyLink> a = crossing(left | 1);
    ASSERT_EQ(1u, a.size());
    EXPECT_EQ(rightRef | 0, a[0].ref);
    EXPECT_EQ(0, a[0].side);
    EXPECT_EQ(0, a[0].limitMin);
    EXPECT_EQ(255, a[0].limitMax);
    std::vector<PolyLink> b = crossing(rightRef | 0);
    ASSERT_EQ(1u, b.size());
    EXPECT_EQ(left | 1, b[0].ref);
    EXPECT_EQ(4, b[0].side);
    // Left polygon 3 (z 5..10) meets the right's square of z 5..7.5; the one
    // at height 1 is 1 above (more than the cell size at both ends): not linked.
    std::vector<PolyLink> c = crossing(left | 3);
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(rightRef | 1, c[0].ref);
    // The left's edge runs from z 10 to z 5 (its winding); the neighbour covers z 5..7.5.
    const double t0 = (5.0 - 10.0) / (5.0 - 10.0), t1 = (7.5 - 10.0) / (5.0 - 10.0);
    EXPECT_EQ(uint8_t(std::min(t0, t1) * 255.0), c[0].limitMin);
    EXPECT_EQ(uint8_t(std::max(t0, t1) * 255.0 > 255.0 ? 255 : std::max(t0, t1) * 255.0), c[0].limitMax);
    EXPECT_TRUE(crossing(rightRef | 2).empty());

    // Unloading removes the links into the tile.
    ASSERT_EQ(kNavSuccess, unloadTile(mesh, rightRef, nullptr, nullptr));
    EXPECT_TRUE(crossing(left | 1).empty());
    EXPECT_EQ(2u, Links(left | 1).size());

    // A neighbour whose border edge lies 0.02 off x = 10 is not linked.
    NavTileSpec off;
    off.x = 1;
    off.polygons = {NavSquare(10.02f, 0, 15, 5)};
    off.polygons[0].vertices[0][0] = 10.02f;
    // Mark its west edge as a border by hand (it does not lie on the tile's bound).
    std::vector<uint8_t> blob = WriteNavTile(off);
    const uint16_t west = 0x8000 | 4;
    std::memcpy(blob.data() + 72 + 12 * 4 + 12, &west, 2);
    ASSERT_EQ(kNavSuccess, Load(Keep(blob), 1));
    EXPECT_TRUE(crossing(left | 1).empty());
}

// Border edges link only when they share more than their 0.01 margins at
// both ends: a neighbour reaching 0.03 past the left square's end is
// linked both ways, one reaching 0.015 past it is not.
TEST_F(NavMeshTest, BorderEdgesSharingLessThanTheirMarginsStayApart)
{
    const struct
    {
        float overlap;
        bool linked;
    } cases[] = {{0.03f, true}, {0.015f, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.overlap);
        dtNavMesh* fresh = createNavMesh();
        ASSERT_EQ(kNavSuccess, initNavMesh(fresh, mesh->params));
        NavTileSpec left;
        left.polygons = {NavSquare(5, 0, 10, 5)};
        NavTileSpec right;
        right.x = 1;
        right.polygons = {NavSquare(10, 5 - c.overlap, 15, 10)};
        std::vector<uint8_t>& a = Keep(WriteNavTile(left));
        std::vector<uint8_t>& b = Keep(WriteNavTile(right));
        TileRef leftRef = 0, rightRef = 0;
        ASSERT_EQ(kNavSuccess, loadTile(fresh, a.data(), static_cast<int32_t>(a.size()), 0, 1, &leftRef));
        ASSERT_EQ(kNavSuccess, loadTile(fresh, b.data(), static_cast<int32_t>(b.size()), 0, 1, &rightRef));
        auto crossings = [&](PolygonRef from) {
            int n = 0;
            for (const PolyLink* link = linkListHead(fresh, from); link != nullptr; link = nextLink(fresh, *link))
                n += link->side != 0xFF;
            return n;
        };
        EXPECT_EQ(c.linked ? 1 : 0, crossings(leftRef | 0));
        EXPECT_EQ(c.linked ? 1 : 0, crossings(rightRef | 0));
        destroyNavMesh(fresh);
    }
}

// Tiles at the ends of the 32-bit grid have no neighbours past it (the
// neighbour cell is not computed by wrapping), and a box over cells far
// apart finds what it holds.
TEST_F(NavMeshTest, TilesAtTheEndsOfTheGrid)
{
    for (int32_t x : {INT32_MAX, INT32_MIN})
    {
        NavTileSpec spec;
        spec.x = x;
        spec.y = x;
        spec.polygons = {NavSquare(0, 0, 1, 1)};
        EXPECT_NE(0u, LoadSpec(spec)) << x;
    }
    LoadSpec(Floor(0, 0));
    const float centre[3] = {2.5f, 0, 2.5f}, wide[3] = {1e9f, 1.0f, 1e9f};
    float point[3];
    EXPECT_NE(0u, findNearestPoly(mesh, centre, wide, point));
    EXPECT_EQ(2.5f, point[0]);
}

TEST_F(NavMeshTest, TileCoordinatesFloorAndClamp)
{
    int32_t tx = 0, ty = 0;
    const float justLeft[3] = {-0.001f, 0, 25.0f};
    tileCoordsOf(mesh, justLeft, tx, ty);
    EXPECT_EQ(-1, tx);
    EXPECT_EQ(2, ty);
    const float far[3] = {1e30f, 0, -1e30f};
    tileCoordsOf(mesh, far, tx, ty);
    EXPECT_EQ(16777216, tx);
    EXPECT_EQ(-16777216, ty);
}

// The nearest polygon is the one whose detail surface comes nearest, with
// or without a tree (against a brute force in double); an empty box finds
// nothing and writes the origin.
TEST_F(NavMeshTest, TheNearestPolygonIsTheNearestDetailSurface)
{
    NavTileSpec treed = Floor(0, 0);
    treed.bvTree = true;
    for (NavTilePolygon& polygon : treed.polygons)
        for (auto& v : polygon.vertices)
            v[1] = 0.1f * v[0];  // a slope
    NavTileSpec plain = treed;
    plain.bvTree = false;
    plain.x = 1;
    for (NavTilePolygon& polygon : plain.polygons)
        for (auto& v : polygon.vertices)
            v[0] += 10.0f;
    const TileRef a = LoadSpec(treed), b = LoadSpec(plain);
    const float extents[3] = {2.0f, 4.0f, 2.0f};
    for (const auto& q : std::vector<std::array<float, 3>>{{2, 3, 2}, {7, 0, 8}, {14, 1, 6}, {5, 2, 5}, {19.5f, 0, 0.5f}})
    {
        float nearest[3];
        const PolygonRef found = findNearestPoly(mesh, q.data(), extents, nearest);
        ASSERT_NE(0u, found) << q[0];
        // Brute force over every polygon of both tiles.
        double best = 1e300;
        PolygonRef expected = 0;
        for (TileRef tile : {a, b})
            for (int p = 0; p < 4; ++p)
            {
                float v[6 * 3];
                const int n = polygonGeometry(mesh, tile | PolygonRef(p), v, nullptr, 0);
                for (int t = 1; t + 1 < n; ++t)
                {
                    float c[3];
                    closestPointOnTriangle(c, q.data(), v, v + 3 * t, v + 3 * (t + 1));
                    double d = 0;
                    for (int k = 0; k < 3; ++k)
                        d += (double(c[k]) - q[k]) * (double(c[k]) - q[k]);
                    bool inBox = true;
                    for (int k = 0; k < 3; ++k)
                    {
                        float lo = v[k], hi = v[k];
                        for (int i = 1; i < n; ++i)
                        {
                            lo = std::min(lo, v[3 * i + k]);
                            hi = std::max(hi, v[3 * i + k]);
                        }
                        inBox = inBox && lo <= q[k] + extents[k] && hi >= q[k] - extents[k];
                    }
                    if (inBox && d < best)
                    {
                        best = d;
                        expected = tile | PolygonRef(p);
                    }
                }
            }
        EXPECT_EQ(expected, found) << q[0] << " " << q[2];
    }
    float point[3] = {9, 9, 9};
    const float nowhere[3] = {100, 0, 100};
    EXPECT_EQ(0u, findNearestPoly(mesh, nowhere, extents, point));
    EXPECT_EQ(0.0f, point[0] + point[1] + point[2]);
}

// Off-mesh connections: references, one-way links, ends out of reach that
// connect when a tile loads under them, the cost override and the ends'
// order of travel.
TEST_F(NavMeshTest, OffMeshConnectionsJoinPolygons)
{
    OffMeshConnectionParams params;
    params.start[0] = 2.5f;
    params.start[2] = 2.5f;
    params.end[0] = 12.5f;
    params.end[2] = 2.5f;
    params.area = 3;
    params.flags = 8;
    EXPECT_EQ(0u, createOffMeshConnection(mesh, params));  // no tiles yet

    const TileRef left = LoadSpec(Floor(0, 0));
    const int32_t stamp = offMeshChangeStamp(mesh);
    const PolygonRef first = createOffMeshConnection(mesh, params);
    EXPECT_EQ((PolygonRef(1) << 48) | 0x10000u, first);
    EXPECT_EQ(4, mesh->offMesh.capacity);
    EXPECT_NE(stamp, offMeshChangeStamp(mesh));
    EXPECT_EQ(8u, polygonFlags(mesh, first));
    EXPECT_EQ(3, polygonArea(mesh, first));
    // End 1 has no tile under it yet.
    const OffMeshConnection* connection = offMeshConnectionByRef(mesh, first);
    ASSERT_NE(nullptr, connection);
    EXPECT_EQ(1, connection->ends[0].connected);
    EXPECT_EQ(0, connection->ends[1].connected);
    ASSERT_EQ(1u, Links(first).size());
    ASSERT_EQ(kNavSuccess, destroyOffMeshConnection(mesh, first));
    EXPECT_EQ(kNavFailure | kNavInvalidParam, destroyOffMeshConnection(mesh, first));
    const PolygonRef second = createOffMeshConnection(mesh, params);
    EXPECT_EQ((PolygonRef(2) << 48) | 0x10000u, second);
    EXPECT_EQ(nullptr, offMeshConnectionByRef(mesh, first));

    // The tile under end 1 connects it; one way: polygon 0 of the left links
    // to the connection, the right's polygon does not.
    const TileRef right = LoadSpec(Floor(1, 0));
    connection = offMeshConnectionByRef(mesh, second);
    EXPECT_EQ(1, connection->ends[1].connected);
    EXPECT_EQ(2u, Links(second).size());
    auto linksTo = [&](PolygonRef from, PolygonRef to) {
        int n = 0;
        for (const PolyLink& link : Links(from))
            n += link.ref == to;
        return n;
    };
    EXPECT_EQ(1, linksTo(left | 0, second));
    EXPECT_EQ(0, linksTo(right | 0, second));
    float start[3], end[3];
    ASSERT_EQ(kNavSuccess, offMeshConnectionEndPoints(mesh, left | 0, second, start, end));
    EXPECT_EQ(2.5f, start[0]);
    EXPECT_EQ(12.5f, end[0]);
    ASSERT_EQ(kNavSuccess, offMeshConnectionEndPoints(mesh, right | 0, second, start, end));
    EXPECT_EQ(12.5f, start[0]);
    EXPECT_EQ(kNavFailure, offMeshConnectionEndPoints(mesh, left | 1, second, start, end));

    // Unloading the tile under end 1 leaves it unconnected; loading it connects it again.
    ASSERT_EQ(kNavSuccess, unloadTile(mesh, right, nullptr, nullptr));
    EXPECT_EQ(0, offMeshConnectionByRef(mesh, second)->ends[1].connected);
    EXPECT_EQ(1u, Links(second).size());
    const TileRef back = LoadSpec(Floor(1, 0));
    EXPECT_EQ(1, offMeshConnectionByRef(mesh, second)->ends[1].connected);
    EXPECT_EQ(back | 0, Links(second)[0].ref);
    // Unloading the tile under end 0 removes the polygon's link and the connection's.
    ASSERT_EQ(kNavSuccess, unloadTile(mesh, left, nullptr, nullptr));
    EXPECT_EQ(0, offMeshConnectionByRef(mesh, second)->ends[0].connected);
    EXPECT_EQ(1u, Links(second).size());

    ASSERT_EQ(kNavSuccess, setOffMeshCostOverride(mesh, second, -0.5f));
    EXPECT_EQ(-1.0f, offMeshConnectionByRef(mesh, second)->costOverride);
    ASSERT_EQ(kNavSuccess, setOffMeshCostOverride(mesh, second, 0.0f));
    EXPECT_EQ(0.0f, offMeshConnectionByRef(mesh, second)->costOverride);
    int32_t user = -1;
    EXPECT_EQ(kNavSuccess, offMeshUserId(mesh, second, &user));
    EXPECT_EQ(0, user);
    // An area past the 32 costs makes nothing.
    params.area = 32;
    EXPECT_EQ(0u, createOffMeshConnection(mesh, params));
}

TEST_F(NavMeshTest, AnEndOutOfReachStaysUnconnected)
{
    LoadSpec(Floor(0, 0));
    OffMeshConnectionParams params;
    params.start[0] = 2.5f;
    params.start[2] = 2.5f;
    // 1.5 x the walkable radius outside the tile's last polygon edge at x = 10.
    params.end[0] = 10.75f;
    params.end[2] = 2.5f;
    params.direction = 1;
    const PolygonRef ref = createOffMeshConnection(mesh, params);
    ASSERT_NE(0u, ref);
    EXPECT_EQ(0, offMeshConnectionByRef(mesh, ref)->ends[1].connected);
}

TEST_F(NavMeshTest, PolygonGeometryKeepsTheFirstLinksOfEachEdge)
{
    // Six thin squares along the border of the right tile face one wide left polygon.
    NavTileSpec left;
    left.polygons = {NavSquare(0, 0, 10, 10)};
    NavTileSpec right;
    right.x = 1;
    for (int i = 0; i < 6; ++i)
        right.polygons.push_back(NavSquare(10, i * 10.0f / 6.0f, 12, (i + 1) * 10.0f / 6.0f));
    const TileRef a = LoadSpec(left);
    LoadSpec(right);
    float vertices[6 * 3];
    PolygonRef neighbours[4 * 4];
    ASSERT_EQ(4, polygonGeometry(mesh, a | 0, vertices, neighbours, 4));
    // Edge 2 (x = 10) finds at most four border polygons; all four slots filled.
    int filled = 0;
    for (int k = 0; k < 4; ++k)
        filled += neighbours[2 * 4 + k] != 0;
    EXPECT_EQ(4, filled);
    EXPECT_EQ(0u, neighbours[0]);
}
}

namespace nav_mesh_tests
{
// Four 5-unit squares filling tile (0, 0).
NavTileSpec SquaresOfTileZero()
{
    NavTileSpec spec;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i)
            spec.polygons.push_back(NavSquare(5.0f * i, 5.0f * j, 5.0f * (i + 1), 5.0f * (j + 1)));
    return spec;
}

// Hooks over the C heap that refuse once their budget of successful
// allocations is spent (-1: never).
struct BudgetHooks
{
    static inline int budget = -1;
    static inline int taken = 0;
    static bool Take()
    {
        if (budget == 0)
            return false;
        budget -= budget > 0;
        ++taken;
        return true;
    }
    static void* Allocate(size_t size) { return Take() ? std::malloc(size) : nullptr; }
    static void* Reallocate(void* pointer, size_t size) { return Take() ? std::realloc(pointer, size) : nullptr; }
    static void Free(void* pointer) { std::free(pointer); }
    static void Install(int allowed)
    {
        budget = allowed;
        taken = 0;
        setNavAllocHooks(&Allocate, &Free, &Allocate, &Free, &Reallocate);
    }
};

// Without hooks the core allocates under the navigation label, scratch
// under the thread's temporary one; with hooks everything goes through them.
// A refused allocation fails the step that needed it and leaves the mesh as
// it was: no mesh, no lookup, no tile slot, or no links but a loaded tile.
TEST(NavMeshMemory, TheCoreAllocatesThroughItsHooksAndSurvivesTheirRefusals)
{
    NavMeshParams params;
    params.tileSize = 10.0f;
    const std::vector<uint8_t> floor = WriteNavTile(SquaresOfTileZero());
    {
        BaseAllocator* ai = GetMemoryManager().GetAllocator(kMemAI);
        const int before = ai->GetNumberOfAllocations();
        dtNavMesh* mesh = createNavMesh();
        ASSERT_EQ(kNavSuccess, initNavMesh(mesh, params));
        std::vector<uint8_t> blob = floor;
        ASSERT_EQ(kNavSuccess, loadTile(mesh, blob.data(), static_cast<int32_t>(blob.size()), 0, 1, nullptr));
        EXPECT_EQ(ai, GetMemoryManager().GetAllocatorContainingPtr(mesh));
        // The mesh, its lookup, the tile pool, the link heads and the link pool.
        EXPECT_EQ(before + 5, ai->GetNumberOfAllocations());
        void* scratch = navTempAlloc(64);
        EXPECT_STREQ("ALLOC_TEMP_THREAD", GetMemoryManager().GetAllocatorContainingPtr(scratch)->GetName());
        navTempFree(scratch);
        destroyNavMesh(mesh);
        EXPECT_EQ(before, ai->GetNumberOfAllocations());
    }

    // Allowed allocations before the refusal, and what the mesh answers.
    // The order: mesh, lookup, tile pool, link heads, link pool.
    struct Case
    {
        int allowed;
        bool meshMade;
        NavStatus init;
        NavStatus load;
        int links;  // of polygon 0 inside the tile
    } const cases[] = {
        {0, false, 0, 0, 0},
        {1, true, kNavFailure | kNavOutOfMemory, 0, 0},
        {2, true, kNavSuccess, kNavFailure | kNavOutOfMemory, 0},
        {3, true, kNavSuccess, kNavFailure | kNavOutOfMemory, 0},
        {4, true, kNavSuccess, kNavSuccess, 0},
        {-1, true, kNavSuccess, kNavSuccess, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.allowed);
        BudgetHooks::Install(c.allowed);
        dtNavMesh* mesh = createNavMesh();
        ASSERT_EQ(c.meshMade, mesh != nullptr);
        if (mesh == nullptr)
            continue;
        EXPECT_EQ(c.init, initNavMesh(mesh, params));
        if (c.init == kNavSuccess)
        {
            std::vector<uint8_t> blob = floor;
            TileRef ref = 0;
            EXPECT_EQ(c.load, loadTile(mesh, blob.data(), static_cast<int32_t>(blob.size()), 0, 1, &ref));
            EXPECT_EQ(c.load == kNavSuccess ? 1 : 0, mesh->activeTileCount);
            EXPECT_EQ(nullptr, findTile(mesh, 0, 0, 2));
            if (c.load == kNavSuccess)
            {
                int links = 0;
                for (const PolyLink* link = linkListHead(mesh, ref | 0); link != nullptr; link = nextLink(mesh, *link))
                    ++links;
                EXPECT_EQ(c.links, links);
                EXPECT_EQ(kNavSuccess, unloadTile(mesh, ref, nullptr, nullptr));
            }
            else
            {
                // Nothing of the tile is left: its slot is free again, salt unchanged.
                EXPECT_EQ(nullptr, findTile(mesh, 0, 0, 1));
                BudgetHooks::budget = -1;
                EXPECT_EQ(kNavSuccess, loadTile(mesh, blob.data(), static_cast<int32_t>(blob.size()), 0, 1, &ref));
                EXPECT_EQ(PolygonRef(1) << 48, ref);
            }
        }
        destroyNavMesh(mesh);
        EXPECT_GT(BudgetHooks::taken, 0);
    }
    setNavAllocHooks(nullptr, nullptr, nullptr, nullptr, nullptr);
}
}
