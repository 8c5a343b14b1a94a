// The map-point mesher and its helpers, one core, against plain forms of the
// same run:
// - PointOctree::nearest (k = 5) for 1,000 queries over 20,000 points at
//   least 10x faster than brute force, with equal neighbour sets (checked
//   before timing; a difference fails the benchmark);
// - a grid-mode update of mesh 1 from a map of 20,000 points within 1.5x of
//   the same binning, height filter and TriangulateXY run bare on plain
//   arrays;
// - TriangulateXY of 5,000 points within 1.2x of calling qh_new_qhull
//   directly with the same options and walking its facets.
#include <benchmark/benchmark.h>

#include <libqhull_r/qhull_ra.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SLAMPackages/DelaunayTriangulation.h"
#include "Tracking/SLAMPackages/MapPointMesher.h"
#include "Tracking/SLAMPackages/PointTrees.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/KeepValue.h"

namespace
{
using namespace VRIX;

constexpr int kPoints = 20000;
constexpr int kQueries = 1000;

// A rolling surface over the default square with points a little off it.
std::vector<LabelledPoint> SurfacePoints(int count, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> across(-4.9f, 4.9f);
    std::normal_distribution<float> off(0, 0.01f);
    std::vector<LabelledPoint> points(count);
    for (LabelledPoint& p : points)
    {
        p.x = across(random);
        p.y = across(random);
        p.z = 0.3f * std::sin(p.x) * std::cos(0.7f * p.y) + off(random);
    }
    return points;
}

struct NearestScene
{
    std::vector<LabelledPoint> points = SurfacePoints(kPoints, 3);
    PointOctree tree{std::array<float, 3>{0, 0, 0}.data(), 10.0f, 20};
    NearestScene()
    {
        for (const LabelledPoint& p : points)
            tree.insert(&p);
    }
    void brute(const LabelledPoint& q, std::vector<std::pair<float, const LabelledPoint*>>& out) const
    {
        out.clear();
        for (const LabelledPoint& p : points)
        {
            const float dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
            const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (d > 0)
                out.push_back({d, &p});
        }
        std::partial_sort(out.begin(), out.begin() + 5, out.end());
        out.resize(5);
    }
};

const NearestScene& Nearest()
{
    static const NearestScene scene;
    return scene;
}

void BM_OctreeNearest(benchmark::State& state)
{
    const NearestScene& scene = Nearest();
    KitVector<NeighbourRef> found;
    std::vector<std::pair<float, const LabelledPoint*>> expected;
    for (int q = 0; q < kQueries; q += 50)
    {
        scene.tree.nearest(scene.points[q], 5, found);
        scene.brute(scene.points[q], expected);
        bool same = found.size() == 5;
        for (uint64_t i = 0; same && i < 5; ++i)
            same = found[i].record == expected[i].second;
        if (!same)
        {
            state.SkipWithError("the octree's neighbours differ from brute force");
            return;
        }
    }
    for (auto _ : state)
        for (int q = 0; q < kQueries; ++q)
        {
            scene.tree.nearest(scene.points[q], 5, found);
            orvex::bench::KeepValue(found[0].distance);
        }
}
BENCHMARK(BM_OctreeNearest)->Unit(benchmark::kMillisecond);

void BM_BruteForceNearest(benchmark::State& state)
{
    const NearestScene& scene = Nearest();
    std::vector<std::pair<float, const LabelledPoint*>> expected;
    for (auto _ : state)
        for (int q = 0; q < kQueries; ++q)
        {
            scene.brute(scene.points[q], expected);
            orvex::bench::KeepValue(expected[0].first);
        }
}
BENCHMARK(BM_BruteForceNearest)->Unit(benchmark::kMillisecond);
ORVEX_BENCH_TARGET_FASTER("BM_OctreeNearest", "BM_BruteForceNearest", 10.0);

struct GridScene
{
    std::vector<LabelledPoint> points = SurfacePoints(kPoints, 5);
    SLAMMap map{1, 1};
    SLAMConfiguration settings;
    GridScene()
    {
        for (const LabelledPoint& p : points)
        {
            SmartPtr<MapPoint> point = map.points.createPoint(0, 0, 1);
            point->position[0] = p.x;
            point->position[1] = p.y;
            point->position[2] = p.z;
            map.points.addPoint(point);
        }
    }
};

GridScene& Grid()
{
    static GridScene scene;
    return scene;
}

void BM_GridUpdate(benchmark::State& state)
{
    GridScene& scene = Grid();
    MapPointMesher mesher(&scene.settings);
    for (auto _ : state)
    {
        mesher.update(scene.map);
        orvex::bench::KeepValue(mesher.mesh(0)->revision());
    }
}
BENCHMARK(BM_GridUpdate)->Unit(benchmark::kMillisecond);

// The grid's work on plain arrays: the points (read from the same map) into
// 128 x 128 columns of millimetre heights, the 3 x 3 upper median, one
// vertex per column with a height, and the triangulation.
void BM_GridBare(benchmark::State& state)
{
    GridScene& scene = Grid();
    const float perUnit = 128 / 10.0f;
    std::vector<std::vector<int16_t>> cells(128 * 128);
    std::vector<int16_t> heights(128 * 128), around;
    KitVector<Vec3F> positions;
    KitVector<uint16_t> indices;
    for (auto _ : state)
    {
        for (auto& cell : cells)
            cell.clear();
        scene.map.points.forEach(
            [&](const SmartPtr<MapPoint>& point)
            {
                const int i = int(std::trunc(point->position[0] * perUnit + 0.5f)) + 64;
                const int j = int(std::trunc(point->position[1] * perUnit + 0.5f)) + 64;
                if (i >= 0 && i < 128 && j >= 0 && j < 128)
                    cells[j * 128 + i].push_back(int16_t(point->position[2] * 1000));
            });
        for (int r = 0; r < 128; ++r)
            for (int c = 0; c < 128; ++c)
            {
                heights[r * 128 + c] = -32767;
                if (cells[r * 128 + c].empty())
                    continue;
                around.clear();
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc)
                        if (r + dr >= 0 && r + dr < 128 && c + dc >= 0 && c + dc < 128)
                            around.insert(around.end(), cells[(r + dr) * 128 + c + dc].begin(),
                                          cells[(r + dr) * 128 + c + dc].end());
                if (around.size() <= 2)
                    continue;
                std::nth_element(around.begin(), around.begin() + around.size() / 2, around.end());
                heights[r * 128 + c] = around[around.size() / 2];
            }
        positions.truncate(0);
        for (int r = 0; r < 128; ++r)
            for (int c = 0; c < 128; ++c)
                if (heights[r * 128 + c] != -32767)
                    positions.pushBack(
                        Vec3F{{(c + 0.5f - 64) / perUnit, (r + 0.5f - 64) / perUnit, heights[r * 128 + c] * 0.001f}});
        TriangulateXY(positions, indices);
        orvex::bench::KeepValue(indices.size());
    }
}
BENCHMARK(BM_GridBare)->Unit(benchmark::kMillisecond);
ORVEX_BENCH_TARGET_WITHIN("BM_GridUpdate", "BM_GridBare", 1.5);

KitVector<Vec3F> TriangulationPoints()
{
    KitVector<Vec3F> out;
    for (const LabelledPoint& p : SurfacePoints(5000, 7))
        out.pushBack(Vec3F{{p.x, p.y, p.z}});
    return out;
}

void BM_TriangulateXY(benchmark::State& state)
{
    const KitVector<Vec3F> positions = TriangulationPoints();
    KitVector<uint16_t> indices;
    for (auto _ : state)
    {
        TriangulateXY(positions, indices);
        orvex::bench::KeepValue(indices.size());
    }
}
BENCHMARK(BM_TriangulateXY)->Unit(benchmark::kMillisecond);

void BM_QhullDirect(benchmark::State& state)
{
    const KitVector<Vec3F> positions = TriangulationPoints();
    std::vector<coordT> coordinates;
    std::vector<uint16_t> indices;
    for (auto _ : state)
    {
        coordinates.clear();
        for (const Vec3F& p : positions)
        {
            coordinates.push_back(p.data[0]);
            coordinates.push_back(p.data[1]);
        }
        qhT state_;
        qhT* qh = &state_;
        qh_zero(qh, stderr);
        char options[] = "qhull d QJ i";
        indices.clear();
        if (qh_new_qhull(qh, 2, int(positions.size()), coordinates.data(), False, options, nullptr, stderr) == 0)
        {
            facetT* facet;
            vertexT* vertex;
            vertexT** vertexp;
            FORALLfacets
            {
                if (facet->upperdelaunay)
                    continue;
                FOREACHvertex_(facet->vertices)
                indices.push_back(uint16_t(qh_pointid(qh, vertex->point)));
            }
        }
        qh_freeqhull(qh, !qh_ALL);
        int still = 0, total = 0;
        qh_memfreeshort(qh, &still, &total);
        orvex::bench::KeepValue(indices.size());
    }
}
BENCHMARK(BM_QhullDirect)->Unit(benchmark::kMillisecond);
ORVEX_BENCH_TARGET_WITHIN("BM_TriangulateXY", "BM_QhullDirect", 1.2);
}
