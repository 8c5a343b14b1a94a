// The plane estimator on snapshots the map store pins, as the plane
// detector reads them: the table-top scene's true maps (the floor and the
// table top against their true heights and polygon, boxes on the table or
// not), then the cases its rules turn on: one exact height, stacked tables,
// support, area and width, a wall, gravity's sign, line sampling and
// support, the forced fallback and hostile maps.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SmartTerrain/Hooks/PlaneGeometry.h"
#include "Tracking/SmartTerrain/Planes/PlaneEstimator.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/TrueMapSnapshots.h"

namespace VRIX
{
namespace
{
using orvex::test::PinnedTrueMap;
using orvex::test::TrueMapContents;
using orvex::test::TrueMapKeyframe;
using orvex::test::TrueMapLine;
using orvex::test::TrueMapPoint;

// One run as the detector makes it: the snapshot pinned, the input set up
// from it, the estimate, the pin let go.
bool Estimate(PlaneEstimator& estimator, const TrueMapContents& contents, bool forced = false)
{
    PinnedTrueMap map(contents);
    EXPECT_NE(map.snapshot(), nullptr);
    PlaneEstimationInput input;
    input.init(map.snapshot(), contents.gravity);
    return estimator.estimate(input, forced);
}

// count points with ids from firstId on, uniform over a side x side square
// about (cx, cy) at the height, with height noise.
void AddSlab(TrueMapContents& map, int count, double height, double side, double noise, uint32_t seed,
             double cx = 0, double cy = 0, uint32_t firstId = 0)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> across(-side / 2, side / 2);
    std::normal_distribution<double> off(0.0, noise > 0 ? noise : 1.0);
    for (int i = 0; i < count; ++i)
    {
        TrueMapPoint p;
        p.id = firstId + uint32_t(i);
        p.position[0] = float(cx + across(random));
        p.position[1] = float(cy + across(random));
        p.position[2] = float(height + (noise > 0 ? off(random) : 0.0));
        map.points.push_back(p);
    }
}

uint32_t NextId(const TrueMapContents& map)
{
    return map.points.empty() ? 0 : map.points.back().id + 1;
}

TrueMapLine Line(float x0, float y0, float z0, float x1, float y1, float z1)
{
    TrueMapLine line;
    const float a[3] = {x0, y0, z0}, b[3] = {x1, y1, z1};
    for (int i = 0; i < 3; ++i)
        line.start[i] = a[i], line.end[i] = b[i];
    return line;
}

// A keyframe whose camera centre is c and whose viewing axis is d (unit).
TrueMapKeyframe Looking(const float c[3], const float d[3], int64_t stamp)
{
    // Camera axes: x any unit vector across d, y = d x x... rows of R.
    const float helper[3] = {std::fabs(d[0]) < 0.9f ? 1.0f : 0.0f, std::fabs(d[0]) < 0.9f ? 0.0f : 1.0f, 0.0f};
    float x[3] = {helper[1] * d[2] - helper[2] * d[1], helper[2] * d[0] - helper[0] * d[2],
                  helper[0] * d[1] - helper[1] * d[0]};
    const float lx = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    for (float& v : x)
        v /= lx;
    const float y[3] = {d[1] * x[2] - d[2] * x[1], d[2] * x[0] - d[0] * x[2], d[0] * x[1] - d[1] * x[0]};
    TrueMapKeyframe keyframe;
    const float* rows[3] = {x, y, d};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            keyframe.pose[3 * r + k] = rows[r][k];
    for (int r = 0; r < 3; ++r)
        keyframe.pose[9 + r] = -(rows[r][0] * c[0] + rows[r][1] * c[1] + rows[r][2] * c[2]);
    keyframe.stamp = stamp;
    return keyframe;
}

// The plane's outline in map coordinates (its pose applied to (x, y, 0)).
std::vector<orvex::test::SlamVec3> OutlineInMap(const DetectedPlane& plane)
{
    std::vector<orvex::test::SlamVec3> out;
    const float* m = plane.pose.data;
    for (const Vec2F& v : plane.outline)
        out.push_back({m[0] * v.data[0] + m[1] * v.data[1] + m[9], m[3] * v.data[0] + m[4] * v.data[1] + m[10],
                       m[6] * v.data[0] + m[7] * v.data[1] + m[11]});
    return out;
}

double NormalDegrees(const DetectedPlane& plane, const double truth[3])
{
    const float* m = plane.pose.data;
    const double dot = m[2] * truth[0] + m[5] * truth[1] + m[8] * truth[2];
    return std::acos(std::min(1.0, dot)) * 180.0 / M_PI;
}
}

// The table-top scene in its room, its boxes' points in the map or not: the
// floor, then the table top (the floor has more points), each within 1
// degree and 5 mm of its true plane; the table's outline inside its true
// polygon grown by 20 mm; at least 98% of its point ids drawn from the table
// (box feet inside the slab are the rest). Without the boxes nothing else
// is found. With them the table is still found whole: whatever the boxes'
// points make of themselves takes no point of the table or the floor. (The
// three box tops, 0.20, 0.25 and 0.30 high, fall in one slab's candidates
// and refine into a plane leaning 5 degrees across them, within the 20 of
// the horizontal test, which their support, area and width pass: the
// acceptance rules cannot tell it from a surface.)
TEST(PlaneEstimatorTableTop, FindsTheFloorThenTheTableTop)
{
    const orvex::test::SlamTableTop scene = orvex::test::MakeTableTopScene(3);
    for (bool withBoxes : {false, true})
    {
        SCOPED_TRACE(withBoxes ? "with the boxes" : "without the boxes");
        orvex::test::TableTopMapOptions options;
        options.withBoxes = withBoxes;
        const orvex::test::TableTopTrueMap truth = orvex::test::MakeTableTopTrueMap(scene, options);
        PlaneEstimator estimator;
        ASSERT_TRUE(Estimate(estimator, truth.map));
        ASSERT_GE(estimator.planes.size(), 2u);
        EXPECT_TRUE(withBoxes || estimator.planes.size() == 2u) << estimator.planes.size();
        const double up[3] = {0, 0, 1};
        const double heights[2] = {truth.floorHeight, truth.tableHeight};
        const char* surfaces[2] = {"floor", "table"};
        for (int k = 0; k < 2; ++k)
        {
            const DetectedPlane& plane = estimator.planes[k];
            EXPECT_LT(NormalDegrees(plane, up), 1.0) << k;
            EXPECT_NEAR(plane.pose.data[11], heights[k], 0.005) << k;
            uint64_t on = 0;
            for (uint32_t id : plane.pointIds)
                on += truth.pointSurfaces[id] == surfaces[k] ? 1 : 0;
            EXPECT_GE(double(on), 0.98 * double(plane.pointIds.size())) << k << ": " << on << " of "
                                                                         << plane.pointIds.size();
            EXPECT_GT(plane.pointIds.size(), 300u) << k;
        }
        const DetectedPlane& table = estimator.planes[1];
        const orvex::test::SlamVec3 lo = truth.tablePolygon[0], hi = truth.tablePolygon[2];
        ASSERT_GE(table.outline.size(), 4u);
        for (const orvex::test::SlamVec3& v : OutlineInMap(table))
        {
            EXPECT_GT(v.x, lo.x - 0.02);
            EXPECT_LT(v.x, hi.x + 0.02);
            EXPECT_GT(v.y, lo.y - 0.02);
            EXPECT_LT(v.y, hi.y + 0.02);
        }
        EXPECT_GE(table.lineIds.size(), 4u) << "the table's edges";
        for (uint64_t k = 2; k < estimator.planes.size(); ++k)
            for (uint32_t id : estimator.planes[k].pointIds)
                EXPECT_TRUE(truth.pointSurfaces[id].rfind("box", 0) == 0) << k << ": " << truth.pointSurfaces[id];
    }
}

// 40 points exactly at 0.7: one bin, the slab centre 0.7 + 0.5e-4, the
// refinement done at once; the identity rotation, the hull of the points,
// every id. With height noise the plane sits at the kept points' centroid
// and the outline is relative to it.
TEST(PlaneEstimator, OneHeightForAllAndANoisyCopy)
{
    TrueMapContents map;
    // An 8 x 5 grid over the unit square about the origin.
    for (int i = 0; i < 40; ++i)
    {
        TrueMapPoint p;
        p.id = uint32_t(100 + i);
        p.position[0] = -0.5f + float(i % 8) / 7.0f;
        p.position[1] = -0.5f + float(i / 8) / 4.0f;
        p.position[2] = 0.7f;
        map.points.push_back(p);
    }
    PlaneEstimator estimator;
    ASSERT_TRUE(Estimate(estimator, map));
    ASSERT_EQ(estimator.planes.size(), 1u);
    const DetectedPlane& plane = estimator.planes[0];
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(plane.pose.data[i], identity[i]) << i;
    EXPECT_EQ(plane.pose.data[9], 0.0f);
    EXPECT_EQ(plane.pose.data[10], 0.0f);
    EXPECT_FLOAT_EQ(plane.pose.data[11], 0.70005f);
    ASSERT_EQ(plane.outline.size(), 4u);
    for (const Vec2F& v : plane.outline)
    {
        EXPECT_FLOAT_EQ(std::fabs(v.data[0]), 0.5f);
        EXPECT_FLOAT_EQ(std::fabs(v.data[1]), 0.5f);
    }
    EXPECT_EQ(plane.pointIds.size(), 40u);
    EXPECT_EQ(plane.pointIds[0], 100u);
    EXPECT_TRUE(plane.lineIds.empty());

    std::mt19937 random(4);
    std::normal_distribution<float> noise(0.0f, 0.003f);
    double mean[3] = {0, 0, 0};
    for (TrueMapPoint& p : map.points)
    {
        p.position[2] += noise(random);
        for (int k = 0; k < 3; ++k)
            mean[k] += p.position[k] / 40.0;
    }
    ASSERT_TRUE(Estimate(estimator, map));
    const DetectedPlane& noisy = estimator.planes[0];
    EXPECT_NEAR(noisy.pose.data[11], mean[2], 0.003);
    EXPECT_NEAR(noisy.pose.data[9], mean[0], 0.1);
    // Each outline vertex is a point's (x, y) less the translation.
    for (const Vec2F& v : noisy.outline)
    {
        bool found = false;
        for (const TrueMapPoint& p : map.points)
            found |= std::fabs(p.position[0] - noisy.pose.data[9] - v.data[0]) < 1e-5f &&
                     std::fabs(p.position[1] - noisy.pose.data[10] - v.data[1]) < 1e-5f;
        EXPECT_TRUE(found) << v.data[0] << ", " << v.data[1];
    }
}

// Stacked tables of 40 points: the lower of equal slabs first, three found
// and the fourth not searched; a slab under five inliers ends the search
// though points remain; a second plane needs support 9 where a first needs
// 4.
TEST(PlaneEstimator, StackedTablesInOrderUpToThreeAndTheSupportRules)
{
    TrueMapContents map;
    for (int k = 0; k < 4; ++k)
        AddSlab(map, 40, 0.7 * k, 1.0, 0.002, 10 + k, 0, 0, NextId(map));
    PlaneEstimator estimator;
    ASSERT_TRUE(Estimate(estimator, map));
    ASSERT_EQ(estimator.planes.size(), 3u);
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_NEAR(estimator.planes[k].pose.data[11], 0.7 * k, 0.003) << k;
        EXPECT_EQ(estimator.planes[k].pointIds.size(), 40u) << k;
    }
    estimator.maxPlanes = -1;
    ASSERT_TRUE(Estimate(estimator, map));
    EXPECT_EQ(estimator.planes.size(), 4u);

    // 40 at 0, then 4 at 0.7 and 4 at 1.4: the second slab has 4 inliers.
    TrueMapContents sparse;
    AddSlab(sparse, 40, 0.0, 1.0, 0.002, 20);
    AddSlab(sparse, 4, 0.7, 1.0, 0.0, 21, 0, 0, NextId(sparse));
    AddSlab(sparse, 4, 1.4, 1.0, 0.0, 22, 0, 0, NextId(sparse));
    ASSERT_TRUE(Estimate(estimator, sparse));
    EXPECT_EQ(estimator.planes.size(), 1u);

    // 8 points on the corners and edge midpoints of a 1 x 1 square: enough
    // for a first plane, not for a second.
    TrueMapContents eight;
    const float ring[8][2] = {{-.5f, -.5f}, {0, -.5f}, {.5f, -.5f}, {.5f, 0}, {.5f, .5f}, {0, .5f}, {-.5f, .5f}, {-.5f, 0}};
    for (int i = 0; i < 8; ++i)
    {
        TrueMapPoint p;
        p.id = uint32_t(500 + i);
        p.position[0] = ring[i][0], p.position[1] = ring[i][1], p.position[2] = 1.0f;
        eight.points.push_back(p);
    }
    estimator.maxPlanes = 3;
    ASSERT_TRUE(Estimate(estimator, eight));
    EXPECT_EQ(estimator.planes.size(), 1u);
    AddSlab(eight, 40, 0.0, 1.0, 0.002, 23);
    ASSERT_TRUE(Estimate(estimator, eight));
    ASSERT_EQ(estimator.planes.size(), 1u);
    EXPECT_NEAR(estimator.planes[0].pose.data[11], 0.0, 0.003);
}

// Slabs that are too small, too narrow or not horizontal make no plane: an
// outline of 0.02 square units, a strip 10 cm wide, a wall; forced, the
// small patch gives the fallback plane instead.
TEST(PlaneEstimator, SmallNarrowAndVerticalSlabsAreRejected)
{
    PlaneEstimator estimator;
    TrueMapContents small;
    // A square of side sqrt(0.02) with its corners among the points.
    const float h = float(std::sqrt(0.02) / 2);
    AddSlab(small, 36, 0.3, 2 * h, 0.0, 30);
    const float corners[4][2] = {{-h, -h}, {h, -h}, {h, h}, {-h, h}};
    for (int i = 0; i < 4; ++i)
    {
        TrueMapPoint p;
        p.id = NextId(small);
        p.position[0] = corners[i][0], p.position[1] = corners[i][1], p.position[2] = 0.3f;
        small.points.push_back(p);
    }
    EXPECT_FALSE(Estimate(estimator, small));
    EXPECT_TRUE(estimator.planes.empty());
    ASSERT_TRUE(Estimate(estimator, small, true));
    ASSERT_EQ(estimator.planes.size(), 1u);
    EXPECT_EQ(estimator.planes[0].pose.data[8], 1.0f) << "normal up";

    TrueMapContents strip;
    std::mt19937 random(31);
    std::uniform_real_distribution<float> along(-1.0f, 1.0f), across(-0.05f, 0.05f);
    for (int i = 0; i < 60; ++i)
    {
        TrueMapPoint p;
        p.id = uint32_t(i);
        p.position[0] = along(random), p.position[1] = across(random), p.position[2] = 0.2f;
        strip.points.push_back(p);
    }
    EXPECT_FALSE(Estimate(estimator, strip));

    TrueMapContents wall;
    std::uniform_real_distribution<float> span(0.0f, 2.0f);
    for (int i = 0; i < 300; ++i)
    {
        TrueMapPoint p;
        p.id = uint32_t(i);
        p.position[0] = 1.0f + 0.002f * along(random);
        p.position[1] = span(random) - 1.0f;
        p.position[2] = span(random);
        wall.points.push_back(p);
    }
    EXPECT_FALSE(Estimate(estimator, wall));
}

// A noisy slab's refined normal keeps the QR's sign (+z): with up +z it is
// horizontal; with gravity flipped (up -z) it fails the test and nothing is
// found. A gravity of no length finds nothing, forced or not.
TEST(PlaneEstimator, GravitysSignAndLength)
{
    TrueMapContents map;
    AddSlab(map, 100, 0.5, 1.0, 0.003, 40);
    PlaneEstimator estimator;
    EXPECT_TRUE(Estimate(estimator, map));
    map.gravity[2] = 9.81f;
    EXPECT_FALSE(Estimate(estimator, map));
    map.gravity[2] = 0.0f;
    EXPECT_FALSE(Estimate(estimator, map, true));
    EXPECT_TRUE(estimator.points.empty());
}

// Line samples: a horizontal line of length 1.0 gives 11 samples 0.1
// apart; one of 0.04 or tilted 25 degrees none; with no sample step the two
// ends. Lines that are not finite are skipped, as are points.
TEST(PlaneEstimator, LinesAreSampledWhenLongAndNearlyHorizontal)
{
    TrueMapContents map;
    AddSlab(map, 10, 0.0, 1.0, 0.0, 50);
    map.points[3].position[1] = NAN;
    const float tilt = std::tan(25.0f * float(M_PI) / 180.0f);
    map.lines = {Line(0, 0, 1, 1, 0, 1), Line(0, 0, 1, 0.04f, 0, 1), Line(0, 0, 1, 1, 0, 1 + tilt),
                 Line(0, 0, NAN, 1, 0, 1), Line(0, 1, 2, 0.6f, 1, 2)};
    PlaneEstimator estimator;
    PinnedTrueMap pinned(map);
    PlaneEstimationInput input;
    input.init(pinned.snapshot(), map.gravity);
    ASSERT_TRUE(estimator.collectPoints(input));
    EXPECT_EQ(estimator.pointIds.size(), 9u);
    ASSERT_EQ(estimator.lines.size(), 2u);
    EXPECT_EQ(estimator.lines[0].lineId, 0);
    EXPECT_EQ(estimator.lines[0].sampleCount, 11);
    EXPECT_EQ(estimator.lines[1].lineId, 4);
    EXPECT_EQ(estimator.lines[1].sampleCount, 7);
    ASSERT_EQ(estimator.points.size(), 9u + 11u + 7u);
    for (int i = 0; i < 11; ++i)
    {
        EXPECT_NEAR(estimator.points[9 + i].data[0], 0.1f * i, 1e-6f) << i;
        EXPECT_EQ(estimator.pointInfo[9 + i].kind, PlanePointInfo::kLineSample);
        EXPECT_EQ(estimator.pointInfo[9 + i].index, 0);
    }
    EXPECT_EQ(estimator.pointInfo[8].kind, PlanePointInfo::kMapPoint);
    EXPECT_EQ(estimator.pointInfo[8].index, 8);

    estimator.lineSampleStep = 0.0f;
    ASSERT_TRUE(estimator.collectPoints(input));
    ASSERT_EQ(estimator.lines.size(), 2u);
    EXPECT_EQ(estimator.lines[0].sampleCount, 2);
    EXPECT_EQ(estimator.points[9].data[0], 0.0f);
    EXPECT_EQ(estimator.points[10].data[0], 1.0f);
}

// Lines rising from the plane: 11 samples with 3 inliers support it (3 >
// 2), 5 with 2 do not (2 is not above 2, 0.4 not above 0.4), 2 with 1 do
// (0.5 > 0.4).
TEST(PlaneEstimator, LineSupportByCountOrShare)
{
    TrueMapContents map;
    AddSlab(map, 200, 0.0, 2.0, 0.001, 60);
    auto rising = [](float y, float length, float sine) {
        const float cosine = std::sqrt(1 - sine * sine);
        return Line(-0.5f, y, 0, -0.5f + length * cosine, y, length * sine);
    };
    map.lines = {rising(-0.6f, 1.0f, 0.15f), rising(0.0f, 0.4f, 0.25f), rising(0.6f, 0.14f, 0.3f)};
    PlaneEstimator estimator;
    ASSERT_TRUE(Estimate(estimator, map));
    ASSERT_EQ(estimator.lines.size(), 3u);
    EXPECT_EQ(estimator.lines[0].sampleCount, 11);
    EXPECT_EQ(estimator.lines[1].sampleCount, 5);
    EXPECT_EQ(estimator.lines[2].sampleCount, 2);
    ASSERT_FALSE(estimator.planes.empty());
    const DetectedPlane& plane = estimator.planes[0];
    EXPECT_EQ(std::vector<uint32_t>(plane.lineIds.begin(), plane.lineIds.end()), (std::vector<uint32_t>{0, 2}));
}

// Forced, a map whose points make no plane gets one with normal up under
// the oldest keyframe's viewing axis: the ray meets a point (distance 0,
// which still counts), the plane passes through it. A ray parallel to the
// plane puts it at height x up. No points: nothing, forced or not.
TEST(PlaneEstimator, ForcedFallbackUnderTheOldestKeyframe)
{
    TrueMapContents map;
    AddSlab(map, 19, 0.5, 0.1, 0.0, 70, 0.3, -0.2);
    TrueMapPoint onRay;
    onRay.id = 999;
    onRay.position[0] = 0.3f, onRay.position[1] = -0.2f, onRay.position[2] = 0.5f;
    map.points.push_back(onRay);
    const float newer[3] = {2, 2, 2}, oldest[3] = {0.3f, -0.2f, 2.0f};
    const float sideways[3] = {1, 0, 0}, down[3] = {0, 0, -1};
    map.keyframes = {Looking(newer, sideways, 5), Looking(oldest, down, 3)};
    PlaneEstimator estimator;
    EXPECT_FALSE(Estimate(estimator, map));
    ASSERT_TRUE(Estimate(estimator, map, true));
    ASSERT_EQ(estimator.planes.size(), 1u);
    const DetectedPlane& fallback = estimator.planes[0];
    EXPECT_NEAR(fallback.pose.data[9], 0.3f, 1e-5f);
    EXPECT_NEAR(fallback.pose.data[10], -0.2f, 1e-5f);
    EXPECT_NEAR(fallback.pose.data[11], 0.5f, 1e-5f);
    EXPECT_EQ(fallback.pose.data[8], 1.0f);
    EXPECT_EQ(fallback.pointIds.size(), 20u);

    // The oldest keyframe looks along x, 0.1 above the patch.
    const float level[3] = {-1, -0.2f, 0.6f};
    map.keyframes = {Looking(newer, down, 5), Looking(level, sideways, 3)};
    ASSERT_TRUE(Estimate(estimator, map, true));
    ASSERT_EQ(estimator.planes.size(), 1u);
    EXPECT_NEAR(estimator.planes[0].pose.data[9], 0.0f, 1e-6f);
    EXPECT_NEAR(estimator.planes[0].pose.data[11], 0.5f, 1e-5f);

    TrueMapContents empty;
    empty.keyframes = map.keyframes;
    EXPECT_FALSE(Estimate(estimator, empty, true));
    EXPECT_TRUE(estimator.planes.empty());
}

// The reference ray: the oldest keyframe (the first in table order on a
// tie) from its centre along its viewing axis, normalised; none: from the
// origin along gravity.
TEST(PlaneEstimationInput, RayFromTheOldestKeyframeOrAlongGravity)
{
    TrueMapContents map;
    const float a[3] = {1, 2, 3}, b[3] = {-1, 0, 4};
    const float da[3] = {0, 0.6f, -0.8f}, db[3] = {0, 0, -1};
    map.keyframes = {Looking(a, da, 7), Looking(b, db, 7), Looking(a, db, 9)};
    PinnedTrueMap pinned(map);
    PlaneEstimationInput input;
    input.init(pinned.snapshot(), map.gravity);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(input.ray.origin[i], a[i], 1e-5f) << i;
        EXPECT_NEAR(input.ray.direction[i], da[i], 1e-5f) << i;
    }
    TrueMapContents none;
    none.gravity[0] = 3.0f, none.gravity[2] = -4.0f;
    PinnedTrueMap bare(none);
    input.init(bare.snapshot(), none.gravity);
    EXPECT_EQ(input.ray.origin[0], 0.0f);
    EXPECT_FLOAT_EQ(input.ray.direction[0], 0.6f);
    EXPECT_FLOAT_EQ(input.ray.direction[2], -0.8f);
}
}
