// The tessellator over GLU: convex pieces of at most the polygon size that
// cover exactly the odd-rule area (holes, self-crossings, long outlines), and
// no element from input it cannot use.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Platform/Tess2/Tess2.h"

namespace
{
// Handed to the tessellator as raw floats with sizeof(Point) as the stride, so it must stay
// exactly two floats, x then y.
struct Point
{
    float x, y;
};
typedef std::vector<Point> Contour;

// The area is signed: positive for a counter-clockwise outline, negative for a clockwise one. The
// modulo closes the outline. For Square(2, false) each of the four edges adds (4 + 4) / 2 = 4,
// giving 16.
double ShoelaceArea(const std::vector<Point>& points)
{
    double area = 0.0;
    for (size_t i = 0; i < points.size(); ++i)
    {
        const Point& a = points[i];
        const Point& b = points[(i + 1) % points.size()];
        area += (static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y) / 2.0;
    }
    return area;
}

// Half is half the side, so the area is 4 * half * half. Swapping the second and fourth corners
// reverses the direction but keeps the first corner.
Contour Square(float half, bool clockwise)
{
    Contour square = {{-half, -half}, {half, -half}, {half, half}, {-half, half}};
    if (clockwise)
        std::swap(square[1], square[3]);
    return square;
}

// A star-shaped outline of n points around the origin (simple, not convex).
Contour Wavy(int n)
{
    Contour outline;
    for (int i = 0; i < n; ++i)
    {
        const double t = 2.0 * 3.14159265358979 * i / n;
        // The radius stays between 1.5 and 4.5. Being positive while the angle only grows, it
        // keeps the outline from crossing itself, and the test's point (0, 4.6) lies outside it.
        const double r = 3.0 + std::sin(7.0 * t) + 0.5 * std::cos(13.0 * t);
        outline.push_back({static_cast<float>(r * std::cos(t)), static_cast<float>(r * std::sin(t))});
    }
    return outline;
}

struct Pieces
{
    int result = 0;
    std::vector<std::vector<Point>> polygons;
};

// Tessellates as the polygon collider does and checks every element's indices.
Pieces Tessellate(const std::vector<Contour>& contours, int polySize = 8)
{
    Pieces out;
    TESStesselator* tess = tessNewTess(nullptr);
    EXPECT_NE(nullptr, tess);
    for (const Contour& contour : contours)
        tessAddContour(tess, 2, contour.data(), sizeof(Point), static_cast<int>(contour.size()));
    out.result = tessTesselate(tess, TESS_WINDING_ODD, TESS_POLYGONS, polySize, 2, nullptr);
    // After a failed call the count is 0, so the loop below never reads the null element pointer.
    const int elements = tessGetElementCount(tess);
    const int vertexCount = tessGetVertexCount(tess);
    const TESSindex* indices = tessGetElements(tess);
    const TESSreal* vertices = tessGetVertices(tess);
    for (int e = 0; e < elements; ++e)
    {
        std::vector<Point> polygon;
        // Each element takes polySize slots, the unused ones filled with TESS_UNDEF. With size 8,
        // a second piece of five corners sits in slots 8 to 12 and ends at slot 13.
        for (int k = 0; k < polySize && indices[e * polySize + k] != TESS_UNDEF; ++k)
        {
            const TESSindex index = indices[e * polySize + k];
            EXPECT_TRUE(index >= 0 && index < vertexCount) << "element " << e;
            // EXPECT_TRUE reports but goes on, so the range is tested again before the vertex is
            // read.
            if (index >= 0 && index < vertexCount)
                polygon.push_back({vertices[2 * index], vertices[2 * index + 1]});
        }
        out.polygons.push_back(polygon);
    }
    // The corners have been copied by now; the index and vertex arrays belong to the tessellator
    // and go with it.
    tessDeleteTess(tess);
    return out;
}

// Takes a counter-clockwise convex polygon: the point must lie to the left of every edge or on it.
// For Square(1, false) and (1.5, 0), the right edge gives 0 * 1 - 2 * 0.5 = -1, so it is outside.
bool Inside(const std::vector<Point>& convex, double x, double y)
{
    for (size_t i = 0; i < convex.size(); ++i)
    {
        const Point& a = convex[i];
        const Point& b = convex[(i + 1) % convex.size()];
        if ((b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x) < 0.0)
            return false;
    }
    return true;
}

TEST(Tess2, PiecesAreConvexWithinThePolygonSizeAndCoverTheOddRuleArea)
{
    const Contour wavy = Wavy(200);
    // Both rings have area 16 - 4 = 12. With two anticlockwise squares the hole is wound twice, an
    // even number, so the odd rule leaves it out just as it does with opposite directions.
    const struct
    {
        const char* name;
        std::vector<Contour> contours;
        double area;
        Point outside, inside;
    } rows[] = {
        {"square ring", {Square(2, false), Square(1, true)}, 12.0, {0, 0}, {1.5f, 0}},
        {"ring of two anticlockwise squares", {Square(2, false), Square(1, false)}, 12.0, {0.5f, 0.5f}, {0, -1.5f}},
        // Crosses itself at (1, 1): two lobes of area 1 each.
        {"figure-eight", {{{0, 0}, {2, 2}, {2, 0}, {0, 2}}}, 2.0, {1, 0.5f}, {0.3f, 1}},
        {"200-point outline", {wavy}, ShoelaceArea(wavy), {0, 4.6f}, {0, 0}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        const Pieces pieces = Tessellate(row.contours);
        EXPECT_EQ(1, pieces.result);
        ASSERT_FALSE(pieces.polygons.empty());
        double area = 0.0;
        bool coversInside = false, coversOutside = false;
        for (const std::vector<Point>& polygon : pieces.polygons)
        {
            ASSERT_GE(polygon.size(), 3u);
            ASSERT_LE(polygon.size(), 8u);
            for (size_t i = 0; i < polygon.size(); ++i)
            {
                const Point& a = polygon[i];
                const Point& b = polygon[(i + 1) % polygon.size()];
                const Point& c = polygon[(i + 2) % polygon.size()];
                // The cross product of two neighbouring edges, negative for a right turn. The
                // small allowance lets corners on a straight line pass despite rounding.
                const double turn = (static_cast<double>(b.x) - a.x) * (static_cast<double>(c.y) - b.y) -
                                    (static_cast<double>(b.y) - a.y) * (static_cast<double>(c.x) - b.x);
                EXPECT_GE(turn, -1e-9) << "a counter-clockwise convex piece";
            }
            area += ShoelaceArea(polygon);
            coversInside = coversInside || Inside(polygon, row.inside.x, row.inside.y);
            coversOutside = coversOutside || Inside(polygon, row.outside.x, row.outside.y);
        }
        // The sum alone could hide an overlap that makes up for a gap, so the two sample points
        // are checked as well.
        EXPECT_NEAR(row.area, area, 1e-4);
        EXPECT_TRUE(coversInside);
        EXPECT_FALSE(coversOutside);
    }
    // A simple outline of 200 points splits into 200 - 2 triangles; fewer than 100 pieces means
    // they were joined into larger polygons.
    EXPECT_LT(Tessellate({wavy}).polygons.size(), 100u) << "its 198 triangles were merged";
    // A smaller polygon size holds for every piece, with the same area.
    const Pieces quads = Tessellate({wavy}, 4);
    double area = 0.0;
    for (const std::vector<Point>& polygon : quads.polygons)
    {
        EXPECT_LE(polygon.size(), 4u);
        area += ShoelaceArea(polygon);
    }
    EXPECT_NEAR(ShoelaceArea(wavy), area, 1e-4);
}

TEST(Tess2, InputItCannotUseGivesNoElementAndIsForgotten)
{
    // One tessellator serves all the rows, so anything a refused call left behind would show in
    // the next.
    TESStesselator* tess = tessNewTess(nullptr);
    const Contour square = Square(1, false);
    const Contour broken = {{0, 0}, {NAN, 1}, {1, 1}};
    const Contour infinite = {{0, 0}, {INFINITY, 1}, {1, 1}};

    const struct
    {
        const char* name;
        const Contour* extra;
        int rule, type, polySize, vertexSize;
    } rows[] = {
        {"a NaN point", &broken, TESS_WINDING_ODD, TESS_POLYGONS, 8, 2},
        {"an infinite point", &infinite, TESS_WINDING_ODD, TESS_POLYGONS, 8, 2},
        {"polygon size 2", nullptr, TESS_WINDING_ODD, TESS_POLYGONS, 2, 2},
        {"an unknown winding rule", nullptr, 99, TESS_POLYGONS, 8, 2},
        {"boundary contours", nullptr, TESS_WINDING_ODD, TESS_BOUNDARY_CONTOURS, 8, 2},
        {"vertex size 4", nullptr, TESS_WINDING_ODD, TESS_POLYGONS, 8, 4},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // A good square goes in with each bad input, so a result of 0 shows that the whole call is
        // refused and not just the bad contour.
        tessAddContour(tess, 2, square.data(), sizeof(Point), 4);
        if (row.extra != nullptr)
            tessAddContour(tess, 2, row.extra->data(), sizeof(Point), 3);
        EXPECT_EQ(0, tessTesselate(tess, row.rule, row.type, row.polySize, row.vertexSize, nullptr));
        EXPECT_EQ(0, tessGetElementCount(tess));
        EXPECT_EQ(nullptr, tessGetElements(tess));
        // The contours went with the failed call: the next one has only its own.
        tessAddContour(tess, 2, square.data(), sizeof(Point), 4);
        ASSERT_EQ(1, tessTesselate(tess, TESS_WINDING_ODD, TESS_POLYGONS, 8, 2, nullptr));
        // A square left over from the failed call would lie on this one, wind it twice and cancel
        // it under the odd rule, giving 0 elements.
        EXPECT_EQ(1, tessGetElementCount(tess)) << "the square alone, one piece";
    }
    // Contours the call cannot read are not added; no contour, no element.
    tessAddContour(tess, 2, nullptr, 8, 4);
    // A stride of 4 bytes is less than the 8 that two floats take; the next two calls have 5
    // coordinates a vertex and a negative count.
    tessAddContour(tess, 2, square.data(), 4, 4);
    tessAddContour(tess, 5, square.data(), 8, 4);
    tessAddContour(tess, 2, square.data(), 8, -1);
    // Nothing to tessellate counts as success with no elements, unlike the refused calls above,
    // which return 0.
    EXPECT_EQ(1, tessTesselate(tess, TESS_WINDING_ODD, TESS_POLYGONS, 8, 2, nullptr));
    EXPECT_EQ(0, tessGetElementCount(tess));
    // Three floats a vertex in and out: z is ignored, then 0.
    const float xyz[] = {0, 0, 5, 1, 0, 5, 0, 1, 5};
    tessAddContour(tess, 3, xyz, 12, 3);
    ASSERT_EQ(1, tessTesselate(tess, TESS_WINDING_ODD, TESS_POLYGONS, 3, 3, nullptr));
    ASSERT_EQ(1, tessGetElementCount(tess));
    // Index 2 is the first vertex's z: 5 went in, 0 comes out.
    EXPECT_EQ(0.0f, tessGetVertices(tess)[2]);
    tessDeleteTess(tess);
    // Deleting null does nothing, and tessellating with null returns 0.
    tessDeleteTess(nullptr);
    EXPECT_EQ(0, tessTesselate(nullptr, TESS_WINDING_ODD, TESS_POLYGONS, 8, 2, nullptr));
}
}  // namespace
