#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Navigation/NavMesh/HeightMeshQuery.h"
#include "Runtime/Navigation/NavMesh/NavMesh.h"
#include "Runtime/Navigation/NavMesh/NavMeshQuery.h"
#include "tests/support/HeightMeshFixtures.h"
#include "tests/support/NavMeshTileWriter.h"

namespace nav_query_thread_tests
{
constexpr int kJobs = 4;
constexpr int kCells = 12;

// What one job answers: every search's corridor and straight path, every
// ray's end and every height, in order.
struct Answers
{
    std::vector<PolygonRef> corridors;
    std::vector<float> points;
    std::vector<float> heights;
};

struct Shared
{
    dtNavMesh* mesh = nullptr;
    const HeightMeshQuery* heights = nullptr;
    std::vector<PolygonRef> polygons;
    dtNavMeshQuery* queries[kJobs] = {};
    Answers answers[kJobs];
};

// The same work for every job, on its own query over the one mesh.
void Work(Shared& shared, dtNavMeshQuery* query, Answers& out)
{
    const dtQueryFilter filter;
    const size_t n = shared.polygons.size();
    for (size_t k = 0; k < 24; ++k)
    {
        const PolygonRef from = shared.polygons[(k * 7) % n], to = shared.polygons[(k * 13 + 5) % n];
        float a[3], b[3];
        const float origin[3] = {0.0f, 0.0f, 0.0f};
        closestPointOnPolygon(query, from, origin, a);
        closestPointOnPolygon(query, to, a, b);
        NavStatus status = beginPathSearch(query, from, to, a, b, &filter);
        while ((status & kNavInProgress) != 0)
            status = stepPathSearch(query, 8, nullptr);
        int count = 0;
        PolygonRef path[64];
        if (!navFailed(finishPathSearch(query, &count)) && !navFailed(takePathResult(query, path, &count, 64)))
        {
            out.corridors.insert(out.corridors.end(), path, path + count);
            float points[16 * 3];
            int pointCount = 0;
            pullStraightPath(query, a, b, path, count, points, nullptr, nullptr, &pointCount, 16);
            out.points.insert(out.points.end(), points, points + 3 * pointCount);
        }
        RayHit hit;
        castRay(query, from, a, b, filter, hit, nullptr, nullptr, 0);
        out.points.push_back(hit.t);
        Vector3f p(a[0], a[1], a[2]);
        shared.heights->adjustPositionHeight(p);
        out.heights.push_back(p.y);
    }
}

void RunJob(void* userData, unsigned index)
{
    Shared& shared = *static_cast<Shared*>(userData);
    Work(shared, shared.queries[index], shared.answers[index]);
}

// Four queries on four jobs over one mesh and one height query answer what
// one query answers alone (and ThreadSanitizer sees no shared write).
TEST(NavQueryThreads, FourQueriesOnFourJobsAnswerAsOneAlone)
{
    // A floor of kCells x kCells unit squares on one tile, with holes.
    orvex::test::NavTileSpec spec;
    spec.tileSize = 20.0f;
    for (int j = 0; j < kCells; ++j)
        for (int i = 0; i < kCells; ++i)
            if ((i * 5 + j * 3) % 7 != 0)
                spec.polygons.push_back(orvex::test::NavSquare(i, j, i + 1, j + 1));
    std::vector<uint8_t> blob = orvex::test::WriteNavTile(spec);
    Shared shared;
    shared.mesh = createNavMesh();
    NavMeshParams params;
    params.tileSize = 20.0f;
    params.cellSize = 0.1f;
    ASSERT_EQ(kNavSuccess, initNavMesh(shared.mesh, params));
    TileRef tile = 0;
    ASSERT_EQ(kNavSuccess, loadTile(shared.mesh, blob.data(), static_cast<int32_t>(blob.size()), 0, 1, &tile));
    for (size_t p = 0; p < spec.polygons.size(); ++p)
        shared.polygons.push_back(tile | static_cast<PolygonRef>(p));
    dynamic_array<HeightMeshData, 16> meshes(kMemAI);
    orvex::test::FillHeightMeshGrid(meshes.push_back(), 0, 0, kCells, 1.0f,
                                    [](float x, float z) { return 0.05f * x - 0.03f * z; }, true);
    dynamic_array<HeightmapData> noTerrains(kMemDynamicArray);
    HeightMeshQuery heights;
    heights.setHeightQueryLimits(2.0f, 0.1f);
    heights.addHeightData(1, meshes, noTerrains);
    shared.heights = &heights;

    dtNavMeshQuery* alone = createNavMeshQuery(shared.mesh, 512);
    Answers expected;
    Work(shared, alone, expected);
    destroyNavMeshQuery(alone);
    ASSERT_FALSE(expected.corridors.empty());

    CreateJobQueue(kJobs);
    for (dtNavMeshQuery*& query : shared.queries)
        query = createNavMeshQuery(shared.mesh, 512);
    JobFence fence;
    ScheduleJobForEach(fence, &RunJob, &shared, kJobs);
    SyncFence(fence);
    DestroyJobQueue();
    for (int k = 0; k < kJobs; ++k)
    {
        SCOPED_TRACE(k);
        EXPECT_EQ(expected.corridors, shared.answers[k].corridors);
        EXPECT_EQ(expected.points, shared.answers[k].points);
        EXPECT_EQ(expected.heights, shared.answers[k].heights);
        destroyNavMeshQuery(shared.queries[k]);
    }
    destroyNavMesh(shared.mesh);
}
}
