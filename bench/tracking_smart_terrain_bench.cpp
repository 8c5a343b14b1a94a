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
// - SurfaceColourModel::learn on a 200 x 200 label image within 2x of a
//   plain loop adding the 27 kernel taps of its labelled pixels.
// - TerrainMap::growRegion over a 200 x 200 grid within 3x of a plain
//   8-neighbour flood fill calling the same TerrainMap::testCell.
// - TerrainMap::projectKeyframe of a 640 x 480 NV12 keyframe over a 300-cell
//   footprint (split, four warps, segmentation with the model's first
//   learning step, 300 observations): measured and reported against the
//   four bare WarpPerspectiveBilinear calls (segmentation's share depends on
//   the image).
// - FitObb3D of 200 points within 1.5x of the 36 sorts of 200 floats it
//   makes (the fit selects its two percentiles instead of sorting).
// - PropStageContext::clusterPoints of 5,000 points: measured and reported
//   against PointBucketGrid::fill alone (its neighbour queries grow with the
//   density).
// - TriangulatePolygon of a 200-vertex outline with three holes within 3x of
//   the bare DelaunayTriangulate2D call on its vertices.
// - Point selection of 5,000 map points with 500 outside the grid within 2x
//   of the same points all inside (the neighbour test reads a bucket index).
// - The terrain builder's step with no new map information within 1.3x of
//   its publication alone (the mode-0 area surface's three meshes; the
//   notices' query is all the rest).
// - The plane detector's run on an unchanged snapshot within 1.5x of
//   publishing its planes alone (the inputs' queries and the pin).
// - TerrainBuilderCore::findSurfaceForPlane over 20 surfaces of 200 support
//   ids within 2x of the 4,000 binary searches it makes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "Platform/ImagePrimitives/PerspectiveWarp.h"
#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SmartTerrain/Hooks/PlaneGeometry.h"
#include "Tracking/SmartTerrain/Planes/PlaneEstimator.h"
#include "Tracking/SLAMReconstruction/MapMeshes/DelaunayTriangulation.h"
#include "Tracking/SmartTerrain/Terrain/PolygonTriangulation.h"
#include "Tracking/SmartTerrain/Terrain/PropStage.h"
#include "Tracking/SmartTerrain/Terrain/SurfaceColourModel.h"
#include "Tracking/SmartTerrain/Terrain/TerrainMap.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/KeepValue.h"
#include "bench/support/MallocCounting.h"
#include "Tracking/Image/Graph/AttributeMapInfo.h"
#include "Tracking/SmartTerrain/Nodes/AttributePlane.h"
#include "tests/Tracking/SmartTerrain/TableTopOrbit.h"
#include "tests/Tracking/SmartTerrain/TerrainGraphRig.h"
#include "tests/Tracking/SmartTerrain/TerrainFixtures.h"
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

// ---- terrain construction

// Labels of 200 x 200 pixels, four in ten surface, three other, the rest
// undecided, over colours spread across the bins.
struct LabelledImages
{
    LabelledImages()
    {
        std::mt19937 random(5);
        for (ImageBuffer* image : {&labels, &y, &u, &v})
            image->resize(KitSize{kSide, kSide}, 16);
        for (int32_t row = 0; row < kSide; ++row)
            for (int32_t x = 0; x < kSide; ++x)
            {
                const uint32_t r = random();
                const uint32_t kind = r % 10;
                labels.row(row)[x] = kind < 4 ? 255 : kind < 7 ? 0 : 128;
                y.row(row)[x] = static_cast<uint8_t>(r >> 8);
                u.row(row)[x] = static_cast<uint8_t>(kind < 4 ? 40 + (r >> 16) % 40 : 150 + (r >> 16) % 60);
                v.row(row)[x] = static_cast<uint8_t>(r >> 24);
            }
    }
    static constexpr int32_t kSide = 200;
    ImageBuffer labels, y, u, v;
};

void BM_LearnA200x200LabelImage(benchmark::State& state)
{
    const LabelledImages images;
    SurfaceColourModel model;
    model.learn(images.labels, images.y, images.u, images.v);  // trained: the rates a model keeps
    for (auto _ : state)
    {
        model.learn(images.labels, images.y, images.u, images.v);
        orvex::bench::HideValue(model);
    }
    if (!(model.surfaceWeight > 0.0f) || !(model.otherWeight > 0.0f))
        state.SkipWithError("nothing was learned");
    orvex::bench::KeepValue(model.surfacePrior);
}
BENCHMARK(BM_LearnA200x200LabelImage)->Apply(orvex::bench::Measure<300, 3>);

// The learning step's core alone: each labelled pixel's 27 taps added to
// its class's bins.
void BM_PlainLoopAddingTheTaps(benchmark::State& state)
{
    const LabelledImages images;
    std::vector<float> surface(SurfaceColourModel::kBins), other(SurfaceColourModel::kBins);
    int32_t offsets[27];
    float weights[27];
    const float byCount[4] = {0.487f, 0.066f, 0.009f, 0.001f};
    for (int32_t k = 0, dy = -1; dy <= 1; ++dy)
        for (int32_t du = -1; du <= 1; ++du)
            for (int32_t dv = -1; dv <= 1; ++dv, ++k)
            {
                offsets[k] = dy * 1024 + du * 32 + dv;
                weights[k] = byCount[(dy != 0) + (du != 0) + (dv != 0)];
            }
    for (auto _ : state)
    {
        for (int32_t row = 0; row < LabelledImages::kSide; ++row)
            for (int32_t x = 0; x < LabelledImages::kSide; ++x)
            {
                const uint8_t label = images.labels.row(row)[x];
                if (label != 255 && label != 0)
                    continue;
                std::vector<float>& into = label == 255 ? surface : other;
                const int32_t bin = static_cast<int32_t>(
                    SurfaceColourModel::binOf(images.y.row(row)[x], images.u.row(row)[x], images.v.row(row)[x]));
                for (int32_t k = 0; k < 27; ++k)
                {
                    const int32_t t = bin + offsets[k];
                    if (t >= 0 && t < static_cast<int32_t>(SurfaceColourModel::kBins))
                        into[static_cast<size_t>(t)] += weights[k];
                }
            }
        orvex::bench::HideValue(surface);
        orvex::bench::HideValue(other);
    }
    orvex::bench::KeepValue(surface[1000] + other[1000]);
}
BENCHMARK(BM_PlainLoopAddingTheTaps)->Apply(orvex::bench::Measure<300, 3>);

// A 200 x 200 grid whose every cell has a vote for the surface, its blocks
// in labels of surface all over, the initial area at its middle.
struct FloodGrid
{
    FloodGrid()
    {
        map.setObservationParameters(1, 0.5f);
        map.setInitialArea(GridCell{98, 98}, GridCell{101, 101}, 1);
        GridCell low{0, 0}, high{199, 199};
        map.growGrid(low, high);
        map.labels.createFilled(KitSize{1620, 1620}, 255);
        map.groundCoverage.createFilled(KitSize{1620, 1620}, 255);
        map.cellPixelOriginX = map.cellPixelOriginY = 10;
        for (CellObservationList& list : map.cellObservations)
        {
            SmartPtr<CellObservation> observation(new CellObservation());
            observation->valid = 1;
            observation->surfaceProbability = 0.9f;
            list.append(observation);
        }
        initialFlags = map.cellFlags;
    }
    // Back to the initial area: flags, votes not yet counted, no frontier.
    void restart()
    {
        map.cellFlags.assign(initialFlags);
        map.frontierCells.clear();
        for (CellObservationList& list : map.cellObservations)
            list.forEach([](CellObservation& o) { return o.accepted = 0, true; });
    }
    uint64_t terrainCells() const
    {
        uint64_t n = 0;
        for (uint8_t flag : map.cellFlags)
            n += flag;
        return n;
    }

    GridGeometry grid;
    TerrainMap map{&grid};
    KitVector<uint8_t> initialFlags;
};

void BM_GrowRegionOver200x200(benchmark::State& state)
{
    FloodGrid f;
    for (auto _ : state)
    {
        state.PauseTiming();
        f.restart();
        state.ResumeTiming();
        f.map.growRegion();
    }
    if (f.terrainCells() != 198u * 198u)
        state.SkipWithError("the flood did not cover the grid");
}
BENCHMARK(BM_GrowRegionOver200x200)->Apply(orvex::bench::Measure<500, 3>);

void BM_PlainFloodCallingTestCell(benchmark::State& state)
{
    FloodGrid f;
    KitVector<GridCell> stack;
    std::vector<uint8_t> visited;
    for (auto _ : state)
    {
        state.PauseTiming();
        f.restart();
        state.ResumeTiming();
        visited.assign(f.grid.cellCount(), 0);
        stack.truncate(0);
        f.map.ringSeeds(stack);
        while (!stack.empty())
        {
            const GridCell cell = stack.back();
            stack.truncate(stack.size() - 1);
            const uint64_t index = f.grid.indexOf(cell.x, cell.y);
            if (visited[index] != 0)
                continue;
            visited[index] = 1;
            if (!f.map.testCell(cell.x, cell.y))
                continue;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx)
                {
                    const int32_t x = cell.x + dx, y = cell.y + dy;
                    if ((dx != 0 || dy != 0) && f.grid.contains(x, y) && !f.map.isTerrain(x, y) &&
                        visited[f.grid.indexOf(x, y)] == 0)
                        stack.pushBack(GridCell{x, y});
                }
        }
    }
    if (f.terrainCells() != 198u * 198u)
        state.SkipWithError("the flood did not cover the grid");
}
BENCHMARK(BM_PlainFloodCallingTestCell)->Apply(orvex::bench::Measure<500, 3>);

// A 640 x 480 NV12 keyframe half a metre above the ground (f = 500) and the
// 20 x 15 cells of 0.02 it sees in its middle.
struct ProjectedKeyframe
{
    ProjectedKeyframe()
    {
        grid.cellSize = 0.02f;
        grid.cellsPerUnit = 50.0f;
        map.setObservationParameters(1, 0.5f);
        map.setInitialArea(GridCell{-3, -3}, GridCell{3, 3}, 1);
        GridCell low{-20, -20}, high{20, 20};
        map.growGrid(low, high);
        map.occluderHeight = 0.0f;
        orvex::test::DownwardView view;
        view.altitude = 0.5;
        view.width = 640;
        view.height = 480;
        view.focal = 500;
        keyframe = orvex::test::DownwardKeyframe(view, kPixelFormatNV12, [](double x, double y, uint8_t rgb[3]) {
            const bool stripe = static_cast<int32_t>(std::floor((x + y) * 25.0)) % 2 == 0;
            rgb[0] = stripe ? 200 : 60;
            rgb[1] = static_cast<uint8_t>(120 + 80 * std::sin(30 * x));
            rgb[2] = stripe ? 40 : 180;
        });
        for (int32_t y = -7; y <= 7; ++y)
            for (int32_t x = -10; x <= 9; ++x)
                cells.pushBack(GridCell{x, y});
    }
    void restart()
    {
        map.colourModel->reset();
        for (CellObservationList& list : map.cellObservations)
            list.clear();
    }

    GridGeometry grid;
    TerrainMap map{&grid};
    SmartPtr<SnapshotKeyframe> keyframe;
    KitAlignedVector<GridCell> cells;
};

void BM_ProjectA640x480NV12Keyframe(benchmark::State& state)
{
    ProjectedKeyframe f;
    for (auto _ : state)
    {
        state.PauseTiming();
        f.restart();
        state.ResumeTiming();
        f.map.projectKeyframe(*f.keyframe, kIdentityPose, f.cells, GridCell{0, 0}, GridCell{640, 480});
    }
    uint64_t observed = 0;
    for (const CellObservationList& list : f.map.cellObservations)
        observed += list.size();
    if (observed != f.cells.size())
        state.SkipWithError("not one observation a cell");
}
BENCHMARK(BM_ProjectA640x480NV12Keyframe)->Apply(orvex::bench::Measure<500, 3>);

// The same four warps alone: the luma homography is the inverse of the
// camera-to-ground one (the luma is the camera's size), the chroma one half
// of it.
void BM_FourBarePerspectiveWarps(benchmark::State& state)
{
    ProjectedKeyframe f;
    f.map.projectKeyframe(*f.keyframe, kIdentityPose, f.cells, GridCell{0, 0}, GridCell{640, 480});
    const float* h = f.map.cameraToGround;
    const double c[9] = {double(h[4]) * h[8] - double(h[5]) * h[7], double(h[2]) * h[7] - double(h[1]) * h[8],
                         double(h[1]) * h[5] - double(h[2]) * h[4], double(h[5]) * h[6] - double(h[3]) * h[8],
                         double(h[0]) * h[8] - double(h[2]) * h[6], double(h[2]) * h[3] - double(h[0]) * h[5],
                         double(h[3]) * h[7] - double(h[4]) * h[6], double(h[1]) * h[6] - double(h[0]) * h[7],
                         double(h[0]) * h[4] - double(h[1]) * h[3]};
    const double det = h[0] * c[0] + h[1] * c[3] + h[2] * c[6];
    float luma[9], chroma[9];
    for (int i = 0; i < 9; ++i)
    {
        luma[i] = static_cast<float>(c[i] / det);
        chroma[i] = i < 6 ? luma[i] * 0.5f : luma[i];
    }
    const SharedImage& image = *f.keyframe->colourImage;
    std::vector<uint8_t> u(320 * 240, 128), v(320 * 240, 128), mask(640 * 480, 255);
    const int32_t w = f.map.groundLuma.width(), gh = f.map.groundLuma.height();
    std::vector<uint8_t> outY(static_cast<size_t>(w) * gh), outU(outY.size()), outV(outY.size()), outC(outY.size());
    int failed = 0;
    for (auto _ : state)
    {
        failed |= orvex::ipp::WarpPerspectiveBilinear(image.pixels(), 640, 480, 640, outY.data(), w, gh, w, luma);
        failed |= orvex::ipp::WarpPerspectiveBilinear(u.data(), 320, 240, 320, outU.data(), w, gh, w, chroma);
        failed |= orvex::ipp::WarpPerspectiveBilinear(v.data(), 320, 240, 320, outV.data(), w, gh, w, chroma);
        failed |= orvex::ipp::WarpPerspectiveBilinear(mask.data(), 640, 480, 640, outC.data(), w, gh, w, luma);
        orvex::bench::HideValue(outY);
        orvex::bench::HideValue(outC);
    }
    if (failed != 0 || outC[static_cast<size_t>(gh / 2) * w + w / 2] != 255)
        state.SkipWithError("the warps saw nothing");
}
BENCHMARK(BM_FourBarePerspectiveWarps)->Apply(orvex::bench::Measure<500, 3>);
}

namespace
{
using namespace VRIX;

// ---- props and terrain polygons

// 200 points on the top and sides of a turned box, 2 mm noise.
KitVector<Vec3F> BoxPoints(int count)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::normal_distribution<float> noise(0.0f, 0.002f);
    KitVector<Vec3F> points;
    const float c = std::cos(0.4f), s = std::sin(0.4f);
    for (int i = 0; i < count; ++i)
    {
        float lx = 0.2f * unit(random), ly = 0.1f * unit(random), z = 0.15f + 0.15f * unit(random);
        if (i % 3 == 0)
            z = 0.3f;
        else if (i % 3 == 1)
            lx = lx > 0 ? 0.2f : -0.2f;
        else
            ly = ly > 0 ? 0.1f : -0.1f;
        points.pushBack(Vec3F{{c * lx + s * ly + noise(random), -s * lx + c * ly + noise(random), z}});
    }
    return points;
}

void BM_FitObb3DOf200(benchmark::State& state)
{
    const KitVector<Vec3F> points = BoxPoints(200);
    const float none[2] = {0, 0};
    Obb3D box;
    for (auto _ : state)
    {
        box = FitObb3D(points, false, none, none);
        orvex::bench::KeepValue(box.rotation);
    }
    if (std::fabs(box.halfExtents[0] * box.halfExtents[1] - 0.02f) > 0.006f)
        state.SkipWithError("the box was not found");
}
BENCHMARK(BM_FitObb3DOf200)->Apply(orvex::bench::Measure<300, 3>);

void BM_ThirtySixSortsOf200(benchmark::State& state)
{
    const KitVector<Vec3F> points = BoxPoints(200);
    std::vector<float> values(points.size());
    for (auto _ : state)
        for (int k = 0; k < 36; ++k)
        {
            for (uint64_t i = 0; i < points.size(); ++i)
                values[i] = points[i].data[k % 2] + 0.001f * k;
            std::sort(values.begin(), values.end());
            orvex::bench::HideValue(values);
        }
    orvex::bench::KeepValue(values[100]);
}
BENCHMARK(BM_ThirtySixSortsOf200)->Apply(orvex::bench::Measure<300, 3>);

GridGeometry PropGrid()
{
    GridGeometry grid;
    grid.cellsPerUnit = 20.0f;
    grid.cellSize = 0.05f;
    grid.originX = grid.originY = -50;
    grid.width = grid.height = 100;
    return grid;
}

// 5,000 plane points: 40 clumps of 100 and 1,000 scattered over the grid.
KitVector<PlanePoint> PropCandidates()
{
    std::mt19937 random(9);
    std::uniform_real_distribution<float> across(-2.4f, 2.4f), clump(-0.1f, 0.1f);
    KitVector<PlanePoint> points;
    for (int i = 0; i < 5000; ++i)
    {
        PlanePoint p;
        p.id = i;
        const float cx = -2.0f + 0.1f * static_cast<float>((i / 100) % 40), cy = (i / 100) % 2 == 0 ? -1.0f : 1.0f;
        p.position[0] = i < 4000 ? cx + clump(random) : across(random);
        p.position[1] = i < 4000 ? cy + clump(random) : across(random);
        p.position[2] = 0.1f;
        p.valid = p.candidate = p.fromMapPoint = 1;
        points.pushBack(p);
    }
    return points;
}

void BM_ClusterPoints5000(benchmark::State& state)
{
    const GridGeometry grid = PropGrid();
    PropStageContext context(&grid);
    const KitVector<PlanePoint> points = PropCandidates();
    KitVector<PointCluster> clusters;
    for (auto _ : state)
    {
        context.clusterPoints(points, clusters, 0.03f);
        orvex::bench::KeepValue(clusters.size());
    }
}
BENCHMARK(BM_ClusterPoints5000)->Apply(orvex::bench::Measure<300, 3>);

void BM_FillBuckets5000(benchmark::State& state)
{
    const KitVector<PlanePoint> points = PropCandidates();
    KitVector<Vec2F> xy;
    for (const PlanePoint& p : points)
        xy.pushBack(Vec2F{{p.position[0], p.position[1]}});
    const float low[2] = {-2.5f, -2.5f}, high[2] = {2.45f, 2.45f};
    for (auto _ : state)
    {
        PointBucketGrid buckets;
        buckets.setBounds(xy.size(), low, high);
        orvex::bench::KeepValue(buckets.fill(xy.data(), xy.size(), 0.03f));
    }
}
BENCHMARK(BM_FillBuckets5000)->Apply(orvex::bench::Measure<300, 3>);

// A 200-vertex wavy outline of radius 50 and three square holes inside.
void Region(KitVector<Vec3F>& vertices, KitVector<uint16_t>& outline, KitVector<KitVector<uint16_t>>& holes)
{
    for (int i = 0; i < 200; ++i)
    {
        const float a = 6.2831853f * static_cast<float>(i) / 200.0f, r = 50.0f + 6.0f * std::sin(7.0f * a);
        outline.pushBack(static_cast<uint16_t>(vertices.size()));
        vertices.pushBack(Vec3F{{r * std::cos(a), r * std::sin(a), 0.0f}});
    }
    for (const float cx : {-20.0f, 0.0f, 20.0f})
    {
        KitVector<uint16_t> hole;
        for (const auto& [dx, dy] : {std::pair{-5.0f, -5.0f}, {-5.0f, 5.0f}, {5.0f, 5.0f}, {5.0f, -5.0f}})
        {
            hole.pushBack(static_cast<uint16_t>(vertices.size()));
            vertices.pushBack(Vec3F{{cx + dx, 10.0f + dy, 0.0f}});
        }
        holes.pushBack(hole);
    }
}

void BM_TriangulatePolygon200With3Holes(benchmark::State& state)
{
    KitVector<Vec3F> vertices;
    KitVector<uint16_t> outline;
    KitVector<KitVector<uint16_t>> holes;
    Region(vertices, outline, holes);
    for (auto _ : state)
    {
        KitVector<Vec3F> work = vertices;
        KitVector<uint16_t> ring = outline, triangles;
        orvex::bench::KeepValue(TriangulatePolygon(work, ring, holes, triangles));
        orvex::bench::KeepValue(triangles.size());
    }
}
BENCHMARK(BM_TriangulatePolygon200With3Holes)->Apply(orvex::bench::Measure<300, 3>);

void BM_BareDelaunayOf212(benchmark::State& state)
{
    KitVector<Vec3F> vertices;
    KitVector<uint16_t> outline;
    KitVector<KitVector<uint16_t>> holes;
    Region(vertices, outline, holes);
    KitVector<Vec2F> xy;
    for (const Vec3F& v : vertices)
        xy.pushBack(Vec2F{{v.data[0], v.data[1]}});
    for (auto _ : state)
    {
        KitVector<uint16_t> triangles;
        orvex::bench::KeepValue(DelaunayTriangulate2D(xy, triangles));
        orvex::bench::KeepValue(triangles.size());
    }
}
BENCHMARK(BM_BareDelaunayOf212)->Apply(orvex::bench::Measure<300, 3>);

// 5,000 map points on the grid's cells, 10 % of them (in pairs, so each
// has its neighbour) beyond its edge or all inside.
orvex::test::TrueMapContents SelectionMap(bool outside)
{
    orvex::test::TrueMapContents map;
    std::mt19937 random(13);
    std::uniform_real_distribution<float> inside(-2.4f, 2.4f), far(3.0f, 6.0f);
    for (uint32_t i = 0; i < 5000; ++i)
    {
        orvex::test::TrueMapPoint p;
        p.id = i;
        const bool beyond = outside && i % 10 < 1;
        p.position[0] = beyond ? far(random) : inside(random);
        p.position[1] = inside(random);
        p.position[2] = 0.05f;
        if (beyond && i % 20 == 10)
        {
            p.position[0] = map.points.back().position[0] + 0.01f;
            p.position[1] = map.points.back().position[1];
        }
        map.points.push_back(p);
    }
    return map;
}

void SelectPoints(benchmark::State& state, bool outside)
{
    orvex::test::PinnedTrueMap pinned(SelectionMap(outside), "SmartTerrainBuilder");
    if (pinned.snapshot() == nullptr)
    {
        state.SkipWithError("no snapshot");
        return;
    }
    const GridGeometry grid = PropGrid();
    const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    PropStageContext context(&grid);
    for (auto _ : state)
    {
        GridCell low{-50, -50}, high{49, 49};
        context.selectMapPoints(*pinned.snapshot(), low, high, GridCell{1000, 1000}, GridCell{1000, 1000}, pose, 0.0f,
                                0.03f, 0.0f);
        orvex::bench::KeepValue(context.candidates.size());
    }
}

void BM_SelectPoints5000With500Outside(benchmark::State& state) { SelectPoints(state, true); }
BENCHMARK(BM_SelectPoints5000With500Outside)->Apply(orvex::bench::Measure<300, 3>);
void BM_SelectPoints5000AllInside(benchmark::State& state) { SelectPoints(state, false); }
BENCHMARK(BM_SelectPoints5000AllInside)->Apply(orvex::bench::Measure<300, 3>);
// ---- the nodes

// The graph after the orbit's notices: the builder's area surface (mode 0)
// with its meshes, the detector's planes; the store emptied but for the
// gravity and the last notice, as the graph's purge leaves it.
struct NodeBench
{
    orvex::test::TerrainGraph rig;
    MapInfo lastNotice;
    bool ready = false;

    NodeBench()
    {
        const orvex::test::SlamTableTop room = orvex::test::MakeTableTopRoom(3);
        const orvex::test::TableTopTrueMap truth = orvex::test::TableTopOrbit(room, kPixelFormatNV12, 300.0);
        if (!rig.wired || !rig.makeMap(truth.map, 1))
            return;
        rig.publishGravity();
        SurfaceArea area;
        area.occluderMin[0] = 0.3f;
        area.occluderMin[1] = -0.6f;
        area.occluderMax[0] = 0.6f;
        area.occluderMax[1] = -0.3f;
        area.unitScale = 1000.0f;
        rig.builder->core()->setMode(0);
        rig.builder->core()->setArea(area);
        for (uint64_t k = 2; k <= 8; ++k)
            if (!rig.notice(truth.map, k))
                return;
        lastNotice = rig.builder->core()->lastMapInfo();
        ready = true;
    }
    // Out of the timed part: the store as the purge leaves it, the surface
    // marked for publication.
    void restore()
    {
        rig.graph->store().clear();
        rig.publishGravity();
        PublishMapInfo(rig.graph->store(), rig.graph->attributePool(), lastNotice);
        for (SurfaceEntry& entry : rig.builder->core()->surfaces().entries)
            entry.surface->rebuildPending = true;
    }
};

// Made once and left to the process's end: its graph is not torn down
// among the kit's own statics at exit.
NodeBench& Nodes()
{
    static NodeBench* bench = new NodeBench();
    return *bench;
}

template<class Step>
void TimedAfterRestore(benchmark::State& state, Step step)
{
    NodeBench& bench = Nodes();
    if (!bench.ready)
    {
        state.SkipWithError("no graph");
        return;
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        bench.restore();
        state.ResumeTiming();
        step(bench);
    }
}

void BM_BuilderStepWithoutNews(benchmark::State& state)
{
    TimedAfterRestore(state, [](NodeBench& bench) { bench.rig.builder->process(); });
}
BENCHMARK(BM_BuilderStepWithoutNews)->Apply(orvex::bench::Measure<300, 3>);

void BM_BuilderPublicationAlone(benchmark::State& state)
{
    TimedAfterRestore(state, [](NodeBench& bench) {
        orvex::bench::KeepValue(bench.rig.builder->core()->publish(*bench.rig.graph));
    });
}
BENCHMARK(BM_BuilderPublicationAlone)->Apply(orvex::bench::Measure<300, 3>);

void BM_DetectorRunOnAnUnchangedSnapshot(benchmark::State& state)
{
    TimedAfterRestore(state, [](NodeBench& bench) { orvex::bench::KeepValue(bench.rig.detector->step()); });
}
BENCHMARK(BM_DetectorRunOnAnUnchangedSnapshot)->Apply(orvex::bench::Measure<300, 3>);

void BM_DetectorPublicationAlone(benchmark::State& state)
{
    TimedAfterRestore(state, [](NodeBench& bench) {
        orvex::bench::KeepValue(bench.rig.detector->core()->publish(*bench.rig.graph));
    });
}
BENCHMARK(BM_DetectorPublicationAlone)->Apply(orvex::bench::Measure<300, 3>);

// 20 surfaces of 200 support ids each and a plane of 200 ids none of them
// holds (every search misses, then the geometric stage runs).
struct SurfaceSearch
{
    TerrainParameters parameters;
    TerrainBuilderCore core{&parameters};
    SmartPtr<AttributePlane> plane{new AttributePlane(nullptr, 0)};
    std::vector<std::vector<uint32_t>> sets;
    std::vector<uint32_t> planeIds;

    SurfaceSearch()
    {
        for (uint32_t s = 0; s < 20; ++s)
        {
            SmartPtr<AttributePlane> source(new AttributePlane(nullptr, 0));
            Matrix34 pose = {{1, 0, 0, 0, 1, 0, 0, 0, 1, 10.0f * s, 0, 0}};
            source->setPose(pose);
            KitVector<uint32_t> ids;
            std::vector<uint32_t> set;
            for (uint32_t i = 0; i < 200; ++i)
            {
                ids.pushBack(2 * (s * 200 + i));
                set.push_back(2 * (s * 200 + i));
            }
            source->setPointIds(ids);
            core.createSurfaceFromPlane(*source);
            sets.push_back(set);
        }
        KitVector<uint32_t> ids;
        for (uint32_t i = 0; i < 200; ++i)
        {
            ids.pushBack(2 * i * 20 + 1);
            planeIds.push_back(2 * i * 20 + 1);
        }
        plane->setPointIds(ids);
        Matrix34 pose = {{1, 0, 0, 0, 1, 0, 0, 0, 1, 5.0f, 3.0f, 0}};
        plane->setPose(pose);
    }
};

void BM_FindSurfaceForPlaneOver20(benchmark::State& state)
{
    SurfaceSearch search;
    for (auto _ : state)
        orvex::bench::KeepValue(search.core.findSurfaceForPlane(*search.plane));
}
BENCHMARK(BM_FindSurfaceForPlaneOver20)->Apply(orvex::bench::Measure<300, 3>);

void BM_FourThousandBinarySearches(benchmark::State& state)
{
    SurfaceSearch search;
    for (auto _ : state)
    {
        uint64_t found = 0;
        for (const std::vector<uint32_t>& set : search.sets)
            for (uint32_t id : search.planeIds)
                found += std::binary_search(set.begin(), set.end(), id) ? 1 : 0;
        orvex::bench::KeepValue(found);
    }
}
BENCHMARK(BM_FourThousandBinarySearches)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_FitObb3DOf200", "BM_ThirtySixSortsOf200", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_TriangulatePolygon200With3Holes", "BM_BareDelaunayOf212", 3.0);
ORVEX_BENCH_TARGET_WITHIN("BM_SelectPoints5000With500Outside", "BM_SelectPoints5000AllInside", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_FindPlaneAlongAxis10000", "BM_SortTheHeightsOf10000", 3.0);
ORVEX_BENCH_TARGET_WITHIN("BM_ExchangeIntoAChannel", "BM_PlainVectorSwap", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_LearnA200x200LabelImage", "BM_PlainLoopAddingTheTaps", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_GrowRegionOver200x200", "BM_PlainFloodCallingTestCell", 3.0);
ORVEX_BENCH_TARGET_WITHIN("BM_BuilderStepWithoutNews", "BM_BuilderPublicationAlone", 1.3);
ORVEX_BENCH_TARGET_WITHIN("BM_DetectorRunOnAnUnchangedSnapshot", "BM_DetectorPublicationAlone", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_FindSurfaceForPlaneOver20", "BM_FourThousandBinarySearches", 2.0);
