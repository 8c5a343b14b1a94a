// The map-point mesher on hand-made maps (the grid's bins and heights at
// their edges, the finished mesh of three and of collinear positions, the
// labelled statistics after an empty pass, the switch and the reset) and on
// true maps of the table-top scene with off-surface noise points added:
// grid heights against the true surface heights, labels and normals
// against the true faces and brute-force neighbourhoods, and the scene
// tilted by 20 degrees meshed in its dominant plane's frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SLAMReconstruction/MapMeshes/MapPointMesher.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/TexturingPlane.h"

using namespace VRIX;
using orvex::test::MakeTableTopScene;
using orvex::test::MakeTableTopTrueMap;
using orvex::test::SlamTableTop;
using orvex::test::TableTopMapOptions;
using orvex::test::TableTopTrueMap;

namespace
{
struct Positioned
{
    float x, y, z;
};

void AddPoint(SLAMMap& map, float x, float y, float z, uint8_t valid = 1)
{
    SmartPtr<MapPoint> point = map.points.createPoint(0, 0, valid);
    point->position[0] = x;
    point->position[1] = y;
    point->position[2] = z;
    ASSERT_TRUE(map.points.addPoint(point));
}

std::vector<float> Positions(MeshBuffer& mesh)
{
    mesh.lock();
    std::vector<float> out = mesh.triangleTable().positions;
    mesh.unlock();
    return out;
}

SLAMConfiguration Settings(bool fromPoints, bool align = false)
{
    SLAMConfiguration settings;
    settings.meshFromPoints = fromPoints ? 1 : 0;
    settings.meshAlignToPlane = align ? 1 : 0;
    return settings;
}

// The table-top scene's true map, exact, denser than the default, with a
// share of noise points 3 to 20 cm above the table and floor, away from the
// boxes.
struct TableTop
{
    SlamTableTop scene = MakeTableTopScene(4);
    TableTopTrueMap truth;
    std::vector<Positioned> points;
    std::vector<std::string> surfaces;  // "noise" for the added points

    explicit TableTop(bool withBoxes = true, double density = 400)
    {
        TableTopMapOptions options;
        options.noise = 0;
        options.density = density;
        options.withBoxes = withBoxes;
        truth = MakeTableTopTrueMap(scene, options);
        for (size_t i = 0; i < truth.map.points.size(); ++i)
        {
            const float* p = truth.map.points[i].position;
            points.push_back({p[0], p[1], p[2]});
            surfaces.push_back(truth.pointSurfaces[i]);
        }
        std::mt19937 random(9);
        std::uniform_real_distribution<float> across(-2.9f, 2.9f), above(0.03f, 0.2f);
        // In the open, 0.3 or more from any box, so that only horizontal
        // surfaces lie below and around them.
        for (int added = 0; added < 60;)
        {
            const float x = across(random), y = across(random);
            bool open = true;
            for (const auto& box : scene.boxes)
                open = open && (x < box.minimum.x - 0.3 || x > box.maximum.x + 0.3 || y < box.minimum.y - 0.3 ||
                                y > box.maximum.y + 0.3);
            if (!open)
                continue;
            points.push_back({x, y, trueHeight(x, y) + above(random)});
            surfaces.push_back("noise");
            ++added;
        }
    }
    // The surface height at (x, y) seen from above.
    float trueHeight(float x, float y) const
    {
        for (const auto& box : scene.boxes)
            if (x >= box.minimum.x && x <= box.maximum.x && y >= box.minimum.y && y <= box.maximum.y)
                return float(box.maximum.z);
        if (std::fabs(x) <= 1.5f && std::fabs(y) <= 1.5f)
            return float(truth.tableHeight);
        return float(truth.floorHeight);
    }
    // The true upward face normal of a surface name.
    static bool FaceNormal(const std::string& surface, float n[3])
    {
        n[0] = n[1] = n[2] = 0;
        if (surface == "table" || surface == "floor" || surface.find(".top") != std::string::npos)
            n[2] = 1;
        else if (surface.find(".south") != std::string::npos || surface.find(".north") != std::string::npos)
            n[1] = 1;
        else if (surface.find(".west") != std::string::npos || surface.find(".east") != std::string::npos)
            n[0] = 1;
        else
            return false;
        return true;
    }
    void fill(SLAMMap& map, const float rotation[9] = nullptr) const
    {
        for (const Positioned& p : points)
        {
            float q[3] = {p.x, p.y, p.z};
            if (rotation != nullptr)
                for (int r = 0; r < 3; ++r)
                    q[r] = rotation[3 * r] * p.x + rotation[3 * r + 1] * p.y + rotation[3 * r + 2] * p.z;
            AddPoint(map, q[0], q[1], q[2]);
        }
    }
};
}

// The grid's binning at its edges: x * cellsPerUnit of -0.7 and +0.3 both
// fall in column 64 (trunc toward zero), whose vertex lies at half a cell;
// 4.97 and -5.12 lie outside the default square. Heights clamp to
// +-32767 mm, and -32767 is also "no height".
TEST(MapPointMeshers, GridBinsAndHeightsAtTheirEdges)
{
    const SLAMConfiguration settings;
    MapPointMesher mesher(&settings);
    const float perUnit = 128 / 10.0f;
    struct Case
    {
        float x;
        bool inside;
        int32_t column;
    };
    for (const Case& c : {Case{-0.7f / perUnit, true, 64}, Case{0.3f / perUnit, true, 64}, Case{4.97f, false, 0},
                          Case{-5.12f, false, 0}, Case{4.95f, true, 127}, Case{-5.1f, true, 0},
                          Case{std::nanf(""), false, 0}, Case{1e30f, false, 0}})
    {
        int32_t column = -1, row = -1;
        EXPECT_EQ(mesher.cellOf(c.x, 0, column, row), c.inside) << c.x;
        if (c.inside)
        {
            EXPECT_EQ(column, c.column) << c.x;
        }
    }
    EXPECT_EQ(MapPointMesher::Millimetres(40), 32767);
    EXPECT_EQ(MapPointMesher::Millimetres(-40), -32767);
    EXPECT_EQ(MapPointMesher::Millimetres(0.0125f), 12);
    EXPECT_EQ(MapPointMesher::Millimetres(-0.0125f), -12);

    // One map: a point at -40 units over a well-sampled cell gets no
    // vertex; the lone point in column 64 sits at x = half a cell.
    SLAMMap map(1, 1);
    for (int i = 0; i < 3; ++i)
        AddPoint(map, -0.7f / perUnit, 0, -40);
    AddPoint(map, 4.97f, 0, 0.5f);
    AddPoint(map, 0.1f, 0.1f, std::nanf(""));
    mesher.update(map);
    EXPECT_TRUE(Positions(*mesher.mesh(0)).empty());
    SLAMMap second(2, 1);
    for (int i = 0; i < 3; ++i)
        AddPoint(second, -0.7f / perUnit, 0, 0.25f);
    mesher.update(second);
    const std::vector<float> positions = Positions(*mesher.mesh(0));
    // Column 64's vertex, and its neighbours' (the median reaches them).
    ASSERT_FALSE(positions.empty());
    bool found = false;
    for (size_t i = 0; i < positions.size(); i += 3)
        found = found || (positions[i] == 0.5f * mesher.cellSize() && positions[i + 1] == 0.5f * mesher.cellSize() &&
                          positions[i + 2] == 0.25f);
    EXPECT_TRUE(found);
}

// The height filter: a cell with samples 1, 2, 3, 4 (mm) in its
// neighbourhood takes the upper median 3; one whose neighbourhood holds two
// samples in all gets none; an empty cell gets none however full its
// neighbours.
TEST(MapPointMeshers, HeightFilterNeighbourhoods)
{
    MapPointMesher mesher(nullptr);
    for (int16_t h : {4, 1})
        mesher.cell(10, 10).pushBack(h);
    mesher.cell(10, 11).pushBack(3);
    mesher.cell(9, 9).pushBack(2);
    mesher.cell(50, 50).pushBack(7);
    mesher.cell(50, 51).pushBack(8);
    for (int i = 0; i < 5; ++i)
        mesher.cell(100, 100).pushBack(int16_t(i));
    mesher.filterHeights();
    EXPECT_EQ(mesher.height(10, 10), 3);
    EXPECT_EQ(mesher.height(10, 11), 3);
    EXPECT_EQ(mesher.height(50, 50), MapPointMesher::kNoHeight);
    EXPECT_EQ(mesher.height(100, 101), MapPointMesher::kNoHeight);
    EXPECT_EQ(mesher.height(100, 100), 2);
    EXPECT_EQ(mesher.height(0, 0), MapPointMesher::kNoHeight);
}

// Three positions are one triangle turned to face up, with its face normal
// at all three vertices and three wireframe edges; collinear ones keep
// their order and get the normal (0, 0, 1); positions past the 16-bit
// indices' reach get no triangle.
TEST(MapPointMeshers, FinishedMeshOfThreePositions)
{
    struct Case
    {
        std::vector<Vec3F> positions;
        std::vector<uint16_t> triangle;
        float normal[3];
    };
    const float s = 1 / std::sqrt(2.0f);
    for (const Case& c : {Case{{{{0, 0, 0}}, {{0, 1, 0}}, {{1, 0, 1}}}, {2, 1, 0}, {-s, 0, s}},
                          Case{{{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}}, {0, 1, 2}, {0, 0, 1}},
                          Case{{{{0, 0, 0}}, {{1, 1, 1}}, {{2, 2, 2}}}, {0, 1, 2}, {0, 0, 1}}})
    {
        KitVector<Vec3F> positions;
        for (const Vec3F& p : c.positions)
            positions.pushBack(p);
        MeshBuffer mesh(1);
        mesh.lineTable().shareVertices(&mesh.triangleTable());
        MapPointMesher::FinishMesh(positions, mesh);
        const MeshChannels& table = mesh.triangleTable();
        EXPECT_EQ(table.shortIndices, c.triangle);
        EXPECT_EQ(mesh.lineTable().shortIndices, (std::vector<uint16_t>{0, 1, 1, 2, 2, 0}));
        ASSERT_EQ(table.normals.size(), 9u);
        for (int v = 0; v < 3; ++v)
            for (int a = 0; a < 3; ++a)
                EXPECT_NEAR(table.normals[3 * v + a], c.normal[a], 1e-6f);
        EXPECT_EQ(mesh.lineTable().vertexPositions().size(), 9u);
    }

    // Past 65,536 positions 16-bit indices reach no further: the rest stay
    // vertices without triangles (and with zero normals).
    std::mt19937 random(2);
    std::uniform_real_distribution<float> across(-4, 4);
    KitVector<Vec3F> many;
    for (int i = 0; i < 66000; ++i)
        many.pushBack(Vec3F{{across(random), across(random), 0}});
    MeshBuffer mesh(1);
    MapPointMesher::FinishMesh(many, mesh);
    const MeshChannels& table = mesh.triangleTable();
    EXPECT_EQ(table.positions.size(), 3 * 66000u);
    EXPECT_GT(table.shortIndices.size(), 3 * 100000u);
    uint16_t highest = 0;
    for (uint16_t index : table.shortIndices)
        highest = std::max(highest, index);
    EXPECT_EQ(highest, 65535);
    EXPECT_EQ(table.normals[3 * 65999 + 2], 0.0f);
    EXPECT_EQ(table.normals[3 * 100 + 2], 1.0f);
}

// Grid mode over the table top: every vertex whose neighbourhood's samples
// all come from one horizontal surface lies within 5 mm of its true height
// (the map points are exact, and a lone noise point among at least three
// samples does not move the upper median); vertices where the median mixes
// two surfaces (box and table edges) are reported. Every triangle faces up.
TEST(MapPointMeshers, GridHeightsOverTheTableTop)
{
    const TableTop scene;
    SLAMMap map(1, 1);
    scene.fill(map);
    const SLAMConfiguration settings = Settings(false);
    MapPointMesher mesher(&settings);
    ASSERT_TRUE(mesher.update(map));
    SmartPtr<MeshBuffer> mesh = mesher.meshById(1);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->revision(), 1u);
    EXPECT_FLOAT_EQ(mesh->scale(), 10.0f);
    mesh->lock();
    const std::vector<float> positions = mesh->triangleTable().positions;
    const std::vector<uint16_t> triangles = mesh->triangleTable().shortIndices;
    const std::vector<float> normals = mesh->triangleTable().normals;
    mesh->unlock();
    ASSERT_GT(positions.size(), 3000u);
    EXPECT_GT(triangles.size(), 3000u);

    // Each vertex's neighbourhood: the surfaces of the points binned into
    // the 3 x 3 cells around its cell.
    std::vector<std::vector<int32_t>> cells(128 * 128);
    for (size_t i = 0; i < scene.points.size(); ++i)
    {
        int32_t c = 0, r = 0;
        if (mesher.cellOf(scene.points[i].x, scene.points[i].y, c, r))
            cells[r * 128 + c].push_back(int32_t(i));
    }
    uint64_t bounded = 0, mixed = 0;
    for (size_t v = 0; v < positions.size(); v += 3)
    {
        const int32_t c = int32_t(std::lround(positions[v] / mesher.cellSize() - 0.5f)) + 64;
        const int32_t r = int32_t(std::lround(positions[v + 1] / mesher.cellSize() - 0.5f)) + 64;
        std::string surface;
        bool single = true;
        float height = 0;
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc)
            {
                if (r + dr < 0 || r + dr > 127 || c + dc < 0 || c + dc > 127)
                    continue;
                for (int32_t i : cells[(r + dr) * 128 + c + dc])
                {
                    if (scene.surfaces[i] == "noise")
                        continue;
                    if (surface.empty())
                    {
                        surface = scene.surfaces[i];
                        height = scene.points[i].z;
                    }
                    single = single && scene.surfaces[i] == surface;
                }
            }
        float up[3];
        if (!single || !TableTop::FaceNormal(surface, up) || up[2] != 1)
        {
            ++mixed;
            continue;
        }
        EXPECT_NEAR(positions[v + 2], height, 0.005f) << "vertex at " << positions[v] << ", " << positions[v + 1];
        ++bounded;
    }
    std::printf("grid mode: %llu vertices within 5 mm of their surface, %llu where two surfaces meet\n",
                static_cast<unsigned long long>(bounded), static_cast<unsigned long long>(mixed));
    EXPECT_GT(bounded, 10 * mixed / 4);
    for (size_t t = 0; t < triangles.size(); t += 3)
    {
        const float* a = &positions[3 * triangles[t]];
        const float* b = &positions[3 * triangles[t + 1]];
        const float* c = &positions[3 * triangles[t + 2]];
        const float turn = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
        ASSERT_GE(turn, 0.0f) << "triangle " << t / 3;
    }
    for (size_t v = 0; v < normals.size(); v += 3)
        ASSERT_NEAR(normals[v] * normals[v] + normals[v + 1] * normals[v + 1] + normals[v + 2] * normals[v + 2], 1.0f,
                    1e-4f);
}

// Labelled mode over the table top: every surface point whose five nearest
// neighbours (brute force) lie on its own face is on the surface, with its
// face's normal within 1 degree; every noise point is off the surface or
// isolated. One vertex per quadtree leaf of the surface points.
TEST(MapPointMeshers, LabelledPointsOverTheTableTop)
{
    const TableTop scene(true, 150);
    SLAMMap map(1, 1);
    scene.fill(map);
    const SLAMConfiguration settings = Settings(true);
    MapPointMesher mesher(&settings);
    ASSERT_TRUE(mesher.update(map));
    SmartPtr<MeshBuffer> mesh = mesher.meshById(1);
    mesh->lock();
    const KitVector<LabelledPoint> records = mesh->points();
    const uint64_t vertices = mesh->triangleTable().vertexCount();
    mesh->unlock();
    ASSERT_EQ(records.size(), scene.points.size());

    uint64_t ownFace = 0, surface = 0, onSurface = 0;
    for (size_t i = 0; i < records.size(); ++i)
    {
        const LabelledPoint& record = records[i];
        ASSERT_EQ(record.x, scene.points[i].x);
        if (scene.surfaces[i] == "noise")
        {
            EXPECT_NE(record.label, LabelledPoint::kOnSurface) << "noise point " << i;
            continue;
        }
        ++surface;
        onSurface += record.label == LabelledPoint::kOnSurface ? 1 : 0;
        std::vector<std::pair<float, size_t>> brute;
        for (size_t j = 0; j < scene.points.size(); ++j)
        {
            const float dx = scene.points[j].x - record.x, dy = scene.points[j].y - record.y,
                        dz = scene.points[j].z - record.z;
            const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (d > 0)
                brute.push_back({d, j});
        }
        std::partial_sort(brute.begin(), brute.begin() + 5, brute.end());
        bool own = true;
        for (int k = 0; k < 5; ++k)
            own = own && scene.surfaces[brute[k].second] == scene.surfaces[i];
        if (!own)
            continue;
        ++ownFace;
        EXPECT_EQ(record.label, LabelledPoint::kOnSurface) << scene.surfaces[i] << " point " << i;
        float n[3];
        ASSERT_TRUE(TableTop::FaceNormal(scene.surfaces[i], n));
        const float cosine = std::fabs(record.nx * n[0] + record.ny * n[1] + record.nz * n[2]);
        EXPECT_GT(cosine, std::cos(1.0f * float(M_PI) / 180)) << scene.surfaces[i] << " point " << i;
    }
    std::printf("labelled mode: %llu of %llu surface points on the surface (%.1f %%); %llu with all five "
                "neighbours on their face\n",
                static_cast<unsigned long long>(onSurface), static_cast<unsigned long long>(surface),
                100.0 * double(onSurface) / double(surface), static_cast<unsigned long long>(ownFace));
    EXPECT_GT(ownFace, surface / 2);
    EXPECT_GT(vertices, 100u);
    EXPECT_LE(vertices, onSurface);
    EXPECT_GT(mesher.meanNeighbourDistance, 0.0f);
}

// The table alone, tilted by 20 degrees about x, meshed in the frame of its
// dominant plane: every vertex, mapped back, lies within 5 mm of the tilted
// table. With fewer than three points the frame is the identity at the
// origin.
TEST(MapPointMeshers, TiltedTableInItsPlanesFrame)
{
    const TableTop scene(false, 200);
    const float angle = 20 * float(M_PI) / 180;
    const float rotation[9] = {1, 0, 0, 0, std::cos(angle), -std::sin(angle), 0, std::sin(angle), std::cos(angle)};
    SLAMMap map(1, 1);
    TableTop tableOnly = scene;
    tableOnly.points.clear();
    for (size_t i = 0; i < scene.points.size(); ++i)
        if (scene.surfaces[i] == "table")
            tableOnly.points.push_back(scene.points[i]);
    tableOnly.fill(map, rotation);
    const SLAMConfiguration settings = Settings(false, true);
    MapPointMesher mesher(&settings);
    ASSERT_TRUE(mesher.update(map));
    const std::vector<float> positions = Positions(*mesher.mesh(0));
    ASSERT_GT(positions.size(), 3000u);
    // The tilted table's normal: the rotation's third column.
    const float n[3] = {rotation[2], rotation[5], rotation[8]};
    for (size_t v = 0; v < positions.size(); v += 3)
        ASSERT_NEAR(n[0] * positions[v] + n[1] * positions[v + 1] + n[2] * positions[v + 2], 0.0f, 0.005f)
            << "vertex " << v / 3;

    SLAMMap few(2, 1);
    AddPoint(few, 1, 2, 3);
    AddPoint(few, 4, 5, 6);
    const MeshFrame frame = MapPointMesher::DominantPlaneFrame(few);
    EXPECT_EQ(std::vector<float>(frame.rotation, frame.rotation + 9),
              (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(std::vector<float>(frame.origin, frame.origin + 3), (std::vector<float>{0, 0, 0}));
}

// The statistics carry from pass to pass: a pass without records, or whose
// records have no neighbour (labelled isolated), keeps them, so the next
// pass labels by them rather than failing every point.
TEST(MapPointMeshers, NeighbourStatisticsSurviveEmptyPasses)
{
    MapPointMesher mesher(nullptr);
    KitVector<LabelledPoint> records;
    mesher.classifyPoints(records, 5, 10);
    EXPECT_EQ(mesher.meanNeighbourDistance, 0.0f);
    EXPECT_EQ(mesher.neighbourDistanceSpread, 10.0f);
    // Two coincident records and one outside the cube: no neighbours.
    LabelledPoint lone;
    lone.x = lone.y = lone.z = 1;
    records.pushBack(lone);
    records.pushBack(lone);
    lone.x = 20;
    records.pushBack(lone);
    mesher.classifyPoints(records, 5, 10);
    for (const LabelledPoint& r : records)
        EXPECT_EQ(r.label, LabelledPoint::kIsolated);
    EXPECT_EQ(mesher.meanNeighbourDistance, 0.0f);
    EXPECT_EQ(mesher.neighbourDistanceSpread, 10.0f);

    // A flat patch then labels on the surface by the kept statistics.
    records.truncate(0);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
        {
            LabelledPoint p;
            p.x = 0.1f * i;
            p.y = 0.1f * j;
            records.pushBack(p);
        }
    mesher.classifyPoints(records, 5, 10);
    for (const LabelledPoint& r : records)
    {
        EXPECT_EQ(r.label, LabelledPoint::kOnSurface);
        EXPECT_FLOAT_EQ(std::fabs(r.nz), 1.0f);
    }
    EXPECT_GT(mesher.meanNeighbourDistance, 0.09f);
    EXPECT_LT(mesher.meanNeighbourDistance, 0.15f);
}

// A disabled mesher answers true and leaves its mesh alone; reset empties
// the mesh (positions, triangles, points) but keeps the statistics; the
// extra points of the map count only with three observations or more.
TEST(MapPointMeshers, SwitchResetAndExtraPoints)
{
    const SLAMConfiguration settings = Settings(true);
    MapPointMesher mesher(&settings);
    SLAMMap map(1, 1);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            AddPoint(map, 0.1f * i, 0.1f * j, 0);
    AddPoint(map, 0.05f, 0.05f, 0, 0);  // invalid: left out
    for (uint64_t observations : {2u, 3u})
    {
        SmartPtr<MapPoint> extra(new MapPoint(0, 0, 1));
        extra->position[0] = 0.25f;
        extra->position[1] = 0.25f;
        extra->activeObservations = observations;
        map.extraPoints.pushBack(extra);
    }
    ASSERT_TRUE(mesher.update(map));
    SmartPtr<MeshBuffer> mesh = mesher.mesh(0);
    EXPECT_EQ(mesh->points().size(), 37u);
    EXPECT_EQ(mesh->points()[36].observations, 3);
    EXPECT_GT(mesh->triangleTable().shortIndices.size(), 0u);
    const uint64_t revision = mesh->revision();
    const float mean = mesher.meanNeighbourDistance;

    mesher.setEnabled(false);
    AddPoint(map, 3, 3, 3);
    EXPECT_TRUE(mesher.update(map));
    EXPECT_EQ(mesh->revision(), revision);
    EXPECT_EQ(mesh->points().size(), 37u);

    EXPECT_TRUE(mesher.reset());
    EXPECT_TRUE(mesh->points().empty());
    EXPECT_EQ(mesh->vertexCount(), 0u);
    EXPECT_TRUE(mesh->triangleTable().shortIndices.empty());
    EXPECT_EQ(mesher.meanNeighbourDistance, mean);
}

// The texture export reads RGB565: a keyframe whose colour image is in
// another colour format textures the mesh from a converted copy; one in a
// format nothing converts (indexed, no palette) is left out.
TEST(MapPointMeshers, TextureExportConvertsKeyframeColours)
{
    const CameraCalibration camera = orvex::test::TexturingPlane::Camera();
    // Looking down -z from (0, 0, 4) at the points on z = 2.
    const float pose[12] = {1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 4};
    const struct
    {
        uint32_t format;
        std::vector<uint8_t> pixel;
        bool textured;
    } rows[] = {{kPixelFormatRGB888, {200, 100, 50}, true},
                {kPixelFormatBGRA8888, {50, 100, 200, 255}, true},
                {kPixelFormatIndexed, {7}, false}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(KitPixelFormatName(row.format));
        SLAMMap map(1, 1);
        for (float x = -0.6f; x <= 0.6f; x += 0.05f)
            for (float y = -0.5f; y <= 0.5f; y += 0.05f)
                AddPoint(map, x, y, 2.0f);
        SmartPtr<SharedImage> colour(SharedImage::create(KitSize{64, 48}, row.format, 16));
        ASSERT_TRUE(colour);
        for (int32_t y = 0; y < 48; ++y)
            for (int32_t x = 0; x < 64; ++x)
                std::memcpy(colour->pixels() + y * colour->stride() + x * row.pixel.size(), row.pixel.data(),
                            row.pixel.size());
        ASSERT_TRUE(map.keyframes.createAndAdd(nullptr, nullptr, nullptr, colour.get(), camera, pose, 0, nullptr,
                                               KitTimestamp::fromSeconds(1), 1));
        SLAMConfiguration settings = Settings(false);
        settings.meshExportTexture = 1;
        MapPointMesher mesher(&settings);
        mesher.setCalibration(camera);
        ASSERT_TRUE(mesher.update(map));
        MeshBufferContents contents;
        mesher.meshById(1)->read(contents);
        ASSERT_GT(contents.triangles->vertexCount(), 100u);
        EXPECT_EQ(row.textured, !contents.entries.empty());
        for (const MeshBufferEntry& entry : contents.entries)
        {
            ASSERT_TRUE(entry.texture);
            ASSERT_EQ(kPixelFormatRGB565, entry.texture->format());
            uint16_t texel;
            std::memcpy(&texel, entry.texture->pixels() + 24 * entry.texture->stride() + 2 * 32, 2);
            EXPECT_EQ(0xCB26, texel) << "(200, 100, 50) in RGB565";
        }
    }
}
