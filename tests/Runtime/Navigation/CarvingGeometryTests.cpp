#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "Runtime/Navigation/Carving/DynamicMesh.h"

namespace carving_geometry_tests
{
constexpr float kEpsilon = 10.0f / 16384.0f;

// A box hull x0..x1, z0..z1 (y -1..1) cutting the polygons listed.
DynamicMesh::DetailHull BoxHull(float x0, float z0, float x1, float z1, std::vector<int32_t> polygons = {0})
{
    DynamicMesh::DetailHull hull;
    hull.planes.push_back(Plane(1, 0, 0, -x1));
    hull.planes.push_back(Plane(-1, 0, 0, x0));
    hull.planes.push_back(Plane(0, 0, 1, -z1));
    hull.planes.push_back(Plane(0, 0, -1, z0));
    hull.planes.push_back(Plane(0, 1, 0, -1));
    hull.planes.push_back(Plane(0, -1, 0, -1));
    for (int32_t p : polygons)
        hull.polygons.push_back(p);
    return hull;
}

// A prism of `sides` vertical planes round (cx, cz) at radius r, with a top
// and a bottom.
DynamicMesh::DetailHull PrismHull(float cx, float cz, float r, int sides)
{
    DynamicMesh::DetailHull hull;
    for (int i = 0; i < sides; ++i)
    {
        const float a = 2.0f * 3.14159265f * i / sides;
        const Vector3f n(std::cos(a), 0, std::sin(a));
        hull.planes.push_back(Plane(n, -(n.x * cx + n.z * cz) - r));
    }
    hull.planes.push_back(Plane(0, 1, 0, -1));
    hull.planes.push_back(Plane(0, -1, 0, -1));
    hull.polygons.push_back(0);
    return hull;
}

// The square (x0, z0)..(x1, z1) in the tile's winding, as polygon 0.
void AddSquare(DynamicMesh& mesh, float x0, float z0, float x1, float z1)
{
    mesh.Reserve(4, 1);
    for (const Vector3f& v : {Vector3f(x0, 0, z0), Vector3f(x0, 0, z1), Vector3f(x1, 0, z1), Vector3f(x1, 0, z0)})
        mesh.AddVertex(v);
    const uint16_t indices[4] = {0, 1, 2, 3};
    mesh.AddPolygon(indices, 4, 0);
}

double Area(const DynamicMesh& mesh)
{
    double total = 0.0;
    for (size_t i = 0; i < mesh.GetPolyCount(); ++i)
    {
        const DynamicMesh::Poly& poly = mesh.GetPoly(i);
        const Vector3f& v0 = mesh.GetVertices()[poly.vertices[0]];
        for (int k = 1; k + 1 < poly.vertexCount; ++k)
            total += 0.5 * Area2XZ(v0, mesh.GetVertices()[poly.vertices[k]], mesh.GetVertices()[poly.vertices[k + 1]]);
    }
    return total;
}

// What Cleanup promises: no index repeated on consecutive places, at least 3
// vertices, every vertex used, shared edges named both ways.
void ExpectClean(const DynamicMesh& mesh)
{
    std::vector<bool> used(mesh.GetVertices().size(), false);
    for (size_t i = 0; i < mesh.GetPolyCount(); ++i)
    {
        const DynamicMesh::Poly& poly = mesh.GetPoly(i);
        ASSERT_GE(poly.vertexCount, 3);
        ASSERT_LE(poly.vertexCount, 6);
        for (int k = 0; k < poly.vertexCount; ++k)
        {
            const uint16_t a = poly.vertices[k], b = poly.vertices[(k + 1) % poly.vertexCount];
            EXPECT_NE(a, b);
            used[a] = true;
            for (size_t j = 0; j < mesh.GetPolyCount(); ++j)
            {
                const DynamicMesh::Poly& other = mesh.GetPoly(j);
                for (int l = 0; l < other.vertexCount && j != i; ++l)
                    if (other.vertices[l] == b && other.vertices[(l + 1) % other.vertexCount] == a)
                    {
                        EXPECT_EQ(j + 1, poly.neighbours[k]) << "polygon " << i << " edge " << k;
                        EXPECT_EQ(i + 1, other.neighbours[l]);
                    }
            }
        }
    }
    for (size_t v = 0; v < used.size(); ++v)
        EXPECT_TRUE(used[v]) << "vertex " << v;
}

TEST(CarvingGeometry, WeldingUsesTheToleranceStrictly)
{
    DynamicMesh mesh(0.25f);
    mesh.AddVertex(Vector3f(0, 0, 0));
    mesh.AddVertex(Vector3f(-7.5f, 2, 3));
    EXPECT_EQ(0, mesh.FindOrAddVertex(Vector3f(0.2499f, 0, 0)));
    EXPECT_EQ(1, mesh.FindOrAddVertex(Vector3f(-7.5f, 2, 3.1f)));
    EXPECT_EQ(2, mesh.FindOrAddVertex(Vector3f(0.25f, 0, 0))) << "exactly at the tolerance: a new vertex";
    EXPECT_EQ(2, mesh.FindOrAddVertex(Vector3f(0.3f, 0, 0))) << "the newest first";
    EXPECT_EQ(3, mesh.FindOrAddVertex(Vector3f(NAN, 1e30f, -INFINITY))) << "a hostile point is only added";
}

// A hull across one corner: the square minus the corner, in convex carved
// polygons of at most six vertices that share their welded vertices.
TEST(CarvingGeometry, ACornerIsCutAway)
{
    DynamicMesh mesh(kEpsilon);
    AddSquare(mesh, 0, 0, 4, 4);
    const DynamicMesh::DetailHull hull = BoxHull(3, 3, 5, 5);
    ASSERT_TRUE(mesh.ClipPolys(&hull, 1));
    mesh.Cleanup();
    ExpectClean(mesh);
    EXPECT_NEAR(15.0, Area(mesh), 1e-4);
    std::set<std::vector<float>> positions;
    for (const Vector3f& v : mesh.GetVertices())
        positions.insert({v.x, v.y, v.z});
    EXPECT_EQ(mesh.GetVertices().size(), positions.size()) << "pieces meeting at a new vertex share it";
    for (size_t i = 0; i < mesh.GetPolyCount(); ++i)
    {
        const DynamicMesh::Poly& poly = mesh.GetPoly(i);
        EXPECT_EQ(1, poly.carved);
        EXPECT_EQ(0, mesh.GetPolyData(i));
        for (int k = 0; k < poly.vertexCount; ++k)
        {
            const Vector3f& v = mesh.GetVertices()[poly.vertices[k]];
            EXPECT_FALSE(v.x > 3.001f && v.z > 3.001f) << "nothing left inside the hull";
            EXPECT_GT(Area2XZ(mesh.GetVertices()[poly.vertices[(k + poly.vertexCount - 1) % poly.vertexCount]], v,
                              mesh.GetVertices()[poly.vertices[(k + 1) % poly.vertexCount]]),
                      0.0f)
                << "convex";
        }
    }
}

// A hole across the edge two squares share: both are cut, and their pieces
// above and below the hole still name each other across that edge.
TEST(CarvingGeometry, AHoleAcrossTwoPolygonsKeepsThemLinked)
{
    DynamicMesh mesh(kEpsilon);
    mesh.Reserve(6, 2);
    for (const Vector3f& v : {Vector3f(0, 0, 0), Vector3f(0, 0, 4), Vector3f(4, 0, 4), Vector3f(4, 0, 0),
                              Vector3f(8, 0, 4), Vector3f(8, 0, 0)})
        mesh.AddVertex(v);
    const uint16_t left[4] = {0, 1, 2, 3}, right[4] = {3, 2, 4, 5};
    mesh.AddPolygon(left, 4, 0);
    mesh.AddPolygon(right, 4, 1);
    const DynamicMesh::DetailHull hull = BoxHull(3, 1, 5, 3, {0, 1});
    ASSERT_TRUE(mesh.ClipPolys(&hull, 1));
    mesh.Cleanup();
    ExpectClean(mesh);
    EXPECT_NEAR(28.0, Area(mesh), 1e-4);
    int across = 0;
    for (size_t i = 0; i < mesh.GetPolyCount(); ++i)
        for (int k = 0; k < mesh.GetPoly(i).vertexCount; ++k)
            if (const uint16_t n = mesh.GetPoly(i).neighbours[k]; n != 0 && mesh.GetPolyData(n - 1) != mesh.GetPolyData(i))
                ++across;
    EXPECT_EQ(4, across) << "above and below the hole, both ways";
}

// What cuts nothing and what cuts all; an edge on a hull plane is not split.
TEST(CarvingGeometry, HullsThatMissTouchOrSwallow)
{
    struct Case
    {
        const char* name;
        DynamicMesh::DetailHull hull;
        bool changed;
        double area;
        size_t vertices;
    };
    Case cases[] = {{"lists no polygon", BoxHull(1, 1, 2, 2, {}), false, 16.0, 4},
                    {"lists another polygon", BoxHull(1, 1, 2, 2, {7}), false, 16.0, 4},
                    {"outside one plane", BoxHull(5, 1, 6, 2), false, 16.0, 4},
                    {"swallows it", BoxHull(-1, -1, 5, 5), true, 0.0, 0},
                    {"along an edge", BoxHull(4, 0, 6, 4), true, 16.0, 4}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DynamicMesh mesh(kEpsilon);
        AddSquare(mesh, 0, 0, 4, 4);
        EXPECT_EQ(c.changed, mesh.ClipPolys(&c.hull, 1));
        if (c.changed)
            mesh.Cleanup();
        ExpectClean(mesh);
        EXPECT_NEAR(c.area, Area(mesh), 1e-4);
        EXPECT_EQ(c.vertices, mesh.GetVertices().size());
    }
}

TEST(CarvingGeometry, MergesStayWithinSixVerticesAndClearCorners)
{
    auto piece = [](std::vector<Vector3f> points) {
        DynamicMesh::Piece p;
        for (const Vector3f& v : points)
            p.points[p.count++] = v;
        return p;
    };
    DynamicMesh::Piece merged;
    // Two triangles of a square: one quad.
    const DynamicMesh::Piece a = piece({{0, 0, 0}, {0, 0, 1}, {1, 0, 1}});
    const DynamicMesh::Piece b = piece({{0, 0, 0}, {1, 0, 1}, {1, 0, 0}});
    ASSERT_TRUE(DynamicMesh::TryMergePolys(a, b, merged));
    EXPECT_EQ(4, merged.count);
    // Four and five make seven.
    const DynamicMesh::Piece quad = piece({{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}});
    const DynamicMesh::Piece five = piece({{0, 0, 0}, {1, 0, 0}, {2, 0, -0.5f}, {1.5f, 0, -1.5f}, {0.2f, 0, -1}});
    EXPECT_FALSE(DynamicMesh::TryMergePolys(quad, five, merged));
    // Convex at the seam, but its corner at (1, 1) has area2 0.005.
    const DynamicMesh::Piece flat = piece({{0, 0, 0}, {1, 0, 1}, {2, 0, 0.995f}});
    EXPECT_FALSE(DynamicMesh::TryMergePolys(a, flat, merged));
    const DynamicMesh::Piece sound = piece({{0, 0, 0}, {1, 0, 1}, {2, 0, 0.9f}});
    EXPECT_TRUE(DynamicMesh::TryMergePolys(a, sound, merged)) << "area2 0.1 there";
}

// Mends: a hull of more planes than the fixed buffers held clips right; one
// past what the codes can name cuts nothing; a carve past the 16-bit
// indices stops and says so.
TEST(CarvingGeometry, LargeHullsAndIndexLimits)
{
    DynamicMesh round(kEpsilon);
    AddSquare(round, 0, 0, 4, 4);
    const DynamicMesh::DetailHull prism = PrismHull(2, 2, 1, 40);
    ASSERT_TRUE(round.ClipPolys(&prism, 1));
    round.Cleanup();
    ExpectClean(round);
    const double inner = 40 * std::tan(3.14159265 / 40);  // the 40-gon round a circle of radius 1
    EXPECT_NEAR(16.0 - inner, Area(round), 1e-3);

    DynamicMesh untouched(kEpsilon);
    AddSquare(untouched, 0, 0, 4, 4);
    const DynamicMesh::DetailHull huge = PrismHull(2, 2, 1, 130);
    EXPECT_FALSE(untouched.ClipPolys(&huge, 1));

    DynamicMesh full(kEpsilon);
    for (int i = 0; i < DynamicMesh::kMaxIndexCount; ++i)
        full.AddVertex(Vector3f(float(i % 256), 0, float(i / 256)));
    EXPECT_FALSE(full.Overflowed());
    EXPECT_EQ(5, full.FindOrAddVertex(Vector3f(5, 0, 0))) << "welding still works";
    EXPECT_FALSE(full.Overflowed());
    full.FindOrAddVertex(Vector3f(0.5f, 0, 0.5f));
    EXPECT_TRUE(full.Overflowed());
    EXPECT_EQ(size_t(DynamicMesh::kMaxIndexCount), full.GetVertices().size());
}
}
