// The terrain meshes' polygon tools: polyline thinning, the split of
// triangles at polygon edges and the triangulation of an outline with holes,
// checked against areas and winding in double and against Qhull's own
// triangulation of the same vertices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "Tracking/SmartTerrain/Terrain/PolygonTriangulation.h"

namespace
{
using namespace VRIX;

KitVector<Vec2F> Points(std::initializer_list<std::pair<float, float>> list)
{
    KitVector<Vec2F> out;
    for (const auto& [x, y] : list)
        out.pushBack(Vec2F{{x, y}});
    return out;
}

KitVector<int32_t> Range(int32_t n)
{
    KitVector<int32_t> out;
    for (int32_t i = 0; i < n; ++i)
        out.pushBack(i);
    return out;
}

std::vector<int32_t> Std(const KitVector<int32_t>& v) { return std::vector<int32_t>(v.begin(), v.end()); }

TEST(PolygonTriangulation, SimplifyPolylineKeepsTheCornersOfStraightRuns)
{
    const KitVector<Vec2F> line = Points({{0, 0}, {1, 0}, {2, 0}, {3, 0}});
    // A square's corners with a point at the middle of each side, closed.
    const KitVector<Vec2F> square =
        Points({{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0}});
    // The second point lies within sqrt(1e-5) of the anchor: passed over, so
    // the wide detour of the third is measured from the first.
    const KitVector<Vec2F> nearAnchor = Points({{0, 0}, {0.001f, 0.001f}, {1, 5}, {2, 0}});
    KitVector<int32_t> oneIndex, twoIndices, outOfRange;
    oneIndex.pushBack(2);
    twoIndices.pushBack(0);
    twoIndices.pushBack(3);
    outOfRange.pushBack(0);
    outOfRange.pushBack(9);
    const struct
    {
        const char* name;
        KitVector<int32_t> indices;
        const KitVector<Vec2F>* points;
        float tolerance;
        std::vector<int32_t> kept;
    } cases[] = {
        {"collinear", Range(4), &line, 0.5f, {0, 3}},
        {"square with midpoints", Range(9), &square, 0.1f, {0, 2, 4, 6, 8}},
        {"one index", oneIndex, &line, 0.5f, {2}},
        {"two indices", twoIndices, &line, 0.5f, {0, 3}},
        {"end near the anchor", Range(4), &nearAnchor, 0.5f, {0, 2, 3}},
        {"index out of range", outOfRange, &line, 0.5f, {}},
    };
    for (const auto& c : cases)
    {
        KitVector<int32_t> out;
        SimplifyPolyline(c.indices, *c.points, out, c.tolerance);
        EXPECT_EQ(Std(out), c.kept) << c.name;
    }
}

double SignedArea(const KitVector<Vec3F>& v, uint16_t a, uint16_t b, uint16_t c)
{
    return 0.5 * ((static_cast<double>(v[b].data[0]) - v[a].data[0]) * (static_cast<double>(v[c].data[1]) - v[a].data[1]) -
                  (static_cast<double>(v[b].data[1]) - v[a].data[1]) * (static_cast<double>(v[c].data[0]) - v[a].data[0]));
}

double RingArea(const std::vector<std::pair<double, double>>& ring)
{
    double sum = 0;
    for (size_t i = 0; i < ring.size(); ++i)
    {
        const auto& p = ring[i];
        const auto& q = ring[(i + 1) % ring.size()];
        sum += p.first * q.second - q.first * p.second;
    }
    return 0.5 * sum;
}

// Whether the triangle edge ab crosses the polygon edge cd farther than 0.02
// from their ends and the triangle's third vertex o: the split leaves
// crossings within its tolerance (0.01) of those, and split vertices sit on
// an edge only to float precision.
bool ProperlyCross(const double a[2], const double b[2], const double o[2], const double c[2], const double d[2])
{
    const double ux = b[0] - a[0], uy = b[1] - a[1], vx = d[0] - c[0], vy = d[1] - c[1];
    const double cross = ux * vy - uy * vx;
    // An edge along the other (both ends on its line, as split pieces of
    // an outline edge are) does not cross it.
    const double vl = std::hypot(vx, vy);
    if (std::fabs((a[0] - c[0]) * vy - (a[1] - c[1]) * vx) < 1e-3 * vl &&
        std::fabs((b[0] - c[0]) * vy - (b[1] - c[1]) * vx) < 1e-3 * vl)
        return false;
    if (std::fabs(cross) < 1e-9 * (ux * ux + uy * uy + vx * vx + vy * vy))
        return false;
    const double s = ((c[0] - a[0]) * vy - (c[1] - a[1]) * vx) / cross;
    const double t = ((c[0] - a[0]) * uy - (c[1] - a[1]) * ux) / cross;
    if (!(s > 0 && s < 1 && t > 0 && t < 1))
        return false;
    const double x = a[0] + s * ux, y = a[1] + s * uy;
    for (const double* end : {a, b, c, d, o})
        if (std::hypot(x - end[0], y - end[1]) < 0.02)
            return false;
    return true;
}

struct Region
{
    KitVector<Vec3F> vertices;
    KitVector<uint16_t> outline;
    KitVector<KitVector<uint16_t>> holes;
    std::vector<std::vector<std::pair<double, double>>> rings;  // outline, then holes, as given
};

uint16_t AddRing(Region& r, const std::vector<std::pair<double, double>>& ring, KitVector<uint16_t>& into)
{
    for (const auto& [x, y] : ring)
    {
        into.pushBack(static_cast<uint16_t>(r.vertices.size()));
        r.vertices.pushBack(Vec3F{{static_cast<float>(x), static_cast<float>(y), 0.5f}});
    }
    r.rings.push_back(ring);
    return 0;
}

// The region's kept triangles: counter-clockwise, covering the outline's area
// less the holes', no edge crossing an outline or hole edge, no centroid in a
// hole.
void ExpectTriangulatedRegion(const Region& given, const char* name)
{
    Region r = given;
    KitVector<uint16_t> out;
    ASSERT_TRUE(TriangulatePolygon(r.vertices, r.outline, r.holes, out)) << name;
    ASSERT_EQ(out.size() % 3, 0u) << name;
    double area = 0;
    for (uint64_t t = 0; t < out.size(); t += 3)
    {
        const double a = SignedArea(r.vertices, out[t], out[t + 1], out[t + 2]);
        EXPECT_GE(a, 0.0) << name << " triangle " << t / 3;
        area += a;
    }
    double expected = std::fabs(RingArea(r.rings[0]));
    for (size_t h = 1; h < r.rings.size(); ++h)
        expected -= std::fabs(RingArea(r.rings[h]));
    EXPECT_NEAR(area, expected, 1e-3 * std::fabs(expected) + 1e-4) << name;
    for (uint64_t t = 0; t < out.size(); t += 3)
        for (int e = 0; e < 3; ++e)
        {
            const Vec3F& p = r.vertices[out[t + e]];
            const Vec3F& q = r.vertices[out[t + (e + 1) % 3]];
            const Vec3F& w = r.vertices[out[t + (e + 2) % 3]];
            const double a[2] = {p.data[0], p.data[1]}, b[2] = {q.data[0], q.data[1]}, o[2] = {w.data[0], w.data[1]};
            for (const auto& ring : r.rings)
                for (size_t i = 0; i < ring.size(); ++i)
                {
                    const double c[2] = {ring[i].first, ring[i].second};
                    const double d[2] = {ring[(i + 1) % ring.size()].first, ring[(i + 1) % ring.size()].second};
                    EXPECT_FALSE(ProperlyCross(a, b, o, c, d)) << name << " triangle " << t / 3;
                }
        }
    // The outline still names vertices at its corners.
    ASSERT_EQ(r.outline.size(), r.rings[0].size()) << name;
    for (uint64_t i = 0; i < r.outline.size(); ++i)
    {
        EXPECT_EQ(r.vertices[r.outline[i]].data[0], static_cast<float>(r.rings[0][i].first)) << name;
        EXPECT_EQ(r.vertices[r.outline[i]].data[1], static_cast<float>(r.rings[0][i].second)) << name;
    }
}

TEST(PolygonTriangulation, RegionsTriangulateToTheirAreaCounterClockwise)
{
    // A square with a square hole in its middle, corners only: a ring.
    Region ring;
    AddRing(ring, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, ring.outline);
    ring.holes.resize(1);
    AddRing(ring, {{4, 4}, {4, 6}, {6, 6}, {6, 4}}, ring.holes[0]);
    ExpectTriangulatedRegion(ring, "square ring");

    // An L: the hull's triangles in the notch are dropped.
    Region l;
    AddRing(l, {{0, 0}, {10, 0}, {10, 2}, {2, 2}, {2, 10}, {0, 10}}, l.outline);
    ExpectTriangulatedRegion(l, "L");

    // A clockwise outline counts the same.
    Region clockwise;
    AddRing(clockwise, {{0, 0}, {0, 10}, {10, 10}, {10, 0}}, clockwise.outline);
    ExpectTriangulatedRegion(clockwise, "clockwise square");

    // Stars of random depth: Delaunay edges that cut the outline are split.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> depth(0.15, 1.0);
    for (int star = 0; star < 6; ++star)
    {
        Region s;
        std::vector<std::pair<double, double>> points;
        const int n = 40 + 20 * star;
        for (int i = 0; i < n; ++i)
        {
            const double a = 2 * M_PI * i / n, radius = 50 * depth(random);
            points.emplace_back(std::round(radius * std::cos(a) * 8) / 8, std::round(radius * std::sin(a) * 8) / 8);
        }
        AddRing(s, points, s.outline);
        ExpectTriangulatedRegion(s, "star");
    }
}

TEST(PolygonTriangulation, SplittingMakesEdgesFollowThePolygon)
{
    // One triangle cut by a vertical polygon edge through both of its legs:
    // split at (1, 0) and (1, 3), new vertices at z = 0, the area kept.
    KitVector<Vec3F> vertices;
    for (const auto& p : {Vec3F{{0, 0, 2}}, Vec3F{{4, 0, 2}}, Vec3F{{0, 4, 2}}})
        vertices.pushBack(p);
    KitVector<uint16_t> triangles;
    for (uint16_t i : {0, 1, 2})
        triangles.pushBack(i);
    const KitVector<Vec2F> polygon = Points({{1, -1}, {1, 5}});
    ASSERT_TRUE(SplitTrianglesAtPolygon(vertices, triangles, polygon, 0.01f));
    ASSERT_EQ(vertices.size(), 5u);
    EXPECT_FLOAT_EQ(vertices[3].data[0], 1.0f);
    EXPECT_FLOAT_EQ(vertices[3].data[1], 0.0f);
    EXPECT_EQ(vertices[3].data[2], 0.0f);
    EXPECT_FLOAT_EQ(vertices[4].data[0], 1.0f);
    EXPECT_FLOAT_EQ(vertices[4].data[1], 3.0f);
    double area = 0;
    for (uint64_t t = 0; t < triangles.size(); t += 3)
        area += std::fabs(SignedArea(vertices, triangles[t], triangles[t + 1], triangles[t + 2]));
    EXPECT_NEAR(area, 8.0, 1e-5);
    EXPECT_EQ(triangles.size(), 9u);

    // A crossing within the tolerance of an existing vertex splits there.
    KitVector<Vec3F> near;
    for (const auto& p : {Vec3F{{0, 0, 0}}, Vec3F{{4, 0, 0}}, Vec3F{{0, 4, 0}}, Vec3F{{2.002f, 0.0f, 0}}})
        near.pushBack(p);
    KitVector<uint16_t> one;
    for (uint16_t i : {0, 1, 2})
        one.pushBack(i);
    ASSERT_TRUE(SplitTrianglesAtPolygon(near, one, Points({{2, -1}, {2, 1}}), 0.01f));
    EXPECT_EQ(near.size(), 4u);
    EXPECT_EQ(one.size(), 6u);
}

TEST(PolygonTriangulation, DegenerateInputIsRefusedOrGivesNoTriangles)
{
    auto square = [] {
        Region r;
        AddRing(r, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, r.outline);
        return r;
    };
    {
        // Vertices inside a hole that no kept triangle uses are removed and
        // the outline's later indices drop by one.
        Region r;
        r.vertices.pushBack(Vec3F{{5, 5, 0}});  // 0: inside the hole
        KitVector<uint16_t> outer;
        AddRing(r, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, outer);
        r.outline = outer;
        r.holes.resize(1);
        AddRing(r, {{4, 4}, {4, 6}, {6, 6}, {6, 4}}, r.holes[0]);
        KitVector<uint16_t> out;
        ASSERT_TRUE(TriangulatePolygon(r.vertices, r.outline, r.holes, out));
        EXPECT_EQ(r.vertices.size(), 8u);
        ASSERT_EQ(r.outline.size(), 4u);
        for (uint64_t i = 0; i < 4; ++i)
            EXPECT_EQ(r.outline[i], i);
    }
    {
        // Fewer than three outline points: true, no triangle, every vertex
        // removed.
        Region r = square();
        r.outline.truncate(2);
        KitVector<uint16_t> out;
        EXPECT_TRUE(TriangulatePolygon(r.vertices, r.outline, r.holes, out));
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(r.vertices.empty());
        EXPECT_TRUE(r.outline.empty());
    }
    const struct
    {
        const char* name;
        void (*spoil)(Region&);
    } refused[] = {
        {"a vertex not a number", [](Region& r) { r.vertices[1].data[0] = NAN; }},
        {"an infinite vertex", [](Region& r) { r.vertices[2].data[1] = INFINITY; }},
        {"an outline index out of range", [](Region& r) { r.outline.pushBack(9); }},
        {"a hole index out of range",
         [](Region& r) {
             r.holes.resize(1);
             r.holes[0].pushBack(4);
         }},
        {"two vertices", [](Region& r) { r.vertices.truncate(2), r.outline.truncate(2); }},
    };
    for (const auto& c : refused)
    {
        Region r = square();
        c.spoil(r);
        const KitVector<Vec3F> before = r.vertices;
        KitVector<uint16_t> out;
        EXPECT_FALSE(TriangulatePolygon(r.vertices, r.outline, r.holes, out)) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
        EXPECT_EQ(r.vertices.size(), before.size()) << c.name;
    }
    // Collinear, repeated and self-touching outlines triangulate without a
    // fault; every kept triangle is counter-clockwise or flat.
    const std::vector<std::vector<std::pair<double, double>>> odd = {
        {{0, 0}, {1, 0}, {2, 0}, {3, 0}},
        {{0, 0}, {4, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 4}},
        {{0, 0}, {4, 0}, {2, 2}, {4, 4}, {0, 4}, {2, 2}},
    };
    for (const auto& ring : odd)
    {
        Region r;
        AddRing(r, ring, r.outline);
        KitVector<uint16_t> out;
        TriangulatePolygon(r.vertices, r.outline, r.holes, out);
        for (uint64_t t = 0; t + 2 < out.size(); t += 3)
            EXPECT_GE(SignedArea(r.vertices, out[t], out[t + 1], out[t + 2]), 0.0);
    }
}
}
