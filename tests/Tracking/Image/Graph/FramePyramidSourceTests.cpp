/*
 * Checks how a pyramid source chooses its levels from the frame width, takes the pyramid of a fed
 * camera frame, and finds corners on one level. The fixture paints a frame, steps the camera
 * feeder and then updates the source, in that order, so that a frame is there to take. Corners are
 * detected or read from the cache in the pixels of the chosen level and come back in level 0
 * pixels.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Image/Graph/FramePyramidSource.h"
#include "tests/support/KitCameraFeeder.h"

namespace
{
using namespace VRIX;

TEST(FramePyramidSource, LevelsFollowTheWidth)
{
    struct Case
    {
        int32_t width;
        int32_t levels;
        // The first level narrower than the limit of 420: 1280 halves to 640 and then 320, so 2,
        // while 420 itself is not below the limit and gives 1. The level count is this plus 2 but
        // at least 3, so 4096 (256 at level 4) has 6 levels and 320 has 3.
        int32_t firstSmall;
    } cases[] = {{640, 3, 1}, {1280, 4, 2}, {320, 3, 0}, {1, 3, 0}, {0, 3, 0}, {419, 3, 0}, {420, 3, 1}, {4096, 6, 4}};
    for (const Case& c : cases)
    {
        FramePyramidSource source;
        EXPECT_EQ(source.sizeLimit(), 420);
        source.configureLevels(KitString("camera"), KitSize{c.width, 480});
        EXPECT_EQ(source.levelCount(), c.levels) << c.width;
        EXPECT_EQ(source.firstSmallLevel(), c.firstSmall) << c.width;
        // Reconfiguring keeps the port and the size.
        source.reconfigure();
        EXPECT_EQ(source.levelCount(), c.levels) << c.width;
        EXPECT_TRUE(source.portName().equals("camera"));
        EXPECT_EQ(source.size(), (KitSize{c.width, 480}));
    }
}

class FramePyramidSourceTest : public orvex::test::KitGraphTest
{
protected:
    // Bright 2 x 2 blocks at level-0 (2x, 2y): single bright pixels on level 1.
    void Feed(std::vector<Point2I> level1Points)
    {
        // The painter captures the points by value because the feeder keeps it beyond this call.
        // Whole 2 x 2 blocks keep the full contrast of 200 - 60 = 140 when the frame is halved.
        feeder = std::make_unique<orvex::test::KitCameraFeeder>(
            *graph, "camera", KitSize{640, 480},
            [level1Points](uint8_t* pixels, int32_t, int32_t height, int32_t stride, int64_t) {
                std::memset(pixels, 60, static_cast<size_t>(stride) * static_cast<size_t>(height));
                for (const Point2I& p : level1Points)
                    for (int32_t dy = 0; dy < 2; ++dy)
                        std::memset(pixels + static_cast<int64_t>(2 * p.y + dy) * stride + 2 * p.x, 200, 2);
            });
        feeder->step();
        source.setSource(graph.get());
        source.configureLevels(KitString("camera"), KitSize{640, 480});
        source.reconfigure();
        source.update();
    }
    std::unique_ptr<orvex::test::KitCameraFeeder> feeder;
    FramePyramidSource source;
};

TEST_F(FramePyramidSourceTest, UpdateTakesTheFramesPyramid)
{
    Feed({});
    const PyramidLevelList levels = source.levelsCopy();
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(levels[0]->getImage()->size(), (KitSize{640, 480}));
    EXPECT_EQ(levels[2]->getImage()->size(), (KitSize{160, 120}));
    // Without a source the list empties.
    source.setSource(nullptr);
    source.update();
    EXPECT_TRUE(source.levelsCopy().empty());
}

TEST_F(FramePyramidSourceTest, CornersComeInLevelZeroPixels)
{
    Feed({{12, 11}, {100, 9}, {8, 50}, {200, 150}});
    CornerList corners;
    ScoreList scores;
    ASSERT_TRUE(source.detectCorners(corners, scores, 1, nullptr));
    // (8, 50) lies inside the border of 9.
    ASSERT_EQ(corners.size(), 3u);
    ASSERT_EQ(scores.size(), 3u);
    // The list is in row order, so the point of row 9 comes before that of row 11, though it was
    // fed second. Row 9 is also the first one that the border lets through.
    EXPECT_EQ(corners[0].x, 200);  // trunc(2 x 100.5 - 0.5)
    EXPECT_EQ(corners[0].y, 18);
    EXPECT_EQ(corners[1].x, 24);
    EXPECT_EQ(corners[1].y, 22);
    EXPECT_EQ(corners[2].x, 400);
    EXPECT_EQ(scores[2], 139);  // contrast 140, score contrast - 1
    // A set mask bit (mask of level 1's size) excludes its pixel.
    BitMask mask;
    mask.resize(KitSize{320, 240});
    mask.clear();
    mask.set(12, 11, true);
    ASSERT_TRUE(source.detectCorners(corners, scores, 1, &mask));
    EXPECT_EQ(corners.size(), 2u);
    // Beyond the pyramid: false with both outputs empty.
    for (int32_t level : {3, -1})
    {
        // The lists still hold two corners from the masked call, so the first pass shows that a
        // failed call clears them.
        EXPECT_FALSE(source.detectCorners(corners, scores, level, nullptr));
        EXPECT_TRUE(corners.empty());
        EXPECT_TRUE(scores.empty());
    }
}

TEST_F(FramePyramidSourceTest, AValidCacheServesItsLevel)
{
    Feed({});
    {
        // The lock covers the writes to the cache and is released with this block, before
        // detectCorners runs.
        KitLockGuard<KitMutex> guard(source.cacheLock());
        source.cornerCache().resize(2);
        PyramidCornerCache& cache = source.cornerCache()[1];
        // The frame is flat, so any corner reported must come from the cache. Row 7 lies inside
        // the detection border of 9, which shows that cached corners are not filtered by it again.
        cache.corners.pushBack(Point2I{10, 7});
        cache.corners.pushBack(Point2I{11, 7});
        cache.scores.pushBack(50);
        cache.scores.pushBack(20);
        cache.valid = true;
    }
    CornerList corners;
    ScoreList scores;
    ASSERT_TRUE(source.detectCorners(corners, scores, 1, nullptr));
    // Suppressed (the weaker neighbour goes), then mapped: (10, 7) on level 1 is (20, 14).
    ASSERT_EQ(corners.size(), 1u);
    EXPECT_EQ(corners[0].x, 20);
    EXPECT_EQ(corners[0].y, 14);
    EXPECT_EQ(scores[0], 50);
    // Level 0 has no valid cache entry: detection on the flat frame finds nothing.
    ASSERT_TRUE(source.detectCorners(corners, scores, 0, nullptr));
    EXPECT_TRUE(corners.empty());
}
}
