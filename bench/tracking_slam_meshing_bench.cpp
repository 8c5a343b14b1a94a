// The map-point mesher and its helpers, one core, against plain forms of the
// same run:
// - PointOctree::nearest (k = 5) for 1,000 queries over 20,000 points at
//   least 10x faster than brute force, with equal neighbour sets (checked
//   before timing; a difference fails the benchmark);
// - a grid-mode update of mesh 1 from a map of 20,000 points within 1.5x of
//   the same binning, height filter and TriangulateXY run bare on plain
//   arrays;
// - TriangulateXY of 5,000 points within 1.2x of calling qh_new_qhull
//   directly with the same options and walking its facets;
// - ColourBlockMesh of 20,000 vertices from 20 keyframes within 2x of the
//   same projections without the image reads (each kept projection adds a
//   depth and a colour read);
// - the X3D export of a 20,000-vertex part within 1.3x of the writer's own
//   calls for the same lists;
// - FloorObjectSegmentation::segment of a 50,000-vertex table top against
//   BuildVertexAdjacency alone: measured, no target.
#include <benchmark/benchmark.h>

#include <libqhull_r/qhull_ra.h>

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Image/X3DWriter.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMReconstruction/MeshBuilderThread.h"
#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"
#include "Tracking/SLAMReconstruction/Texturing/KeyframeImages.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SLAMReconstruction/MapMeshes/DelaunayTriangulation.h"
#include "Tracking/SLAMReconstruction/MapMeshes/MapPointMesher.h"
#include "Tracking/SLAMReconstruction/MapMeshes/PointTrees.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/KeepValue.h"

namespace
{
using namespace VRIX;

// Queries are the first kQueries records of the scene's own points, so kQueries must not exceed
// kPoints.
constexpr int kPoints = 20000;
constexpr int kQueries = 1000;

// A rolling surface over the default square with points a little off it.
std::vector<LabelledPoint> SurfacePoints(int count, uint32_t seed)
{
    // The fixed seed makes repeated calls with the same arguments give the same points within one
    // build, so paired benchmarks work on identical data.
    std::mt19937 random(seed);
    // Staying within 4.9 keeps x and y inside the 10-unit square around the origin. At 12.8
    // columns per unit the extremes land in columns 2 and 127 of the bare grid, so its range test
    // drops none of these points.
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
    // The tree hands back the addresses it was given, so this vector must not grow or move after
    // the constructor. It is declared before the tree so that it is built first and destroyed
    // last.
    std::vector<LabelledPoint> points = SurfacePoints(kPoints, 3);
    PointOctree tree{std::array<float, 3>{0, 0, 0}.data(), 10.0f, 20};
    NearestScene()
    {
        for (const LabelledPoint& p : points)
            tree.insert(&p);
    }
    // Measures the distance to each point and orders just the closest five. At least five points
    // must remain after the zero distances are dropped, or the partial sort would reach past the
    // end. The caller's vector is reused, so its capacity carries over between queries.
    void brute(const LabelledPoint& q, std::vector<std::pair<float, const LabelledPoint*>>& out) const
    {
        out.clear();
        for (const LabelledPoint& p : points)
        {
            const float dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
            const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
            // A query is itself one of the points, so its own zero distance has to go; an exact
            // duplicate of it would go too.
            if (d > 0)
                out.push_back({d, &p});
        }
        // Pairs compare by distance first and by address on a tie, which makes the expected order
        // definite.
        std::partial_sort(out.begin(), out.begin() + 5, out.end());
        out.resize(5);
    }
};

const NearestScene& Nearest()
{
    // Built on the first call, which both benchmarks make before their timed loops, so filling the
    // tree is not measured.
    static const NearestScene scene;
    return scene;
}

void BM_OctreeNearest(benchmark::State& state)
{
    const NearestScene& scene = Nearest();
    KitVector<NeighbourRef> found;
    std::vector<std::pair<float, const LabelledPoint*>> expected;
    // A step of 50 checks 20 of the 1,000 queries against brute force.
    for (int q = 0; q < kQueries; q += 50)
    {
        scene.tree.nearest(scene.points[q], 5, found);
        scene.brute(scene.points[q], expected);
        // The size is tested first so that the loop does not index a short result. Records are
        // then compared by address and position, so the same five neighbours in another order also
        // count as a difference.
        bool same = found.size() == 5;
        for (uint64_t i = 0; same && i < 5; ++i)
            same = found[i].record == expected[i].second;
        if (!same)
        {
            // The return matters: SkipWithError only marks the run as failed and does not leave
            // the function.
            state.SkipWithError("the octree's neighbours differ from brute force");
            return;
        }
    }
    // Timing starts with this loop. One iteration covers all 1,000 queries here and in the
    // brute-force run, so the two times compare directly.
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
// The strings repeat the benchmark function names, so renaming a function means changing its
// string here and in the other targets.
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
            // The position is filled in before addPoint, so a point enters the map with its final
            // coordinates.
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
    // The mesher is made once outside the timed loop and keeps its state between iterations; each
    // update sees the same unchanged map. It is given the address of the scene's settings, which
    // outlive it because the scene is static.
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
    // The outer vector and the column vectors live across iterations. Clearing a column keeps its
    // capacity, so later iterations largely avoid allocation; without the clear, heights would
    // pile up from one iteration to the next.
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
                // Scales to columns, truncates towards zero and shifts the origin to column 64.
                // For x = 1.0 this is 12.8 + 0.5 = 13.3, cut to 13, giving column 77. x picks the
                // column and y the row of a row-major grid.
                const int i = int(std::trunc(point->position[0] * perUnit + 0.5f)) + 64;
                const int j = int(std::trunc(point->position[1] * perUnit + 0.5f)) + 64;
                // The range test protects the index into cells. Heights become whole millimetres,
                // so 0.25 is stored as 250, far inside the range of int16_t.
                if (i >= 0 && i < 128 && j >= 0 && j < 128)
                    cells[j * 128 + i].push_back(int16_t(point->position[2] * 1000));
            });
        for (int r = 0; r < 128; ++r)
            for (int c = 0; c < 128; ++c)
            {
                // -32767 marks a column without a height. The surface stays near 300 mm either
                // side of zero, so no real height collides with the mark.
                heights[r * 128 + c] = -32767;
                // A column with no point of its own gets no height, even when its neighbours have
                // some; the filter smooths but does not fill holes.
                if (cells[r * 128 + c].empty())
                    continue;
                around.clear();
                // At the border the window shrinks to the columns that exist, so a corner column
                // gathers from four instead of nine.
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc)
                        if (r + dr >= 0 && r + dr < 128 && c + dc >= 0 && c + dc < 128)
                            around.insert(around.end(), cells[(r + dr) * 128 + c + dc].begin(),
                                          cells[(r + dr) * 128 + c + dc].end());
                // Fewer than three heights in the window leave the column marked as empty.
                if (around.size() <= 2)
                    continue;
                // Element size / 2 is the upper median: of 1, 2, 3 and 4 it picks index 2, the
                // value 3. nth_element reorders the gathered copy only, so the cells stay intact
                // for neighbouring columns.
                std::nth_element(around.begin(), around.begin() + around.size() / 2, around.end());
                heights[r * 128 + c] = around[around.size() / 2];
            }
        positions.truncate(0);
        // Marked columns are skipped, so a vertex's index is its rank among the kept columns, row
        // by row. At most 128 x 128 = 16,384 vertices result, which fits the 16-bit indices.
        for (int r = 0; r < 128; ++r)
            for (int c = 0; c < 128; ++c)
                if (heights[r * 128 + c] != -32767)
                    positions.pushBack(
                        Vec3F{{(c + 0.5f - 64) / perUnit, (r + 0.5f - 64) / perUnit, heights[r * 128 + c] * 0.001f}});
        // This is the same function that BM_TriangulateXY times on its own; here its cost is part
        // of the total.
        TriangulateXY(positions, indices);
        orvex::bench::KeepValue(indices.size());
    }
}
BENCHMARK(BM_GridBare)->Unit(benchmark::kMillisecond);
ORVEX_BENCH_TARGET_WITHIN("BM_GridUpdate", "BM_GridBare", 1.5);

KitVector<Vec3F> TriangulationPoints()
{
    KitVector<Vec3F> out;
    // 5,000 points keep each index within uint16_t. Both triangulation benchmarks call this with
    // the same seed and so get the same input.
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
        // The copy into x, y pairs is inside the timed loop, since qhull takes a flat array of its
        // own coordinate type. z is left out because the triangulation is two-dimensional.
        coordinates.clear();
        for (const Vec3F& p : positions)
        {
            coordinates.push_back(p.data[0]);
            coordinates.push_back(p.data[1]);
        }
        qhT state_;
        // The name qh is required: the FORALLfacets macro reads a variable of that name, as it
        // does facet, and FOREACHvertex_ uses vertex and vertexp.
        qhT* qh = &state_;
        // A qhT on the stack holds garbage, and qh_new_qhull needs it initialised first. A fresh
        // one is used for each iteration.
        qh_zero(qh, stderr);
        // qhull expects the command to begin with its own name and takes a non-const char pointer,
        // hence the array. d asks for a Delaunay triangulation, and QJ joggles the input so that
        // facets come out as triangles instead of larger merged polygons.
        char options[] = "qhull d QJ i";
        indices.clear();
        // False tells qhull that it does not own the coordinate array, which stays with the
        // vector. A nonzero result leaves indices empty, but the clean-up below still runs.
        if (qh_new_qhull(qh, 2, int(positions.size()), coordinates.data(), False, options, nullptr, stderr) == 0)
        {
            facetT* facet;
            vertexT* vertex;
            vertexT** vertexp;
            // qhull finds the triangulation as a hull of the points lifted by one dimension.
            // Facets on the upper side of that hull are not Delaunay triangles and are skipped.
            // The point id is the position in the input, so it serves directly as a vertex index.
            FORALLfacets
            {
                if (facet->upperdelaunay)
                    continue;
                FOREACHvertex_(facet->vertices)
                indices.push_back(uint16_t(qh_pointid(qh, vertex->point)));
            }
        }
        // With !qh_ALL this releases the long memory blocks only; qh_memfreeshort must follow to
        // release the short ones, or each iteration would leak. The two counters are outputs that
        // call requires.
        qh_freeqhull(qh, !qh_ALL);
        int still = 0, total = 0;
        qh_memfreeshort(qh, &still, &total);
        orvex::bench::KeepValue(indices.size());
    }
}
BENCHMARK(BM_QhullDirect)->Unit(benchmark::kMillisecond);
ORVEX_BENCH_TARGET_WITHIN("BM_TriangulateXY", "BM_QhullDirect", 1.2);

// A plane z = 2 of 200 x 100 vertices (normals to the cameras) and 20
// keyframes of 320 x 240 RGB565 colour and float depth looking along +z.
struct ColourScene
{
    ColourScene()
    {
        const float coefficients[8] = {};
        // With focal length 300 and centre 160, 120, a pinhole projection puts the plane at about
        // x 71 to 250 and y 76 to 157 across the camera positions below, well inside 320 x 240.
        camera.setParameters({320, 240}, {300, 300}, {160, 120}, coefficients);
        // Rows run along x, so vertex (i, j) has index j * 200 + i. ExportScene builds its
        // triangles and texture coordinates on this order, so both must change together.
        for (int j = 0; j < 100; ++j)
            for (int i = 0; i < 200; ++i)
            {
                mesh.positions.insert(mesh.positions.end(), {-0.5f + 0.005f * i, -0.25f + 0.005f * j, 2.0f});
                mesh.normals.insert(mesh.normals.end(), {0.0f, 0.0f, -1.0f});
            }
        for (int k = 0; k < 20; ++k)
        {
            // x runs from -0.1 to 0.09 and y cycles through 0, 0.02 and 0.04; keyframe 4 sits at
            // (-0.06, 0.02, 0).
            const float centre[3] = {-0.1f + 0.01f * k, 0.02f * (k % 3), 0.0f};
            SmartPtr<SharedImage> colour(SharedImage::create(KitSize{320, 240}, kPixelFormatRGB565, 16));
            SmartPtr<SharedImage> depth(SharedImage::create(KitSize{320, 240}, kPixelFormatDepthFloat, 16));
            for (int32_t y = 0; y < 240; ++y)
                for (int32_t x = 0; x < 320; ++x)
                {
                    // Packs five bits of red, six of green and five of blue. The scaled values
                    // reach at most 30 and 62, and k at most 19, so no field spills into the next.
                    // Pixel (160, 120) gets 15, 31 and k.
                    const uint16_t c = static_cast<uint16_t>((x * 31 / 320) << 11 | (y * 63 / 240) << 5 | k);
                    // The plane is parallel to the image, so one depth, 2.0 here, is right for
                    // each pixel and agrees with the vertices.
                    const float z = 2.0f - centre[2];
                    // Rows are stepped by the stride, which may exceed the pixel width because of
                    // alignment. The offset is computed in 64 bits.
                    std::memcpy(colour->pixels() + static_cast<int64_t>(y) * colour->stride() + 2 * x, &c, 2);
                    std::memcpy(depth->pixels() + static_cast<int64_t>(y) * depth->stride() + 4 * x, &z, 4);
                }
            // Nine rotation values, here the identity, followed by the camera centre.
            // kIdentityPose uses the same layout.
            const float cameraToWorld[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, centre[0], centre[1], centre[2]};
            set.keyframes.pushBack(KeyframeTexture::make(static_cast<uint16_t>(k), cameraToWorld, nullptr,
                                                         colour.get(), depth.get()));
        }
    }
    CameraCalibration camera;
    MeshChannels mesh;
    KeyframeTextureSet set;
};

// Returned without const because ColourBlockMesh writes its colours into the scene's mesh.
ColourScene& Colours()
{
    static ColourScene scene;
    return scene;
}

const float kIdentityPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

void BM_ColourMesh(benchmark::State& state)
{
    ColourScene& scene = Colours();
    for (auto _ : state)
    {
        // One calibration is passed for both images, as colour and depth have the same size. The
        // pose is the identity because the vertices are already in world coordinates.
        ColourBlockMesh(scene.set, scene.mesh, kIdentityPose, scene.camera, scene.camera, MeshColourSettings());
        orvex::bench::KeepValue(scene.mesh.colours[0]);
    }
}
BENCHMARK(BM_ColourMesh)->Unit(benchmark::kMillisecond);

// The same vertex projections through every keyframe (all 20 pass the
// choice here), with the direction test, and no image read.
void BM_ColourProjectionsOnly(benchmark::State& state)
{
    ColourScene& scene = Colours();
    const uint64_t vertices = scene.mesh.vertexCount();
    std::vector<float> sums(vertices);
    for (auto _ : state)
    {
        // The lock is held for the whole iteration while the keyframes are read, so its cost is
        // part of the timing.
        KitLockGuard<KitMutex> guard(scene.set.lock);
        std::fill(sums.begin(), sums.end(), 0.0f);
        // Makes 20 x 20,000 = 400,000 projections per iteration.
        for (const KeyframeTexture& keyframe : scene.set.keyframes)
            for (uint64_t v = 0; v < vertices; ++v)
            {
                const float* p = &scene.mesh.positions[3 * v];
                float colourPixel[2], depthPixel[2], z;
                if (!texturing::ProjectToKeyframe(p, keyframe, scene.camera, scene.camera, colourPixel, depthPixel, z))
                    continue;
                const float* c = keyframe.centre();
                // Points from the vertex to the camera. For vertex (0, 0, 2) and centre (0, 0, 0)
                // it is (0, 0, -2); against the normal (0, 0, -1) the cosine is 1, so the vertex
                // faces the camera. Centres lie at z = 0 and the plane at z = 2, so the length
                // cannot be zero.
                const float d[3] = {c[0] - p[0], c[1] - p[1], c[2] - p[2]};
                const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                const float* n = &scene.mesh.normals[3 * v];
                // Adding values from all three outputs makes the sum depend on the projection, so
                // that work has a visible result.
                if ((d[0] * n[0] + d[1] * n[1] + d[2] * n[2]) / length >= 0.0f)
                    sums[v] += z + colourPixel[0] + depthPixel[1];
            }
        orvex::bench::KeepValue(sums[vertices / 2]);
    }
}
BENCHMARK(BM_ColourProjectionsOnly)->Unit(benchmark::kMillisecond);
ORVEX_BENCH_TARGET_WITHIN("BM_ColourMesh", "BM_ColourProjectionsOnly", 2.0);

// A textured part of 20,000 vertices (positions, normals, colours and
// texture coordinates) and its triangles, without a texture image.
struct ExportScene
{
    ExportScene() : mesh(new MeshBuffer(3))
    {
        const ColourScene& source = Colours();
        // The entries are resized and filled between lock and unlock; the writer benchmark later
        // takes its data through read.
        mesh->lock();
        mesh->entries().resize(1);
        MeshChannels& table = *mesh->entries()[0].triangles;
        table.positions = source.mesh.positions;
        table.normals = source.mesh.normals;
        // The positions hold three floats per vertex, so the same count gives three colour values
        // per vertex.
        table.colours.assign(source.mesh.positions.size(), 120);
        for (uint64_t v = 0; v < source.mesh.vertexCount(); ++v)
            table.textureCoordinates.insert(table.textureCoordinates.end(), {(v % 200) / 200.0f, (v / 200) / 100.0f});
        for (uint32_t j = 0; j + 1 < 100; ++j)
            for (uint32_t i = 0; i + 1 < 200; ++i)
            {
                // The two triangles share the diagonal from a to a + 201 and have the same
                // winding; cell 0 gives 0, 1, 201 and 0, 201, 200. The loop bounds stop one short
                // of the last row and column, which leaves 99 x 199 cells and 39,402 triangles.
                const uint32_t a = j * 200 + i;
                table.indices.insert(table.indices.end(), {a, a + 1, a + 201, a, a + 201, a + 200});
            }
        mesh->unlock();
        char name[] = "/tmp/orvex-bench-x3d-XXXXXX";
        folder = mkdtemp(name) != nullptr ? name : "/tmp";
    }
    ~ExportScene() { std::filesystem::remove_all(folder); }
    SmartPtr<MeshBuffer> mesh;
    std::string folder;
};

ExportScene& Export()
{
    static ExportScene scene;
    return scene;
}

void BM_ExportX3D(benchmark::State& state)
{
    ExportScene& scene = Export();
    // Each iteration exports to this same path, and the file output is part of the measured time.
    const StoragePath path((scene.folder + "/Mesh.x3d").c_str(), kStorageFull);
    for (auto _ : state)
        orvex::bench::KeepValue(ExportMeshX3D(path, scene.mesh.get()));
}
BENCHMARK(BM_ExportX3D)->Unit(benchmark::kMillisecond);

// The writer's calls for the same lists (the colours scaled and the
// coordinates flipped as the export does), saved to the same place.
void BM_WriterCallsX3D(benchmark::State& state)
{
    ExportScene& scene = Export();
    const std::string path = scene.folder + "/Bare.x3d";
    MeshBufferContents contents;
    // Read once before timing. The table refers into contents, which therefore has to stay alive
    // through the loop.
    scene.mesh->read(contents);
    const MeshChannels& table = *contents.entries[0].triangles;
    for (auto _ : state)
    {
        std::vector<float> colours(table.colours.size()), flipped(table.textureCoordinates);
        // Maps 0 to 255 onto 0 to 1, so the scene's 120 becomes about 0.47; the minimum caps
        // larger values at 1.
        for (size_t i = 0; i < colours.size(); ++i)
            colours[i] = std::min(1.0f, table.colours[i] / 255.0f);
        // Starting at 1 in steps of 2 touches only the second coordinate of each pair; 0.02
        // becomes 0.98.
        for (size_t i = 1; i < flipped.size(); i += 2)
            flipped[i] = 1.0f - flipped[i];
        X3DWriter writer;
        writer.begin(false);
        {
            // Handles end with their block. Those for colours, normals and texture coordinates
            // each go before the next is made, and faces, shape, group and choice then go in that
            // order, all before save runs.
            X3DWriter::Handle choice = writer.beginElement("Switch");
            // An X3D Switch shows the child with this index, so 0 selects the group; the default
            // of -1 would show nothing.
            writer.setIntAttribute(choice.element(), "whichChoice", 0);
            X3DWriter::Handle group = writer.beginElement("Group");
            X3DWriter::Handle shape = writer.beginElement("Shape");
            X3DWriter::Handle faces = writer.addIndexedFaceSet(table.positions.data(), table.vertexCount(),
                                                               table.indices.data(), table.indices.size(), 3);
            writer.setAttribute(faces.element(), "colorPerVertex", "true");
            { X3DWriter::Handle c = writer.addColors(colours.data(), colours.size() / 3); }
            { X3DWriter::Handle n = writer.addNormals(table.normals.data(), table.vertexCount()); }
            { X3DWriter::Handle t = writer.addTextureCoordinates(flipped.data(), flipped.size() / 2); }
        }
        orvex::bench::KeepValue(writer.save(path.c_str()));
    }
}
BENCHMARK(BM_WriterCallsX3D)->Unit(benchmark::kMillisecond);
ORVEX_BENCH_TARGET_WITHIN("BM_ExportX3D", "BM_WriterCallsX3D", 1.3);

// A 250 x 200 table grid at 1 cm with a few boxes standing on it.
struct SegmentScene
{
    SegmentScene()
    {
        KitVector<MeshPosition>& positions = mesh.positions();
        KitVector<MeshTriangle>& triangles = mesh.triangles();
        for (int32_t j = 0; j < 200; ++j)
            for (int32_t i = 0; i < 250; ++i)
                positions.pushBack(MeshPosition{0.01f * i, 0.01f * j, 0.0f});
        for (int32_t j = 0; j + 1 < 200; ++j)
            for (int32_t i = 0; i + 1 < 250; ++i)
            {
                // Rows are 250 wide, so a + 250 is the vertex one row up; cell 0 gives 0, 1, 251
                // and 0, 251, 250.
                const int32_t a = j * 250 + i;
                triangles.pushBack(MeshTriangle{{a, a + 1, a + 251}});
                triangles.pushBack(MeshTriangle{{a, a + 251, a + 250}});
            }
        // Boxes as a raised vertex over each cell corner of their footprint.
        for (int32_t b = 0; b < 5; ++b)
            for (int32_t j = 20; j < 40; ++j)
                for (int32_t i = 30 + 40 * b; i < 50 + 40 * b; ++i)
                {
                    // Taken before the push, so it is the index the new vertex will get; the first
                    // is 50,000.
                    const int32_t top = static_cast<int32_t>(positions.size());
                    positions.pushBack(MeshPosition{0.01f * i + 0.005f, 0.01f * j + 0.005f, 0.1f});
                    const int32_t a = j * 250 + i;
                    // This triangle is the raised vertex's only link to the table; without it the
                    // vertex would share no edge with the rest of the mesh.
                    triangles.pushBack(MeshTriangle{{a, a + 1, top}});
                }
    }
    TexturedMesh mesh;
};

SegmentScene& Segments()
{
    static SegmentScene scene;
    return scene;
}

void BM_Segment(benchmark::State& state)
{
    SegmentScene& scene = Segments();
    FloorObjectSegmentation segmenter;
    CameraCalibration camera;
    // Configured once before the loop, so only the repeated segmentation of the same mesh is
    // timed.
    segmenter.configure(camera, false, 0, 0, -1, 0);
    for (auto _ : state)
    {
        segmenter.segment(scene.mesh, false);
        orvex::bench::KeepValue(segmenter.result().positions().size());
    }
}
BENCHMARK(BM_Segment)->Unit(benchmark::kMillisecond);

void BM_VertexAdjacency(benchmark::State& state)
{
    SegmentScene& scene = Segments();
    // The returned adjacency is a temporary, so building and destroying it both count.
    for (auto _ : state)
        orvex::bench::KeepValue(BuildVertexAdjacency(scene.mesh).size());
}
BENCHMARK(BM_VertexAdjacency)->Unit(benchmark::kMillisecond);
}
