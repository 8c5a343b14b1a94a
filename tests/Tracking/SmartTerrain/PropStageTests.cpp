// The prop stage: clustering against a plain single linkage, box fits
// against known boxes, point selection from true-map snapshots, the tracking
// steps on small hand-made props, and the table-top map's boxes found as
// props with stable ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <numeric>
#include <random>
#include <vector>

#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"
#include "Tracking/SmartTerrain/Terrain/PropStage.h"
#include "Tracking/SmartTerrain/Terrain/TerrainMap.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/TrueMapSnapshots.h"

namespace
{
using namespace VRIX;
using orvex::test::PinnedTrueMap;
using orvex::test::TrueMapContents;
using orvex::test::TrueMapPoint;

PlanePoint Point(int32_t id, float x, float y, float z = 1.0f)
{
    PlanePoint p;
    p.id = id;
    p.position[0] = x;
    p.position[1] = y;
    p.position[2] = z;
    p.valid = p.candidate = p.fromMapPoint = 1;
    return p;
}

KitVector<PlanePoint> PlanePoints(std::initializer_list<std::pair<float, float>> xy)
{
    KitVector<PlanePoint> out;
    int32_t id = 0;
    for (const auto& [x, y] : xy)
        out.pushBack(Point(id++, x, y));
    return out;
}

std::vector<std::vector<uint64_t>> ClusterLists(const KitVector<PointCluster>& clusters)
{
    std::vector<std::vector<uint64_t>> out;
    for (const PointCluster& c : clusters)
        out.emplace_back(c.begin(), c.end());
    return out;
}

// A grid of 20 x 20 cells of 1 unit from (0, 0).
GridGeometry UnitGrid()
{
    GridGeometry g;
    g.cellSize = g.cellsPerUnit = 1.0f;
    g.width = g.height = 20;
    return g;
}

TEST(PropClustering, SingleLinkageInThePlaneWithinTheRadius)
{
    const GridGeometry grid = UnitGrid();
    PropStageContext context(&grid);
    using Clusters = std::vector<std::vector<uint64_t>>;
    const struct
    {
        const char* name;
        KitVector<PlanePoint> points;
        float radius;
        Clusters clusters;
    } cases[] = {
        {"one point", PlanePoints({{3, 3}}), 1.0f, {{0}}},
        {"exactly one radius apart", PlanePoints({{3, 3}, {4, 3}}), 1.0f, {{0}, {1}}},
        {"a third between", PlanePoints({{3, 3}, {4, 3}, {3.5f, 3}}), 1.0f, {{0, 2, 1}}},
        {"radius 0", PlanePoints({{3, 3}, {3, 3}, {3.2f, 3}}), 0.0f, {{0}, {1}, {2}}},
        // A-B-C with A to C beyond the radius, listed C, A, B: grown from C.
        {"chain in depth-first order", PlanePoints({{5.6f, 5}, {4, 5}, {4.8f, 5}}), 1.0f, {{0, 2, 1}}},
        // Depth first: from 0 its bucket gives 1 then 3; 1's own neighbour
        // 2 comes before 3.
        {"depth first", PlanePoints({{5, 5}, {5.9f, 5}, {6.8f, 5}, {4.5f, 5}}), 1.0f, {{0, 1, 2, 3}}},
        {"largest first, ties in order", PlanePoints({{1, 1}, {9, 9}, {9.5f, 9}, {15, 15}}), 1.0f, {{1, 2}, {0}, {3}}},
        // Outside the grid: bucketed at the border, distances by the real
        // positions.
        {"outside the grid", PlanePoints({{-50, -50}, {-50.5f, -50}, {-40, -50}, {60, 3}}), 1.0f, {{0, 1}, {2}, {3}}},
    };
    for (const auto& c : cases)
    {
        KitVector<PointCluster> clusters;
        context.clusterPoints(c.points, clusters, c.radius);
        EXPECT_EQ(ClusterLists(clusters), c.clusters) << c.name;
    }
    KitVector<PointCluster> none;
    context.clusterPoints(KitVector<PlanePoint>(), none, 1.0f);
    EXPECT_TRUE(none.empty());
}

TEST(PropClustering, MatchesAPlainSingleLinkageAndChainsWithoutRecursion)
{
    const GridGeometry grid = UnitGrid();
    PropStageContext context(&grid);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> coordinate(-4.0f, 24.0f);
    for (const float radius : {0.4f, 1.3f, 3.0f})
    {
        KitVector<PlanePoint> points;
        for (int32_t i = 0; i < 400; ++i)
            points.pushBack(Point(i, coordinate(random), coordinate(random)));
        // The same partition by union-find over every pair.
        std::vector<uint64_t> parent(points.size());
        std::iota(parent.begin(), parent.end(), 0);
        auto find = [&](uint64_t a) {
            while (parent[a] != a)
                a = parent[a] = parent[parent[a]];
            return a;
        };
        for (uint64_t i = 0; i < points.size(); ++i)
            for (uint64_t j = i + 1; j < points.size(); ++j)
            {
                const double dx = points[i].position[0] - points[j].position[0];
                const double dy = points[i].position[1] - points[j].position[1];
                if (dx * dx + dy * dy < static_cast<double>(radius) * radius)
                    parent[find(i)] = find(j);
            }
        KitVector<PointCluster> clusters;
        context.clusterPoints(points, clusters, radius);
        std::vector<uint64_t> sizes;
        uint64_t total = 0;
        for (const PointCluster& cluster : clusters)
        {
            sizes.push_back(cluster.size());
            total += cluster.size();
            for (uint64_t member : cluster)
                EXPECT_EQ(find(member), find(cluster[0])) << radius;
        }
        EXPECT_EQ(total, points.size());
        std::map<uint64_t, uint64_t> classes;
        for (uint64_t i = 0; i < points.size(); ++i)
            ++classes[find(i)];
        EXPECT_EQ(clusters.size(), classes.size()) << radius;
        EXPECT_TRUE(std::is_sorted(sizes.rbegin(), sizes.rend())) << radius;
    }
    // A chain of 60,000 points 0.5 apart winding through every bucket: one
    // cluster, in chain order (a recursion would be 60,000 calls deep).
    GridGeometry wide;
    wide.cellSize = wide.cellsPerUnit = 1.0f;
    wide.width = wide.height = 200;
    PropStageContext chain(&wide);
    KitVector<PlanePoint> line;
    for (int32_t i = 0; i < 60000; ++i)
    {
        const int32_t row = i / 400, along = i % 400;
        line.pushBack(Point(i, 0.5f * (row % 2 == 0 ? along : 399 - along), 1.3f * row));
    }
    KitVector<PointCluster> one;
    chain.clusterPoints(line, one, 1.35f);
    ASSERT_EQ(one.size(), 1u);
    ASSERT_EQ(one[0].size(), 60000u);
    for (uint64_t i = 0; i < 60000; i += 997)
        EXPECT_EQ(one[0][i], i);
}

CellList CellsOf(std::initializer_list<std::pair<int32_t, int32_t>> list)
{
    CellList out;
    for (const auto& [x, y] : list)
        out.pushBack(GridCell{x, y});
    return out;
}

TEST(PropClustering, ClustersMatchTheHolesTheyOverlapMost)
{
    const GridGeometry grid = UnitGrid();
    PropStageContext context(&grid);
    // Clusters (largest first): {2, 3, 4} over cells (5..7, 5), {0, 1} over
    // (1, 1) and (2, 1), {5} at (15, 15).
    const KitVector<PlanePoint> points = PlanePoints({{1, 1}, {2, 1}, {5, 5}, {6, 5}, {7, 5}, {15, 15}});
    KitVector<PointCluster> clusters;
    context.clusterPoints(points, clusters, 1.5f);
    ASSERT_EQ(ClusterLists(clusters), (std::vector<std::vector<uint64_t>>{{2, 3, 4}, {0, 1}, {5}}));
    KitVector<CellList> holes;
    holes.pushBack(CellsOf({{5, 5}, {6, 5}, {1, 1}}));  // 0: cluster 0 (two cells) over cluster 1 (one)
    holes.pushBack(CellsOf({{10, 10}}));                // 1: no cluster
    holes.pushBack(CellsOf({{7, 5}}));                  // 2: cluster 0 again: it keeps hole 0
    holes.pushBack(CellsOf({{2, 1}, {3, 3}}));          // 3: cluster 1
    context.setEnclosedHoles(holes);
    // Sorted largest first, equal sizes in order: 0, 3, 1, 2.
    ASSERT_EQ(context.holes[1].size(), 2u);
    const KitVector<ClusterRegion> pairs = context.matchClustersToRegions(points, clusters);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].cluster, 0u);
    EXPECT_EQ(pairs[0].hole, 0u);
    EXPECT_EQ(pairs[1].cluster, 1u);
    EXPECT_EQ(pairs[1].hole, 1u);
}

KitVector<Vec3F> PositionsOf(std::initializer_list<std::array<float, 3>> list)
{
    KitVector<Vec3F> out;
    for (const auto& p : list)
        out.pushBack(Vec3F{{p[0], p[1], p[2]}});
    return out;
}

TEST(PropBoxes, FitsStandOnTheGroundAndSkipStrayPoints)
{
    const float noLimit[2] = {0, 0};
    {
        const Obb3D one = FitObb3D(PositionsOf({{1, 2, 3}}), false, noLimit, noLimit);
        EXPECT_EQ(one.halfExtents[0], 0.0f);
        EXPECT_EQ(one.halfExtents[1], 0.0f);
        EXPECT_EQ(one.halfExtents[2], 1.5f);
        EXPECT_EQ(one.centre[2], 1.5f);
        EXPECT_TRUE(BoxOutline(one, 0.0f).points.empty());
    }
    EXPECT_LE(FitObb3D(PositionsOf({{0, 0, -1}, {1, 1, 0}}), false, noLimit, noLimit).halfExtents[2], 0.0f);
    {
        // The corners of an axis-aligned rectangle at one height: every yaw
        // costs 0, the smallest base is yaw 0.
        const Obb3D flat = FitObb3D(PositionsOf({{0, 0, 1}, {4, 0, 1}, {4, 2, 1}, {0, 2, 1}}), false, noLimit, noLimit);
        EXPECT_EQ(flat.rotation, 0.0f);
        EXPECT_FLOAT_EQ(flat.halfExtents[0], 2.0f);
        EXPECT_FLOAT_EQ(flat.halfExtents[1], 1.0f);
    }
    {
        // Clipped at yaw 0 the box is its part inside the limits.
        const float lo[2] = {1, -10}, hi[2] = {3, 10};
        const Obb3D clipped = FitObb3D(PositionsOf({{0, 0, 1}, {4, 0, 1}, {4, 2, 1}, {0, 2, 1}}), true, lo, hi);
        EXPECT_FLOAT_EQ(clipped.centre[0], 2.0f);
        EXPECT_FLOAT_EQ(clipped.halfExtents[0], 1.0f);
        EXPECT_FLOAT_EQ(clipped.halfExtents[1], 1.0f);
    }
    // Distances: on the surface 0, at the centre the nearest face, outside
    // the distance to the box.
    Obb3D box;
    box.centre[0] = 1;
    box.halfExtents[0] = 2;
    box.halfExtents[1] = 3;
    box.halfExtents[2] = 1;
    box.rotation = 0.3f;
    const float centre[3] = {1, 0, 0}, top[3] = {1, 0, 1}, above[3] = {1, 0, 4};
    EXPECT_FLOAT_EQ(PointBoxDistance(box, centre), 1.0f);
    EXPECT_FLOAT_EQ(PointBoxDistance(box, top), 0.0f);
    EXPECT_FLOAT_EQ(PointBoxDistance(box, above), 3.0f);
    const Polygon2F outline = BoxOutline(box, 0.5f);
    ASSERT_EQ(outline.points.size(), 4u);
    EXPECT_NEAR(PolygonArea(outline.points), 5.0 * 7.0, 1e-3);
    // Each corner at centre + Rz(-rotation) (-a, -b) first.
    EXPECT_NEAR(outline.points[0].data[0], 1 + std::cos(0.3f) * -2.5f + std::sin(0.3f) * -3.5f, 1e-5);
    EXPECT_NEAR(outline.points[0].data[1], -std::sin(0.3f) * -2.5f + std::cos(0.3f) * -3.5f, 1e-5);
}

TEST(PropBoxes, NoisyFacePointsGiveTheTrueBox)
{
    // Points on the top and four sides of boxes turned by several yaws,
    // 2 mm noise and a few strays: the centre within 20 mm, the half
    // extents within 25 %, the yaw within 8 degrees (modulo 90).
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 0.002f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (const float yaw : {0.0f, 0.3f, 0.7f, 1.2f, 1.5f})
    {
        const float hx = 0.2f, hy = 0.12f, h = 0.25f, cx = 0.4f, cy = -0.3f;
        KitVector<Vec3F> points;
        auto add = [&](float lx, float ly, float z) {
            // Box point l at centre + Rz(-yaw) l.
            const float c = std::cos(yaw), s = std::sin(yaw);
            points.pushBack(
                Vec3F{{cx + c * lx + s * ly + noise(random), cy - s * lx + c * ly + noise(random), z + noise(random)}});
        };
        for (int i = 0; i < 120; ++i)
        {
            const float a = unit(random) * 2 - 1, b = unit(random) * 2 - 1, z = unit(random) * h;
            switch (i % 5)
            {
                case 0: add(a * hx, b * hy, h); break;
                case 1: add(hx, b * hy, z); break;
                case 2: add(-hx, b * hy, z); break;
                case 3: add(a * hx, hy, z); break;
                default: add(a * hx, -hy, z); break;
            }
        }
        add(1.0f, 1.0f, 0.1f);  // strays beyond the 95th percentile
        add(-1.0f, 0.8f, 0.1f);
        const float none[2] = {0, 0};
        const Obb3D fit = FitObb3D(points, false, none, none);
        EXPECT_NEAR(fit.centre[0], cx, 0.02f) << yaw;
        EXPECT_NEAR(fit.centre[1], cy, 0.02f) << yaw;
        EXPECT_NEAR(fit.centre[2], h / 2, 0.02f) << yaw;
        // The fit's axes may be the box's turned by a quarter.
        float yawError = std::fmod(std::fabs(fit.rotation - yaw), static_cast<float>(M_PI / 2));
        yawError = std::min(yawError, static_cast<float>(M_PI / 2) - yawError);
        EXPECT_LT(yawError, 8.0f * static_cast<float>(M_PI) / 180) << yaw;
        const bool swapped = std::fabs(std::remainder(fit.rotation - yaw, static_cast<float>(M_PI))) > M_PI / 4;
        const float ex = swapped ? hy : hx, ey = swapped ? hx : hy;
        EXPECT_NEAR(fit.halfExtents[0], ex, 0.25f * ex) << yaw;
        EXPECT_NEAR(fit.halfExtents[1], ey, 0.25f * ey) << yaw;
    }
}
}

namespace
{
TrueMapPoint MapPoint(uint32_t id, float x, float y, float z, float spread = -1.0f, uint8_t valid = 1)
{
    TrueMapPoint p;
    p.id = id;
    p.position[0] = x;
    p.position[1] = y;
    p.position[2] = z;
    p.valid = valid;
    if (spread >= 0)
    {
        p.uncertainty = 2;
        p.covariance[0] = p.covariance[4] = p.covariance[8] = spread;
    }
    return p;
}

std::vector<int32_t> Ids(const KitVector<PlanePoint>& points)
{
    std::vector<int32_t> out;
    for (const PlanePoint& p : points)
        out.push_back(p.id);
    return out;
}

const float kIdentityPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

TEST(PropSelection, PointsAreSortedIntoCandidatesAndTheRest)
{
    // The grid is cells 0..19 of 1 unit; the occluder rectangle (8, 8) to
    // (10, 10); radius 1, spread limit 0.5.
    TrueMapContents contents;
    contents.points = {
        MapPoint(1, 3, 3, -0.01f, 0.1f),     // below the plane
        MapPoint(2, 10.4f, 5, 1, 0.1f),      // cell (10, 5): beside the occluder
        MapPoint(3, 10, 7.6f, 1, 0.1f),      // cell (10, 8): on its border
        MapPoint(4, 30, 3, 1, 0.1f),         // outside, alone
        MapPoint(5, -5, 40, 1, 0.1f),        // outside, with 6 at 0.99 of the radius
        MapPoint(6, -5.99f, 40, 1, 0.1f),
        MapPoint(7, 4, 4, 1),                // no uncertainty
        MapPoint(8, 5, 5, 1, 0.7f),          // spread above the limit
        MapPoint(9, 6, 6, 1, 0.5f),          // at the limit
        MapPoint(10, 7, 7, 1, 0.1f, 0),      // not valid
    };
    orvex::test::TrueMapLine line;
    line.start[0] = 40;  // midpoint (42, 5, 1): outside, no neighbour needed
    line.end[0] = 44;
    line.start[1] = line.end[1] = 5;
    line.start[2] = line.end[2] = 1;
    contents.lines = {line};
    PinnedTrueMap map(contents);
    ASSERT_NE(map.snapshot(), nullptr);
    const GridGeometry grid = UnitGrid();
    PropStageContext context(&grid);
    GridCell low{0, 0}, high{19, 19};
    context.selectMapPoints(*map.snapshot(), low, high, GridCell{8, 8}, GridCell{10, 10}, kIdentityPose, 0.0f, 1.0f,
                            0.5f);
    EXPECT_EQ(Ids(context.candidates), (std::vector<int32_t>{2, 5, 6, 9}));
    EXPECT_EQ(Ids(context.rest), (std::vector<int32_t>{1, 3, 4, 8, 10}));
    for (const PlanePoint& p : context.candidates)
        EXPECT_TRUE(p.candidate && p.fromMapPoint && !p.fromMapLine);
    // 5 and 6 widen x's minimum only and y's maximum only.
    EXPECT_EQ(low.x, -6);
    EXPECT_EQ(low.y, 0);
    EXPECT_EQ(high.x, 19);
    EXPECT_EQ(high.y, 40);

    context.addMapLines(map.snapshot()->lines, low, high, GridCell{8, 8}, GridCell{10, 10}, kIdentityPose, 0.0f);
    ASSERT_EQ(context.candidates.size(), 5u);
    EXPECT_TRUE(context.candidates.back().fromMapLine && !context.candidates.back().fromMapPoint);
    EXPECT_FLOAT_EQ(context.candidates.back().position[0], 42.0f);
    EXPECT_EQ(high.x, 42);

    // Without a spread limit every accepted point is a candidate, the one
    // without uncertainty too.
    GridCell low2{0, 0}, high2{19, 19};
    context.selectMapPoints(*map.snapshot(), low2, high2, GridCell{8, 8}, GridCell{10, 10}, kIdentityPose, 0.0f,
                            1.0f, 0.0f);
    EXPECT_EQ(Ids(context.candidates), (std::vector<int32_t>{2, 5, 6, 7, 8, 9}));
}

TEST(PropSelection, APointNotANumberIsNoCandidate)
{
    const GridGeometry grid = UnitGrid();
    PropStageContext context(&grid);
    GridCell low{0, 0}, high{19, 19};
    const float nan[3] = {NAN, 3, 1}, infinite[3] = {3, INFINITY, 1}, fine[3] = {3, 3, 1};
    EXPECT_FALSE(context.acceptPoint(nan, nullptr, 0, low, high, GridCell{8, 8}, GridCell{9, 9}, 0, 1));
    EXPECT_FALSE(context.acceptPoint(infinite, nullptr, 0, low, high, GridCell{8, 8}, GridCell{9, 9}, 0, 1));
    EXPECT_TRUE(context.acceptPoint(fine, nullptr, 0, low, high, GridCell{8, 8}, GridCell{9, 9}, 0, 1));
    context.areaLimitsEnabled = 1;
    const float limits[4] = {0, 0, 2, 2};
    std::copy(limits, limits + 4, context.areaLimits);
    EXPECT_FALSE(context.acceptPoint(fine, nullptr, 0, low, high, GridCell{8, 8}, GridCell{9, 9}, 0, 1));
}

// n candidate points in a column at (x, y), the first `high` of them at
// height 2, the others at 0.5; ids from first.
void AddColumn(KitVector<PlanePoint>& to, int32_t first, float x, float y, int n, int high)
{
    for (int i = 0; i < n; ++i)
        to.pushBack(Point(first + i, x + 0.05f * (i % 2), y + 0.05f * (i / 2), i < high ? 2.0f : 0.5f));
}

TEST(PropTracking, NewPropsPassTheirSizeHeightAndBoxTests)
{
    const GridGeometry grid = UnitGrid();
    const KitVector<TerrainProp> none;
    {
        PropStageContext context(&grid);
        context.nextPropId = 4;
        EXPECT_TRUE(context.trackProps(none, 10, 0.5f, 1.0f).empty());
        EXPECT_EQ(context.nextPropId, 4);
    }
    const struct
    {
        const char* name;
        int points, high;
        CellList hole;
        bool made;
    } cases[] = {
        {"ten, five high, no hole", 10, 5, {}, true},
        {"ten, four high, no hole", 10, 4, {}, false},
        {"nine, all high, no hole", 9, 9, {}, false},
        {"three, one high, a hole of four", 3, 1, CellsOf({{3, 3}, {4, 3}, {5, 3}, {3, 4}}), true},
        {"three, none high, a hole of four", 3, 0, CellsOf({{3, 3}, {4, 3}, {5, 3}, {3, 4}}), false},
        {"ten, all high, a hole of three", 10, 10, CellsOf({{3, 3}, {4, 3}, {5, 3}}), false},
    };
    for (const auto& c : cases)
    {
        PropStageContext context(&grid);
        context.nextPropId = 7;
        AddColumn(context.candidates, 0, 3.0f, 3.0f, c.points, c.high);
        KitVector<CellList> holes;
        if (!c.hole.empty())
            holes.pushBack(c.hole);
        context.setEnclosedHoles(holes);
        const KitVector<TerrainProp>& props = context.trackProps(none, 10, 0.5f, 1.0f);
        ASSERT_EQ(props.size(), c.made ? 1u : 0u) << c.name;
        if (!c.made)
            continue;
        EXPECT_EQ(props[0].id, 7) << c.name;
        EXPECT_EQ(context.nextPropId, 8) << c.name;
        EXPECT_EQ(props[0].hasRegion, c.hole.empty() ? 0 : 1) << c.name;
        EXPECT_EQ(props[0].outline.points.size(), 4u) << c.name;
        EXPECT_EQ(props[0].age, 0) << c.name;
    }
}

TEST(PropTracking, StrayPointsLeaveAfterThreeSplittingPasses)
{
    const GridGeometry grid = UnitGrid();
    TerrainProp prop;
    prop.id = 1;
    AddColumn(prop.points, 0, 3.0f, 3.0f, 8, 8);
    prop.points.pushBack(Point(100, 9.0f, 9.0f, 2.0f));  // far from the rest
    PropStageContext context(&grid);
    context.candidates = prop.points;
    context.props.pushBack(prop);
    for (int pass = 1; pass <= 3; ++pass)
    {
        KitVector<uint64_t> free;
        context.splitProps(free, 3, 0.5f);
        const bool gone = pass == 3;
        EXPECT_EQ(context.props[0].points.size(), gone ? 8u : 9u) << pass;
        EXPECT_EQ(free.size(), gone ? 1u : 0u) << pass;
        if (gone)
            EXPECT_EQ(free[0], 8u);
        else
            EXPECT_EQ(context.props[0].points.back().strikes, static_cast<uint64_t>(pass));
    }
    // A prop forming one group is left as it is, strikes and all.
    context.props[0].points[0].strikes = 2;
    KitVector<uint64_t> free;
    context.splitProps(free, 3, 0.5f);
    EXPECT_EQ(context.props[0].points[0].strikes, 2u);
}

TerrainProp SquareProp(int32_t id, int32_t age, float x0, float y0, float side)
{
    TerrainProp prop;
    prop.id = id;
    prop.age = age;
    prop.box.centre[0] = x0 + side / 2;
    prop.box.centre[1] = y0 + side / 2;
    prop.box.halfExtents[0] = prop.box.halfExtents[1] = side / 2;
    prop.box.halfExtents[2] = 1;
    prop.outline = BoxOutline(prop.box, 0.0f);
    for (int i = 0; i < 4; ++i)
        prop.points.pushBack(Point(id * 100 + i, x0 + side * (i % 2), y0 + side * (i / 2), 2.0f));
    return prop;
}

TEST(PropTracking, OverlappingPropsMergeAboveFivePercent)
{
    const GridGeometry grid = UnitGrid();
    // A 2 x 2 square against a neighbour overlapping 0.2 of its area 4
    // (exactly 5 %), then just over.
    for (const float overlapWidth : {0.1f, 0.11f})
    {
        PropStageContext context(&grid);
        context.props.pushBack(SquareProp(3, 7, 0.0f, 0.0f, 2.0f));
        context.props.pushBack(SquareProp(9, 2, 2.0f - overlapWidth, 0.0f, 2.0f));
        context.mergeProps(0);
        if (overlapWidth < 0.105f)
        {
            EXPECT_EQ(context.props.size(), 2u);
            continue;
        }
        ASSERT_EQ(context.props.size(), 1u);
        // The older prop's id and age survive in the merged one.
        EXPECT_EQ(context.props[0].id, 3);
        EXPECT_EQ(context.props[0].age, 7);
        EXPECT_EQ(context.props[0].points.size(), 8u);
    }
    // Merged into a prop of the same age it keeps its own id.
    PropStageContext same(&grid);
    same.props.pushBack(SquareProp(3, 7, 0.0f, 0.0f, 2.0f));
    same.props.pushBack(SquareProp(9, 7, 1.0f, 0.0f, 2.0f));
    same.mergeProps(0);
    ASSERT_EQ(same.props.size(), 1u);
    EXPECT_EQ(same.props[0].id, 9);
}

TEST(PropTracking, HolesAndFreePointsGoToTheRightProps)
{
    const GridGeometry grid = UnitGrid();
    PropStageContext context(&grid);
    TerrainProp prop = SquareProp(1, 0, 3.0f, 3.0f, 1.0f);
    prop.footprint = CellsOf({{3, 3}, {4, 3}, {3, 4}, {4, 4}});
    context.props.pushBack(prop);
    KitVector<CellList> holes;
    holes.pushBack(CellsOf({{3, 3}, {9, 9}, {9, 10}, {9, 11}}));  // one shared cell
    holes.pushBack(CellsOf({{4, 3}, {4, 4}, {15, 15}}));          // two shared cells
    holes.pushBack(CellsOf({{15, 1}}));                           // none
    context.setEnclosedHoles(holes);
    context.matchPropsToRegions();
    ASSERT_EQ(context.holes.size(), 1u);
    EXPECT_EQ(context.holes[0][0].x, 15);
    ASSERT_EQ(context.props[0].regionCells.size(), 3u);
    EXPECT_EQ(context.props[0].regionCells[2].x, 15);
    EXPECT_EQ(context.props[0].hasRegion, 1);

    // Free points by the nearest settled point alone (no region): one
    // exactly a radius from it (not attached), one just inside (attached,
    // its cell added to the footprint).
    context.props[0].hasRegion = 0;
    context.candidates.clear();
    context.candidates.pushBack(Point(50, 4.0f + 0.5f, 4.0f));
    context.candidates.pushBack(Point(51, 4.0f + 0.49f, 3.0f));
    KitVector<uint64_t> free;
    free.pushBack(0);
    free.pushBack(1);
    context.attachFreePoints(free, 0.5f);
    ASSERT_EQ(free.size(), 1u);
    EXPECT_EQ(free[0], 0u);
    EXPECT_EQ(context.props[0].points.back().id, 51);
}

// A box's faces seen one after another become props before the terrain
// closes round the box: once it does, its hole holds them all, and they
// become one prop, the oldest's id and age kept, that takes the points found
// in the hole however far from its own. A prop on a hole of its own stays
// apart.
TEST(PropTracking, PropsInOneHoleBecomeOneProp)
{
    const GridGeometry grid = UnitGrid();
    PropStageContext context(&grid);
    TerrainProp top = SquareProp(9, 2, 3.0f, 3.0f, 1.0f), side = SquareProp(3, 7, 6.0f, 3.0f, 1.0f);
    TerrainProp other = SquareProp(5, 4, 12.0f, 12.0f, 1.0f);
    top.footprint = CellsOf({{3, 3}, {4, 3}, {3, 4}, {4, 4}});
    side.footprint = CellsOf({{6, 3}, {7, 3}});
    other.footprint = CellsOf({{12, 12}, {13, 12}});
    context.props.pushBack(top);
    context.props.pushBack(side);
    context.props.pushBack(other);
    KitVector<CellList> holes;
    holes.pushBack(CellsOf({{3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 3}, {3, 4}, {4, 4}, {5, 4}, {6, 4}, {7, 4}}));
    holes.pushBack(CellsOf({{12, 12}, {13, 12}, {12, 13}, {13, 13}}));
    context.setEnclosedHoles(holes);
    context.matchPropsToRegions();
    EXPECT_TRUE(context.holes.empty());
    ASSERT_EQ(context.props.size(), 2u);
    const TerrainProp& box = context.props[0];
    EXPECT_EQ(box.id, 3);
    EXPECT_EQ(box.age, 7);
    EXPECT_EQ(box.points.size(), 8u);
    EXPECT_EQ(box.regionCells.size(), 10u);
    EXPECT_EQ(box.hasRegion, 1);
    EXPECT_EQ(context.props[1].id, 5);
    EXPECT_EQ(context.props[1].regionCells.size(), 4u);

    // A free point in the hole, farther than the radius from every point of
    // the prop.
    context.candidates.clear();
    context.candidates.pushBack(Point(60, 5.0f, 5.0f - 1.0f));
    KitVector<uint64_t> free;
    free.pushBack(0);
    context.attachFreePoints(free, 0.5f);
    EXPECT_TRUE(free.empty());
    EXPECT_EQ(context.props[0].points.back().id, 60);
}
}

namespace
{
// The table-top map with its three boxes (2 mm noise, 2,000 points a square
// unit), selected and tracked as a construction step does over a grid of
// 5 cm cells covering the table, three passes. The selection starts at the
// ground band (a quarter of the prop height, 7.5 mm here): from the plane
// up, the table's own points chained onto box1's foot (its west side 5 cm
// too far, its centre 24-27 mm off) and turned box2's fit by 5 degrees.
// Centres within 20 mm, half extents within 25 %, yaw within 8 degrees.
TEST(PropTracking, TheTableTopBoxesBecomeOnePropEachWithStableIds)
{
    const orvex::test::SlamTableTop scene = orvex::test::MakeTableTopScene(1);
    orvex::test::TableTopMapOptions options;
    options.density = 2000.0;
    const orvex::test::TableTopTrueMap truth = orvex::test::MakeTableTopTrueMap(scene, options);
    PinnedTrueMap map(truth.map, "SmartTerrainBuilder");
    ASSERT_NE(map.snapshot(), nullptr);
    GridGeometry grid;
    grid.cellsPerUnit = 20.0f;
    grid.cellSize = 0.05f;
    grid.originX = grid.originY = -30;
    grid.width = grid.height = 61;
    const float radius = 0.03f, propHeight = 0.03f;
    KitVector<TerrainProp> previous;
    std::vector<int32_t> firstIds;
    for (int pass = 0; pass < 3; ++pass)
    {
        PropStageContext context(&grid);
        context.nextPropId = 0;
        for (const TerrainProp& p : previous)
            context.nextPropId = std::max(context.nextPropId, p.id + 1);
        GridCell low{-30, -30}, high{30, 30};
        const float band = PropStageContext::groundBand(propHeight);
        context.selectMapPoints(*map.snapshot(), low, high, GridCell{1000, 1000}, GridCell{1000, 1000}, kIdentityPose,
                                band, radius, 0.0f);
        context.addMapLines(map.snapshot()->lines, low, high, GridCell{1000, 1000}, GridCell{1000, 1000},
                            kIdentityPose, band);
        previous.assign(context.trackProps(previous, 10, radius, propHeight));
        ASSERT_EQ(previous.size(), scene.boxes.size()) << pass;
        std::vector<int32_t> ids;
        for (const orvex::test::SlamBox& box : scene.boxes)
        {
            const double cx = (box.minimum.x + box.maximum.x) / 2, cy = (box.minimum.y + box.maximum.y) / 2;
            const TerrainProp* nearest = nullptr;
            for (const TerrainProp& p : previous)
                if (nearest == nullptr || std::hypot(p.box.centre[0] - cx, p.box.centre[1] - cy) <
                                              std::hypot(nearest->box.centre[0] - cx, nearest->box.centre[1] - cy))
                    nearest = &p;
            const Obb3D& fit = nearest->box;
            EXPECT_NEAR(fit.centre[0], cx, 0.02) << pass;
            EXPECT_NEAR(fit.centre[1], cy, 0.02) << pass;
            EXPECT_NEAR(fit.centre[2], box.maximum.z / 2, 0.02) << pass;
            float yawError = std::fmod(std::fabs(fit.rotation), static_cast<float>(M_PI / 2));
            yawError = std::min(yawError, static_cast<float>(M_PI / 2) - yawError);
            EXPECT_LT(yawError, 8.0f * static_cast<float>(M_PI) / 180) << pass;
            const bool swapped = yawError != std::fmod(std::fabs(fit.rotation), static_cast<float>(M_PI / 2)) ||
                                 std::fabs(fit.rotation) > M_PI / 4;
            const double hx = (box.maximum.x - box.minimum.x) / 2, hy = (box.maximum.y - box.minimum.y) / 2;
            EXPECT_NEAR(fit.halfExtents[0], swapped ? hy : hx, 0.25 * (swapped ? hy : hx)) << pass;
            EXPECT_NEAR(fit.halfExtents[1], swapped ? hx : hy, 0.25 * (swapped ? hx : hy)) << pass;
            EXPECT_NEAR(fit.halfExtents[2], box.maximum.z / 2, 0.25 * box.maximum.z / 2) << pass;
            ids.push_back(nearest->id);
        }
        if (pass == 0)
            firstIds = ids;
        else
            EXPECT_EQ(ids, firstIds) << pass;
    }

    // The box meshes: every vertex lies on the surface of the box its prop
    // stands for, 10 mm in the mean and 25 mm at the 95th percentile.
    PropStageContext meshes(&grid);
    meshes.props.assign(previous);
    SmartPtr<MeshBuffer> boxes(new MeshBuffer(2));
    meshes.writePropMeshes(*boxes, 1.0f);
    ASSERT_EQ(boxes->pieces().size(), scene.boxes.size());
    std::vector<double> offSurface;
    for (const MeshPiece& piece : boxes->pieces())
    {
        const std::vector<float>& q = piece.mainChannels->positions;
        for (size_t v = 0; v + 2 < q.size(); v += 3)
        {
            double best = 1e9;
            for (const orvex::test::SlamBox& box : scene.boxes)
            {
                const double lo[3] = {box.minimum.x, box.minimum.y, box.minimum.z};
                const double hi[3] = {box.maximum.x, box.maximum.y, box.maximum.z};
                double outside = 0, inside = 1e9;
                for (int a = 0; a < 3; ++a)
                {
                    const double e = std::max({lo[a] - q[v + a], 0.0, q[v + a] - hi[a]});
                    outside += e * e;
                    inside = std::min({inside, q[v + a] - lo[a], hi[a] - q[v + a]});
                }
                best = std::min(best, outside > 0 ? std::sqrt(outside) : inside);
            }
            offSurface.push_back(best);
        }
    }
    double mean = 0;
    for (double d : offSurface)
        mean += d / double(offSurface.size());
    std::sort(offSurface.begin(), offSurface.end());
    const double p95 = offSurface[offSurface.size() * 95 / 100];
    EXPECT_LT(mean, 0.010);
    EXPECT_LT(p95, 0.025);
    std::printf("[ props    ] box mesh vertices %.1f mm off the true surfaces in the mean, %.1f mm at the 95th\n",
                1000 * mean, 1000 * p95);

    // The navigation mesh over the table has a hole per box (its fitted box
    // grown by the 3 cm padding) covering its true footprint grown by the
    // same padding: no triangle reaches a point of it.
    TerrainMap terrain(&grid);
    terrain.cellMode = 0;
    terrain.setInitialArea(GridCell{-29, -29}, GridCell{29, 29}, 1);
    terrain.setProps(previous);
    SmartPtr<MeshBuffer> surface(new MeshBuffer(1)), navigation(new MeshBuffer(4));
    const float none[3] = {0, 0, 0};
    const float padding = 0.03f;
    ASSERT_TRUE(terrain.buildMeshes(surface.get(), navigation.get(), none, none, true, padding, 1.0f));
    MeshBufferContents mesh;
    navigation->read(mesh);
    const std::vector<float>& p = mesh.triangles->positions;
    const std::vector<uint16_t>& t = mesh.triangles->shortIndices;
    ASSERT_FALSE(t.empty());
    auto covered = [&](double x, double y) {
        for (size_t k = 0; k < t.size(); k += 3)
        {
            bool inside = true;
            for (int e = 0; e < 3 && inside; ++e)
            {
                const float* a = &p[3 * t[k + e]];
                const float* b = &p[3 * t[k + (e + 1) % 3]];
                inside = (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]) > 0;
            }
            if (inside)
                return true;
        }
        return false;
    };
    for (const orvex::test::SlamBox& box : scene.boxes)
        for (int i = 0; i <= 10; ++i)
            for (int j = 0; j <= 10; ++j)
            {
                const double grown = padding;
                const double x = box.minimum.x - grown + (box.maximum.x - box.minimum.x + 2 * grown) * i / 10;
                const double y = box.minimum.y - grown + (box.maximum.y - box.minimum.y + 2 * grown) * j / 10;
                EXPECT_FALSE(covered(x, y)) << x << "," << y;
            }
    EXPECT_TRUE(covered(1.0, -1.0));
}
}

namespace
{
TEST(PropMeshes, PropsWithThreeCandidatePointsBecomeBoxPieces)
{
    const GridGeometry grid = UnitGrid();
    PropStageContext context(&grid);
    SmartPtr<MeshBuffer> mesh(new MeshBuffer(2));
    // A prop of two candidate points (and one rejected) gives no piece; one
    // of three gives one even with an all-zero box.
    TerrainProp two;
    two.points = PlanePoints({{1, 1}, {2, 2}, {3, 3}});
    two.points[2].candidate = 0;
    TerrainProp three;
    three.id = 5;
    three.points = PlanePoints({{1, 1}, {2, 2}, {3, 3}});
    context.props.pushBack(two);
    context.props.pushBack(three);
    context.writePropMeshes(*mesh, 1.0f);
    EXPECT_EQ(mesh->revision(), 1u);
    ASSERT_EQ(mesh->pieces().size(), 1u);
    EXPECT_EQ(mesh->pieces()[0].id, 5);
    EXPECT_EQ(mesh->pieces()[0].mainChannels->positions.size(), 72u);
    for (float v : mesh->pieces()[0].mainChannels->positions)
        EXPECT_EQ(v, 0.0f);
    // No qualifying prop: no piece, the revision still raised.
    context.props.clear();
    context.writePropMeshes(*mesh, 1.0f);
    EXPECT_TRUE(mesh->pieces().empty());
    EXPECT_EQ(mesh->revision(), 2u);

    // Output scale 1000 scales the positions and the box, not the normals
    // or the rotation; the piece's scale stays 1.
    TerrainProp box = three;
    box.id = 7;
    box.box.centre[0] = 0.2f;
    box.box.centre[2] = 0.1f;
    box.box.halfExtents[0] = box.box.halfExtents[1] = 0.05f;
    box.box.halfExtents[2] = 0.1f;
    box.box.rotation = 0.0f;
    context.props.pushBack(box);
    context.writePropMeshes(*mesh, 1000.0f);
    ASSERT_EQ(mesh->pieces().size(), 1u);
    const MeshPiece& piece = mesh->pieces()[0];
    EXPECT_EQ(piece.id, 7);
    EXPECT_EQ(piece.scale, 1.0f);
    EXPECT_FLOAT_EQ(piece.box[0], 200.0f);
    EXPECT_FLOAT_EQ(piece.box[3], 50.0f);
    EXPECT_FLOAT_EQ(piece.box[5], 100.0f);
    const std::vector<float>& p = piece.mainChannels->positions;
    // The first vertex at centre + (-hx, -hy, +hz), normal (0, 0, 1).
    EXPECT_FLOAT_EQ(p[0], 150.0f);
    EXPECT_FLOAT_EQ(p[1], -50.0f);
    EXPECT_FLOAT_EQ(p[2], 200.0f);
    const std::vector<float>& n = piece.mainChannels->normals;
    EXPECT_EQ(n[2], 1.0f);
}

TEST(PropMeshes, BoxTrianglesFaceOutwardsAtAnyYaw)
{
    for (const float yaw : {0.0f, 0.4f, -1.1f})
    {
        MeshPiece piece;
        const float box[7] = {1, 2, 0.5f, 0.3f, 0.2f, 0.5f, yaw};
        piece.setBox(box);
        const std::vector<float>& p = piece.mainChannels->positions;
        const std::vector<float>& n = piece.mainChannels->normals;
        const std::vector<uint32_t>& t = piece.mainChannels->indices;
        ASSERT_EQ(p.size(), 72u);
        ASSERT_EQ(t.size(), 36u);
        for (size_t k = 0; k < 36; k += 3)
        {
            const float* a = &p[3 * t[k]];
            const float* b = &p[3 * t[k + 1]];
            const float* c = &p[3 * t[k + 2]];
            const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            const double cross[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
            // Along the face normal, which points away from the centre.
            const float* normal = &n[3 * t[k]];
            EXPECT_GT(cross[0] * normal[0] + cross[1] * normal[1] + cross[2] * normal[2], 0.0) << yaw;
            const double out = (a[0] - 1) * normal[0] + (a[1] - 2) * normal[1] + (a[2] - 0.5) * normal[2];
            EXPECT_GT(out, 0.0) << yaw;
        }
    }
}
}
