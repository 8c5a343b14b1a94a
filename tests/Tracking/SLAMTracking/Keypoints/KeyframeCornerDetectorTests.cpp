// The keyframe corner detector's map-aware detections on rendered frames:
// corners kept out of the neighbourhoods of registered features, the border
// box of projected map points, missing depth blocking its places, and the
// map-point pass (the depth cells sampled from the map, its four cases and
// the quota of two searches per cell, a depth image deciding each point by
// its own depth, the searches' outcomes) on a wall with a panel before it.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SLAMTracking/Keypoints/KeyframeCornerDetector.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/SlamTrueKeyframeMaps.h"

using namespace VRIX;
using orvex::test::SlamPose;
using orvex::test::SlamScene;
using orvex::test::SlamVec3;

namespace
{
const float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// The mask place of a frame position.
std::pair<int32_t, int32_t> Place(Vec2 p)
{
    return {int32_t(p.x) >> 2, int32_t(p.y) >> 2};
}

// Whether the place lies in the 21-place block about a registered
// feature's place (its 5 x 5 square without the corners).
bool InBlock(std::pair<int32_t, int32_t> place, std::pair<int32_t, int32_t> centre)
{
    const int32_t dx = std::abs(place.first - centre.first), dy = std::abs(place.second - centre.second);
    return dx <= 2 && dy <= 2 && !(dx == 2 && dy == 2);
}

MeasurementLogEntry Found(Vec2 p, int32_t score = 120, MapPointHandle point = {})
{
    MeasurementLogEntry entry;
    entry.u = p.x;
    entry.v = p.y;
    entry.outcome = KeyframeCornerDetector::kFound;
    entry.score = score;
    entry.point = point;
    return entry;
}

// A depth image of the format: value v at every pixel.
SmartPtr<SharedImage> DepthImage(int32_t width, int32_t height, uint32_t format, float v)
{
    SmartPtr<SharedImage> image(SharedImage::create({width, height}, format, 16));
    for (int32_t y = 0; y < height; ++y)
    {
        uint8_t* row = image->pixels() + int64_t(y) * image->stride();
        for (int32_t x = 0; x < width; ++x)
        {
            if (format == kPixelFormatDepthFloat)
                reinterpret_cast<float*>(row)[x] = v;
            else
                reinterpret_cast<uint16_t*>(row)[x] = uint16_t(v * 1000);
        }
    }
    return image;
}

void SetDepth(SharedImage& image, int32_t x, int32_t y, float v)
{
    uint8_t* row = image.pixels() + int64_t(y) * image.stride();
    if (image.format() == kPixelFormatDepthFloat)
        reinterpret_cast<float*>(row)[x] = v;
    else
        reinterpret_cast<uint16_t*>(row)[x] = uint16_t(v * 1000);
}
}

// Found observations, tracked points and extras registered, then corners
// detected where the mask is clear: none falls in a registered
// neighbourhood, and the cap holds. A found observation is registered
// whatever its score; one not found, or outside the border box, is not.
TEST(KeyframeCornerDetector, NewCornersStayOutOfRegisteredNeighbourhoods)
{
    const CameraCalibration camera = orvex::test::SlamCamera();
    const ImagePyramid frame = orvex::test::RenderPyramid(SlamScene::Wall(3, 3), camera, SlamPose{});
    const std::vector<Vec2> seeds = orvex::test::CornerSeeds(frame.level(0), 40, 200.0, 6);
    ASSERT_GT(seeds.size(), 60u);
    KitVector<MeasurementLogEntry> observations;
    KitVector<Vec2> tracked, extraA, extraB, none;
    for (size_t i = 0; i < seeds.size(); ++i)
    {
        if (i % 3 == 0)
            observations.pushBack(Found(seeds[i], i % 2 == 0 ? 99 : 140));
        else if (i % 3 == 1)
            tracked.pushBack(seeds[i]);
    }
    MeasurementLogEntry missed = Found({300, 200});
    missed.outcome = 4;
    observations.pushBack(missed);
    observations.pushBack(Found({4, 200}));
    extraA.pushBack({2, 3});
    extraB.pushBack({636, 476});

    SLAMConfiguration settings;
    KeyframeCornerDetector detector(settings);
    ExtractionTimings timings;
    ASSERT_TRUE(detector.detectAroundFeatures(frame, observations, tracked, camera, extraA, extraB, timings));
    std::set<std::pair<float, float>> registered;
    for (const GridPoint& p : detector.grid().existingPoints)
        registered.insert({p.x, p.y});
    EXPECT_EQ(registered.size(), observations.size() - 2 + tracked.size() + 2);
    EXPECT_EQ(registered.count({300, 200}), 0u);
    EXPECT_EQ(registered.count({4, 200}), 0u);
    EXPECT_EQ(registered.count({2, 3}), 1u);
    ASSERT_GT(detector.keypoints().size(), 50u);
    EXPECT_LE(detector.keypoints().size(), uint64_t(settings.maxCorners));
    EXPECT_EQ(detector.scores().size(), detector.keypoints().size());
    for (const Vec2& corner : detector.keypoints())
        for (const GridPoint& feature : detector.grid().existingPoints)
            ASSERT_FALSE(InBlock(Place(corner), Place({feature.x, feature.y})))
                << corner.x << "," << corner.y << " near " << feature.x << "," << feature.y;
    EXPECT_EQ(settings.cornersPerCell.load(), 20);  // chosen by the 480 rows, kept in the settings
    EXPECT_GE(timings.total, timings.registration);

    // The plain detection of the same frame does take corners there.
    std::vector<GridPoint> features;
    for (const GridPoint& feature : detector.grid().existingPoints)
        features.push_back(feature);
    int32_t near = 0;
    ASSERT_TRUE(detector.detect(frame, timings));
    for (const Vec2& corner : detector.keypoints())
        for (const GridPoint& feature : features)
            near += InBlock(Place(corner), Place({feature.x, feature.y}));
    EXPECT_GT(near, 0);
}

// Map points projected with the pose register inside the border box (5 to
// width - 5, both ends in), whatever side of the camera they lie on; the
// extras without the box test; a calibration not the frame's size refuses.
TEST(KeyframeCornerDetector, ProjectedPointsRegisterInsideTheBorderBox)
{
    CameraCalibration camera;
    const float none[8] = {};
    // f = 512: the columns below are exact in float.
    camera.setParameters({640, 480}, {512, 512}, {320, 240}, none);
    const ImagePyramid frame = orvex::test::RenderPyramid(SlamScene::Wall(3, 3), camera, SlamPose{});
    SLAMMap map(1, 1);
    const struct
    {
        float u, v, z;
        bool registered;
    } rows[] = {{4.9f, 100, 1, false}, {5, 100, 1, true},     {635, 200, 2, true},  {635.1f, 300, 2, false},
                {300, 5, 1, true},     {300, 4.9f, 1, false}, {400, 475, 1, true},  {400, 475.2f, 1, false},
                {200, 300, -1, true},  {100, 100, 0, false}};
    for (const auto& row : rows)
    {
        SmartPtr<MapPoint> point = map.points.createPoint(0, 0, 1);
        point->position[0] = (row.u - 320) / 512 * row.z;
        point->position[1] = (row.v - 240) / 512 * row.z;
        point->position[2] = row.z;
        ASSERT_TRUE(map.points.addPoint(point));
    }
    KitVector<Vec2> extraA, extraB;
    extraA.pushBack({1, 1});
    KeyframeCornerDetector detector;
    ExtractionTimings timings;
    ASSERT_TRUE(detector.detectWithMapProjection(frame, kIdentity, &map, camera, extraA, extraB, timings));
    std::vector<std::pair<float, float>> registered;
    for (const GridPoint& p : detector.grid().existingPoints)
        registered.push_back({p.x, p.y});
    std::vector<std::pair<float, float>> expected;
    for (const auto& row : rows)
        if (row.registered)
            expected.push_back({row.u, row.v});
    expected.push_back({1, 1});
    ASSERT_EQ(registered.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_NEAR(registered[i].first, expected[i].first, 1e-3f) << i;
        EXPECT_NEAR(registered[i].second, expected[i].second, 1e-3f) << i;
    }
    EXPECT_FALSE(detector.keypoints().empty());

    CameraCalibration half = orvex::test::SlamHalfCamera(camera);
    EXPECT_FALSE(detector.detectWithMapProjection(frame, kIdentity, &map, half, extraA, extraB, timings));
    EXPECT_TRUE(detector.keypoints().empty());
}

// A 320-wide depth image for a 640-wide frame: a missing depth at (c, r)
// blocks the one mask place ((2c) >> 2, (2r) >> 2), so no corner is taken
// in its 4 x 4 block of the frame; a band of missing depth takes no corner
// in either format, and a depth image of another format blocks nothing,
// nor does a frame without one after a frame whose band was blocked.
TEST(KeyframeCornerDetector, MissingDepthBlocksItsPlaces)
{
    const CameraCalibration camera = orvex::test::SlamCamera();
    const ImagePyramid frame = orvex::test::RenderPyramid(SlamScene::Wall(4, 3), camera, SlamPose{});
    const KitVector<MeasurementLogEntry> observations;
    const KitVector<Vec2> none;
    KeyframeCornerDetector detector;
    ExtractionTimings timings;
    auto cornersIn = [&](float x0, float x1) {
        int32_t n = 0;
        for (const Vec2& corner : detector.keypoints())
            n += corner.x >= x0 && corner.x < x1;
        return n;
    };
    ASSERT_TRUE(detector.detect(frame, timings));
    ASSERT_GT(cornersIn(200, 280), 0);
    for (const uint32_t format : {uint32_t(kPixelFormatDepthFloat), uint32_t(kPixelFormatDepthUShort)})
    {
        SCOPED_TRACE(format);
        SmartPtr<SharedImage> depth = DepthImage(320, 240, format, 2.0f);
        SetDepth(*depth, 31, 17, 0);
        ASSERT_TRUE(detector.detectWithDepthMask(frame, observations, depth.get(), none, camera, none, none, timings));
        EXPECT_EQ(detector.grid().suppressionMask.row(8)[15], KeyframeCornerDetector::kMarkBlocked);
        for (const Vec2& corner : detector.keypoints())
            EXPECT_FALSE(corner.x >= 60 && corner.x < 64 && corner.y >= 32 && corner.y < 36);
        // Columns 100 to 139 of the depth image: frame columns 200 to 279.
        for (int32_t y = 0; y < 240; ++y)
            for (int32_t x = 100; x < 140; ++x)
                SetDepth(*depth, x, y, 0);
        ASSERT_TRUE(detector.detectWithDepthMask(frame, observations, depth.get(), none, camera, none, none, timings));
        EXPECT_EQ(cornersIn(200, 280), 0);
        EXPECT_FALSE(detector.keypoints().empty());
    }
    SmartPtr<SharedImage> colour(SharedImage::create({320, 240}, kPixelFormatRGB565, 16));
    std::fill(colour->pixels(), colour->pixels() + int64_t(colour->stride()) * 240, uint8_t(0));
    ASSERT_TRUE(detector.detectWithDepthMask(frame, observations, colour.get(), none, camera, none, none, timings));
    EXPECT_GT(cornersIn(200, 280), 0);
    // A frame without a depth image keeps no block of the frame before it.
    SmartPtr<SharedImage> band = DepthImage(320, 240, kPixelFormatDepthFloat, 2.0f);
    for (int32_t y = 0; y < 240; ++y)
        for (int32_t x = 100; x < 140; ++x)
            SetDepth(*band, x, y, 0);
    ASSERT_TRUE(detector.detectWithDepthMask(frame, observations, band.get(), none, camera, none, none, timings));
    ASSERT_EQ(cornersIn(200, 280), 0);
    ASSERT_TRUE(detector.detectWithDepthMask(frame, observations, nullptr, none, camera, none, none, timings));
    EXPECT_GT(cornersIn(200, 280), 0);
}

// The depth-grid decision at (100, 100) (mask place (25, 25), depth cell
// (2, 2)) by the release mask B, the occupancy mask O, the depth D sampled
// there and the cell's tolerance t: search (within the cell's quota of
// two), leave, release or register with the confirmed mark.
TEST(KeyframeCornerDetector, TheDepthGridDecidesEachPoint)
{
    enum Outcome
    {
        kSearch,
        kLeave,
        kRelease,
        kRegister
    };
    const struct
    {
        const char* name;
        bool B, O;
        float z;
        Outcome outcome;
    } rows[] = {
        {"neither mask", false, false, 9.0f, kSearch},
        {"both, beyond D + t", true, true, 2.21f, kLeave},
        {"both, within D + t", true, true, 2.19f, kSearch},
        {"released, beyond D - t", true, false, 1.81f, kRelease},
        {"released, nearer than D - t", true, false, 1.79f, kSearch},
        {"occupied, beyond D + t", false, true, 2.21f, kRegister},
        {"occupied, at D", false, true, 2.1f, kRegister},
        {"occupied, nearer than D - t", false, true, 1.79f, kSearch},
    };
    const Vec2 q{100, 100};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        KeyframeCornerDetector detector;
        FeatureGrid& grid = detector.grid();
        grid.reset(640, 480);
        DepthCells& cells = detector.depthCells();
        cells.restart(640, 480);
        ASSERT_EQ(cells.cellOf(q.x, q.y), 2 * 16 + 2);
        cells.depthMap[25 * uint64_t(cells.mapWidth) + 25] = 2.0f;
        cells.tolerance[2 * 16 + 2] = 0.2f;
        grid.secondMask.row(25)[25] = row.B ? KeyframeCornerDetector::kMarkReleased : 0;
        grid.suppressionMask.row(25)[25] = row.O ? KeyframeCornerDetector::kMarkRegistered : 0;
        EXPECT_EQ(detector.checkByDepthGrid(q, row.z), row.outcome == kSearch);
        EXPECT_EQ(cells.searchCount[2 * 16 + 2], row.outcome == kSearch ? 1u : 0u);
        // Released: the block about q, not only its place.
        EXPECT_EQ(grid.secondMask.row(24)[26] != 0, row.outcome == kRelease);
        EXPECT_EQ(grid.existingPoints.size(), row.outcome == kRegister ? 1u : 0u);
        if (row.outcome == kRegister)
        {
            EXPECT_EQ(grid.suppressionMask.row(24)[26], KeyframeCornerDetector::kMarkConfirmed);
        }
    }
    // Nothing sampled and no mask: searched while the cell has had fewer
    // than two searches.
    KeyframeCornerDetector detector;
    detector.grid().reset(640, 480);
    detector.depthCells().restart(640, 480);
    EXPECT_TRUE(detector.checkByDepthGrid(q, 3.0f));
    EXPECT_TRUE(detector.checkByDepthGrid({110, 90}, 3.0f));
    EXPECT_FALSE(detector.checkByDepthGrid({105, 95}, 3.0f));
    EXPECT_TRUE(detector.checkByDepthGrid({150, 95}, 3.0f));  // the next cell
    // The confirmed mark is refused on a released place and in a full cell.
    detector.grid().secondMask.row(30)[30] = KeyframeCornerDetector::kMarkReleased;
    EXPECT_FALSE(detector.addFeatureMarked({121, 121}));
    for (int32_t i = 0; i < 128; ++i)
        ASSERT_TRUE(detector.addFeatureMarked({500 + 0.1f * i, 400}));
    EXPECT_FALSE(detector.addFeatureMarked({510, 410}));
}

// Depth splats keep the nearest depth of each quarter-resolution place over
// the 21-place block, clipped to a 3 x 3 rectangle at the map's corner;
// a cell's samples past the tenth are taken only when nearer than what the
// place holds; a depth at or behind the camera is no sample.
TEST(KeyframeCornerDetector, DepthSplatsKeepTheNearestDepth)
{
    KeyframeCornerDetector detector;
    DepthCells& cells = detector.depthCells();
    cells.restart(640, 480);
    ASSERT_EQ(cells.mapWidth, 160);
    EXPECT_TRUE(detector.splatDepth(0, 0, 3.0f));
    int32_t written = 0;
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 5; ++x)
            written += cells.depthAt(x, y) != 0;
    EXPECT_EQ(written, 9);
    EXPECT_EQ(cells.depthAt(2, 2), 3.0f);
    EXPECT_TRUE(detector.splatDepth(50, 50, 2.0f));
    EXPECT_FALSE(detector.splatDepth(50, 50, 2.5f));
    EXPECT_TRUE(detector.splatDepth(51, 50, 1.5f));
    EXPECT_EQ(cells.depthAt(48, 50), 2.0f);
    EXPECT_EQ(cells.depthAt(49, 50), 1.5f);
    EXPECT_EQ(cells.depthAt(48, 48), 0.0f);  // a corner of the whole block
    written = 0;
    for (float d : cells.depthMap)
        written += d != 0;
    EXPECT_EQ(written, 9 + 21 + 5);

    // Cell (0, 0): ten samples each counted, then only a nearer one.
    for (int32_t i = 0; i < 10; ++i)
        detector.addDepthSample(8 + 2 * float(i), 20, 4.0f);
    EXPECT_EQ(cells.sampleCount[0], 10u);
    EXPECT_EQ(cells.maximum[0], 4.0f);
    detector.addDepthSample(8, 20, 5.0f);
    EXPECT_EQ(cells.sampleCount[0], 10u);
    detector.addDepthSample(8, 20, 1.0f);
    EXPECT_EQ(cells.sampleCount[0], 11u);
    EXPECT_EQ(cells.depthAt(2, 5), 1.0f);
    EXPECT_EQ(cells.minimum[0], 0.0f);  // both bounds start at 0
    detector.addDepthSample(600, 460, -1.0f);
    detector.addDepthSample(600, 460, 0.0f);
    EXPECT_EQ(cells.sampleCount[15 + 16 * 11], 0u);
}

namespace
{
// A wall at z = 4 and a panel before it at z = 2 (x, y in [-0.4, 0.4] x
// [-0.3, 0.3]: frame columns 220 to 420, rows 165 to 315), seen from the
// origin; a keyframe at the same pose holds the frame's pyramid; map points
// on the panel (found observations) and on the wall (tracked points, some
// behind the panel).
struct PanelRig
{
    PanelRig()
    {
        scene.addPlane("wall", {-4, -3, 4}, {8, 0, 0}, {0, 6, 0}, orvex::test::SlamTexture::kRich, 5, 200.0);
        scene.addPlane("panel", {-0.4, -0.3, 2}, {0.8, 0, 0}, {0, 0.6, 0}, orvex::test::SlamTexture::kRich, 6,
                       400.0);
        frame = orvex::test::RenderPyramid(scene, camera, SlamPose{});
        keyframe = map.keyframes.createAndAdd(&frame, nullptr, nullptr, nullptr, camera, kIdentity, 0, nullptr,
                                              KitTimestamp::fromSeconds(0), 1);
    }
    Vec2 pixelOf(SlamVec3 X) const
    {
        return {float(X.x / X.z * camera.focalX + camera.principalX),
                float(X.y / X.z * camera.focalY + camera.principalY)};
    }
    // A positioned point at X, seen by the keyframe at its pixel.
    MapPoint* point(SlamVec3 X)
    {
        SmartPtr<MapPoint> made = map.points.createPoint(0, 0, 1);
        made->position[0] = float(X.x);
        made->position[1] = float(X.y);
        made->position[2] = float(X.z);
        made->triangulated = 1;
        EXPECT_TRUE(map.points.addPoint(made));
        const Vec2 p = pixelOf(X);
        const float pixel[2] = {p.x, p.y};
        EXPECT_TRUE(orvex::test::RecordObservation(*made, *keyframe, pixel));
        return made.get();
    }

    SlamScene scene;
    CameraCalibration camera = orvex::test::SlamCamera();
    ImagePyramid frame;
    SLAMMap map{1, 1};
    SmartPtr<Keyframe> keyframe;
};
}

// Without a depth image: the panel's found observations sample its depth
// and are registered (a score of 99 is not, an observation not found
// releases its place); wall points behind the panel are left unsearched
// (registered with the confirmed mark), wall points in the open are
// searched, at most two a depth cell, and found in the keyframe's image;
// where a place was released the occupancy is cleared. No corner falls by
// a registered feature.
TEST(KeyframeCornerDetector, MapPointsBehindAPanelAreNotSearched)
{
    PanelRig rig;
    KitVector<MeasurementLogEntry> observations;
    for (int32_t iy = -2; iy <= 2; ++iy)
        for (int32_t ix = -3; ix <= 3; ++ix)
        {
            const SlamVec3 X{0.1 * ix, 0.1 * iy, 2};
            observations.pushBack(Found(rig.pixelOf(X), ix == 3 && iy == 2 ? 99 : 120, rig.point(X)->handle));
        }
    MeasurementLogEntry missed = Found({600, 60});
    missed.outcome = 4;
    observations.pushBack(missed);
    KitVector<Vec2> tracked;
    KitVector<MapPointHandle> handles;
    std::vector<Vec2> behind, open;
    for (int32_t iy = -1; iy <= 1; ++iy)
        for (int32_t ix = -2; ix <= 2; ++ix)
        {
            // Just off the panel points' own rays, within their splats.
            const SlamVec3 X{0.2 * ix + 0.012, 0.2 * iy + 0.012, 4};
            tracked.pushBack(rig.pixelOf(X));
            handles.pushBack(rig.point(X)->handle);
            behind.push_back(tracked.back());
        }
    // Three apart in depth cell (3, 2) (columns 120 to 159, rows 80 to 119),
    // one alone.
    for (const Vec2 p : {Vec2{125, 85}, Vec2{155, 85}, Vec2{140, 115}, Vec2{507, 377}})
    {
        const SlamVec3 X{(p.x - 320) / 500.0 * 4, (p.y - 240) / 500.0 * 4, 4};
        tracked.pushBack(rig.pixelOf(X));
        handles.pushBack(rig.point(X)->handle);
        open.push_back(tracked.back());
    }
    const KitVector<Vec2> none;
    KeyframeCornerDetector detector;
    ExtractionTimings timings;
    ASSERT_TRUE(detector.detectWithMapPoints(rig.frame, nullptr, rig.map, observations, rig.camera, tracked, handles,
                                             kIdentity, 0, none, none, timings));
    const DepthCells& cells = detector.depthCells();
    FeatureGrid& grid = detector.grid();
    auto cellOf = [&](Vec2 p) { return cells.cellOf(p.x, p.y); };
    for (const Vec2& p : behind)
    {
        EXPECT_EQ(cells.searchCount[cellOf(p)], 0u) << p.x << "," << p.y;
        EXPECT_EQ(grid.suppressionMask.row(int32_t(p.y) >> 2)[int32_t(p.x) >> 2], KeyframeCornerDetector::kMarkConfirmed);
    }
    // The first three open points share a cell: two searched, the third
    // not (left unregistered, its place free).
    ASSERT_EQ(cellOf(open[0]), cellOf(open[1]));
    ASSERT_EQ(cellOf(open[0]), cellOf(open[2]));
    EXPECT_EQ(cells.searchCount[cellOf(open[0])], 2u);
    EXPECT_EQ(cells.searchCount[cellOf(open[3])], 1u);
    const uint32_t first = uint32_t(behind.size());
    ASSERT_EQ(detector.searchedPoints().size(), 3u);
    EXPECT_EQ(detector.searchedPoints()[0], first);
    EXPECT_EQ(detector.searchedPoints()[1], first + 1);
    EXPECT_EQ(detector.searchedPoints()[2], first + 3);
    std::set<std::pair<float, float>> registered;
    for (const GridPoint& p : grid.existingPoints)
        registered.insert({p.x, p.y});
    EXPECT_EQ(registered.count({open[0].x, open[0].y}), 1u);  // found where the keyframe saw it
    EXPECT_EQ(registered.count({open[1].x, open[1].y}), 1u);
    EXPECT_EQ(registered.count({open[2].x, open[2].y}), 0u);
    EXPECT_EQ(registered.count({open[3].x, open[3].y}), 1u);
    const Vec2 low = {observations[34].u, observations[34].v};
    EXPECT_EQ(registered.count({low.x, low.y}), 0u);
    EXPECT_EQ(registered.size(), 34u + behind.size() + 3u);
    // The missed observation's place: released, its occupancy clear.
    EXPECT_EQ(grid.secondMask.row(15)[150], KeyframeCornerDetector::kMarkReleased);
    EXPECT_EQ(cells.maximum[cellOf({320, 240})], 2.0f);
    for (const Vec2& corner : detector.keypoints())
        for (const GridPoint& feature : grid.existingPoints)
            ASSERT_FALSE(InBlock(Place(corner), Place({feature.x, feature.y})));
    EXPECT_FALSE(detector.keypoints().empty());
}

// With a depth image nothing is searched: each point is decided by the
// depth measured at its own pixel, beyond it plus max(6 cm, 7%) released,
// within it registered, without a measurement left alone (whatever the
// points before it were); in millimetres as in metres.
TEST(KeyframeCornerDetector, ADepthImageDecidesEachPointByItsOwnDepth)
{
    for (const uint32_t format : {uint32_t(kPixelFormatDepthFloat), uint32_t(kPixelFormatDepthUShort)})
    {
        SCOPED_TRACE(format);
        PanelRig rig;
        // The panel's depth (2 m) on the left half, none on the right.
        SmartPtr<SharedImage> depth = DepthImage(320, 240, format, 2.0f);
        for (int32_t y = 0; y < 240; ++y)
            for (int32_t x = 160; x < 320; ++x)
                SetDepth(*depth, x, y, 0);
        const struct
        {
            SlamVec3 at;  // the point; its pixel is its projection
            char outcome;  // 'r' released, 'm' registered, '-' neither
        } rows[] = {
            {{-0.3, 0, 4}, 'r'},        // hidden behind the panel
            {{0.3, -0.1, 3}, '-'},      // no depth measured there
            {{-0.25, 0.1, 2.13}, 'm'},  // within 2 + 0.14
            {{-0.2, -0.1, 2.15}, 'r'},  // beyond it
            {{0.2, 0.1, 2}, '-'},
        };
        KitVector<Vec2> tracked;
        KitVector<MapPointHandle> handles;
        for (const auto& row : rows)
        {
            tracked.pushBack(rig.pixelOf(row.at));
            handles.pushBack(rig.point(row.at)->handle);
        }
        const KitVector<MeasurementLogEntry> observations;
        const KitVector<Vec2> none;
        KeyframeCornerDetector detector;
        ExtractionTimings timings;
        ASSERT_TRUE(detector.detectWithMapPoints(rig.frame, depth.get(), rig.map, observations, rig.camera, tracked,
                                                 handles, kIdentity, 0, none, none, timings));
        FeatureGrid& grid = detector.grid();
        for (uint64_t c = 0; c < DepthCells::kCells; ++c)
            EXPECT_EQ(detector.depthCells().searchCount[c], 0u);
        for (size_t i = 0; i < std::size(rows); ++i)
        {
            const Vec2 q = tracked[i];
            bool registered = false;
            for (const GridPoint& p : grid.existingPoints)
                registered = registered || (p.x == q.x && p.y == q.y);
            EXPECT_EQ(grid.secondMask.row(int32_t(q.y) >> 2)[int32_t(q.x) >> 2] != 0, rows[i].outcome == 'r') << i;
            EXPECT_EQ(registered, rows[i].outcome == 'm') << i;
        }
    }
}
