#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Runtime/Navigation/NavMesh/NavMesh.h"
#include "Runtime/Navigation/NavMesh/NavMeshQuery.h"
#include "tests/support/NavMeshTileWriter.h"

namespace nav_mesh_query_tests
{
using orvex::test::NavSquare;
using orvex::test::NavTileSpec;
using orvex::test::WriteNavTile;

// A mesh of 10-unit tiles and a query over it; blobs kept by the fixture.
class NavMeshQueryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mesh = createNavMesh();
        NavMeshParams params;
        params.tileSize = 10.0f;
        params.walkableRadius = 0.5f;
        params.walkableClimb = 0.4f;
        params.cellSize = 0.1f;
        ASSERT_EQ(kNavSuccess, initNavMesh(mesh, params));
        query = createNavMeshQuery(mesh, 256);
        ASSERT_NE(nullptr, query);
    }
    void TearDown() override
    {
        destroyNavMeshQuery(query);
        destroyNavMesh(mesh);
    }
    TileRef Load(const NavTileSpec& spec)
    {
        blobs.push_back(std::make_unique<std::vector<uint8_t>>(WriteNavTile(spec)));
        TileRef ref = 0;
        EXPECT_EQ(kNavSuccess,
                  loadTile(mesh, blobs.back()->data(), static_cast<int32_t>(blobs.back()->size()), 0, 1, &ref));
        return ref;
    }
    // A row of count unit squares along x from x0 at z 0..1, in tile (x, 0).
    static NavTileSpec Row(int32_t tileX, float x0, int count, uint8_t area = 0)
    {
        NavTileSpec spec;
        spec.x = tileX;
        for (int i = 0; i < count; ++i)
        {
            spec.polygons.push_back(NavSquare(x0 + i, 0, x0 + i + 1, 1));
            spec.polygons.back().area = area;
        }
        return spec;
    }
    // A connection from (x0, 0, z0) to (x1, 0, z1) of flags 1.
    static OffMeshConnectionParams Link(float x0, float z0, float x1, float z1, uint8_t direction)
    {
        OffMeshConnectionParams link;
        link.start[0] = x0;
        link.start[2] = z0;
        link.end[0] = x1;
        link.end[2] = z1;
        link.direction = direction;
        link.flags = 1;
        return link;
    }
    // Runs a whole search in steps of budget iterations; the corridor.
    std::vector<PolygonRef> Search(PolygonRef start, PolygonRef end, const float from[3], const float to[3],
                                   NavStatus* outStatus = nullptr, int budget = 8, int maxPath = 64)
    {
        NavStatus status = beginPathSearch(query, start, end, from, to, &filter);
        for (int guard = 0; (status & kNavInProgress) != 0 && guard < 10000; ++guard)
            status = stepPathSearch(query, budget, nullptr);
        int count = 0;
        status = finishPathSearch(query, &count);
        std::vector<PolygonRef> path(static_cast<size_t>(maxPath > 0 ? maxPath : 1));
        if (!navFailed(status))
            status = takePathResult(query, path.data(), &count, maxPath);
        path.resize(static_cast<size_t>(navFailed(status) ? 0 : count));
        if (outStatus != nullptr)
            *outStatus = status;
        return path;
    }
    dtNavMesh* mesh = nullptr;
    dtNavMeshQuery* query = nullptr;
    dtQueryFilter filter;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> blobs;
};

TEST_F(NavMeshQueryTest, NodesHeapsAndLimits)
{
    EXPECT_EQ(nullptr, createNavMeshQuery(mesh, 65536)) << "node indices are 16 bits";
    dtNavMeshQuery* bounded = createNavMeshQuery(mesh, 65535);
    ASSERT_NE(nullptr, bounded);
    EXPECT_EQ(16384, bounded->pool.bucketCount);
    EXPECT_EQ(64, bounded->smallPool.capacity);
    EXPECT_EQ(32, bounded->smallPool.bucketCount);
    destroyNavMeshQuery(bounded);

    // The pool hands nodes out once per reference, until it is full.
    NodePool& pool = query->pool;
    clearNodePool(pool);
    SearchNode* first = acquireNode(pool, 7);
    EXPECT_EQ(first, acquireNode(pool, 7));
    EXPECT_EQ(first, lookupNode(pool, 7));
    EXPECT_EQ(nullptr, lookupNode(pool, 8));
    for (int i = 1; i < pool.capacity; ++i)
        ASSERT_NE(nullptr, acquireNode(pool, 1000 + i));
    EXPECT_EQ(nullptr, acquireNode(pool, 99999));
    EXPECT_EQ(first, acquireNode(pool, 7));

    // The open list pops in order of total, also after a total fell.
    clearNodePool(pool);
    query->open.count = 0;
    const float totals[] = {5, 3, 8, 1, 9, 4};
    std::vector<SearchNode*> nodes;
    for (float total : totals)
    {
        nodes.push_back(acquireNode(pool, static_cast<PolygonRef>(nodes.size() + 1)));
        nodes.back()->total = total;
        heapPush(query->open, nodes.back());
    }
    nodes[4]->total = 2;
    heapModify(query->open, nodes[4]);
    std::vector<float> popped;
    while (SearchNode* node = heapPop(query->open))
        popped.push_back(node->total);
    EXPECT_EQ((std::vector<float>{1, 2, 3, 4, 5, 8}), popped);
}

// A corridor of five squares: the path in order; cut at the buffer's size;
// the start is its own path.
TEST_F(NavMeshQueryTest, ACorridorIsFoundInStepsAndCutAtTheBuffer)
{
    const TileRef tile = Load(Row(0, 0, 5));
    const float from[3] = {0.5f, 0, 0.5f}, to[3] = {4.5f, 0, 0.5f};
    NavStatus status = 0;
    EXPECT_EQ((std::vector<PolygonRef>{tile | 0, tile | 1, tile | 2, tile | 3, tile | 4}),
              Search(tile | 0, tile | 4, from, to, &status, 1));
    EXPECT_EQ(kNavSuccess, status);

    EXPECT_EQ((std::vector<PolygonRef>{tile | 0, tile | 1}), Search(tile | 0, tile | 4, from, to, &status, 8, 2));
    EXPECT_EQ(kNavSuccess | kNavBufferTooSmall, status);

    // Finishing early along a corridor the caller already has: the last of
    // its polygons the search reached ends the path.
    ASSERT_EQ(kNavInProgress, beginPathSearch(query, tile | 0, tile | 4, from, to, &filter));
    ASSERT_EQ(kNavInProgress, stepPathSearch(query, 2, nullptr));
    const PolygonRef existing[] = {tile | 0, tile | 1, tile | 2, tile | 3};
    int partial = 0;
    EXPECT_EQ(kNavFailure, finishPartialPathSearch(query, &partial, existing, 0));
    ASSERT_EQ(kNavSuccess, finishPartialPathSearch(query, &partial, existing, 4));
    EXPECT_EQ(3, partial) << "polygon 3 has no node yet";
    PolygonRef early[4] = {};
    ASSERT_EQ(kNavSuccess, takePathResult(query, early, &partial, 4));
    EXPECT_EQ((std::vector<PolygonRef>{tile | 0, tile | 1, tile | 2}), std::vector<PolygonRef>(early, early + partial));

    ASSERT_EQ(kNavSuccess, beginPathSearch(query, tile | 2, tile | 2, from, from, &filter));
    int count = 0;
    EXPECT_EQ(kNavSuccess, finishPathSearch(query, &count));
    EXPECT_EQ(1, count);
    PolygonRef path[4] = {};
    ASSERT_EQ(kNavSuccess, takePathResult(query, path, &count, 4));
    EXPECT_EQ(1, count);
    EXPECT_EQ(tile | 2, path[0]);
    EXPECT_EQ(0u, query->status) << "taking the result clears the search";

    // Refused at the start: a stale or filtered start polygon.
    EXPECT_EQ(kNavFailure | kNavInvalidParam, beginPathSearch(query, 0, tile | 4, from, to, &filter));
    EXPECT_EQ(kNavFailure | kNavInvalidParam, beginPathSearch(query, tile | 9, tile | 4, from, to, &filter));
    dtQueryFilter none;
    none.includeFlags = 0;
    EXPECT_EQ(kNavFailure, beginPathSearch(query, tile | 0, tile | 4, from, to, &none));
}

// The start node's estimate is from the start polygon's point nearest to
// the end, not from the start position.
TEST_F(NavMeshQueryTest, TheStartEstimateIsFromTheStartPolygonsPointNearestTheEnd)
{
    const TileRef tile = Load(Row(0, 0, 5));
    const float from[3] = {0.1f, 0, 0.5f}, to[3] = {4.5f, 0, 0.5f};
    ASSERT_EQ(kNavInProgress, beginPathSearch(query, tile | 0, tile | 4, from, to, &filter));
    const SearchNode* start = lookupNode(query->pool, tile | 0);
    ASSERT_NE(nullptr, start);
    EXPECT_FLOAT_EQ(3.5f * 0.999f, start->total);  // from x = 1, the square's edge nearest the end
    EXPECT_EQ(0.1f, start->position[0]);
}

// An end no link reaches: the open list runs dry, the search succeeds with
// the partial bit, ending at the polygon whose outline came nearest. A pool
// of 4 nodes on a long corridor runs out and ends partial too.
TEST_F(NavMeshQueryTest, UnreachableEndsAndShortPoolsGivePartialPaths)
{
    NavTileSpec spec = Row(0, 0, 3);
    spec.polygons.push_back(NavSquare(6, 0, 7, 1));  // an island
    const TileRef tile = Load(spec);
    const float from[3] = {0.5f, 0, 0.5f}, to[3] = {6.5f, 0, 0.5f};
    NavStatus status = 0;
    EXPECT_EQ((std::vector<PolygonRef>{tile | 0, tile | 1, tile | 2}), Search(tile | 0, tile | 3, from, to, &status));
    EXPECT_EQ(kNavSuccess | kNavPartialResult, status);

    NavTileSpec longRow = Row(1, 10, 10);
    const TileRef row = Load(longRow);
    dtNavMeshQuery* small = createNavMeshQuery(mesh, 4);
    ASSERT_NE(nullptr, small);
    const float a[3] = {10.5f, 0, 0.5f}, b[3] = {19.5f, 0, 0.5f};
    ASSERT_EQ(kNavInProgress, beginPathSearch(small, row | 0, row | 9, a, b, &filter));
    NavStatus step = kNavInProgress;
    for (int guard = 0; (step & kNavInProgress) != 0 && guard < 100; ++guard)
        step = stepPathSearch(small, 2, nullptr);
    EXPECT_NE(0u, step & kNavOutOfNodes);
    int count = 0;
    const NavStatus finished = finishPathSearch(small, &count);
    EXPECT_EQ(kNavSuccess | kNavOutOfNodes | kNavPartialResult, finished);
    EXPECT_EQ(4, count);
    destroyNavMeshQuery(small);
}

// A tile unloaded between two steps fails the next; the failure stays until
// finish or take clears it.
TEST_F(NavMeshQueryTest, UnloadingTheEndBetweenStepsFailsTheSearch)
{
    const TileRef left = Load(Row(0, 5, 5));
    const TileRef right = Load(Row(1, 10, 5));
    const float from[3] = {5.5f, 0, 0.5f}, to[3] = {14.5f, 0, 0.5f};
    ASSERT_EQ(kNavInProgress, beginPathSearch(query, left | 0, right | 4, from, to, &filter));
    int done = 0;
    EXPECT_EQ(kNavInProgress, stepPathSearch(query, 1, &done));
    EXPECT_EQ(1, done);
    ASSERT_EQ(kNavSuccess, unloadTile(mesh, right, nullptr, nullptr));
    EXPECT_EQ(kNavFailure, stepPathSearch(query, 8, nullptr));
    EXPECT_EQ(kNavFailure, stepPathSearch(query, 8, nullptr));
    EXPECT_EQ(kNavFailure, query->status);
    int count = 7;
    EXPECT_EQ(kNavFailure, finishPathSearch(query, &count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(0u, query->status);
}

// Each step costs the distance times the rate of what it leaves: an
// off-mesh connection with cost override 10 charges 10 times its length
// between the snapped ends; an area of cost 10 is walked around.
TEST_F(NavMeshQueryTest, StepsAreChargedAtTheRateOfWhatTheyLeave)
{
    NavTileSpec spec;
    spec.polygons = {NavSquare(0, 0, 5, 5), NavSquare(10, 0, 15, 5)};
    spec.tileSize = 20.0f;
    NavMeshParams params = mesh->params;
    params.tileSize = 20.0f;
    dtNavMesh* islands = createNavMesh();
    ASSERT_EQ(kNavSuccess, initNavMesh(islands, params));
    blobs.push_back(std::make_unique<std::vector<uint8_t>>(WriteNavTile(spec)));
    TileRef tile = 0;
    ASSERT_EQ(kNavSuccess,
              loadTile(islands, blobs.back()->data(), static_cast<int32_t>(blobs.back()->size()), 0, 1, &tile));
    const PolygonRef connection = createOffMeshConnection(islands, Link(4.5f, 2.5f, 10.5f, 2.5f, 1));
    ASSERT_NE(0u, connection);
    dtNavMeshQuery* over = createNavMeshQuery(islands, 64);
    const float from[3] = {1, 0, 2.5f}, to[3] = {14, 0, 2.5f};
    for (float override : {10.0f, 0.0f})
    {
        SCOPED_TRACE(override);
        ASSERT_EQ(kNavSuccess, setOffMeshCostOverride(islands, connection, override));
        NavStatus status = beginPathSearch(over, tile | 0, tile | 1, from, to, &filter);
        while ((status & kNavInProgress) != 0)
            status = stepPathSearch(over, 8, nullptr);
        ASSERT_EQ(kNavSuccess, status);
        const SearchNode* end = lookupNode(over->pool, tile | 1);
        ASSERT_NE(nullptr, end);
        // 3.5 to the connection's start, 6 across it, 3.5 to the end.
        EXPECT_FLOAT_EQ(3.5f + 6.0f * override + 3.5f, end->cost);
        int count = 0;
        ASSERT_EQ(kNavSuccess, finishPathSearch(over, &count));
        PolygonRef path[4];
        ASSERT_EQ(kNavSuccess, takePathResult(over, path, &count, 4));
        ASSERT_EQ(3, count);
        EXPECT_EQ(connection, path[1]);
    }
    destroyNavMeshQuery(over);
    destroyNavMesh(islands);

    // A 3 x 3 block whose middle costs 10: the path goes around it.
    NavTileSpec block;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
        {
            block.polygons.push_back(NavSquare(i, j, i + 1, j + 1));
            block.polygons.back().area = i == 1 && j == 1 ? 2 : 0;
        }
    const TileRef grid = Load(block);
    filter.areaCost[2] = 10.0f;
    const float a[3] = {0.5f, 0, 1.5f}, b[3] = {2.5f, 0, 1.5f};
    const std::vector<PolygonRef> around = Search(grid | 3, grid | 5, a, b);
    ASSERT_FALSE(around.empty());
    for (PolygonRef ref : around)
        EXPECT_NE(grid | 4, ref);
    filter.areaCost[2] = 1.0f;
    EXPECT_EQ((std::vector<PolygonRef>{grid | 3, grid | 4, grid | 5}), Search(grid | 3, grid | 5, a, b));
}

// Portals follow the links' limits; closest points stay on the polygon and
// take its detail height; heights off the detail surface come from the
// nearest detail edge.
TEST_F(NavMeshQueryTest, PortalsClosestPointsAndHeights)
{
    NavTileSpec left;
    left.polygons = {NavSquare(5, 0, 10, 10)};
    NavTileSpec right;
    right.x = 1;
    right.polygons = {NavSquare(10, 0, 15, 5)};
    // A ramp: heights 0 at x 15, 1 at x 20.
    orvex::test::NavTilePolygon ramp = NavSquare(15, 0, 20, 5);
    for (auto& v : ramp.vertices)
        v[1] = (v[0] - 15.0f) / 5.0f;
    right.polygons.push_back(ramp);
    const TileRef l = Load(left);
    const TileRef r = Load(right);
    float a[3], b[3];
    ASSERT_EQ(kNavSuccess, portalPoints(query, l | 0, r | 0, a, b));
    // The left's border edge runs z 10 -> 0; the neighbour covers z 0..5.
    EXPECT_EQ(10.0f, a[0]);
    EXPECT_EQ(0.0f, std::fmin(a[2], b[2]));
    EXPECT_NEAR(5.0f, std::fmax(a[2], b[2]), 0.03f) << "the limit's 8 bits";
    ASSERT_EQ(kNavSuccess, portalPoints(query, r | 0, r | 1, a, b)) << "an internal link takes the whole edge";
    EXPECT_EQ(5.0f, std::fabs(a[2] - b[2]));
    EXPECT_EQ(kNavFailure | kNavInvalidParam, portalPoints(query, l | 0, r | 1, a, b));

    const float inside[3] = {17.5f, 5, 2.5f}, outside[3] = {22, 5, 2.5f};
    float point[3], height = 0;
    ASSERT_EQ(kNavSuccess, closestPointOnPolygon(query, r | 1, inside, point));
    EXPECT_EQ(17.5f, point[0]);
    EXPECT_NEAR(0.5f, point[1], 1e-5f);
    ASSERT_EQ(kNavSuccess, closestPointOnPolygon(query, r | 1, outside, point));
    EXPECT_EQ(20.0f, point[0]);
    EXPECT_NEAR(1.0f, point[1], 1e-5f);
    ASSERT_EQ(kNavSuccess, closestPointOnPolygonBoundary(query, r | 1, inside, point));
    EXPECT_EQ(5.0f, point[1]) << "inside, the boundary point is the position";
    ASSERT_EQ(kNavSuccess, polygonHeight(query, r | 1, outside, &height));
    EXPECT_NEAR(1.0f, height, 1e-5f) << "beside the ramp: its nearest edge's height";
    EXPECT_EQ(kNavFailure | kNavInvalidParam, polygonHeight(query, r | 7, inside, &height));
}

// String pulling: a one-polygon corridor is its start and end; the same
// point both is one end point; a corner around a turn; a short buffer keeps
// the start and the first corner; an off-mesh connection starting on the
// first portal puts its start in the path.
TEST_F(NavMeshQueryTest, StraightPathsPullTheCorridorTight)
{
    // An L: squares (0,0) (1,0) (1,1) of unit size.
    NavTileSpec spec;
    spec.polygons = {NavSquare(0, 0, 1, 1), NavSquare(1, 0, 2, 1), NavSquare(1, 1, 2, 2)};
    const TileRef tile = Load(spec);
    float points[8 * 3];
    uint8_t flags[8];
    PolygonRef refs[8];
    int count = 0;
    const float a[3] = {0.2f, 0, 0.5f}, b[3] = {0.8f, 0, 0.5f};
    const PolygonRef one[] = {tile | 0};
    ASSERT_EQ(kNavSuccess, pullStraightPath(query, a, b, one, 1, points, flags, refs, &count, 8));
    ASSERT_EQ(2, count);
    EXPECT_EQ(kStraightPathStart, flags[0]);
    EXPECT_EQ(kStraightPathEnd, flags[1]);
    EXPECT_EQ(0.8f, points[3]);
    ASSERT_EQ(kNavSuccess, pullStraightPath(query, a, a, one, 1, points, flags, refs, &count, 8));
    ASSERT_EQ(1, count);
    EXPECT_EQ(kStraightPathEnd, flags[0]);

    const PolygonRef corridor[] = {tile | 0, tile | 1, tile | 2};
    const float goal[3] = {1.5f, 0, 1.8f};
    ASSERT_EQ(kNavSuccess, pullStraightPath(query, a, goal, corridor, 3, points, flags, refs, &count, 8));
    ASSERT_EQ(3, count);
    EXPECT_EQ(1.0f, points[3]);  // the inner corner at (1, 1)
    EXPECT_EQ(1.0f, points[5]);
    EXPECT_EQ(0, flags[1]);
    EXPECT_EQ(kStraightPathEnd, flags[2]);
    EXPECT_EQ(kNavSuccess | kNavBufferTooSmall,
              pullStraightPath(query, a, goal, corridor, 3, points, flags, refs, &count, 2));
    EXPECT_EQ(2, count);
    EXPECT_EQ(1.0f, points[3]);

    // A connection from the first square's east edge, which the start lies on.
    const PolygonRef connection = createOffMeshConnection(mesh, Link(1.0f, 0.5f, 1.5f, 1.5f, 0));
    ASSERT_NE(0u, connection);
    const float onPortal[3] = {1.0f, 0, 0.5f};
    const PolygonRef jump[] = {tile | 0, connection, tile | 2};
    ASSERT_FALSE(navFailed(pullStraightPath(query, onPortal, goal, jump, 3, points, flags, refs, &count, 8)));
    ASSERT_GE(count, 2);
    EXPECT_EQ(kStraightPathOffMesh, flags[0]) << "the start itself begins the connection";
    EXPECT_EQ(connection, refs[0]);
}

// Rays: ending inside the start polygon; stopped by a wall at three
// quarters with its normal and cost; a border link covering only the other
// half of the edge stops it too; overlapping polygons that hand the ray
// back and forth end it as at a wall.
TEST_F(NavMeshQueryTest, RaysStopAtWallsAndEndInsidePolygons)
{
    NavTileSpec spec;
    spec.polygons = {NavSquare(0, 0, 4, 4)};
    spec.polygons[0].area = 3;
    const TileRef tile = Load(spec);
    filter.areaCost[3] = 2.0f;
    RayHit hit;
    PolygonRef path[4];
    int count = 0;
    const float from[3] = {1, 0, 2}, inside[3] = {3, 0, 2}, out[3] = {5, 0, 2};
    ASSERT_EQ(kNavSuccess, castRay(query, tile | 0, from, inside, filter, hit, path, &count, 4));
    EXPECT_EQ(1.0f, hit.t);
    EXPECT_EQ(1, count);
    EXPECT_EQ(tile | 0, path[0]);
    EXPECT_EQ(0.0f, hit.normalX);
    EXPECT_EQ(tile | 0, hit.lastPolygon);
    EXPECT_EQ(tile | 0, hit.blockingPolygon);

    ASSERT_EQ(kNavSuccess, castRay(query, tile | 0, from, out, filter, hit, path, &count, 4));
    EXPECT_FLOAT_EQ(0.75f, hit.t);
    EXPECT_EQ(1.0f, std::fabs(hit.normalX));
    EXPECT_EQ(0.0f, hit.normalZ);
    EXPECT_EQ(0u, hit.blockingPolygon);
    EXPECT_FLOAT_EQ(0.75f * 4.0f * 2.0f, hit.pathCost);

    // Two tiles: the right one covers only z 0..2 of the left's edge at x = 10.
    NavTileSpec left;
    left.x = 1;
    left.polygons = {NavSquare(15, 0, 20, 4)};
    NavTileSpec right;
    right.x = 2;
    right.polygons = {NavSquare(20, 0, 25, 2)};
    const TileRef l = Load(left);
    Load(right);
    const float a[3] = {16, 0, 3}, b[3] = {24, 0, 3}, c[3] = {16, 0, 1}, d[3] = {24, 0, 1};
    ASSERT_EQ(kNavSuccess, castRay(query, l | 0, a, b, filter, hit, path, &count, 4));
    EXPECT_EQ(1, count) << "crossing the uncovered half: a wall";
    EXPECT_LT(hit.t, 1.0f);
    ASSERT_EQ(kNavSuccess, castRay(query, l | 0, c, d, filter, hit, path, &count, 4));
    EXPECT_EQ(2, count) << "crossing the covered half";
    EXPECT_EQ(1.0f, hit.t);

    // Two polygons over the same square, each the other's neighbour on every edge.
    NavTileSpec twins;
    twins.x = 3;
    twins.polygons = {NavSquare(30, 0.5f, 31, 1.5f), NavSquare(30, 0.5f, 31, 1.5f)};
    blobs.push_back(std::make_unique<std::vector<uint8_t>>(WriteNavTile(twins)));
    std::vector<uint8_t>& blob = *blobs.back();
    const int32_t vertexCount = 4;  // shared by position
    for (int p = 0; p < 2; ++p)
        for (int e = 0; e < 4; ++e)
        {
            const uint16_t other = static_cast<uint16_t>(2 - p);  // the other polygon's index + 1
            std::memcpy(blob.data() + 72 + 12 * vertexCount + 32 * p + 12 + 2 * e, &other, 2);
        }
    TileRef t = 0;
    ASSERT_EQ(kNavSuccess, loadTile(mesh, blob.data(), static_cast<int32_t>(blob.size()), 0, 1, &t));
    const float p[3] = {30.5f, 0, 1.0f}, q[3] = {38, 0, 1.0f};
    ASSERT_EQ(kNavSuccess, castRay(query, t | 0, p, q, filter, hit, nullptr, nullptr, 0));
    EXPECT_LT(hit.t, 1.0f);
}

// Sliding: into a neighbour the target is reached through both polygons;
// past a wall the nearest point of the wall.
TEST_F(NavMeshQueryTest, SlidesReachTheTargetOrTheNearestWallPoint)
{
    const TileRef tile = Load(Row(0, 0, 3));
    PolygonRef visited[8];
    int count = 0;
    float result[3];
    const float from[3] = {0.5f, 0, 0.5f}, next[3] = {1.5f, 0, 0.7f}, beyond[3] = {1.5f, 0, 3.0f};
    ASSERT_EQ(kNavSuccess, slideAlongSurface(query, tile | 0, from, next, filter, result, visited, &count, 8));
    EXPECT_EQ(1.5f, result[0]);
    EXPECT_EQ(0.7f, result[2]);
    ASSERT_EQ(2, count);
    EXPECT_EQ(tile | 0, visited[0]);
    EXPECT_EQ(tile | 1, visited[1]);
    ASSERT_EQ(kNavSuccess, slideAlongSurface(query, tile | 0, from, beyond, filter, result, visited, &count, 8));
    EXPECT_NEAR(1.0f, result[2], 1e-5f) << "the wall at z = 1";
    EXPECT_NEAR(1.5f, result[0], 1e-5f);
    dtQueryFilter none;
    none.includeFlags = 0;
    EXPECT_EQ(kNavFailure, slideAlongSurface(query, tile | 0, from, next, none, result, visited, &count, 8));
}

// Neighbourhoods, walls and the filtered nearest polygon.
TEST_F(NavMeshQueryTest, NeighbourhoodsWallSegmentsAndFilteredNearest)
{
    const TileRef tile = Load(Row(0, 5, 5));
    PolygonRef refs[8], parents[8];
    int count = 0;
    const float centre[3] = {7.5f, 0, 0.5f};
    ASSERT_EQ(kNavSuccess, collectNeighbourhood(query, tile | 2, centre, 0.0f, filter, refs, parents, &count, 8));
    ASSERT_EQ(1, count);
    EXPECT_EQ(tile | 2, refs[0]);
    ASSERT_EQ(kNavSuccess, collectNeighbourhood(query, tile | 2, centre, 1.2f, filter, refs, parents, &count, 8));
    EXPECT_EQ(3, count);
    EXPECT_EQ(tile | 2, parents[1]);

    // The right tile's square covers half of the border square's east edge at x = 10.
    NavTileSpec right;
    right.x = 1;
    right.polygons = {NavSquare(10, 0, 11, 0.5f)};
    const TileRef r = Load(right);
    float segments[16 * 6];
    PolygonRef segmentRefs[16];
    ASSERT_EQ(kNavSuccess, polygonWallSegments(query, tile | 4, filter, segments, segmentRefs, &count, 16));
    int portals = 0, walls = 0, internal = 0;
    for (int k = 0; k < count; ++k)
    {
        const bool east = segments[6 * k] == 10.0f && segments[6 * k + 3] == 10.0f;
        portals += east && segmentRefs[k] == (r | 0);
        walls += east && segmentRefs[k] == 0;
        internal += segmentRefs[k] == (tile | 3);
    }
    EXPECT_EQ(1, portals);
    EXPECT_EQ(1, walls);
    EXPECT_EQ(1, internal);
    EXPECT_EQ(kNavSuccess | kNavBufferTooSmall,
              polygonWallSegments(query, tile | 4, filter, segments, segmentRefs, &count, 2));
    EXPECT_EQ(2, count);
    // Without refs a passable neighbour gives no segment.
    ASSERT_EQ(kNavSuccess, polygonWallSegments(query, tile | 2, filter, segments, nullptr, &count, 16));
    EXPECT_EQ(2, count) << "the two long sides";

    PolygonRef nearest = 1;
    float point[3] = {1, 1, 1};
    const float extents[3] = {2, 2, 2};
    ASSERT_EQ(kNavSuccess, findNearestPoly(query, centre, extents, filter, &nearest, point));
    EXPECT_EQ(tile | 2, nearest);
    dtQueryFilter none;
    none.includeFlags = 0;
    ASSERT_EQ(kNavSuccess, findNearestPoly(query, centre, extents, none, &nearest, point));
    EXPECT_EQ(0u, nearest);
    EXPECT_EQ(0.0f, point[0] + point[1] + point[2]);
}
}
