// The navigation core: the nearest polygon of 10,000 points over 256 tiles
// of 64 polygons with BV trees against the same tiles stored without them
// (at least 4x faster), and loading and unloading those 256 linked tiles
// against the loader's checks alone over the same blobs (within 3x); the
// height of 100,000 points over a 10,000-triangle height mesh with its BV
// tree against the same mesh without it (at least 10x faster); 1,000 path
// searches on a 100 x 100-polygon grid with holes in steps of 64
// iterations against a plain A* over the same polygon adjacency, costs and
// heuristic on std::priority_queue (within 1.5x). The crowd: an update of
// 1,000 agents at avoidance level 4 on a 64 x 64-tile floor on 3 workers
// against none (at least 1.8x faster); SampleVelocity with 8 neighbours and
// 8 walls against its 66 penalty evaluations as a plain loop (within
// 1.3x); the grid and neighbour lists of 1,000 agents against checking all
// pairs for the same lists (at least 5x faster). The components: the
// write-back of 1,000 agents on game objects on 3 workers against none (at
// least 1.8x faster), and the obstacle pass over 500 still obstacles
// against a plain loop reading their Transforms (within 2x). Carving: a
// 256-polygon tile with four boxes against the same tile through the
// carving mesh without hulls (within 3x), and the scheduler's pass over 200
// still carving obstacles against a plain loop reading their carve
// versions (within 2x).
#include <benchmark/benchmark.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <queue>
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Navigation/Carving/CarvingScheduler.h"
#include "Runtime/Navigation/Carving/DynamicMesh.h"
#include "Runtime/Navigation/Carving/TileCarving.h"
#include "Runtime/Navigation/Crowd/AvoidanceSampler.h"
#include "Runtime/Navigation/Crowd/CrowdManager.h"
#include "Runtime/Navigation/NavMesh/HeightMeshQuery.h"
#include "Runtime/Navigation/NavMesh/NavMesh.h"
#include "Runtime/Navigation/NavMesh/NavMeshQuery.h"
#include "Runtime/Navigation/NavMeshAgent.h"
#include "Runtime/Navigation/NavMeshData.h"
#include "Runtime/Navigation/NavMeshObstacle.h"
#include "Runtime/Navigation/NavigationManager.h"
#include "Runtime/Transform/Transform.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/CrowdFloorFixtures.h"
#include "tests/support/HeightMeshFixtures.h"
#include "tests/support/NavMeshDataFixtures.h"
#include "tests/support/NavMeshTileWriter.h"

namespace
{
// With tiles of 10 units, 16 a side make a floor of 160 x 160; Points() scales its draws by the
// same two constants, so the points stay over the floor if either one changes.
constexpr int kGrid = 16;
constexpr float kTileSize = 10.0f;

// 16 x 16 tiles, each of 8 x 8 squares on a gentle slope.
std::vector<std::vector<uint8_t>> MakeTiles(bool trees)
{
    // The blobs are stored row by row: tile (x, y) is at index y * 16 + x.
    std::vector<std::vector<uint8_t>> tiles;
    for (int y = 0; y < kGrid; ++y)
        for (int x = 0; x < kGrid; ++x)
        {
            orvex::test::NavTileSpec spec;
            spec.x = x;
            spec.y = y;
            spec.tileSize = kTileSize;
            spec.bvTree = trees;
            // Eight squares a side of 10 / 8 = 1.25 units make the 64 polygons of a tile.
            const float step = kTileSize / 8.0f;
            for (int j = 0; j < 8; ++j)
                for (int i = 0; i < 8; ++i)
                {
                    // Corners are in world units, not relative to the tile: square i = 2 of tile x
                    // = 3 starts at 30 + 2.5 = 32.5.
                    const float x0 = x * kTileSize + i * step, z0 = y * kTileSize + j * step;
                    spec.polygons.push_back(orvex::test::NavSquare(x0, z0, x0 + step, z0 + step, 0.0f));
                }
            tiles.push_back(orvex::test::WriteNavTile(spec));
        }
    return tiles;
}

// Both the 256-tile meshes and PathGrid start from these values; PathGrid replaces only the tile
// size. Changing another value here therefore changes several benchmarks at once.
NavMeshParams Params()
{
    NavMeshParams params;
    params.tileSize = kTileSize;
    params.walkableHeight = 2.0f;
    params.walkableRadius = 0.5f;
    params.walkableClimb = 0.4f;
    params.cellSize = 0.1f;
    return params;
}

struct LoadedMesh
{
    // Kept as a member so that the pointers handed to loadTile stay valid as long as the mesh is
    // in use; the vector is not resized after construction.
    std::vector<std::vector<uint8_t>> tiles;
    dtNavMesh* mesh = nullptr;
    explicit LoadedMesh(bool trees) : tiles(MakeTiles(trees))
    {
        // The mesh takes its parameters before the first tile is loaded. The variants with and
        // without trees go through the same calls, so the blobs are the only difference between
        // them.
        mesh = createNavMesh();
        initNavMesh(mesh, Params());
        for (std::vector<uint8_t>& tile : tiles)
            loadTile(mesh, tile.data(), static_cast<int32_t>(tile.size()), 0, 1, nullptr);
    }
};

// The same 10,000 points for both: a fixed sequence over the grid.
const std::vector<float>& Points()
{
    // Built on the first call and then shared, so both benchmarks query identical points and the
    // generation stays outside the timed loops.
    static const std::vector<float> points = [] {
        std::vector<float> out;
        uint32_t state = 12345;
        auto next = [&] {
            // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every run and
            // platform. Dropping the low 8 bits leaves 24, which a float holds exactly; dividing
            // by 2^24 gives a value from 0 up to but not including 1.
            state = state * 1664525u + 1013904223u;
            return static_cast<float>(state >> 8) / 16777216.0f;
        };
        for (int i = 0; i < 10000; ++i)
        {
            // Separate statements fix the order of the three draws. x and z fall in 0 to 160 and y
            // in -1 to 1, which is less than the vertical extent of 2 used by the search.
            out.push_back(next() * kGrid * kTileSize);
            out.push_back(next() * 2.0f - 1.0f);
            out.push_back(next() * kGrid * kTileSize);
        }
        return out;
    }();
    return points;
}

// Both variants run this body, so the loop, the points and the extents cannot drift apart; only
// the mesh differs.
void Nearest(benchmark::State& state, bool trees)
{
    // Both meshes are built by whichever variant runs first, before its timed loop, and stay
    // allocated until the process ends.
    static LoadedMesh* with = new LoadedMesh(true);
    static LoadedMesh* without = new LoadedMesh(false);
    const dtNavMesh* mesh = trees ? with->mesh : without->mesh;
    const std::vector<float>& points = Points();
    const float extents[3] = {1.0f, 2.0f, 1.0f};
    // Counting the hits keeps the results in use and lets the check after the loop catch a search
    // that got fast by finding nothing.
    uint64_t found = 0;
    for (auto _ : state)
        for (size_t i = 0; i < points.size(); i += 3)
        {
            // The points are stored flat, three floats each, so i advances by 3 and &points[i] is
            // the start of one point.
            float nearest[3];
            found += findNearestPoly(mesh, &points[i], extents, nearest) != 0;
        }
    // Every iteration must find all 10,000 points; a single miss marks the run as failed instead
    // of reporting a time.
    if (found != uint64_t(state.iterations()) * 10000)
        state.SkipWithError("a point found no polygon");
}

void BM_NearestPoly10000WithTrees(benchmark::State& state)
{
    Nearest(state, true);
}
BENCHMARK(BM_NearestPoly10000WithTrees)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_NearestPoly10000WithoutTrees(benchmark::State& state)
{
    Nearest(state, false);
}
BENCHMARK(BM_NearestPoly10000WithoutTrees)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<300, 3>);

// The load benchmark and its baseline read the same blobs, so both costs are for identical input.
// The reference is mutable because the load benchmark passes writable data pointers to loadTile.
std::vector<std::vector<uint8_t>>& LinkedTiles()
{
    static std::vector<std::vector<uint8_t>>* tiles = new std::vector<std::vector<uint8_t>>(MakeTiles(true));
    return *tiles;
}

void BM_LoadUnload256LinkedTiles(benchmark::State& state)
{
    std::vector<std::vector<uint8_t>>& tiles = LinkedTiles();
    dtNavMesh* mesh = createNavMesh();
    initNavMesh(mesh, Params());
    // Each load stores its tile's reference here, at the index of the blob, and the unload loop
    // needs it to name the tile.
    std::vector<TileRef> refs(tiles.size());
    uint64_t loaded = 0;
    for (auto _ : state)
    {
        // An iteration loads all 256 tiles and then unloads them all, so the next one again starts
        // from a mesh without tiles. Loading without unloading would measure a different state
        // each time.
        for (size_t t = 0; t < tiles.size(); ++t)
            loaded += !navFailed(loadTile(mesh, tiles[t].data(), static_cast<int32_t>(tiles[t].size()), 0, 1, &refs[t]));
        // The test reads t before it is lowered, so the body sees 255 down to 0 and the unsigned
        // counter does not wrap inside it. Tiles leave in the reverse of the order they came in.
        for (size_t t = tiles.size(); t-- > 0;)
            unloadTile(mesh, refs[t], nullptr, nullptr);
    }
    destroyNavMesh(mesh);
    // A refused tile would make the iteration cheaper, so the run fails unless all 256 loads
    // succeeded in every iteration.
    if (loaded != uint64_t(state.iterations()) * tiles.size())
        state.SkipWithError("a tile did not load");
}
BENCHMARK(BM_LoadUnload256LinkedTiles)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<300, 3>);

// The baseline: what the loader checks of every blob, nothing more.
void BM_CheckTiles256(benchmark::State& state)
{
    std::vector<std::vector<uint8_t>>& tiles = LinkedTiles();
    // No mesh is involved here: the blobs are only examined, and the count proves that no check
    // ended early with a refusal.
    uint64_t sound = 0;
    for (auto _ : state)
        for (const std::vector<uint8_t>& tile : tiles)
            sound += !navFailed(checkTileBlob(tile.data(), static_cast<int32_t>(tile.size())));
    if (sound != uint64_t(state.iterations()) * tiles.size())
        state.SkipWithError("a tile was refused");
}
BENCHMARK(BM_CheckTiles256)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<300, 3>);

// 71 x 71 cells of two triangles (10,082) of rolling ground, one query each
// with and without the tree; the points spread over the mesh, fewer in
// smoke runs (each point tests every triangle without the tree).
constexpr int kHeightCells = 71;
struct HeightQueries
{
    // The two arrays hold the same ground and differ only in the last argument of the fill, the
    // tree. They are declared before the queries, so they are destroyed after them.
    dynamic_array<HeightMeshData, 16> withTree{kMemAI}, withoutTree{kMemAI};
    dynamic_array<HeightmapData> noTerrains{kMemDynamicArray};
    HeightMeshQuery treeQuery, plainQuery;
    std::vector<Vector3f> points;
    HeightQueries()
    {
        // One function shapes both meshes and places the query points, so the points follow the
        // ground. Its values stay within 0.9 of zero, as the two waves have amplitudes 0.5 and
        // 0.4.
        auto ground = [](float x, float z) { return 0.5f * std::sin(0.3f * x) + 0.4f * std::cos(0.2f * z); };
        orvex::test::FillHeightMeshGrid(withTree.push_back(), 0, 0, kHeightCells, 1.0f, ground, true);
        orvex::test::FillHeightMeshGrid(withoutTree.push_back(), 0, 0, kHeightCells, 1.0f, ground, false);
        // Both queries get equal limits; with different ones they could accept different triangles
        // and the comparison would no longer be of the tree alone.
        for (HeightMeshQuery* query : {&treeQuery, &plainQuery})
            query->setHeightQueryLimits(0.42f, 0.1f);
        treeQuery.addHeightData(1, withTree, noTerrains);
        plainQuery.addHeightData(1, withoutTree, noTerrains);
        const int count = orvex::bench::IsSmokeRun() ? 1000 : 100000;
        uint32_t state = 777;
        auto next = [&] {
            state = state * 1664525u + 1013904223u;
            return static_cast<float>(state >> 8) / 16777216.0f;
        };
        for (int i = 0; i < count; ++i)
        {
            // The declarators are evaluated from left to right, so x takes the first draw and z
            // the second. Both lie in 0 to 71, the extent of the mesh with cells of 1 unit.
            const float x = next() * kHeightCells, z = next() * kHeightCells;
            // The points start 0.2 above the curve rather than on it, so the query has a height to
            // correct. The triangles are flat between their corners, so the distance to the mesh
            // itself varies a little.
            points.push_back(Vector3f(x, ground(x, z) + 0.2f, z));
        }
    }
};

// Holds the timed loop for both height benchmarks; the flag only selects which of the two prepared
// queries is asked.
void AdjustHeights(benchmark::State& state, bool tree)
{
    static HeightQueries* queries = new HeightQueries();
    const HeightMeshQuery& query = tree ? queries->treeQuery : queries->plainQuery;
    uint64_t found = 0;
    for (auto _ : state)
        for (const Vector3f& point : queries->points)
        {
            // The adjustment works on a copy. Writing to the shared point would make later
            // iterations, and the other benchmark, start from already corrected heights.
            Vector3f p = point;
            found += query.adjustPositionHeight(p);
            benchmark::DoNotOptimize(p);
        }
    // The expected count comes from the number of points, so the check holds for the 1,000 points
    // of a smoke run as well as for 100,000.
    if (found != uint64_t(state.iterations()) * queries->points.size())
        state.SkipWithError("a point found no ground");
}

// 100 x 100 unit squares on one tile, every seventh along a diagonal
// pattern left out but for every tenth row; 1,000 start and end pairs among
// those present (100 in smoke runs).
constexpr int kPathGrid = 100;
struct PathGrid
{
    std::vector<uint8_t> blob;
    dtNavMesh* mesh = nullptr;
    dtNavMeshQuery* query = nullptr;
    // Or-ed with a polygon's index this gives the polygon's reference, which is how both searches
    // address the grid.
    TileRef tile = 0;
    int polygonCount = 0;
    // Start and end as polygon indices, in the order the squares were added to the tile. The same
    // index also selects a centre in centres.
    std::vector<std::pair<int, int>> pairs;
    std::vector<float> centres;
    PathGrid()
    {
        orvex::test::NavTileSpec spec;
        spec.tileSize = kPathGrid;
        // In row 1 the squares at i = 3, 10, 17 and so on are left out, since 3 * 3 + 5 = 14
        // divides by 7; in row 2 the holes move to i = 6, 13 and so on. Rows 0, 10, 20 and onwards
        // are complete.
        for (int j = 0; j < kPathGrid; ++j)
            for (int i = 0; i < kPathGrid; ++i)
                if ((i * 3 + j * 5) % 7 != 0 || j % 10 == 0)
                {
                    spec.polygons.push_back(orvex::test::NavSquare(i, j, i + 1, j + 1));
                    // Added together with the square, so that both lists keep the same numbering
                    // although holes are skipped.
                    centres.insert(centres.end(), {i + 0.5f, 0.0f, j + 0.5f});
                }
        polygonCount = static_cast<int>(spec.polygons.size());
        blob = orvex::test::WriteNavTile(spec);
        mesh = createNavMesh();
        // The tile size has to grow from 10 to 100, because the whole grid is stored in a single
        // tile.
        NavMeshParams params = Params();
        params.tileSize = kPathGrid;
        initNavMesh(mesh, params);
        loadTile(mesh, blob.data(), static_cast<int32_t>(blob.size()), 0, 1, &tile);
        // Nodes for every polygon: no search stops short of the baseline's.
        query = createNavMeshQuery(mesh, 16384);
        uint32_t state = 99;
        auto next = [&] {
            state = state * 1664525u + 1013904223u;
            // The remainder keeps the index among the polygons present, so no search starts or
            // ends in a hole. It needs polygonCount to be set first. Start and end may turn out to
            // be the same polygon.
            return static_cast<int>((state >> 8) % static_cast<uint32_t>(polygonCount));
        };
        // The list is drawn once and read by both searches, so they solve the same problems in the
        // same order.
        for (int k = 0, count = orvex::bench::IsSmokeRun() ? 100 : 1000; k < count; ++k)
            pairs.emplace_back(next(), next());
    }
    // Three floats per polygon; p must lie in 0 to polygonCount - 1, as nothing checks it here.
    // The pointer stays valid because centres does not grow after construction.
    const float* Centre(int p) const { return &centres[3 * static_cast<size_t>(p)]; }
};

// The grid is built on the first call, outside any timed loop, and shared by both path benchmarks.
PathGrid& Grid()
{
    static PathGrid* grid = new PathGrid();
    return *grid;
}

void BM_PathSearch1000(benchmark::State& state)
{
    PathGrid& grid = Grid();
    const dtQueryFilter filter;
    // Counts the calls of stepPathSearch; it is handed to DoNotOptimize at the end so the counting
    // is not removed.
    uint64_t steps = 0;
    for (auto _ : state)
        for (const auto& [from, to] : grid.pairs)
        {
            // A search runs in a fixed order: begin, step while it is in progress, finish, then
            // take the path. All of it goes through the one query object, so a search has to be
            // completed before the next begins.
            NavStatus status = beginPathSearch(grid.query, grid.tile | from, grid.tile | to, grid.Centre(from),
                                               grid.Centre(to), &filter);
            // Status is a set of bits, so the flag is masked out rather than compared. A search
            // that is not in progress after beginPathSearch skips the stepping altogether.
            while ((status & kNavInProgress) != 0)
            {
                // The work is cut into slices of 64 iterations, so the cost of stopping and
                // resuming is part of the measured time.
                status = stepPathSearch(grid.query, 64, nullptr);
                ++steps;
            }
            int count = 0;
            PolygonRef path[512];
            // The result is taken only after the search is finished. The same count is passed to
            // both calls, and 512 is the room in path.
            finishPathSearch(grid.query, &count);
            takePathResult(grid.query, path, &count, 512);
            benchmark::DoNotOptimize(count);
        }
    benchmark::DoNotOptimize(steps);
}
BENCHMARK(BM_PathSearch1000)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<300, 3>);

// The baseline: A* over the polygons' links by index, with the query's
// portal positions, costs and boundary heuristic, a std::priority_queue
// with stale entries skipped.
void BM_PlainAStar1000(benchmark::State& state)
{
    PathGrid& grid = Grid();
    const dtQueryFilter filter;
    const size_t n = static_cast<size_t>(grid.polygonCount);
    // The buffers are allocated once, outside the timed loop. Only seen is cleared between
    // searches; cost, position and parent keep old values and may be read only for polygons whose
    // seen entry is not 0.
    std::vector<float> cost(n), position(3 * n);
    std::vector<int> parent(n);
    // The state of a polygon in the current search: 0 not reached, 1 in the queue, 2 expanded.
    std::vector<uint8_t> seen(n);
    auto distance = [](const float* a, const float* b) {
        const float dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    };
    for (auto _ : state)
        for (const auto& [from, to] : grid.pairs)
        {
            // This reset is what invalidates the values left in the other arrays by the previous
            // pair.
            std::fill(seen.begin(), seen.end(), 0);
            typedef std::pair<float, int> Entry;
            // std::greater turns the queue into one that yields the smallest total first. For
            // equal totals the pair comparison goes on to the smaller polygon index, so the order
            // is repeatable.
            std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
            const float* end = grid.Centre(to);
            float nearest[3];
            // The start's estimate is measured from the point of its polygon nearest to the
            // target, not from its centre.
            closestPointOnPolygon(grid.query, grid.tile | from, end, nearest);
            cost[from] = 0.0f;
            std::copy(grid.Centre(from), grid.Centre(from) + 3, &position[3 * from]);
            // The value -1 marks the start: it equals no polygon index and ends the walk back
            // along the parents.
            parent[from] = -1;
            seen[from] = 1;
            // The factor 0.999 keeps the estimate just below the straight distance.
            open.emplace(distance(end, nearest) * 0.999f, from);
            int reached = -1;
            while (!open.empty())
            {
                const auto [total, best] = open.top();
                open.pop();
                // The queue cannot lower an entry's total, so an improved polygon is pushed a
                // second time. The better entry comes out first and closes the polygon; the older
                // one is recognised here by state 2 and dropped.
                if (seen[best] == 2)
                    continue;
                seen[best] = 2;
                // The search ends when the target is taken from the queue, not when it is first
                // reached, since a cheaper way to it may still turn up while it waits.
                if (best == to)
                {
                    reached = best;
                    break;
                }
                const PolygonRef bestRef = grid.tile | static_cast<PolygonRef>(best);
                for (const PolyLink* link = linkListHead(grid.mesh, bestRef); link != nullptr;
                     link = nextLink(grid.mesh, *link))
                {
                    // All polygons are in one tile, so the index within the tile is enough to
                    // address the arrays.
                    const int neighbour = static_cast<int>(refIndex(link->ref));
                    // Going straight back to the parent is pointless, and expanded polygons are
                    // not reopened. For the start, parent is -1 and excludes nobody.
                    if (neighbour == parent[best] || seen[neighbour] == 2)
                        continue;
                    float point[3];
                    // Points into the position array itself, so writing through it below stores
                    // the crossing point for later use.
                    float* at = &position[3 * static_cast<size_t>(neighbour)];
                    // The crossing point is chosen on first contact and then kept. A cheaper route
                    // through another edge changes cost and parent but not this position.
                    if (seen[neighbour] == 0)
                    {
                        float left[3], right[3];
                        portalPoints(grid.query, bestRef, link->ref, left, right);
                        const float* here = &position[3 * static_cast<size_t>(best)];
                        float d[3] = {right[0] - left[0], right[1] - left[1], right[2] - left[2]};
                        const float lengthSquared = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
                        // Projects the current position onto the shared edge. From (0.5, 0, 0.5)
                        // to an edge from (1, 0, 0) to (1, 0, 1), t is 0.5 and the crossing is (1,
                        // 0, 0.5). For an edge of almost no length t is set to 0, which avoids
                        // dividing by nearly zero.
                        float t = lengthSquared > 1e-4f ? (d[0] * (here[0] - left[0]) + d[1] * (here[1] - left[1]) +
                                                           d[2] * (here[2] - left[2])) /
                                                              lengthSquared
                                                        : 0.0f;
                        // Keeps the crossing away from the corners by a twentieth of the edge: t =
                        // 0 becomes 0.05 and t = 1 becomes 0.95.
                        t = t < 0.05f ? 0.05f : (t > 0.95f ? 0.95f : t);
                        for (int k = 0; k < 3; ++k)
                            at[k] = left[k] + d[k] * t;
                    }
                    // The stretch from the current position to the crossing lies in the polygon
                    // being expanded, so it is weighted with that polygon's cost.
                    float g = cost[best] + distance(at, &position[3 * static_cast<size_t>(best)]) *
                                               traversalCost(grid.mesh, filter, bestRef);
                    float h = 0.0f;
                    // For the target the remaining stretch from the crossing to the end point is
                    // known, so it is added to g with the target's own cost and h stays 0. Its
                    // total is then the full cost of the route, comparable with the estimates of
                    // the others.
                    if (neighbour == to)
                        g += distance(end, at) * traversalCost(grid.mesh, filter, link->ref);
                    else
                    {
                        // The estimate starts at the boundary point of the neighbour closest to
                        // the end, not at the crossing. That point may be nearer to the end, which
                        // makes the estimate smaller.
                        closestPointOnPolygonBoundary(grid.query, link->ref, end, point);
                        h = distance(end, point) * 0.999f;
                    }
                    // The state is tested first because cost still holds a value from an earlier
                    // search while seen is 0. A route of equal cost is not an improvement and
                    // causes no second push.
                    if (seen[neighbour] == 1 && !(g < cost[neighbour]))
                        continue;
                    seen[neighbour] = 1;
                    cost[neighbour] = g;
                    parent[neighbour] = best;
                    // The total only orders the queue; cost keeps g without the estimate, as the
                    // next polygons build on it.
                    open.emplace(g + h, neighbour);
                }
            }
            int count = 0;
            // Walks from the target back to the start and counts both. If the target was not
            // reached, reached is -1 and the count stays 0.
            for (int p = reached; p != -1; p = parent[p])
                ++count;
            benchmark::DoNotOptimize(count);
        }
}
BENCHMARK(BM_PlainAStar1000)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_AdjustHeight100000WithTree(benchmark::State& state)
{
    AdjustHeights(state, true);
}
BENCHMARK(BM_AdjustHeight100000WithTree)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_AdjustHeight100000WithoutTree(benchmark::State& state)
{
    AdjustHeights(state, false);
}
// Registered by iterations, unlike its counterpart with the tree: one pass of the full set is
// about a billion triangle tests, 100,000 points times 10,082 triangles.
BENCHMARK(BM_AdjustHeight100000WithoutTree)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::MeasureIterations<1, 3>);
}

namespace
{
// 1,000 agents in a 40 x 25 block on a 64 x 64-tile floor of one polygon
// per tile, each walking to the mirrored place in the block; the same start
// for every measured run.
struct CrowdScene
{
    orvex::test::CrowdFloor floor;
    CrowdManager crowd;
    std::vector<CrowdAgentHandle> agents;
    float spacing;
    int warmFrames;

    // The floor is built once here and kept; Reset() renews only the crowd on it, which makes
    // restarting between measurements much cheaper.
    CrowdScene(float agentSpacing, int frames) : spacing(agentSpacing), warmFrames(frames)
    {
        orvex::test::BuildCrowdFloor(floor, 64, 64, kTileSize, kTileSize, [](int, int) { return true; });
        Reset();
    }
    // Brings the scene to the same start each time: tables, mesh, avoidance settings, agents with
    // their targets, then the warm-up frames. The order matters, as agents are placed on the
    // attached mesh and use settings stored before them.
    void Reset()
    {
        crowd.CreateTables(4);
        crowd.AttachMesh(floor.mesh, nullptr, 4096, 0.5f);
        AvoidanceQualitySettings best;  // level 4: 7 divisions, 3 rings, 3 steps
        crowd.SetAvoidanceSettings(4, best);
        // The old handles belong to the crowd before the reset, so the list is emptied and filled
        // anew.
        agents.clear();
        CrowdAgentSettings settings;
        // Has to name the level whose settings were stored just above, or the agents would use
        // others.
        settings.avoidanceLevel = 4;
        for (int i = 0; i < 1000; ++i)
        {
            // Column i % 40 and row i / 40. With spacing 1.5, agent 41 starts at (201.5, 201.5)
            // and walks to column 38, row 23, at (257, 234.5). Even at spacing 6 the block ends at
            // (434, 344), inside the floor of 640 x 640.
            const float p[3] = {200.0f + (i % 40) * spacing, 0.0f, 200.0f + (i / 40) * spacing};
            const float target[3] = {200.0f + (39 - i % 40) * spacing, 0.0f, 200.0f + (24 - i / 40) * spacing};
            const CrowdAgentHandle handle = crowd.AddAgent(p, settings);
            crowd.RequestMoveTarget(handle, target);
            agents.push_back(handle);
        }
        // The paths first: the measure is of the walking crowd.
        crowd.m_PathIterationsPerUpdate = 1 << 20;
        // Runs after the path budget is raised, so the searches fall into these frames. At a
        // thirtieth of a second each, 3 frames are 0.1 s of walking and 30 frames are 1 s.
        for (int frame = 0; frame < warmFrames; ++frame)
            crowd.CrowdUpdate(1.0f / 30.0f);
    }
};

// A dense block (1.5 units apart) setting off, for the update; a spread
// crowd (6 units apart, a few neighbours each) walking at full speed after
// a second, for the neighbour search.
CrowdScene& Scene()
{
    // Shared by the runs with and without workers; each of them calls Reset() before timing, so
    // neither inherits the other's progress.
    static CrowdScene scene(1.5f, 3);
    return scene;
}

CrowdScene& SpreadScene()
{
    static CrowdScene scene(6.0f, 30);
    return scene;
}

// Zero workers means that no job queue exists at all during the run, not a queue without threads.
void CrowdUpdate1000(benchmark::State& state, unsigned workers)
{
    // A queue left over from elsewhere would decide the number of workers, so it is removed before
    // the wanted one is created.
    if (GetJobQueue() != nullptr)
        DestroyJobQueue();
    if (workers != 0)
        CreateJobQueue(workers);
    CrowdScene& scene = Scene();
    // Done after the queue is in place and before the timed loop, so the warm-up frames do not
    // count.
    scene.Reset();
    int frames = 0;
    for (auto _ : state)
    {
        scene.crowd.CrowdUpdate(1.0f / 30.0f);
        // Keep to the walking stretch: start again after 60 frames.
        if (++frames == 60)
        {
            // The reset builds 1,000 agents and runs the warm-up frames, which would distort the
            // average if the clock kept running. It comes every 60 frames, or 2 s of simulated
            // time.
            state.PauseTiming();
            scene.Reset();
            frames = 0;
            state.ResumeTiming();
        }
    }
    // Leaves no queue behind, so benchmarks that run later start without workers.
    if (workers != 0)
        DestroyJobQueue();
}

void BM_CrowdUpdate1000On3Workers(benchmark::State& state)
{
    CrowdUpdate1000(state, 3);
}
BENCHMARK(BM_CrowdUpdate1000On3Workers)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);

void BM_CrowdUpdate1000OnNoWorkers(benchmark::State& state)
{
    CrowdUpdate1000(state, 0);
}
BENCHMARK(BM_CrowdUpdate1000OnNoWorkers)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);

// An agent among 8 neighbours on a ring and 8 walls of an octagon around it.
struct SamplerScene
{
    AvoidanceSampler sampler;
    AvoidanceQualitySettings settings;
    float velocity[3] = {1.0f, 0.0f, 0.2f};
    float desired[3] = {1.5f, 0.0f, 0.0f};
    SamplerScene()
    {
        const float p[3] = {0.0f, 0.0f, 0.0f};
        // Prepares the sampler for an agent at the origin before the circles and walls are added
        // to it.
        ResetSampler(sampler, p, 0.4f, 2.0f);
        for (int k = 0; k < 8; ++k)
        {
            // Steps of 45 degrees in radians, so eight of them close the circle.
            const float a = k * 0.785398f;
            const float at[3] = {2.0f * std::cos(a), 0.0f, 2.0f * std::sin(a)};
            // The velocity is opposite to the position, so every neighbour moves toward the agent
            // at 0.3. The first stands at (2, 0, 0) and moves with (-0.3, 0, 0).
            const float v[3] = {-0.3f * std::cos(a), 0.0f, -0.3f * std::sin(a)};
            AddCircle(sampler, at, v, 0.4f, 0.5f);
            // The angle of the next corner. The last wall uses 8 steps, a full turn, and so meets
            // the first one to close the octagon.
            const float b = (k + 1) * 0.785398f;
            // Clockwise seen from the agent, so that each faces it.
            const float s[3] = {4.0f * std::cos(b), 0.0f, 4.0f * std::sin(b)};
            const float e[3] = {4.0f * std::cos(a), 0.0f, 4.0f * std::sin(a)};
            AddWall(sampler, s, e);
        }
    }
};

void BM_SampleVelocity8And8(benchmark::State& state)
{
    SamplerScene scene;
    float out[3];
    int samples = 0;
    for (auto _ : state)
    {
        SampleVelocity(scene.sampler, scene.velocity, scene.desired, scene.settings, 2.0f, 2.0f, out, &samples);
        benchmark::DoNotOptimize(out);
    }
    // The baseline evaluates a fixed 66 candidates, so the comparison holds only if the sampling
    // made exactly as many. The wall count shows that none of the eight was left out.
    if (samples != 66 || scene.sampler.wallCount != 8)
        state.SkipWithError("not the 66 evaluations over 8 walls");
}
BENCHMARK(BM_SampleVelocity8And8)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_PlainPenaltyLoop66(benchmark::State& state)
{
    SamplerScene scene;
    float out[3];
    int samples = 0;
    // Prepared by one sampling; the same candidates, evaluated in a row.
    SampleVelocity(scene.sampler, scene.velocity, scene.desired, scene.settings, 2.0f, 2.0f, out, &samples);
    // Filled before the timed loop, so that no sine or cosine is part of the baseline.
    float candidates[66][2];
    for (int k = 0; k < 66; ++k)
    {
        const float a = k * 0.3f;
        // k % 3 + 1 puts the candidates on three circles of radius 0.6, 1.2 and 1.8 in turn.
        // Candidate 4 has angle 1.2 and lies on the second circle.
        candidates[k][0] = 1.8f * std::cos(a) * (k % 3 + 1) / 3.0f;
        candidates[k][1] = 1.8f * std::sin(a) * (k % 3 + 1) / 3.0f;
    }
    for (auto _ : state)
    {
        // Starts above any expected penalty, and the minimum depends on all 66 results, so none of
        // the evaluations can be removed.
        float best = 1e30f;
        for (const auto& c : candidates)
            best = std::min(best, CandidatePenalty(scene.sampler, c[0], c[1], scene.velocity[0], scene.velocity[2],
                                                   scene.desired[0], scene.desired[2], 2.0f));
        benchmark::DoNotOptimize(best);
    }
}
BENCHMARK(BM_PlainPenaltyLoop66)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_NeighbourGrid1000(benchmark::State& state)
{
    // Without a queue the grid gets no worker threads, which keeps the comparison with the
    // single-threaded pair loop fair.
    if (GetJobQueue() != nullptr)
        DestroyJobQueue();
    CrowdScene& scene = SpreadScene();
    // The spread crowd is walked for its full second again before timing. The loop below then
    // rebuilds the lists from positions that do not change between iterations.
    scene.Reset();
    for (auto _ : state)
        scene.crowd.RebuildNeighbourLists();
}
BENCHMARK(BM_NeighbourGrid1000)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<300, 3>);

// The same lists by looking at every pair: each pair takes the grid's own
// candidate test (priority, behind, height range, time to contact) in the
// same order, with nothing ahead of it.
void BM_AllPairsNeighbours1000(benchmark::State& state)
{
    // The pair loop runs on one thread anyway; the queue is removed so that the scene is prepared
    // under the same conditions as for the grid.
    if (GetJobQueue() != nullptr)
        DestroyJobQueue();
    CrowdScene& scene = SpreadScene();
    scene.Reset();
    scene.crowd.RebuildNeighbourLists();
    const int n = scene.crowd.GetActiveAgentCount();
    const float H = scene.crowd.m_PredictionTime;
    // Collected once so that looking up handles is not part of the timed loop. The pointers are
    // used only while no agent is added or removed.
    std::vector<const CrowdAgentRecord*> records;
    for (int i = 0; i < n; ++i)
        records.push_back(scene.crowd.GetAgent(scene.crowd.GetActiveAgents()[i]));
    // A flat table with 8 places per agent: the list of agent i starts at i * 8.
    std::vector<CrowdNeighbour> lists(static_cast<size_t>(n) * 8);
    for (auto _ : state)
        for (int i = 0; i < n; ++i)
        {
            const CrowdAgentRecord& me = *records[i];
            const float r = me.settings.radius, v = me.settings.maxSpeed, h = me.settings.height;
            // Only the horizontal part of the desired velocity counts for the test of what lies
            // behind.
            const float dl = std::hypot(me.desiredVelocity[0], me.desiredVelocity[2]);
            CrowdNeighbour* list = &lists[static_cast<size_t>(i) * 8];
            int found = 0;
            for (int j = 0; j < n; ++j)
            {
                const CrowdAgentRecord& other = *records[j];
                const float dx = other.position[0] - me.position[0], dz = other.position[2] - me.position[2];
                // An agent skips itself and those with a smaller priority value than its own;
                // equal values stay in.
                if (j == i || other.settings.priority < me.settings.priority)
                    continue;
                // Projects the offset onto the desired direction and skips agents further behind
                // than both radii together. With radii of 0.5, one 1.2 behind is skipped and one
                // 0.9 behind is kept. An agent that hardly wants to move has no direction, so the
                // test is left out and no division by nearly zero occurs.
                if (dl > 0.01f && (me.desiredVelocity[0] * dx + me.desiredVelocity[2] * dz) / dl <
                                      -(r + other.settings.radius))
                    continue;
                // The two height ranges must overlap; ranges that only touch still count.
                if (me.position[1] + h < other.position[1] || other.position[1] + other.settings.height < me.position[1])
                    continue;
                const float sp = std::sqrt(other.velocity[0] * other.velocity[0] + other.velocity[1] * other.velocity[1] +
                                           other.velocity[2] * other.velocity[2]);
                // The gap between the circles divided by this agent's top speed plus the other's
                // current speed, the shortest time to contact. At distance 6 with radii of 0.5 and
                // speeds 3.5 and 1.5 it is 5 / 5 = 1 s. Overlapping agents get a negative time and
                // so come first. The sum of the speeds must not be zero.
                const float time = (std::sqrt(dx * dx + dz * dz) - other.settings.radius - r) / (v + sp);
                if (time > H)
                    continue;
                // Searches the place from the end of the sorted list. The strict comparison puts a
                // later agent with an equal time behind the earlier one, so ties keep the order of
                // the indices.
                int at = found;
                while (at > 0 && list[at - 1].time > time)
                    --at;
                // Place 8 means that the list is full and all its entries are at least as near in
                // time.
                if (at >= 8)
                    continue;
                // Moves the later entries back by one, starting at the end so that none is
                // overwritten before it is copied. With 3 entries and place 1, entries 2 and 1
                // move to 3 and 2. A full list starts at 7, so its last entry drops out.
                for (int m = std::min(found, 7); m > at; --m)
                    list[m] = list[m - 1];
                // j is the position in the active list, not a handle.
                list[at] = {j, time};
                found = std::min(found + 1, 8);
            }
            benchmark::DoNotOptimize(list);
        }
}
BENCHMARK(BM_AllPairsNeighbours1000)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<300, 3>);
}

namespace
{
// The navigation components need the object model, brought up once; the
// navigation classes are registered before it (static initialisation).
const bool g_NavigationClassesRegistered = (RegisterNavigationClasses(), true);

// Gives access to the manager and starts the engine on first use, so the benchmarks can run in any
// order or selection.
NavigationManager& NavigationEngine()
{
    // The initialiser of a local static runs once, however many scenes ask for the engine. Inside
    // it the object model comes before the manager, which is created on top of it.
    static const bool started = [] {
        orvex::bench::StartObjectModelEngine();
        CreateNavigationManager();
        return g_NavigationClassesRegistered;
    }();
    (void)started;
    return *GetNavigationManager();
}

// 1,000 agents on root game objects, 1.5 units apart on a 16 x 16-tile
// floor loaded into the navigation manager, walking to the mirrored place
// (a few frames in); and 500 still box obstacles beside them.
struct ComponentScene
{
    NavMeshData* floor = nullptr;
    std::vector<GameObject*> agents;
    std::vector<GameObject*> obstacles;

    ComponentScene()
    {
        // Has to come first, as the objects below cannot be created before the object model is up.
        NavigationManager& manager = NavigationEngine();
        floor = static_cast<NavMeshData*>(Object::Produce(NavMeshData::kClassID, 0, kMemBaseObject, kCreateDefault));
        orvex::test::FillCellFloor(*floor, 16, 16, kTileSize, kTileSize, [](int, int) { return 0; });
        // Loaded before the agents are added, since each agent's crowd handle is used for a move
        // request right after its component is created.
        manager.LoadData(*floor);
        for (int i = 0; i < 1000; ++i)
        {
            GameObject& object = *CreateGameObjectWithComponents("agent", "Transform", nullptr);
            // The position is set before the agent component is added, so the component starts out
            // at its place in the block rather than at the origin.
            object.GetComponentTransform().SetPosition(Vector3f(50.0f + (i % 40) * 1.5f, 0.0f, 50.0f + (i / 40) * 1.5f));
            auto& agent = *static_cast<NavMeshAgent*>(AddComponent(object, NavMeshAgent::kClassID));
            // The mirrored place: agent 41 starts at (51.5, 51.5) and walks to (107, 84.5).
            const float target[3] = {50.0f + (39 - i % 40) * 1.5f, 0.0f, 50.0f + (24 - i / 40) * 1.5f};
            manager.GetCrowd()->RequestMoveTarget(agent.GetCrowdHandle(), target);
            agents.push_back(&object);
        }
        for (int i = 0; i < 500; ++i)
        {
            GameObject& object = *CreateGameObjectWithComponents("obstacle", "Transform", nullptr);
            // 25 columns and 20 rows, from (10, 100) to (130, 147.5). The agents' block ends at z
            // = 86, so agents and obstacles do not share ground.
            object.GetComponentTransform().SetPosition(Vector3f(10.0f + (i % 25) * 5.0f, 1.0f, 100.0f + (i / 25) * 2.5f));
            AddComponent(object, NavMeshObstacle::kClassID);
            obstacles.push_back(&object);
        }
        // The raised budget lets the path searches be worked off in the five frames below instead
        // of spreading over many more.
        manager.GetCrowd()->m_PathIterationsPerUpdate = 1 << 20;
        for (int frame = 0; frame < 5; ++frame)
            manager.GetCrowd()->CrowdUpdate(1.0f / 30.0f);
        // Registered, snapshot taken, in the crowd: still from here on.
        manager.UpdateObstacles();
    }
};

ComponentScene& Components()
{
    static ComponentScene scene;
    return scene;
}

// Measures only the transfer from the crowd to the game objects: the crowd is not advanced in the
// loop, so each iteration meets the same crowd state.
void WriteBack1000(benchmark::State& state, unsigned workers)
{
    // The scene comes first because building it also creates the manager that is fetched further
    // down.
    ComponentScene& scene = Components();
    if (GetJobQueue() != nullptr)
        DestroyJobQueue();
    if (workers != 0)
        CreateJobQueue(workers);
    NavigationManager& manager = *GetNavigationManager();
    for (auto _ : state)
        manager.WriteBackAgents(1.0f / 30.0f);
    // Reads one written position after the loop so that the effect of the write-back is observed.
    benchmark::DoNotOptimize(scene.agents.front()->GetComponentTransform().GetLocalPosition().x);
    // The queue belongs to this run and is removed with it, so the benchmarks that follow do not
    // gain workers.
    if (workers != 0)
        DestroyJobQueue();
}

void BM_AgentWriteBack1000On3Workers(benchmark::State& state)
{
    WriteBack1000(state, 3);
}
BENCHMARK(BM_AgentWriteBack1000On3Workers)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_AgentWriteBack1000OnNoWorkers(benchmark::State& state)
{
    WriteBack1000(state, 0);
}
BENCHMARK(BM_AgentWriteBack1000OnNoWorkers)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_UpdateObstacles500Still(benchmark::State& state)
{
    // Called for its effect: it makes sure that the manager and the registered obstacles exist
    // before the pointer is read.
    Components();
    NavigationManager& manager = *GetNavigationManager();
    // Nothing moves the obstacles between the calls, so this is the cost of finding out that there
    // is nothing to do.
    for (auto _ : state)
        manager.UpdateObstacles();
}
BENCHMARK(BM_UpdateObstacles500Still)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// What every obstacle's pass must read at least: its Transform's world
// position, rotation and scale.
void BM_ReadObstacleTransforms500(benchmark::State& state)
{
    ComponentScene& scene = Components();
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (GameObject* object : scene.obstacles)
        {
            const Transform& transform = object->GetComponentTransform();
            const Vector3f p = transform.GetPosition();
            const Quaternionf q = transform.GetRotation();
            const Vector3f s = transform.GetLossyScale();
            // Uses one component of each of the three values, so that none of the reads can be
            // dropped as unused.
            sum += p.x + q.y + s.z;
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ReadObstacleTransforms500)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
}

namespace
{
// A 10 x 10 tile of 16 x 16 squares (256 polygons) and four boxes on it.
struct CarveScene
{
    std::vector<uint8_t> blob;
    std::vector<NavMeshCarveShape> shapes;
    CarveScene()
    {
        orvex::test::NavTileSpec spec;
        // 10 / 16 = 0.625 units per square.
        const float step = kTileSize / 16.0f;
        for (int j = 0; j < 16; ++j)
            for (int i = 0; i < 16; ++i)
                spec.polygons.push_back(orvex::test::NavSquare(i * step, j * step, (i + 1) * step, (j + 1) * step));
        blob = orvex::test::WriteNavTile(spec);
        for (const Vector3f& centre : {Vector3f(2.2f, 0.5f, 2.6f), Vector3f(7.1f, 0.5f, 2.9f), Vector3f(3.3f, 0.5f, 7.4f),
                                       Vector3f(7.7f, 0.5f, 7.8f)})
        {
            NavMeshCarveShape shape;
            shape.shape = 1;
            shape.centre = centre;
            shape.extents = Vector3f(0.6f, 0.5f, 0.4f);
            shape.xAxis = Vector3f(1, 0, 0), shape.yAxis = Vector3f(0, 1, 0), shape.zAxis = Vector3f(0, 0, 1);
            // The axes are those of the world, so the bounds are simply centre minus and plus
            // extents: the first box covers 1.6 to 2.8 in x, 0 to 1 in y and 2.2 to 3.0 in z. With
            // turned axes the bounds would have to be wider.
            shape.boundsMin = centre - shape.extents;
            shape.boundsMax = centre + shape.extents;
            shapes.push_back(shape);
        }
    }
};

CarveScene& Carves()
{
    static CarveScene scene;
    return scene;
}

void BM_CarveTile256With4Boxes(benchmark::State& state)
{
    CarveScene& scene = Carves();
    for (auto _ : state)
    {
        // The result is a new buffer for each call and belongs to the caller, who returns it with
        // navFree. Allocation and release are therefore part of the measured time, as in the
        // baseline.
        uint8_t* out = nullptr;
        int32_t size = 0;
        CarveTile(&out, &size, scene.blob.data(), static_cast<int32_t>(scene.blob.size()),
                  static_cast<int>(scene.shapes.size()), scene.shapes.data(), 2.0f, 0.5f, kTileSize);
        benchmark::DoNotOptimize(out);
        navFree(out);
    }
}
BENCHMARK(BM_CarveTile256With4Boxes)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// The same tile through the carving mesh without hulls: filled, cleaned
// and written out as a tile's vertices and polygons.
void BM_DynamicMeshPass256(benchmark::State& state)
{
    CarveScene& scene = Carves();
    // The view is set up once, outside the timed loop. The scene that owns the blob is static, so
    // the blob stays in place while the tile is read.
    dtMeshTile tile{};
    viewTileBlob(scene.blob.data(), static_cast<int32_t>(scene.blob.size()), tile);
    for (auto _ : state)
    {
        // A new mesh for every pass, as the cleanup changes its contents and a second pass would
        // find them already cleaned.
        DynamicMesh mesh(kTileSize / 16384.0f);
        mesh.Reserve(tile.header->vertexCount, tile.header->polygonCount);
        // All vertices go in, in the tile's order, before the polygons that refer to them by
        // index.
        for (int32_t v = 0; v < tile.header->vertexCount; ++v)
            mesh.AddVertex(Vector3f(tile.vertices[3 * v], tile.vertices[3 * v + 1], tile.vertices[3 * v + 2]));
        for (int32_t p = 0; p < tile.header->polygonCount; ++p)
            mesh.AddPolygon(tile.polygons[p].vertexIndices, tile.polygons[p].vertexCount, p);
        mesh.Cleanup();
        // Computed after the cleanup, because that may change the counts. A vertex takes 12 bytes,
        // three floats, and a polygon record 44.
        const size_t size = kTileHeaderSize + 12 * mesh.GetVertices().size() + 44 * mesh.GetPolyCount();
        uint8_t* out = static_cast<uint8_t*>(navAlloc(size));
        // Clears the whole buffer: the header space and the polygon fields that are not copied
        // below would otherwise hold leftover memory.
        std::memset(out, 0, size);
        std::memcpy(out + kTileHeaderSize, mesh.GetVertices().data(), 12 * mesh.GetVertices().size());
        // The layout is header, vertices, polygons without gaps, so the polygons begin directly
        // behind the last vertex.
        TilePolygon* polygons = reinterpret_cast<TilePolygon*>(out + kTileHeaderSize + 12 * mesh.GetVertices().size());
        for (size_t i = 0; i < mesh.GetPolyCount(); ++i)
        {
            // The sizes come from the destination arrays, so a copy cannot run past a record of
            // the tile.
            std::memcpy(polygons[i].vertexIndices, mesh.GetPoly(i).vertices, sizeof(polygons[i].vertexIndices));
            std::memcpy(polygons[i].edgeNeighbours, mesh.GetPoly(i).neighbours, sizeof(polygons[i].edgeNeighbours));
            polygons[i].vertexCount = mesh.GetPoly(i).vertexCount;
        }
        benchmark::DoNotOptimize(out);
        navFree(out);
    }
}
BENCHMARK(BM_DynamicMeshPass256)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// 200 still carving obstacles in the scheduler's slots, shaped once.
struct StillCarvers
{
    std::vector<GameObject*> objects;
    CarvingScheduler scheduler;
    std::vector<int32_t> handles;
    StillCarvers()
    {
        // Needed before the first object is created, as this scene may be the first to use the
        // engine.
        NavigationEngine();
        for (int i = 0; i < 200; ++i)
        {
            GameObject& object = *CreateGameObjectWithComponents("carver", "Transform", nullptr);
            // 20 carvers a row in 10 rows, 3 units apart. Starting at z = 300 keeps them clear of
            // the agents and obstacles of ComponentScene.
            object.GetComponentTransform().SetPosition(Vector3f(float(i % 20) * 3.0f, 0.5f, 300.0f + float(i / 20) * 3.0f));
            auto& obstacle = *static_cast<NavMeshObstacle*>(AddComponent(object, NavMeshObstacle::kClassID));
            // Carving is switched on after the component is added, so UpdateState() has to follow
            // for the obstacle to take the change in before it goes to the scheduler.
            obstacle.m_Carve = true;
            obstacle.UpdateState();
            handles.push_back(-1);
            scheduler.AddObstacle(obstacle, handles.back());
            objects.push_back(&object);
        }
        // One complete round in the order collect, schedule, apply gets the first shaping done
        // here. Otherwise the first timed frame would include the work for 200 new obstacles.
        scheduler.CollectCarveJobs();
        scheduler.ScheduleCarveJobs();
        scheduler.ApplyCarveResults();
    }
};

StillCarvers& Carvers()
{
    static StillCarvers carvers;
    return carvers;
}

void BM_CarvingFrame200Still(benchmark::State& state)
{
    StillCarvers& carvers = Carvers();
    for (auto _ : state)
    {
        // No obstacle changes between iterations, so both calls run with nothing new to carve and
        // the results of the round in the constructor stay in force.
        carvers.scheduler.CollectCarveJobs();
        carvers.scheduler.ScheduleCarveJobs();
    }
}
BENCHMARK(BM_CarvingFrame200Still)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_ReadCarveVersions200(benchmark::State& state)
{
    StillCarvers& carvers = Carvers();
    for (auto _ : state)
    {
        int32_t sum = 0;
        // A slot may be empty, so its obstacle is checked before it is read. The difference of the
        // two versions is the least a pass must look at to notice a change, and it is 0 for an
        // unchanged obstacle.
        for (const CarveObstacleSlot& slot : carvers.scheduler.GetSlots())
            if (slot.obstacle != nullptr)
                sum += slot.obstacle->GetCarveVersion() - slot.version;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ReadCarveVersions200)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
}

// The benchmarks are matched by name as text, so renaming one of the functions above needs the
// same change here. The first name is the one under test, the second its baseline: if the baseline
// takes 40 ms, a factor of 4 allows at most 10 ms.
ORVEX_BENCH_TARGET_FASTER("BM_NearestPoly10000WithTrees", "BM_NearestPoly10000WithoutTrees", 4.0);
// Here the factor is a ceiling on extra cost: with a baseline of 2 ms, a factor of 3 allows up to
// 6 ms.
ORVEX_BENCH_TARGET_WITHIN("BM_LoadUnload256LinkedTiles", "BM_CheckTiles256", 3.0);
ORVEX_BENCH_TARGET_FASTER("BM_AdjustHeight100000WithTree", "BM_AdjustHeight100000WithoutTree", 10.0);
ORVEX_BENCH_TARGET_WITHIN("BM_PathSearch1000", "BM_PlainAStar1000", 1.5);
ORVEX_BENCH_TARGET_FASTER("BM_CrowdUpdate1000On3Workers", "BM_CrowdUpdate1000OnNoWorkers", 1.8);
ORVEX_BENCH_TARGET_WITHIN("BM_SampleVelocity8And8", "BM_PlainPenaltyLoop66", 1.3);
ORVEX_BENCH_TARGET_FASTER("BM_NeighbourGrid1000", "BM_AllPairsNeighbours1000", 5.0);
ORVEX_BENCH_TARGET_FASTER("BM_AgentWriteBack1000On3Workers", "BM_AgentWriteBack1000OnNoWorkers", 1.8);
ORVEX_BENCH_TARGET_WITHIN("BM_UpdateObstacles500Still", "BM_ReadObstacleTransforms500", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_CarveTile256With4Boxes", "BM_DynamicMeshPass256", 3.0);
ORVEX_BENCH_TARGET_WITHIN("BM_CarvingFrame200Still", "BM_ReadCarveVersions200", 2.0);
