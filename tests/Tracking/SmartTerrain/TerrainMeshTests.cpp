// The terrain's surface and navigation meshes from small hand-made maps:
// the initial area alone, frontier cells' traced corners, the maximum
// area's snap, prop and occluder holes in the navigation mesh, and the
// refusals that leave both meshes as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"
#include "Tracking/SmartTerrain/Terrain/PropBoxes.h"
#include "Tracking/SmartTerrain/Terrain/TerrainMap.h"
#include "Tracking/SmartTerrain/Terrain/TerrainMeshes.h"

namespace
{
using namespace VRIX;

struct MeshFixture
{
    GridGeometry geometry;
    TerrainMap map{&geometry};
    SmartPtr<MeshBuffer> surface{new MeshBuffer(1)};
    SmartPtr<MeshBuffer> navigation{new MeshBuffer(4)};
    const float none[3] = {0, 0, 0};
    MeshFixture()
    {
        geometry.cellSize = 2.0f;
        geometry.cellsPerUnit = 0.5f;
        map.cellMode = 0;
        map.setInitialArea(GridCell{-2, -2}, GridCell{2, 2}, 1);
    }
    bool build(bool navigationOn = false, float padding = 0.0f, const float* boxMaximum = nullptr)
    {
        return map.buildMeshes(surface.get(), navigation.get(), none, boxMaximum != nullptr ? boxMaximum : none,
                               navigationOn, padding, 1.0f);
    }
};

struct Copy
{
    std::vector<float> positions;
    std::vector<uint16_t> triangles, outline;
    uint64_t revision = 0;
};

Copy CopyOf(const MeshBuffer& mesh)
{
    MeshBufferContents contents;
    mesh.read(contents);
    Copy c;
    c.positions = contents.triangles->positions;
    c.triangles = contents.triangles->shortIndices;
    c.outline = contents.lines->shortIndices;
    c.revision = contents.revision;
    return c;
}

// The area the triangles cover, each checked counter-clockwise from above.
double Area(const Copy& c)
{
    double area = 0;
    for (size_t t = 0; t + 2 < c.triangles.size(); t += 3)
    {
        const float* a = &c.positions[3 * c.triangles[t]];
        const float* b = &c.positions[3 * c.triangles[t + 1]];
        const float* d = &c.positions[3 * c.triangles[t + 2]];
        const double s = 0.5 * ((static_cast<double>(b[0]) - a[0]) * (static_cast<double>(d[1]) - a[1]) -
                                (static_cast<double>(b[1]) - a[1]) * (static_cast<double>(d[0]) - a[0]));
        EXPECT_GT(s, 0.0);
        area += s;
    }
    return area;
}

TEST(TerrainMeshes, TheInitialAreaAloneIsARectangleOfTwoTriangles)
{
    MeshFixture f;
    ASSERT_TRUE(f.build());
    const Copy c = CopyOf(*f.surface);
    EXPECT_EQ(c.revision, 1u);
    EXPECT_EQ(c.triangles.size(), 6u);
    // Cells -2 to 2 of 2 units: a square of side 8.
    EXPECT_NEAR(Area(c), 64.0, 1e-4);
    ASSERT_EQ(c.outline.size(), 5u);
    EXPECT_EQ(c.outline.front(), c.outline.back());
    for (size_t i = 0; i + 1 < c.outline.size(); ++i)
    {
        EXPECT_EQ(std::fabs(c.positions[3 * c.outline[i]]), 4.0f);
        EXPECT_EQ(std::fabs(c.positions[3 * c.outline[i] + 1]), 4.0f);
    }
    MeshBufferContents contents;
    f.surface->read(contents);
    EXPECT_EQ(contents.triangles->normals.size(), c.positions.size());
    EXPECT_EQ(contents.triangles->normals[2], 1.0f);
    EXPECT_FLOAT_EQ(f.surface->scale(), 0.5f * static_cast<float>(f.geometry.width));
    // The navigation mesh was off.
    EXPECT_EQ(f.navigation->revision(), 0u);
}

TEST(TerrainMeshes, RefusalsLeaveBothMeshesAsTheyWere)
{
    MeshFixture f;
    ASSERT_TRUE(f.build(true));
    const Copy surface = CopyOf(*f.surface), navigation = CopyOf(*f.navigation);
    // Cell mode without frontier cells.
    f.map.cellMode = 1;
    EXPECT_FALSE(f.build(true));
    // Every outline point in one place: fewer than three distinct points
    // cannot make a surface.
    f.map.cellMode = 0;
    f.map.setInitialArea(GridCell{0, 0}, GridCell{0, 0}, 1);
    EXPECT_FALSE(f.build(true));
    const Copy after = CopyOf(*f.surface), navigationAfter = CopyOf(*f.navigation);
    EXPECT_EQ(after.positions, surface.positions);
    EXPECT_EQ(after.revision, surface.revision);
    EXPECT_EQ(navigationAfter.revision, navigation.revision);
    EXPECT_EQ(navigationAfter.triangles, navigation.triangles);
}

TEST(TerrainMeshes, FrontierCornersAndTheMaximumAreaShapeTheOutline)
{
    {
        // A frontier cell at (6, 0) whose whole block passed: its outline
        // indices 0, 8, 80, 72, of which entries 0 and 2 count, the points
        // (0, 0) and (1, 1) of the cell.
        MeshFixture f;
        FrontierCell cell;
        cell.x = 6;
        cell.traceCount = 5;
        f.map.minObservationCount = 1;
        for (int32_t row = 0; row <= 8; ++row)
            for (int32_t col = 0; col <= 8; ++col)
                cell.samplePoints.pushBack(Vec2F{{col / 8.0f, row / 8.0f}});
        for (uint16_t i : {0, 8, 80, 72})
            cell.outlineIndices.pushBack(i);
        f.map.frontierCells.pushBack(cell);
        ASSERT_TRUE(f.build());
        const Copy c = CopyOf(*f.surface);
        bool first = false, second = false, other = false;
        for (size_t i = 0; i < c.positions.size(); i += 3)
        {
            first |= c.positions[i] == 12.0f && c.positions[i + 1] == 0.0f;
            second |= c.positions[i] == 14.0f && c.positions[i + 1] == 2.0f;
            other |= c.positions[i] == 14.0f && c.positions[i + 1] == 0.0f;
        }
        EXPECT_TRUE(first);
        EXPECT_TRUE(second);
        EXPECT_FALSE(other);
        // The hull of the square and the two points, less nothing.
        EXPECT_GT(Area(c), 64.0);
    }
    {
        // Outline points within a cell of a bound move onto it: x = 4 (cell
        // 2) snaps to the bound at 5 units, x = -4 stays (the lower bound
        // is far).
        MeshFixture f;
        f.map.maximumAreaEnabled = 1;
        const float area[4] = {-100.0f, -100.0f, 5.0f, 100.0f};
        std::copy(area, area + 4, f.map.maximumArea);
        ASSERT_TRUE(f.build());
        const Copy c = CopyOf(*f.surface);
        float high = -1e9f, low = 1e9f;
        for (size_t i = 0; i < c.positions.size(); i += 3)
        {
            high = std::max(high, c.positions[i]);
            low = std::min(low, c.positions[i]);
        }
        EXPECT_FLOAT_EQ(high, 5.0f);
        EXPECT_FLOAT_EQ(low, -4.0f);
    }
}

TEST(TerrainMeshes, TheNavigationMeshLeavesOutPropsAndTheOccluder)
{
    for (const float occluderHeight : {0.0f, 1.0f})
    {
        MeshFixture f;
        // A prop inside the area: its outline's edges longer than a cell add
        // points along them, the bridge joins it to the nearest corner.
        TerrainProp prop;
        prop.box.centre[0] = 1.0f;
        prop.box.centre[1] = 1.0f;
        prop.box.halfExtents[0] = prop.box.halfExtents[1] = 0.5f;
        prop.box.halfExtents[2] = 0.5f;
        prop.outline = BoxOutline(prop.box, 0.0f);
        KitVector<TerrainProp> props;
        props.pushBack(prop);
        f.map.setProps(props);
        const float occluderMinimum[3] = {-3.0f, -3.0f, 0.0f};
        const float occluderMaximum[3] = {-2.0f, -2.0f, occluderHeight};
        ASSERT_TRUE(f.map.buildMeshes(f.surface.get(), f.navigation.get(), occluderMinimum, occluderMaximum, true, 0.25f,
                                      1.0f));
        const Copy surface = CopyOf(*f.surface), navigation = CopyOf(*f.navigation);
        // The prop's box (1.5 x 1.5 with the padding) is cut out; the
        // occluder's base (1.5 x 1.5 grown) only when it has a height. The
        // split leaves slivers within its tolerance (0.01) of a hole's edge.
        const double cut = 1.5 * 1.5 * (occluderHeight > 0 ? 2 : 1);
        EXPECT_NEAR(Area(navigation), Area(surface) - cut, 0.05) << occluderHeight;
        EXPECT_EQ(navigation.revision, 1u);
    }
}

TEST(TerrainMeshes, TheIntegerHullDropsCollinearAndRepeatedPoints)
{
    KitVector<Vec2F> points;
    for (const auto& p : {Vec2F{{0, 0}}, Vec2F{{2.9f, 0}}, Vec2F{{4, 0}}, Vec2F{{4, 4}}, Vec2F{{2, 2}}, Vec2F{{0, 4}},
                          Vec2F{{0, 0.4f}}, Vec2F{{NAN, 1}}, Vec2F{{4, 4}}})
        points.pushBack(p);
    const KitVector<int32_t> hull = IntConvexHullIndices(points);
    // (2.9, 0) truncates to (2, 0), on the bottom edge; (0, 0.4) to (0, 0),
    // the pivot again; of the two copies of (4, 4) the later stays.
    EXPECT_EQ(std::vector<int32_t>(hull.begin(), hull.end()), (std::vector<int32_t>{0, 2, 8, 5, 0}));
    EXPECT_TRUE(IntConvexHullIndices(KitVector<Vec2F>()).empty());
}
}
