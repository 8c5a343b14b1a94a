#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Runtime/Navigation/Carving/DetailMeshes.h"
#include "Runtime/Navigation/Carving/DynamicMesh.h"
#include "Runtime/Navigation/Carving/TileCarving.h"
#include "Runtime/Navigation/NavMesh/NavMesh.h"
#include "tests/support/NavMeshTileWriter.h"

namespace carving_detail_tests
{
using orvex::test::NavPoint;
using orvex::test::NavTilePolygon;
using orvex::test::NavTileSpec;

// A 20 x 20 tile: polygon 0 a ramp over x 0..10 (y = x / 10) in 4 strips of
// 2 detail triangles (8: a tree), polygon 1 flat at y = 1 over x 10..20 in
// 3 strips (6: no tree).
struct RampTile
{
    std::vector<uint8_t> blob;
    dtMeshTile tile{};
    RampTile()
    {
        NavTileSpec spec;
        spec.tileSize = 20.0f;
        spec.polygons.push_back(Strips(0, 10, 4, [](float x) { return x / 10.0f; }));
        spec.polygons.push_back(Strips(10, 20, 3, [](float) { return 1.0f; }));
        blob = orvex::test::WriteNavTile(spec);
        EXPECT_EQ(kNavSuccess, viewTileBlob(blob.data(), static_cast<int32_t>(blob.size()), tile));
    }
    template<class Height>
    static NavTilePolygon Strips(float x0, float x1, int strips, Height height)
    {
        NavTilePolygon polygon;
        polygon.vertices = {{x0, height(x0), 0}, {x0, height(x0), 20}, {x1, height(x1), 20}, {x1, height(x1), 0}};
        // Columns of (bottom, top) indices from x0 to x1.
        std::vector<std::array<uint16_t, 2>> columns = {{0, 1}};
        for (int i = 1; i < strips; ++i)
        {
            const float x = x0 + (x1 - x0) * i / strips;
            const uint16_t base = static_cast<uint16_t>(4 + polygon.detailVertices.size());
            polygon.detailVertices.push_back({x, height(x), 0});
            polygon.detailVertices.push_back({x, height(x), 20});
            columns.push_back({base, static_cast<uint16_t>(base + 1)});
        }
        columns.push_back({3, 2});
        for (size_t c = 0; c + 1 < columns.size(); ++c)
        {
            polygon.detailTriangles.push_back({columns[c][0], columns[c][1], columns[c + 1][1]});
            polygon.detailTriangles.push_back({columns[c][0], columns[c + 1][1], columns[c + 1][0]});
        }
        return polygon;
    }
};

struct Collect final : QueryDetailBVTreeCallback
{
    void ProcessTriangles(const DetailMesh&, const DetailMeshEntry&, const int32_t* triangles, int count) override
    {
        seen.insert(seen.end(), triangles, triangles + count);
    }
    std::vector<int32_t> seen;
};

TEST(CarvingDetail, TreesAndQueries)
{
    RampTile ramp;
    DetailMesh mesh;
    BuildDetailMesh(mesh, ramp.tile, Vector3f(10, 0, 10));
    ASSERT_EQ(2u, mesh.meshes.size());
    EXPECT_EQ(15, mesh.meshes[0].nodeCount) << "8 triangles: 2 x 8 - 1 nodes";
    EXPECT_EQ(0, mesh.meshes[1].nodeCount) << "6 triangles: no tree";
    EXPECT_EQ(4 + 6, mesh.meshes[0].vertexCount);
    EXPECT_EQ(Vector3f(-10, 0, -10), mesh.vertices[0]) << "relative to the centre";

    // The ramp's strips lie at x -10..-7.5, ..., -2.5..0 (relative): a box
    // over the second strip, far above the ground, still passes it (y is not
    // compared) and nothing else.
    Collect inStrip;
    QueryDetailBVTree(mesh, mesh.meshes[0], Vector3f(-7.0f, 50, -5), Vector3f(-5.5f, 60, 5), inStrip);
    std::sort(inStrip.seen.begin(), inStrip.seen.end());
    EXPECT_EQ((std::vector<int32_t>{2, 3}), inStrip.seen);
    Collect anywhere;
    QueryDetailBVTree(mesh, mesh.meshes[1], Vector3f(100, 0, 100), Vector3f(101, 0, 101), anywhere);
    EXPECT_EQ((std::vector<int32_t>{8, 9, 10, 11, 12, 13}), anywhere.seen) << "no tree: every triangle";
    Collect none;
    QueryDetailBVTree(mesh, mesh.meshes[0], Vector3f(100, 0, 100), Vector3f(101, 0, 101), none);
    EXPECT_TRUE(none.seen.empty());
}

// Heights: over a triangle its height; off the triangles passed, the
// nearest edge's; with none passed, the point's own.
TEST(CarvingDetail, PickedHeights)
{
    RampTile ramp;
    DetailMesh mesh;
    BuildDetailMesh(mesh, ramp.tile, Vector3f(0, 0, 0));
    EXPECT_NEAR(0.33f, PickDetailPolyHeight(mesh, 0, Vector3f(3.3f, 5, 7)), 1e-4f);
    EXPECT_NEAR(1.0f, PickDetailPolyHeight(mesh, 1, Vector3f(12, -3, 2)), 1e-5f);
    // Just past the flat polygon's far edge (z 20.05): that edge's height.
    EXPECT_NEAR(1.0f, PickDetailPolyHeight(mesh, 1, Vector3f(15, 7, 20.05f)), 1e-5f);
    // Past the ramp's side at x -0.05: within 0.1 of the first strip, which
    // gives its edge's height 0.
    EXPECT_NEAR(0.0f, PickDetailPolyHeight(mesh, 0, Vector3f(-0.05f, 9, 10)), 1e-5f);
    EXPECT_FLOAT_EQ(9.0f, PickDetailPolyHeight(mesh, 0, Vector3f(-5, 9, 10))) << "no node near: kept";
}

TEST(CarvingDetail, PlaneClipping)
{
    dynamic_array<Vector3f> triangle(kMemTempAlloc), out(kMemTempAlloc), scratch(kMemTempAlloc);
    for (const Vector3f& v : {Vector3f(0, 0, 0), Vector3f(0, 0, 2), Vector3f(2, 0, 0)})
        triangle.push_back(v);
    EXPECT_EQ(-1, ClipPolygonByPlane(out, triangle, Plane(1, 0, 0, -2))) << "x <= 2: inside";
    EXPECT_EQ(1, ClipPolygonByPlane(out, triangle, Plane(-1, 0, 0, 3))) << "x >= 3: outside";
    ASSERT_EQ(0, ClipPolygonByPlane(out, triangle, Plane(1, 0, 0, -1)));
    EXPECT_EQ(4u, out.size()) << "x <= 1 cuts a corner off";
    dynamic_array<Vector3f> cut = triangle;
    const Plane planes[2] = {Plane(1, 0, 0, -1), Plane(-1, 0, 0, 3)};
    ClipPolygonByPlanes(cut, planes, 2, scratch);
    EXPECT_TRUE(cut.empty()) << "x <= 1 and x >= 3";
}

// A carved piece of the ramp gets its own ground, cut to it, heights on the
// ramp, in world positions, no triangle repeating an index; an uncarved
// polygon keeps its source's.
TEST(CarvingDetail, CarvedPolygonsGetTheirGround)
{
    RampTile ramp;
    const Vector3f centre(10, 0, 10);
    DetailMesh detail;
    BuildDetailMesh(detail, ramp.tile, centre);
    const float epsilon = 20.0f / 16384.0f;
    DynamicMesh mesh(epsilon);
    mesh.Reserve(static_cast<int32_t>(detail.vertices.size()), 2);
    for (int p = 0; p < 2; ++p)
    {
        const TilePolygon& polygon = ramp.tile.polygons[p];
        uint16_t indices[6];
        for (int k = 0; k < polygon.vertexCount; ++k)
            indices[k] = polygon.vertexIndices[k];
        mesh.AddPolygon(indices, polygon.vertexCount, p);
    }
    for (int32_t v = 0; v < ramp.tile.header->vertexCount; ++v)
        mesh.AddVertex(Vector3f(ramp.tile.vertices[3 * v], ramp.tile.vertices[3 * v + 1], ramp.tile.vertices[3 * v + 2]) -
                       centre);
    // A box over the ramp's middle (world x 4..6, z 8..12).
    DynamicMesh::DetailHull hull;
    for (const Plane& plane : {Plane(1, 0, 0, 4), Plane(-1, 0, 0, -6), Plane(0, 0, 1, -2), Plane(0, 0, -1, -2),
                               Plane(0, 1, 0, -5), Plane(0, -1, 0, -5)})
        hull.planes.push_back(plane);
    hull.polygons.push_back(0);
    ASSERT_TRUE(mesh.ClipPolys(&hull, 1));
    mesh.Cleanup();
    dynamic_array<ClippedDetailMesh*> clipped(kMemTempAlloc);
    ClipDetailMeshes(clipped, mesh, detail, centre, epsilon);
    ASSERT_EQ(mesh.GetPolyCount(), clipped.size());
    int carved = 0;
    for (size_t i = 0; i < mesh.GetPolyCount(); ++i)
    {
        SCOPED_TRACE(i);
        if (mesh.GetPoly(i).carved == 0)
        {
            EXPECT_EQ(nullptr, clipped[i]) << "uncarved";
            continue;
        }
        ++carved;
        ASSERT_NE(nullptr, clipped[i]);
        EXPECT_EQ(static_cast<int32_t>(i), clipped[i]->polygonIndex);
        EXPECT_FALSE(clipped[i]->indices.empty());
        for (const Vector3f& v : clipped[i]->vertices)
        {
            EXPECT_NEAR(v.x / 10.0f, v.y, 1e-4f) << "on the ramp";
            EXPECT_FALSE(v.x > 4.01f && v.x < 5.99f && v.z > 8.01f && v.z < 11.99f) << "not in the hole";
        }
        for (size_t t = 0; t + 2 < clipped[i]->indices.size(); t += 3)
            EXPECT_TRUE(clipped[i]->indices[t] != clipped[i]->indices[t + 1] &&
                        clipped[i]->indices[t + 1] != clipped[i]->indices[t + 2]);
    }
    EXPECT_GT(carved, 0);
    FreeClippedDetailMeshes(clipped);

    // A triangle touching the polygon only along an edge is cut to its two
    // ends (which the visitor welds, adding no triangle).
    dynamic_array<Vector3f> segment(kMemTempAlloc), scratch(kMemTempAlloc);
    for (const Vector3f& v : {Vector3f(0, 0, 0), Vector3f(0, 0, 2), Vector3f(-2, 0, 0)})
        segment.push_back(v);
    const Plane keepRight(-1, 0, 0, 0);  // x >= 0
    ClipPolygonByPlanes(segment, &keepRight, 1, scratch);
    EXPECT_EQ(2u, segment.size()) << "cut to the edge x = 0";
}

// Carving the ramp tile whole: the vertices the cut makes on the ramp take
// its height at their place, those on the flat part stay at 1.
TEST(CarvingDetail, NewVerticesOnARampTakeItsHeight)
{
    RampTile ramp;
    NavMeshCarveShape box;
    box.shape = 1;
    box.centre = Vector3f(5, 0.5f, 10);
    box.extents = Vector3f(0.5f, 0.5f, 1.5f);
    box.xAxis = Vector3f(1, 0, 0), box.yAxis = Vector3f(0, 1, 0), box.zAxis = Vector3f(0, 0, 1);
    box.boundsMin = box.centre - box.extents;
    box.boundsMax = box.centre + box.extents;
    NavMeshCarveShape across = box;
    across.centre = Vector3f(10, 1, 3);
    across.boundsMin = across.centre - across.extents;
    across.boundsMax = across.centre + across.extents;
    for (const std::vector<NavMeshCarveShape>& shapes : {std::vector<NavMeshCarveShape>{box}, {box, across}})
    {
        SCOPED_TRACE(shapes.size());
        uint8_t* blob = nullptr;
        int32_t size = 0;
        ASSERT_EQ(kCarveTileCarved, CarveTile(&blob, &size, ramp.blob.data(), static_cast<int32_t>(ramp.blob.size()),
                                              static_cast<int>(shapes.size()), shapes.data(), 2.0f, 0.5f, 20.0f));
        const orvex::test::DecodedNavTile decoded = orvex::test::DecodeNavTile(std::vector<uint8_t>(blob, blob + size));
        navFree(blob);
        ASSERT_TRUE(decoded.ok);
        int made = 0;
        for (const NavPoint& v : decoded.vertices)
        {
            const bool baked = (v[0] == 0 || v[0] == 10 || v[0] == 20) && (v[2] == 0 || v[2] == 20);
            made += baked ? 0 : 1;
            EXPECT_NEAR(std::min(v[0], 10.0f) / 10.0f, v[1], 1e-3f) << v[0] << ", " << v[2];
        }
        EXPECT_GE(made, 4) << "the hole's corners at least";
    }
}
}
