// Convex polygons: points inside or on the outline for either winding,
// the shared area against a double-precision clip of one by the other, and
// points ordered by their angle around the centroid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "Tracking/TextClassification/Hooks/PolygonOverlap.h"

namespace VRIX
{
namespace
{
using Points = std::vector<std::pair<float, float>>;

ConvexPolygon Polygon(const Points& points, bool counterClockwise)
{
    ConvexPolygon polygon;
    for (const auto& [x, y] : points)
        polygon.points.pushBack(Vec2F{{x, y}});
    polygon.counterClockwise = counterClockwise;
    return polygon;
}

// The subject clipped by each edge of a counter-clockwise clip polygon
// (Sutherland-Hodgman), in double precision; the area of what is left.
double PeerOverlap(Points subject, const Points& clip)
{
    for (size_t e = 0; e < clip.size() && !subject.empty(); ++e)
    {
        const auto [px, py] = clip[e];
        const auto [qx, qy] = clip[(e + 1) % clip.size()];
        auto side = [&](std::pair<float, float> s) {
            return (double(qx) - px) * (double(s.second) - py) - (double(qy) - py) * (double(s.first) - px);
        };
        Points out;
        for (size_t i = 0; i < subject.size(); ++i)
        {
            const auto s = subject[i], t = subject[(i + 1) % subject.size()];
            const double ds = side(s), dt = side(t);
            if (ds >= 0)
                out.push_back(s);
            if ((ds >= 0) != (dt >= 0))
            {
                const double k = ds / (ds - dt);
                out.emplace_back(float(s.first + k * (t.first - s.first)), float(s.second + k * (t.second - s.second)));
            }
        }
        subject = out;
    }
    double twice = 0;
    for (size_t i = 0; i < subject.size(); ++i)
        twice += double(subject[i].first) * subject[(i + 1) % subject.size()].second -
                 double(subject[(i + 1) % subject.size()].first) * subject[i].second;
    return std::fabs(twice / 2);
}

const Points kUnit{{0, 0}, {1, 0}, {1, 1}, {0, 1}};  // counter-clockwise
}

TEST(ConvexPolygonOverlap, AreasAgainstThePeerClip)
{
    struct Case
    {
        const char* what;
        Points a, b;  // both counter-clockwise
        double area;  // < 0: the peer's
    };
    const Case cases[] = {
        {"equal squares", kUnit, kUnit, 1.0},
        {"touching along an edge", kUnit, {{1, 0}, {2, 0}, {2, 1}, {1, 1}}, 0.0},
        {"apart", kUnit, {{3, 0}, {4, 0}, {4, 1}, {3, 1}}, 0.0},
        {"nested", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{2, 2}, {5, 2}, {5, 5}, {2, 5}}, 9.0},
        {"shifted", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{5, 5}, {15, 5}, {15, 15}, {5, 15}}, 25.0},
        {"diamond half inside", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{10, 0}, {15, 5}, {10, 10}, {5, 5}}, -1},
        {"triangle across", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{-3, 4}, {13, 2}, {6, 14}}, -1},
        {"rotated word boxes", {{100, 50}, {200, 52}, {199, 82}, {99, 80}}, {{150, 60}, {260, 61}, {259, 95}, {149, 94}}, -1},
        {"too few points", {{0, 0}, {1, 0}}, kUnit, 0.0},
        {"no area", {{0, 0}, {1, 0}, {2, 0}}, kUnit, 0.0},
    };
    for (const Case& c : cases)
    {
        const double expected = c.area >= 0 ? c.area : PeerOverlap(c.a, c.b);
        EXPECT_NEAR(ConvexPolygonOverlapArea(Polygon(c.a, true), Polygon(c.b, true)), expected, 1e-3 * (1 + expected))
            << c.what;
        EXPECT_NEAR(ConvexPolygonOverlapArea(Polygon(c.b, true), Polygon(c.a, true)), expected, 1e-3 * (1 + expected))
            << c.what;
        // The same outlines run the other way, with the flag clear.
        Points ra(c.a.rbegin(), c.a.rend()), rb(c.b.rbegin(), c.b.rend());
        EXPECT_NEAR(ConvexPolygonOverlapArea(Polygon(ra, false), Polygon(rb, false)), expected, 1e-3 * (1 + expected))
            << c.what;
    }
    // A coordinate that is not finite overlaps nothing.
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        Points a = kUnit;
        a[2].first = bad;
        EXPECT_EQ(ConvexPolygonOverlapArea(Polygon(a, true), Polygon(kUnit, true)), 0.0f);
        EXPECT_EQ(ConvexPolygonOverlapArea(Polygon(kUnit, true), Polygon(a, true)), 0.0f);
    }
}

// Coordinates whose products leave float's range (past about 1e12 in the
// crossings, 1e19 in an area) still give the shared area, never NaN;
// beyond float's range it saturates.
TEST(ConvexPolygonOverlap, LargeOutlinesShareTheirScaledArea)
{
    const Points a{{100, 50}, {200, 52}, {199, 82}, {99, 80}}, b{{150, 60}, {260, 61}, {259, 95}, {149, 94}};
    auto scaled = [](const Points& points, float s) {
        Points out;
        for (const auto& [x, y] : points)
            out.emplace_back(x * s, y * s);
        return out;
    };
    for (const float s : {1.0f, 1048576.0f / 200.0f, 1e9f, 1e19f, 1e36f})
    {
        const Points sa = scaled(a, s), sb = scaled(b, s);
        const double expected = std::min(PeerOverlap(sa, sb), double(std::numeric_limits<float>::max()));
        for (const bool forward : {true, false})
        {
            const float area = forward ? ConvexPolygonOverlapArea(Polygon(sa, true), Polygon(sb, true))
                                       : ConvexPolygonOverlapArea(Polygon(sb, true), Polygon(sa, true));
            EXPECT_NEAR(area, expected, 1e-4 * expected) << s << " " << forward;
        }
        const double areaA = std::min(PeerOverlap(sa, sa), double(std::numeric_limits<float>::max()));
        const Points reversed(sa.rbegin(), sa.rend());
        EXPECT_NEAR(PolygonArea(Polygon(reversed, false).points), areaA, 1e-4 * areaA) << s;
        EXPECT_NEAR(SignedPolygonArea(Polygon(reversed, false).points), -areaA, 1e-4 * areaA) << s;
    }
    // A triangle near float's largest against a polygon of one repeated
    // point: no area, where the products made it NaN.
    const float big = 8.457e37f;
    EXPECT_EQ(ConvexPolygonOverlapArea(Polygon({{big, big}, {0, 0}, {8.44e37f, big}}, true),
                                       Polygon({{big, big}, {big, big}, {big, big}}, true)),
              0.0f);
}

TEST(ConvexPolygonOverlap, VerticesAndEdgesAreInsideForEitherWinding)
{
    const Points reversed(kUnit.rbegin(), kUnit.rend());
    for (const auto& [points, flag] : {std::pair{kUnit, true}, std::pair{reversed, false}})
    {
        const ConvexPolygon square = Polygon(points, flag);
        for (const auto& [x, y] : Points{{0, 0}, {1, 1}, {0.5f, 0}, {1, 0.5f}, {0.5f, 0.5f}})
            EXPECT_TRUE(ConvexPolygon::contains(square, Vec2F{{x, y}})) << x << "," << y << " " << flag;
        for (const auto& [x, y] : Points{{1.01f, 0.5f}, {-0.01f, 0}, {0.5f, 1.5f}})
            EXPECT_FALSE(ConvexPolygon::contains(square, Vec2F{{x, y}})) << x << "," << y << " " << flag;
        // The flag must match the outline's direction.
        EXPECT_FALSE(ConvexPolygon::contains(Polygon(points, !flag), Vec2F{{0.5f, 0.5f}}));
    }
    EXPECT_FALSE(ConvexPolygon::contains(Polygon({{0, 0}, {1, 1}}, true), Vec2F{{0, 0}}));
}

TEST(ConvexPolygonOverlap, PointsOrderByDecreasingAngle)
{
    // A square's corners around the origin: the largest angle in (0, 2 pi]
    // first. (1, 0) lies at angle 0, which counts as 2 pi.
    KitVector<Vec2F> in, out;
    for (const auto& [x, y] : Points{{1, 1}, {-1, 1}, {-1, -1}, {1, -1}, {1, 0}})
        in.pushBack(Vec2F{{x, y}});
    ASSERT_EQ(OrderPointsByAngle(in, out), 1);
    const Points expected{{1, 0}, {1, -1}, {-1, -1}, {-1, 1}, {1, 1}};
    ASSERT_EQ(out.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(out[i].data[0], expected[i].first) << i;
        EXPECT_EQ(out[i].data[1], expected[i].second) << i;
    }
    // Two points on one ray from the centroid (0.4, 0): one angle bucket,
    // the later one stays.
    in.truncate(0);
    for (const auto& [x, y] : Points{{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {2, 0}})
        in.pushBack(Vec2F{{x, y}});
    OrderPointsByAngle(in, out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].data[0], 2.0f);
    // No point: an empty output; more points than keys: empty too.
    in.truncate(0);
    EXPECT_EQ(OrderPointsByAngle(in, out), 1);
    EXPECT_TRUE(out.empty());
    in.resize(65537);
    EXPECT_EQ(OrderPointsByAngle(in, out), 1);
    EXPECT_TRUE(out.empty());
}
}
