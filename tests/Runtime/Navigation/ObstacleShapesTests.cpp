#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Runtime/Navigation/NavMesh/NavGeometry.h"
#include "Runtime/Navigation/ObstacleShapes.h"

namespace obstacle_shapes_tests
{
void Corners(Vector3f out[8], const Vector3f& centre, const Vector3f& half, const Vector3f& x = Vector3f(1, 0, 0),
             const Vector3f& y = Vector3f(0, 1, 0), const Vector3f& z = Vector3f(0, 0, 1))
{
    float corners[8][3];
    orientedBoxCorners(corners, centre.GetPtr(), half.GetPtr(), x.GetPtr(), y.GetPtr(), z.GetPtr());
    for (int i = 0; i < 8; ++i)
        out[i] = Vector3f(corners[i]);
}

// The unit cube's outline and hull, the slabs that touch it only on a face
// or a plane through its bottom corners, and corner arrays of the wrong size.
TEST(ObstacleShapes, BoxSlabOutlinesAndHulls)
{
    Vector3f cube[8];
    Corners(cube, Vector3f(0, 0, 0), Vector3f(0.5f, 0.5f, 0.5f));
    dynamic_array<Vector2f> outline, hull;
    BoxSlabOutline(cube, 8, -1.0f, 1.0f, outline);
    EXPECT_EQ(8u, outline.size());
    ConvexHull2D(outline, hull);
    const Vector2f expected[] = {{-0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, -0.5f}};
    ASSERT_EQ(4u, hull.size());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(expected[i], hull[i]) << i;

    BoxSlabOutline(cube, 8, 0.5f, 2.0f, outline);
    EXPECT_TRUE(outline.empty()) << "the slab's bottom on the top face";
    float depth = 1.0f;
    EXPECT_FALSE(BoxObstaclePenetration(cube, Vector3f(0, 0.5f, 0), 0.3f, 0.5f, 2.0f, depth));

    // Bottom face exactly at ymin: only the top corners count.
    Vector3f upright[8];
    Corners(upright, Vector3f(0, 1, 0), Vector3f(1, 1, 2));
    BoxSlabOutline(upright, 8, 0.0f, 5.0f, outline);
    EXPECT_EQ(4u, outline.size());
    for (const Vector2f& p : outline)
        EXPECT_EQ(1.0f, std::fabs(p.x));
    // The top above ymax: the vertical edges' crossings with it.
    BoxSlabOutline(upright, 8, 0.0f, 1.5f, outline);
    EXPECT_EQ(4u, outline.size());
    // Exactly as tall as the slab: cut at its middle, not lost.
    BoxSlabOutline(upright, 8, 0.0f, 2.0f, outline);
    ASSERT_EQ(4u, outline.size());
    for (const Vector2f& p : outline)
        EXPECT_EQ(1.0f, std::fabs(p.x));
    BoxSlabOutline(upright, 8, 2.0f, 4.0f, outline);
    EXPECT_TRUE(outline.empty()) << "a box under the slab's floor stays out";

    for (size_t count : {7u, 9u})
    {
        Vector3f nine[9];
        for (int i = 0; i < 8; ++i)
            nine[i] = cube[i];
        BoxSlabOutline(nine, count, -1.0f, 1.0f, outline);
        EXPECT_TRUE(outline.empty()) << count;
    }
    // One point: no hull; two distinct points: a hull of two.
    dynamic_array<Vector2f> points;
    points.push_back(Vector2f(1, 2));
    ConvexHull2D(points, hull);
    EXPECT_TRUE(hull.empty());
    points.push_back(Vector2f(3, 1));
    points.push_back(Vector2f(1, 2));
    ConvexHull2D(points, hull);
    EXPECT_EQ(2u, hull.size());
}

// A box's bounds are as wide, along each world axis, as its eight corners
// reach from its centre: axis-aligned, turned about one axis and about all
// three, with unequal sides so that a mixed-up axis shows.
TEST(ObstacleShapes, BoxBoundsReachAsFarAsTheCorners)
{
    const float c = std::cos(0.5f), s = std::sin(0.5f);
    struct Case
    {
        Vector3f x, y, z;
    };
    const Vector3f ux = Normalize(Vector3f(1, 2, 3)), uy = Normalize(Cross(Vector3f(0, 0, 1), ux)), uz = Cross(ux, uy);
    const Case cases[] = {
        {Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 1)},
        {Vector3f(c, 0, -s), Vector3f(0, 1, 0), Vector3f(s, 0, c)},
        {ux, uy, uz},
    };
    const Vector3f half(0.5f, 2.0f, 3.5f), centre(10, -4, 7);
    for (const Case& k : cases)
    {
        Vector3f corners[8];
        Corners(corners, centre, half, k.x, k.y, k.z);
        Vector3f reach(0, 0, 0);
        for (const Vector3f& corner : corners)
            for (int i = 0; i < 3; ++i)
                reach[i] = std::max(reach[i], std::fabs(corner[i] - centre[i]));
        const Vector3f bounds = BoxBoundsHalfSize(half, k.x, k.y, k.z);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(reach[i], bounds[i], 1e-4f) << "axis " << i << " of the box along " << k.x.x << ", " << k.x.y
                                                    << ", " << k.x.z;
    }
}

// Penetration of the hull: inside is distance + radius, on an edge counts
// as outside (depth = radius), beyond the radius nothing.
TEST(ObstacleShapes, HullPenetrationInsideOnAndOutside)
{
    const Vector2f square[] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
    const struct
    {
        Vector2f point;
        bool hit;
        float depth;
    } cases[] = {
        {{0.5f, 0.0f}, true, 0.5f + 0.25f},
        {{1.0f, 0.0f}, true, 0.25f},
        {{1.1f, 0.0f}, true, 0.15f},
        {{1.3f, 0.0f}, false, 0.0f},
    };
    for (const auto& c : cases)
    {
        float depth = -1.0f;
        EXPECT_EQ(c.hit, HullPenetration(square, 4, c.point, 0.25f, depth)) << c.point.x;
        EXPECT_NEAR(c.depth, depth, 1e-6f) << c.point.x;
    }
    // The box's segments sit one offset outside each hull edge.
    Vector3f cube[8];
    Corners(cube, Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    ObstacleSegment2D segments[kMaxBoxHullPoints];
    Vector2f points[kMaxBoxHullPoints];
    ASSERT_EQ(4, BuildBoxObstacleSegments(cube, -2.0f, 2.0f, 0.5f, segments, points));
    EXPECT_EQ(-1.5f, segments[0].startX);
    EXPECT_EQ(-1.0f, segments[0].startZ);
    EXPECT_EQ(-1.5f, segments[0].endX);
    EXPECT_EQ(1.0f, segments[0].endZ);
}

// Capsule footprints in the slab, checked against the same steps in double.
TEST(ObstacleShapes, CapsuleFootprintsAndPenetrations)
{
    const Vector3f half(0.5f, 1.5f, 0.5f);  // radius 0.5, core half-length 1
    const Vector3f up(0, 1, 0);
    Vector2f p0, p1;
    float radius = 0.0f;
    // Core from y 3 to 5: its bottom 0.3 above the slab top at 2.7.
    EXPECT_EQ(1, CapsuleSlabFootprint(Vector3f(2, 4, 1), half, up, 0.0f, 2.7f, p0, p1, radius));
    EXPECT_NEAR(std::sqrt(0.25 - 0.09), radius, 1e-6);
    EXPECT_EQ(2.0f, p0.x);
    EXPECT_EQ(1.0f, p0.y);
    // Tilted past 0.99 of upright (about 8 degrees): a capsule.
    const double angle = 9.0 * 3.14159265358979 / 180.0;
    const Vector3f tilted(static_cast<float>(std::sin(angle)), static_cast<float>(std::cos(angle)), 0.0f);
    EXPECT_EQ(2, CapsuleSlabFootprint(Vector3f(2, 4, 1), half, tilted, 0.0f, 2.7f, p0, p1, radius));
    // Farther than its radius: nothing.
    EXPECT_EQ(0, CapsuleSlabFootprint(Vector3f(2, 4, 1), half, up, 0.0f, 2.4f, p0, p1, radius));
    EXPECT_EQ(0, CapsuleSlabFootprint(Vector3f(2, -4, 1), half, up, 0.0f, 2.0f, p0, p1, radius));
    // Through the slab: the core clipped by reach, the full radius.
    EXPECT_EQ(2, CapsuleSlabFootprint(Vector3f(2, 1, 1), half, tilted, 0.5f, 1.5f, p0, p1, radius));
    EXPECT_EQ(0.5f, radius);

    // Penetration of an agent of radius 0.3 at x = 2.6 beside an upright
    // capsule at x 2: gap 0.6 - 0.5 - 0.3 = -0.2.
    float depth = 0.0f;
    EXPECT_TRUE(CapsuleObstaclePenetration(Vector3f(2, 1, 1), half, up, Vector3f(2.6f, 0, 1), 0.3f, 0.0f, 2.0f, depth));
    EXPECT_NEAR(0.2, depth, 1e-6);
    EXPECT_FALSE(
        CapsuleObstaclePenetration(Vector3f(2, 1, 1), half, up, Vector3f(2.81f, 0, 1), 0.3f, 0.0f, 2.0f, depth));
    // The closest point on a segment clamps to its ends.
    const Vector2f a(0, 0), b(2, 0);
    EXPECT_EQ(Vector2f(1, 0), ClosestPointOnSegment2D(Vector2f(1, 5), a, b));
    EXPECT_EQ(Vector2f(2, 0), ClosestPointOnSegment2D(Vector2f(7, 1), a, b));
    EXPECT_EQ(Vector2f(0, 0), ClosestPointOnSegment2D(Vector2f(-3, -1), a, b));
    EXPECT_EQ(Vector3f(0.5f + 1.0f * std::fabs(tilted.x), 0.5f + std::fabs(tilted.y), 0.5f),
              CapsuleBoundsHalfSize(half, tilted));
}
}
