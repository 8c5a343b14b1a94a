// The main road of terrain construction: the table-top orbit's true-map
// snapshots, one keyframe more each pass, with the drawn target's box (a
// print lying on the table) as the initial area; the walkable region, its
// surface mesh, the ground images and their labels against the table's
// truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SmartTerrain/Terrain/TerrainConstruction.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/TrueMapSnapshots.h"
#include "tests/Tracking/SmartTerrain/TableTopOrbit.h"

namespace
{
using namespace VRIX;
using namespace orvex::test;

// What the truth says of a cell: wholly free table top, wholly under a box,
// wholly off the table, or mixed. Its region is every square a stage ties to
// the cell: from (x - 0.5) to (x + 1.5) cells (the footprint's centre, the
// window's square, the seam block's), grown by the margin given.
enum CellKind
{
    kFree,
    kUnderBox,
    kOffTable,
    kMixed
};
CellKind KindOf(const SlamTableTop& table, double cellSize, int32_t x, int32_t y, double margin)
{
    int counts[3] = {0, 0, 0};
    constexpr int kSteps = 8;
    for (int i = 0; i <= kSteps; ++i)
        for (int j = 0; j <= kSteps; ++j)
        {
            const double px = (x - 0.5 - margin + (2.0 + 2 * margin) * i / kSteps) * cellSize;
            const double py = (y - 0.5 - margin + (2.0 + 2 * margin) * j / kSteps) * cellSize;
            ++counts[static_cast<int>(TableTopTruthAt(table, px, py))];
        }
    for (int k = 0; k < 3; ++k)
        if (counts[k] == (kSteps + 1) * (kSteps + 1))
            return static_cast<CellKind>(k);
    return kMixed;
}

// Y of an RGB pixel as the kit splits it: single precision, truncated.
uint8_t KitLuma(float r, float g, float b)
{
    return static_cast<uint8_t>(0.299f * r + 0.587f * g + 0.114f * b);
}

class TerrainRoad : public ::testing::TestWithParam<uint32_t>
{
};

TEST_P(TerrainRoad, TheFreeTableTopBecomesTerrainPassByPass)
{
    const SlamTableTop room = MakeTableTopRoom(3);
    const SlamTableTop& table = room;
    const TableTopTrueMap truth = TableTopOrbit(room, GetParam());
    TerrainParameters parameters;
    TerrainConstruction construction(&parameters);
    // The print: 0.3 x 0.3 on the free table, millimetre units.
    const float printLow[3] = {0.3f, -0.6f, 0.0f}, printHigh[3] = {0.6f, -0.3f, 0.0f};
    ASSERT_TRUE(construction.setInitialArea(printLow, printHigh, kIdentityPose, 1000.0f));
    PinnedTrueMap pinned(truth.map, "SmartTerrainBuilder", 1);
    for (uint64_t k = 1; k <= truth.map.keyframes.size(); ++k)
    {
        ASSERT_NE(pinned.snapshot(), nullptr);
        construction.update(*pinned.snapshot());
        // Every keyframe is sharp and new: one projected a pass.
        ASSERT_EQ(construction.processedKeyframes, k);
        ASSERT_TRUE(pinned.advance(truth.map, k + 1));
    }
    // The colour model learned the table top, not the boxes or the floor.
    float rgb[3];
    const SurfaceColourModel& model = *construction.map.colourModel;
    // A colour as the frames carry it: NV12 by the scene's conversion, RGB
    // bytes through the kit's own (single precision, truncated).
    auto classify = [&](int32_t surface) {
        TableTopColour(room.scene, surface, 0.5, 0.5, rgb);
        auto byte = [](double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
        const double r = rgb[0] * 255, g = rgb[1] * 255, b = rgb[2] * 255;
        if (GetParam() == kPixelFormatNV12)
            return model.classify(byte(0.299 * r + 0.587 * g + 0.114 * b),
                                  byte(-0.168736 * r - 0.331264 * g + 0.5 * b + 128),
                                  byte(0.5 * r - 0.418688 * g - 0.081312 * b + 128));
        const float fr = byte(r), fg = byte(g), fb = byte(b);
        return model.classify(KitLuma(fr, fg, fb),
                              static_cast<uint8_t>((-0.14713f * fr - 0.28886f * fg + 0.436f * fb + 111.2f) * 1.1465827f + 0.5f),
                              static_cast<uint8_t>((0.615f * fr - 0.51499f * fg - 0.10001f * fb + 156.9f) * 0.8126195f + 0.5f));
    };
    int32_t top = -1, box = -1;
    for (size_t s = 0; s < room.scene.surfaces().size(); ++s)
    {
        top = room.scene.surfaces()[s].name == "floor" ? static_cast<int32_t>(s) : top;
        box = room.scene.surfaces()[s].name == "box1.top" ? static_cast<int32_t>(s) : box;
    }
    EXPECT_EQ(classify(top), 255);
    EXPECT_EQ(classify(box), 0);

    // The cells: at least 85% of the free table top seen (but within a cell
    // of an edge) is terrain; no terrain cell lies more than a cell off the
    // table or wholly under a box; mixed border cells are reported.
    const GridGeometry& grid = construction.grid;
    const double cs = grid.cellSize;
    int freeSeen = 0, freeTerrain = 0, terrain = 0, mixed = 0;
    for (int32_t y = grid.originY; y < grid.originY + grid.height; ++y)
        for (int32_t x = grid.originX; x < grid.originX + grid.width; ++x)
        {
            const uint64_t index = grid.indexOf(x, y);
            const bool isTerrain = construction.map.cellFlags[index] != 0;
            const bool seen = isTerrain || !construction.map.cellObservations[index].empty();
            const CellKind kind = KindOf(table, cs, x, y, 0.0);
            if (isTerrain)
            {
                ++terrain;
                mixed += kind == kMixed;
                EXPECT_NE(kind, kUnderBox) << x << "," << y;
                EXPECT_FALSE(kind == kOffTable && KindOf(table, cs, x, y, -1.0) == kOffTable) << x << "," << y;
            }
            if (seen && KindOf(table, cs, x, y, 1.0) == kFree)
            {
                ++freeSeen;
                freeTerrain += isTerrain;
            }
        }
    ASSERT_GT(freeSeen, 3000);
    EXPECT_GE(freeTerrain, 0.85 * freeSeen);
    std::printf("[ terrain  ] %d cells, %d mixed (%.1f%%); %d of %d free table-top cells seen (%.1f%%)\n", terrain,
                mixed, 100.0 * mixed / terrain, freeTerrain, freeSeen, 100.0 * freeTerrain / freeSeen);
    RecordProperty("mixed_cells", mixed);
    RecordProperty("terrain_cells", terrain);

    // The surface mesh: triangles counter-clockwise from above, covering at
    // least 85% of the seen free table top's cells beyond a cell of an edge
    // (their centres), no vertex more than a cell off the table, and its
    // outline closed in the second table.
    MeshBufferContents mesh;
    construction.surfaceMesh->read(mesh);
    const std::vector<float>& positions = mesh.triangles->positions;
    const std::vector<uint16_t>& triangles = mesh.triangles->shortIndices;
    ASSERT_GE(triangles.size(), 3u);
    for (size_t t = 0; t < triangles.size(); t += 3)
    {
        const float* a = &positions[3 * triangles[t]];
        const float* b = &positions[3 * triangles[t + 1]];
        const float* c = &positions[3 * triangles[t + 2]];
        EXPECT_GE((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]), 0.0f) << t / 3;
    }
    for (size_t i = 0; i < positions.size(); i += 3)
    {
        EXPECT_LE(std::fabs(positions[i]), 1.5 + cs) << i / 3;
        EXPECT_LE(std::fabs(positions[i + 1]), 1.5 + cs) << i / 3;
    }
    auto covered = [&](double x, double y) {
        for (size_t t = 0; t < triangles.size(); t += 3)
        {
            bool inside = true;
            for (int e = 0; e < 3 && inside; ++e)
            {
                const float* a = &positions[3 * triangles[t + e]];
                const float* b = &positions[3 * triangles[t + (e + 1) % 3]];
                inside = (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]) >= 0;
            }
            if (inside)
                return true;
        }
        return false;
    };
    int freeCells = 0, freeCovered = 0;
    for (int32_t y = grid.originY; y < grid.originY + grid.height; ++y)
        for (int32_t x = grid.originX; x < grid.originX + grid.width; ++x)
        {
            const uint64_t index = grid.indexOf(x, y);
            const bool seen = construction.map.cellFlags[index] != 0 || !construction.map.cellObservations[index].empty();
            if (!seen || KindOf(table, cs, x, y, 1.0) != kFree)
                continue;
            ++freeCells;
            freeCovered += covered(x * cs, y * cs);
        }
    EXPECT_GE(freeCovered, 0.85 * freeCells);
    const std::vector<uint16_t>& outline = mesh.lines->shortIndices;
    ASSERT_GE(outline.size(), 4u);
    EXPECT_EQ(outline.front(), outline.back());
    std::printf("[ surface  ] %zu triangles, %d of %d free table-top cells covered (%.1f%%)\n", triangles.size() / 3,
                freeCovered, freeCells, 100.0 * freeCovered / freeCells);

    // The last keyframe's ground images: where covered and unoccluded, the
    // luma within a grey level on average of the keyframe's own luma
    // sampled bilinearly at the ground point's projection in double
    // precision; its labels beyond 2 pixels of a true border show the free
    // table top wherever they say surface, and say so on 80% of it.
    const TrueMapKeyframe& last = truth.map.keyframes.back();
    const SlamPose pose = SlamPose::of(last.pose);
    const TerrainMap& map = construction.map;
    const int32_t w = map.groundLuma.width(), h = map.groundLuma.height();
    const int32_t minX = (6 - map.cellPixelOriginX) / 8, minY = (6 - map.cellPixelOriginY) / 8;
    const int32_t maxX = minX + (w - 12) / 8, maxY = minY + (h - 12) / 8;
    const double mx = cs * (minX + maxX + 1) / 2.0, my = cs * (minY + maxY + 1) / 2.0, step = cs / 8.0;
    // The keyframe's own luma: the NV12 plane, or the RGB bytes by the kit's
    // weights.
    std::vector<uint8_t> luma(640 * 480);
    for (size_t i = 0; i < luma.size(); ++i)
        luma[i] = GetParam() == kPixelFormatNV12
                      ? last.colour.bytes[i]
                      : KitLuma(last.colour.bytes[4 * i], last.colour.bytes[4 * i + 1], last.colour.bytes[4 * i + 2]);
    std::vector<int> kind(static_cast<size_t>(w) * h, 0);  // 0 not covered, 1 free table seen, 2 else
    double lumaError = 0;
    int lumaCount = 0;
    for (int32_t py = 0; py < h; ++py)
        for (int32_t px = 0; px < w; ++px)
        {
            if (map.groundCoverage.row(py)[px] != 255)
                continue;
            const SlamVec3 point{mx + (px - w / 2) * step, my + (py - h / 2) * step, 0.0};
            const bool seen = SeesPoint(room.scene, pose, point);
            kind[static_cast<size_t>(py) * w + px] =
                seen && TableTopTruthAt(table, point.x, point.y) == TableTopTruth::kFreeTable ? 1 : 2;
            const SlamVec3 c = pose.toCamera(point);
            const double u = 500.0 * c.x / c.z + 320.0, v = 500.0 * c.y / c.z + 240.0;
            const int32_t iu = static_cast<int32_t>(std::floor(u)), iv = static_cast<int32_t>(std::floor(v));
            if (!seen || iu < 0 || iv < 0 || iu >= 639 || iv >= 479)
                continue;
            const double fu = u - iu, fv = v - iv;
            auto at = [&](int32_t x, int32_t y) { return static_cast<double>(luma[static_cast<size_t>(y) * 640 + x]); };
            const double sample = (at(iu, iv) * (1 - fu) + at(iu + 1, iv) * fu) * (1 - fv) +
                                  (at(iu, iv + 1) * (1 - fu) + at(iu + 1, iv + 1) * fu) * fv;
            lumaError += std::fabs(sample - map.groundLuma.row(py)[px]);
            ++lumaCount;
        }
    ASSERT_GT(lumaCount, 50000);
    EXPECT_LE(lumaError / lumaCount, 1.0);
    int surface = 0, wrongSurface = 0, freeBeyond = 0, freeLabelled = 0;
    for (int32_t py = 0; py < h; ++py)
        for (int32_t px = 0; px < w; ++px)
        {
            const int k = kind[static_cast<size_t>(py) * w + px];
            bool border = false;
            for (int32_t dy = -2; dy <= 2 && !border; ++dy)
                for (int32_t dx = -2; dx <= 2 && !border; ++dx)
                {
                    const int32_t qx = px + dx, qy = py + dy;
                    border = qx < 0 || qy < 0 || qx >= w || qy >= h || kind[static_cast<size_t>(qy) * w + qx] != k;
                }
            if (border)
                continue;
            const bool labelledSurface = map.labels.row(py)[px] == 255;
            surface += labelledSurface;
            wrongSurface += labelledSurface && k != 1;
            freeBeyond += k == 1;
            freeLabelled += labelledSurface && k == 1;
        }
    EXPECT_EQ(wrongSurface, 0) << "of " << surface;
    ASSERT_GT(freeBeyond, 10000);
    EXPECT_GE(freeLabelled, 0.8 * freeBeyond);
    std::printf("[ labels   ] luma error %.3f over %d pixels; %d of %d free table-top pixels surface (%.1f%%)\n",
                lumaError / lumaCount, lumaCount, freeLabelled, freeBeyond, 100.0 * freeLabelled / freeBeyond);
}

// The ground one pixel of the SLAM camera (640 x 480, f 500) at the pose
// covers at a point of the table's plane: the longer of its steps along
// the picture's rows and columns; infinite where the camera does not see
// the point in its picture.
double GroundPerPixel(const SlamScene& scene, const SlamPose& pose, SlamVec3 point)
{
    const SlamVec3 c = pose.toCamera(point);
    if (c.z <= 0.05)
        return 1e30;
    const double u = 500 * c.x / c.z + 320, v = 500 * c.y / c.z + 240;
    if (u < 0 || u >= 640 || v < 0 || v >= 480 || !SeesPoint(scene, pose, point))
        return 1e30;
    const SlamPose world = pose.inverse();
    const SlamVec3 eye = pose.centre();
    auto ground = [&](double pu, double pv) {
        const SlamVec3 far = world.toCamera({(pu - 320) / 500, (pv - 240) / 500, 1.0});
        const double t = eye.z / (eye.z - far.z);
        return SlamVec3{eye.x + t * (far.x - eye.x), eye.y + t * (far.y - eye.y), 0.0};
    };
    const SlamVec3 g = ground(u, v), across = ground(u + 1, v), down = ground(u, v + 1);
    return std::max(std::hypot(across.x - g.x, across.y - g.y), std::hypot(down.x - g.x, down.y - g.y));
}

double DistanceToOutline(const std::vector<float>& positions, const std::vector<uint16_t>& outline, double x, double y)
{
    double best = 1e30;
    for (size_t i = 0; i + 1 < outline.size(); ++i)
    {
        const float* a = &positions[3 * outline[i]];
        const float* b = &positions[3 * outline[i + 1]];
        const double dx = b[0] - a[0], dy = b[1] - a[1], length = dx * dx + dy * dy;
        const double t = length > 0 ? std::clamp(((x - a[0]) * dx + (y - a[1]) * dy) / length, 0.0, 1.0) : 0.0;
        best = std::min(best, std::hypot(x - a[0] - t * dx, y - a[1] - t * dy));
    }
    return best;
}

// After the orbit, a pass along the table's south edge as a user scanning
// it makes (0.4 beyond it, 0.7 up, looking 0.5 in; from the middle out to
// each end): wherever a keyframe saw the table's border at the stretch
// limit's 5 mm a pixel or finer, the surface's outline lies within a cell
// of it on average and two at worst, and nowhere more than a cell off the
// table.
TEST(TerrainEdgeRoad, TheOutlineFollowsTheTableEdgeWhereAPassSawItFinely)
{
    const SlamTableTop room = MakeTableTopRoom(3);
    TableTopTrueMap truth = TableTopOrbit(room, kPixelFormatNV12);
    int64_t stamp = truth.map.keyframes.back().stamp;
    for (double x : {0.0, 0.25, 0.5, 0.75, 1.0, -0.25, -0.5, -0.75, -1.0})
    {
        TrueMapKeyframe keyframe;
        const SlamPose pose = SlamPose::lookAt({x, -1.9, 0.7}, {x, -1.0, 0.0});
        std::copy(pose.m, pose.m + 12, keyframe.pose);
        keyframe.stamp = stamp += 1000000000;
        DrawKeyframe(room, kPixelFormatNV12, keyframe);
        truth.map.keyframes.push_back(keyframe);
    }
    TerrainParameters parameters;
    TerrainConstruction construction(&parameters);
    const float printLow[3] = {0.3f, -0.6f, 0.0f}, printHigh[3] = {0.6f, -0.3f, 0.0f};
    ASSERT_TRUE(construction.setInitialArea(printLow, printHigh, kIdentityPose, 1000.0f));
    PinnedTrueMap pinned(truth.map, "SmartTerrainBuilder", 1);
    for (uint64_t k = 1; k <= truth.map.keyframes.size(); ++k)
    {
        ASSERT_NE(pinned.snapshot(), nullptr);
        construction.update(*pinned.snapshot());
        ASSERT_TRUE(pinned.advance(truth.map, k + 1));
    }
    MeshBufferContents mesh;
    construction.surfaceMesh->read(mesh);
    const std::vector<float>& positions = mesh.triangles->positions;
    const std::vector<uint16_t>& outline = mesh.lines->shortIndices;
    ASSERT_GE(outline.size(), 4u);
    const double cs = construction.grid.cellSize;
    for (uint16_t index : outline)
    {
        EXPECT_LE(std::fabs(positions[3 * index]), 1.5 + cs) << index;
        EXPECT_LE(std::fabs(positions[3 * index + 1]), 1.5 + cs) << index;
    }
    // The border sampled every 10 mm just inside each side.
    int32_t seenSouth = 0;
    for (int32_t side = 0; side < 4; ++side)
    {
        int32_t seen = 0;
        double sum = 0, worst = 0;
        for (double s = -1.5; s < 1.5; s += 0.01)
        {
            constexpr double kInside = 1.5 - 0.002;
            const SlamVec3 p = side == 0 ? SlamVec3{s, -kInside, 0}
                               : side == 1 ? SlamVec3{kInside, s, 0}
                               : side == 2 ? SlamVec3{-s, kInside, 0}
                                           : SlamVec3{-kInside, -s, 0};
            double finest = 1e30;
            for (const TrueMapKeyframe& keyframe : truth.map.keyframes)
                finest = std::min(finest, GroundPerPixel(room.scene, SlamPose::of(keyframe.pose), p));
            if (finest > 0.005)
                continue;
            ++seen;
            const double d = DistanceToOutline(positions, outline, p.x, p.y);
            sum += d;
            worst = std::max(worst, d);
        }
        seenSouth = side == 0 ? seen : seenSouth;
        if (seen > 0)
        {
            EXPECT_LE(sum / seen, cs) << "side " << side;
            EXPECT_LE(worst, 2 * cs) << "side " << side;
        }
        std::printf("[ edge     ] side %d: %d border points seen finely, the outline %.1f mm from them on average, "
                    "%.1f mm at worst\n",
                    side, seen, seen > 0 ? sum / seen * 1000 : 0.0, worst * 1000);
    }
    EXPECT_GT(seenSouth, 200);
}

INSTANTIATE_TEST_SUITE_P(Frames, TerrainRoad, ::testing::Values(kPixelFormatNV12, kPixelFormatRGB8888),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return std::string(info.param == kPixelFormatNV12 ? "NV12" : "RGB8888");
                         });
}
