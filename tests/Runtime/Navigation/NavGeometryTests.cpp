/*
 * Checks the navigation geometry functions against results worked out by hand on small shapes.
 * Points are three floats, polygons are flat runs of them, and results come back through output
 * arguments beside the return value. The functions named 2D work in the x and z plane and ignore
 * y. Exact comparisons are used where the arithmetic has no rounding, and a tolerance of 1e-6
 * where it may. The tests share only the constant square, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Runtime/Navigation/NavMesh/NavGeometry.h"

namespace nav_geometry_tests
{
// The unit square 0..1 in x and z, counter-clockwise seen from above as the
// mesh winds its polygons (the inside is where the edge test is not negative).
const float kSquare[] = {0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0, 0};

// Every region of the triangle: its vertices, edges and face.
TEST(NavGeometry, ClosestPointOnTriangleByRegion)
{
    // A right triangle in the plane y = 0 with legs of 4, so the edge bc is the line x + z = 4.
    const float a[3] = {0, 0, 0}, b[3] = {4, 0, 0}, c[3] = {0, 0, 4};
    struct Case
    {
        const char* region;
        float point[3];
        float expected[3];
    };
    // For edge bc the point (3, 0, 3) is 2 beyond x + z = 4, so it moves back by 1 in both x and z
    // to (2, 0, 2). The point above the face only loses its height.
    const Case cases[] = {
        {"beyond a", {-1, 0, -1}, {0, 0, 0}},
        {"beyond b", {6, 2, -1}, {4, 0, 0}},
        {"beyond c", {-1, 0, 6}, {0, 0, 4}},
        {"edge ab", {2, 0, -3}, {2, 0, 0}},
        {"edge ac", {-3, 0, 2}, {0, 0, 2}},
        {"edge bc", {3, 0, 3}, {2, 0, 2}},
        {"above the face", {1, 5, 1}, {1, 0, 1}},
    };
    for (const Case& c0 : cases)
    {
        float out[3];
        closestPointOnTriangle(out, c0.point, a, b, c);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(c0.expected[k], out[k], 1e-6f) << c0.region << " " << k;
    }
    // Beyond b gives b exactly.
    float out[3];
    const float beyond[3] = {9, 0, -0.5f};
    closestPointOnTriangle(out, beyond, a, b, c);
    EXPECT_EQ(4.0f, out[0]);
    EXPECT_EQ(0.0f, out[2]);
}

TEST(NavGeometry, SegmentsClipAgainstAConvexPolygon)
{
    float tmin, tmax;
    int edgeMin, edgeMax;
    const float inA[3] = {0.2f, 0, 0.5f}, inB[3] = {0.8f, 0, 0.5f};
    // A segment wholly inside is clipped by no edge: the range stays 0 to 1 and both edge indices
    // stay -1.
    EXPECT_TRUE(intersectSegmentPolygon2D(inA, inB, kSquare, 4, tmin, tmax, edgeMin, edgeMax));
    EXPECT_EQ(0.0f, tmin);
    EXPECT_EQ(1.0f, tmax);
    EXPECT_EQ(-1, edgeMin);
    EXPECT_EQ(-1, edgeMax);
    // Across: enters through the edge at x = 0 (vertex 0 to 1), leaves at x = 1 (2 to 3).
    const float left[3] = {-1, 0, 0.5f}, right[3] = {2, 0, 0.5f};
    EXPECT_TRUE(intersectSegmentPolygon2D(left, right, kSquare, 4, tmin, tmax, edgeMin, edgeMax));
    // The segment runs 3 units from x = -1 to 2, so it meets x = 0 after one third and x = 1 after
    // two thirds.
    EXPECT_NEAR(1.0f / 3.0f, tmin, 1e-6f);
    EXPECT_NEAR(2.0f / 3.0f, tmax, 1e-6f);
    EXPECT_EQ(0, edgeMin);
    EXPECT_EQ(2, edgeMax);
    // Outside and parallel to an edge.
    const float outA[3] = {-1, 0, 0.2f}, outB[3] = {-1, 0, 0.8f};
    // Parallel to the edge there is no crossing to compute, so the side the segment lies on must
    // decide.
    EXPECT_FALSE(intersectSegmentPolygon2D(outA, outB, kSquare, 4, tmin, tmax, edgeMin, edgeMax));
    // Ends before the polygon.
    const float shortB[3] = {-0.5f, 0, 0.5f};
    // The line would reach x = 0 at t = 2, beyond the segment's end at 1.
    EXPECT_FALSE(intersectSegmentPolygon2D(left, shortB, kSquare, 4, tmin, tmax, edgeMin, edgeMax));
}

TEST(NavGeometry, DistancesToSegments)
{
    float t = -1;
    const float p[3] = {1, 7, 1}, point[3] = {4, 0, 5};
    // A segment of no length gives t = 0 and the distance to its one point. Distances are squared
    // and y is left out: 3 * 3 + 4 * 4 = 25, despite the height of 7.
    EXPECT_EQ(25.0f, distancePointSegment2D(point, p, p, t));
    EXPECT_EQ(0.0f, t);
    const float q[3] = {1, 0, 5};
    EXPECT_EQ(9.0f, distancePointSegment2D(point, p, q, t));
    EXPECT_EQ(1.0f, t);

    const float from[3] = {0, 0, 0}, to[3] = {0, 10, 0}, side[3] = {0, 5, 1};
    // Here y counts. Seen from above this segment is a single point, yet t comes out halfway up.
    EXPECT_EQ(1.0f, distancePointSegment3D(side, from, to, t));
    EXPECT_EQ(0.5f, t);
    const float below[3] = {0, -2, 0};
    // The projection falls before the start, so t is held at 0 and the distance is 2 squared.
    EXPECT_EQ(4.0f, distancePointSegment3D(below, from, to, t));
    EXPECT_EQ(0.0f, t);
}

TEST(NavGeometry, HeightOverATriangleKeepsASmallSlack)
{
    const float a[3] = {0, 1, 0}, b[3] = {0, 3, 1}, c[3] = {1, 2, 0};
    float height = 0;
    const float inside[3] = {0.25f, 0, 0.25f};
    ASSERT_TRUE(heightOnTriangle(inside, a, b, c, height));
    // From a, with height 1, the surface rises by 1 per unit of x (towards c) and 2 per unit of z
    // (towards b), which gives 1.75.
    EXPECT_NEAR(1.0f + 0.25f * 1.0f + 0.25f * 2.0f, height, 1e-6f);
    // Just outside the edge z = 0: 1e-5 is still accepted, 1e-3 below is not.
    const float nearEdge[3] = {0.5f, 0, -1e-5f};
    EXPECT_TRUE(heightOnTriangle(nearEdge, a, b, c, height));
    const float outside[3] = {0.5f, 0, -1e-3f};
    EXPECT_FALSE(heightOnTriangle(outside, a, b, c, height));
    // A triangle with no area holds no point.
    const float flat[3] = {2, 0, 0};
    // The area is the one seen from above: all three corners have z = 0, so the triangle stands
    // upright.
    EXPECT_FALSE(heightOnTriangle(inside, a, c, flat, height));
}

TEST(NavGeometry, ContainmentAndEdgeDistances)
{
    const float vertex[3] = {1, 0, 1}, centre[3] = {0.5f, 0, 0.5f}, away[3] = {2, 0, 0.5f};
    // The border belongs to the polygon, so a corner counts as inside.
    EXPECT_TRUE(pointInConvexPolygon2D(vertex, kSquare, 4));
    EXPECT_TRUE(pointInConvexPolygon2D(centre, kSquare, 4));
    EXPECT_FALSE(pointInConvexPolygon2D(away, kSquare, 4));
    // With no vertices there is no edge to reject the point, so the answer is true for any point.
    EXPECT_TRUE(pointInConvexPolygon2D(away, kSquare, 0));

    float distances[4], params[4];
    EXPECT_TRUE(distanceToPolygonEdges2D(centre, kSquare, 4, distances, params));
    for (int e = 0; e < 4; ++e)
    {
        // Squared distances again: the centre is 0.5 from each side, level with its middle.
        EXPECT_NEAR(0.25f, distances[e], 1e-6f) << e;
        EXPECT_NEAR(0.5f, params[e], 1e-6f) << e;
    }
    // False only says that the point is outside; the distances are still filled in.
    EXPECT_FALSE(distanceToPolygonEdges2D(away, kSquare, 4, distances, params));
    EXPECT_NEAR(1.0f, distances[2], 1e-6f);  // the edge at x = 1, from vertex 2 to 3
}

TEST(NavGeometry, PolygonsOverlapUnlessAnAxisSeparatesThem)
{
    const float shifted[] = {0.5f, 0, 0.5f, 0.5f, 0, 1.5f, 1.5f, 0, 1.5f, 1.5f, 0, 0.5f};
    const float neighbour[] = {1, 0, 0, 1, 0, 1, 2, 0, 1, 2, 0, 0};
    const float far[] = {3, 0, 3, 3, 0, 4, 4, 0, 4};
    EXPECT_TRUE(overlapPolygons2D(kSquare, 4, shifted, 4));
    // The two squares share the edge x = 1 and nothing more. Touching is not overlap, so adjacent
    // polygons don't count as overlapping.
    EXPECT_FALSE(overlapPolygons2D(kSquare, 4, neighbour, 4));
    EXPECT_FALSE(overlapPolygons2D(kSquare, 4, far, 3));

    const float axis[3] = {1, 0, 1};
    float low, high;
    // The axis is not normalised: the corners give x + z, from 0 to 2, not divided by the axis
    // length.
    projectPolygonOnAxis(axis, kSquare, 4, low, high);
    EXPECT_EQ(0.0f, low);
    EXPECT_EQ(2.0f, high);
}

TEST(NavGeometry, OrientedBoxCornersFollowTheBitsOfTheirIndex)
{
    const float centre[3] = {1, 2, 3}, half[3] = {1, 2, 3};
    // Axes turned a quarter about y: x along z, z along -x.
    const float ax[3] = {0, 0, 1}, ay[3] = {0, 1, 0}, az[3] = {-1, 0, 0};
    float corners[8][3];
    orientedBoxCorners(corners, centre, half, ax, ay, az);
    // A clear bit subtracts the half extent along its axis, a set bit adds it. Corner 0 subtracts
    // all three: x is 1 + 3 because az points along -x, y is 2 - 2 and z is 3 - 1. Corner 1
    // differs only along ax, which is world z here, so z becomes 3 + 1.
    const float first[3] = {1 + 3, 0, 3 - 1}, last[3] = {1 - 3, 4, 3 + 1}, bit0[3] = {1 + 3, 0, 3 + 1};
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_EQ(first[k], corners[0][k]) << k;
        EXPECT_EQ(last[k], corners[7][k]) << k;
        EXPECT_EQ(bit0[k], corners[1][k]) << k;
    }
}
}
