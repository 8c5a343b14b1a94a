// The navigation core: the nearest polygon of 10,000 points over 256 tiles
// of 64 polygons with BV trees against the same tiles stored without them
// (at least 4x faster), and loading and unloading those 256 linked tiles
// against the loader's checks alone over the same blobs (within 3x).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Runtime/Navigation/NavMesh/NavMesh.h"
#include "bench/support/BenchTargets.h"
#include "tests/support/NavMeshTileWriter.h"

namespace
{
constexpr int kGrid = 16;
constexpr float kTileSize = 10.0f;

// 16 x 16 tiles, each of 8 x 8 squares on a gentle slope.
std::vector<std::vector<uint8_t>> MakeTiles(bool trees)
{
    std::vector<std::vector<uint8_t>> tiles;
    for (int y = 0; y < kGrid; ++y)
        for (int x = 0; x < kGrid; ++x)
        {
            orvex::test::NavTileSpec spec;
            spec.x = x;
            spec.y = y;
            spec.tileSize = kTileSize;
            spec.bvTree = trees;
            const float step = kTileSize / 8.0f;
            for (int j = 0; j < 8; ++j)
                for (int i = 0; i < 8; ++i)
                {
                    const float x0 = x * kTileSize + i * step, z0 = y * kTileSize + j * step;
                    spec.polygons.push_back(orvex::test::NavSquare(x0, z0, x0 + step, z0 + step, 0.0f));
                }
            tiles.push_back(orvex::test::WriteNavTile(spec));
        }
    return tiles;
}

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
    std::vector<std::vector<uint8_t>> tiles;
    dtNavMesh* mesh = nullptr;
    explicit LoadedMesh(bool trees) : tiles(MakeTiles(trees))
    {
        mesh = createNavMesh();
        initNavMesh(mesh, Params());
        for (std::vector<uint8_t>& tile : tiles)
            loadTile(mesh, tile.data(), static_cast<int32_t>(tile.size()), 0, 1, nullptr);
    }
};

// The same 10,000 points for both: a fixed sequence over the grid.
const std::vector<float>& Points()
{
    static const std::vector<float> points = [] {
        std::vector<float> out;
        uint32_t state = 12345;
        auto next = [&] {
            state = state * 1664525u + 1013904223u;
            return static_cast<float>(state >> 8) / 16777216.0f;
        };
        for (int i = 0; i < 10000; ++i)
        {
            out.push_back(next() * kGrid * kTileSize);
            out.push_back(next() * 2.0f - 1.0f);
            out.push_back(next() * kGrid * kTileSize);
        }
        return out;
    }();
    return points;
}

void Nearest(benchmark::State& state, bool trees)
{
    static LoadedMesh* with = new LoadedMesh(true);
    static LoadedMesh* without = new LoadedMesh(false);
    const dtNavMesh* mesh = trees ? with->mesh : without->mesh;
    const std::vector<float>& points = Points();
    const float extents[3] = {1.0f, 2.0f, 1.0f};
    uint64_t found = 0;
    for (auto _ : state)
        for (size_t i = 0; i < points.size(); i += 3)
        {
            float nearest[3];
            found += findNearestPoly(mesh, &points[i], extents, nearest) != 0;
        }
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
    std::vector<TileRef> refs(tiles.size());
    uint64_t loaded = 0;
    for (auto _ : state)
    {
        for (size_t t = 0; t < tiles.size(); ++t)
            loaded += !navFailed(loadTile(mesh, tiles[t].data(), static_cast<int32_t>(tiles[t].size()), 0, 1, &refs[t]));
        for (size_t t = tiles.size(); t-- > 0;)
            unloadTile(mesh, refs[t], nullptr, nullptr);
    }
    destroyNavMesh(mesh);
    if (loaded != uint64_t(state.iterations()) * tiles.size())
        state.SkipWithError("a tile did not load");
}
BENCHMARK(BM_LoadUnload256LinkedTiles)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<300, 3>);

// The baseline: what the loader checks of every blob, nothing more.
void BM_CheckTiles256(benchmark::State& state)
{
    std::vector<std::vector<uint8_t>>& tiles = LinkedTiles();
    uint64_t sound = 0;
    for (auto _ : state)
        for (const std::vector<uint8_t>& tile : tiles)
            sound += !navFailed(checkTileBlob(tile.data(), static_cast<int32_t>(tile.size())));
    if (sound != uint64_t(state.iterations()) * tiles.size())
        state.SkipWithError("a tile was refused");
}
BENCHMARK(BM_CheckTiles256)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_FASTER("BM_NearestPoly10000WithTrees", "BM_NearestPoly10000WithoutTrees", 4.0);
ORVEX_BENCH_TARGET_WITHIN("BM_LoadUnload256LinkedTiles", "BM_CheckTiles256", 3.0);
