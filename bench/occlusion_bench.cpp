// Cell occlusion against frustum-only culling of the same scene: 10,000
// static objects in 64 cells along the view, the camera reaching 4 of them
// (the fifth portal is closed). The cell query must find at most an eighth
// of what the frustum alone keeps, and take no longer.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "Platform/Occlusion/OcclusionKit.h"
#include "bench/support/BenchTargets.h"

namespace
{
using namespace occlusionkit;

const int kCells = 64;
const int kObjects = 10000;
// 64 cells of 20 units each make a corridor from z = 0 to z = 1280.
const float kDepth = 20.0f;

struct Scene
{
    Tome* tome = nullptr;
    QueryCamera camera;
    std::vector<uint32_t> portals;

    Scene()
    {
        // The fixed seed gives the same scene on every run, so the counts and times of two runs
        // can be compared.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<Object> objects;
        std::vector<Cell> cells(kCells);
        std::vector<Portal> doors;
        for (int c = 0; c < kCells; ++c)
            cells[static_cast<size_t>(c)].bounds = Box{{-2000, -2000, c * kDepth}, {2000, 2000, (c + 1) * kDepth}};
        for (int i = 0; i < kObjects; ++i)
        {
            // Spread within the view cone so the frustum keeps most of them.
            const float z = 1.0f + unit(random) * (kCells * kDepth - 2.0f);
            // Centres stay within 0.9 z of the axis while the side planes below stand at |x| = z
            // and |y| = z, so every box has its centre inside the frustum.
            const float x = (unit(random) * 1.8f - 0.9f) * z, y = (unit(random) * 1.8f - 0.9f) * z;
            objects.push_back({i, Box{{x - 0.5f, y - 0.5f, z - 0.5f}, {x + 0.5f, y + 0.5f, z + 0.5f}}});
            // A box across a boundary is listed in both cells: z = 19.8 spans 19.3 to 20.3 and
            // gives first = 0, last = 1. With z at least 1, the casts never see a negative value.
            const int first = static_cast<int>((z - 0.5f) / kDepth), last = static_cast<int>((z + 0.5f) / kDepth);
            for (int c = first; c <= last && c < kCells; ++c)
                cells[static_cast<size_t>(c)].objects.push_back(i);
        }
        for (int c = 1; c < kCells; ++c)
        {
            Portal door;
            door.userID = c;
            door.bounds = Box{{-5, -5, c * kDepth - 0.1f}, {5, 5, c * kDepth + 0.1f}};
            door.cells[0] = c - 1;
            door.cells[1] = c;
            doors.push_back(door);
        }
        tome = Tome::Create(objects, {}, doors, cells);
        portals.assign(static_cast<size_t>(tome->GetPortalStateWords()), 0xffffffffu);
        // The entry at index 3 of doors is the one made with c = 4, so it has userID 4 and joins
        // cells 3 and 4. The bit number follows the index, not the userID.
        portals[0] &= ~(1u << 3);  // the door from cell 3 to cell 4
        camera.eye = {0, 0, 0.5f};
        // Each plane is a normal and an offset, with the inside positive. The far plane at 2000
        // lies behind the last cell, so it removes nothing.
        camera.planes = {{1, 0, 1, 0}, {-1, 0, 1, 0}, {0, 1, 1, 0}, {0, -1, 1, 0}, {0, 0, 1, -0.1f}, {0, 0, -1, 2000}};
    }
    ~Scene() { Tome::Release(tome); }
};

const Scene& GetScene()
{
    static const Scene scene;
    return scene;
}

// Writes the indices of the kept objects to the front of out and returns their number. Nothing
// grows out, so it must already have room for every object in the tome.
int FrustumCull(const Scene& scene, std::vector<int32_t>& out)
{
    OcclusionBuffer planes;
    planes.planes = scene.camera.planes;
    int count = 0;
    for (int i = 0; i < scene.tome->GetObjectCount(); ++i)
        if (planes.IsBoxVisible(scene.tome->GetObject(i).bounds))
            out[static_cast<size_t>(count++)] = i;
    return count;
}

// The query writes straight into out's memory, with the tome's object count given as capacity, so
// out must be at least that long. A status other than valid becomes -1, which no real count can
// be.
int CellCull(const Scene& scene, std::vector<int32_t>& out)
{
    Visibility visibility;
    visibility.objects = out.data();
    visibility.objectCapacity = scene.tome->GetObjectCount();
    visibility.cellCapacity = scene.tome->GetCellCount();
    if (QueryVisibility(*scene.tome, scene.portals.data(), scene.camera, 0, 1, visibility) != kStatusValid)
        return -1;
    return visibility.objectCount;
}

void BM_FrustumOnlyCull(benchmark::State& state)
{
    const Scene& scene = GetScene();
    std::vector<int32_t> out(kObjects);
    int count = 0;
    for (auto _ : state)
    {
        count = FrustumCull(scene, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["visible"] = count;
}

void BM_CellOcclusionCull(benchmark::State& state)
{
    const Scene& scene = GetScene();
    std::vector<int32_t> out(kObjects);
    const int frustum = FrustumCull(scene, out);
    int count = CellCull(scene, out);
    // The negative count needs its own test, since -1 * 8 would pass the second one. With all
    // 10,000 objects in the frustum the limit is 1,250; four cells, 80 of 1280 units, hold roughly
    // 620.
    if (count < 0 || count * 8 > frustum)
    {
        state.SkipWithError("the cell query keeps more than an eighth of the frustum's set");
        return;
    }
    for (auto _ : state)
    {
        count = CellCull(scene, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["visible"] = count;
    state.counters["frustum_visible"] = frustum;
}
}

BENCHMARK(BM_FrustumOnlyCull)->Apply(orvex::bench::Measure<300, 3>);
BENCHMARK(BM_CellOcclusionCull)->Apply(orvex::bench::Measure<300, 3>);

ORVEX_BENCH_TARGET_WITHIN("BM_CellOcclusionCull", "BM_FrustumOnlyCull", 1.0);
