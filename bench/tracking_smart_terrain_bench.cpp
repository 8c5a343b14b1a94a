// Smart terrain's plane search and mesh channels, one core, against plain
// baselines in the same run:
// - FindPlaneAlongAxis on 10,000 points (a floor, a table top and clutter)
//   within 3x of sorting their heights alone: the slab search bins the
//   sorted heights once and trims by selection.
// - Exchanging a 65,536-vertex array into a mesh channel allocates nothing
//   (every malloc counted) and stays within 1.5x of a plain vector swap.
// - PlaneEstimator::estimate on a pinned 5,000-point snapshot of three
//   planes: measured and reported against three sorts of 5,000 heights (its
//   refinement rounds depend on the data).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "Tracking/SLAMMap/ReconstructionMesh.h"
#include "Tracking/SmartTerrain/Hooks/PlaneGeometry.h"
#include "Tracking/SmartTerrain/Planes/PlaneEstimator.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/KeepValue.h"
#include "bench/support/MallocCounting.h"
#include "tests/support/TrueMapSnapshots.h"

namespace
{
using namespace VRIX;

const float kUp[3] = {0, 0, 1};

// count points: 45% on a floor at -0.72, 35% on a table top at 0, the rest
// clutter between; 2 mm noise, in a 4 x 4 square.
std::vector<Vec3F> Cloud(int count, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> across(-2.0f, 2.0f), between(-0.7f, 1.0f);
    std::normal_distribution<float> noise(0.0f, 0.002f);
    std::vector<Vec3F> points;
    for (int i = 0; i < count; ++i)
    {
        const int kind = i % 20;
        const float z = kind < 9 ? -0.72f : kind < 16 ? 0.0f : between(random);
        points.push_back(Vec3F{{across(random), across(random), z + noise(random)}});
    }
    return points;
}

void BM_FindPlaneAlongAxis10000(benchmark::State& state)
{
    const std::vector<Vec3F> points = Cloud(10000, 3);
    KitVector<uint64_t> inliers;
    float point[3], normal[3];
    for (auto _ : state)
    {
        const int32_t found =
            FindPlaneAlongAxis(points.data(), points.size(), kUp, point, normal, &inliers, 0.035f, 0.0f);
        orvex::bench::KeepValue(found);
    }
    if (inliers.size() < 4000 || std::fabs(point[2] + 0.72f) > 0.005f)
        state.SkipWithError("the floor was not found");
}
BENCHMARK(BM_FindPlaneAlongAxis10000)->Apply(orvex::bench::Measure<300, 3>);

void BM_SortTheHeightsOf10000(benchmark::State& state)
{
    const std::vector<Vec3F> points = Cloud(10000, 3);
    std::vector<float> heights(points.size());
    for (auto _ : state)
    {
        for (size_t i = 0; i < points.size(); ++i)
            heights[i] = points[i].data[2];
        std::sort(heights.begin(), heights.end());
        orvex::bench::HideValue(heights);
    }
    orvex::bench::KeepValue(heights[5000]);
}
BENCHMARK(BM_SortTheHeightsOf10000)->Apply(orvex::bench::Measure<300, 3>);

constexpr size_t kVertices = 65536;

void BM_ExchangeIntoAChannel(benchmark::State& state)
{
    MeshChannels table;
    table.channel<MeshChannels::kPositions>().assign(3 * kVertices, 1.0f);
    std::vector<float> built(3 * kVertices, 2.0f);
    const uint64_t mallocs = orvex::bench::MallocCount();
    for (auto _ : state)
    {
        table.exchange<MeshChannels::kPositions>(built);
        orvex::bench::HideValue(table);
    }
    if (orvex::bench::MallocCount() != mallocs)
        state.SkipWithError("an exchange allocated");
    if (table.positions.size() != 3 * kVertices || built.size() != 3 * kVertices)
        state.SkipWithError("the arrays were not exchanged");
    orvex::bench::KeepValue(table.revisions[MeshChannels::kPositions]);
}
BENCHMARK(BM_ExchangeIntoAChannel)->Apply(orvex::bench::Measure<300, 3>);

void BM_PlainVectorSwap(benchmark::State& state)
{
    std::vector<float> held(3 * kVertices, 1.0f), built(3 * kVertices, 2.0f);
    for (auto _ : state)
    {
        held.swap(built);
        orvex::bench::HideValue(held);
    }
    orvex::bench::KeepValue(held[7]);
}
BENCHMARK(BM_PlainVectorSwap)->Apply(orvex::bench::Measure<300, 3>);

// A 5,000-point map of three planes (floor, table, shelf), 2 mm noise, with
// a keyframe looking down at them.
orvex::test::TrueMapContents ThreePlanes()
{
    orvex::test::TrueMapContents map;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> across(-1.5f, 1.5f);
    std::normal_distribution<float> noise(0.0f, 0.002f);
    const float heights[3] = {-0.72f, 0.0f, 0.9f};
    for (uint32_t i = 0; i < 5000; ++i)
    {
        orvex::test::TrueMapPoint point;
        point.id = i;
        point.position[0] = across(random);
        point.position[1] = across(random);
        point.position[2] = heights[i % 3] + noise(random);
        map.points.push_back(point);
    }
    orvex::test::TrueMapKeyframe keyframe;
    const float pose[12] = {1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 2};
    std::copy(pose, pose + 12, keyframe.pose);
    map.keyframes.push_back(keyframe);
    return map;
}

void BM_EstimatePlanesOf5000Points(benchmark::State& state)
{
    const orvex::test::TrueMapContents map = ThreePlanes();
    orvex::test::PinnedTrueMap pinned(map);
    if (pinned.snapshot() == nullptr)
    {
        state.SkipWithError("no snapshot");
        return;
    }
    PlaneEstimationInput input;
    input.init(pinned.snapshot(), map.gravity);
    PlaneEstimator estimator;
    for (auto _ : state)
        orvex::bench::KeepValue(estimator.estimate(input, false));
    if (estimator.planes.size() != 3)
        state.SkipWithError("not the three planes");
}
BENCHMARK(BM_EstimatePlanesOf5000Points)->Apply(orvex::bench::Measure<300, 3>);

void BM_ThreeSortsOf5000Heights(benchmark::State& state)
{
    const orvex::test::TrueMapContents map = ThreePlanes();
    std::vector<float> heights(map.points.size());
    for (auto _ : state)
    {
        for (int round = 0; round < 3; ++round)
        {
            for (size_t i = 0; i < heights.size(); ++i)
                heights[i] = map.points[i].position[2];
            std::sort(heights.begin(), heights.end());
            orvex::bench::HideValue(heights);
        }
    }
    orvex::bench::KeepValue(heights[2500]);
}
BENCHMARK(BM_ThreeSortsOf5000Heights)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_FindPlaneAlongAxis10000", "BM_SortTheHeightsOf10000", 3.0);
ORVEX_BENCH_TARGET_WITHIN("BM_ExchangeIntoAChannel", "BM_PlainVectorSwap", 1.5);
