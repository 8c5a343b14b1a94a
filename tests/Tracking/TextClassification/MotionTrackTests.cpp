#include <gtest/gtest.h>

#include <vector>

#include "Tracking/TextClassification/ImageVector.h"
#include "Tracking/TextClassification/MotionTrack.h"
#include "tests/support/TrackingImages.h"

namespace
{
using namespace VRIX;

std::vector<int32_t> Order(std::initializer_list<std::pair<int32_t, std::vector<int32_t>>> filled)
{
    MotionGridCells cells{};
    for (const auto& [cell, indices] : filled)
    {
        cells.count[cell] = static_cast<int32_t>(indices.size());
        for (size_t i = 0; i < indices.size(); ++i)
            cells.index[cell][i] = indices[i];
    }
    KitVector<int32_t> order;
    order.pushBack(-1);  // cleared first
    GridCellSelectionOrder(cells, order);
    return std::vector<int32_t>(order.begin(), order.end());
}

TEST(GridCellSelectionOrder, RoundsTakeTheLastIndexOfEveryCell)
{
    // Cells A (0), B (5), C (13): round one A's last, B (emptied: C moves
    // into its place and is taken in the same round); round two A, then C.
    EXPECT_EQ(Order({{0, {1, 2}}, {5, {3}}, {13, {4, 5}}}), (std::vector<int32_t>{2, 3, 5, 1, 4}));
    // Rows of cells before columns: cell 12 (row 1) after cell 11 (row 0).
    EXPECT_EQ(Order({{12, {7}}, {11, {8}}}), (std::vector<int32_t>{8, 7}));
    EXPECT_EQ(Order({}), std::vector<int32_t>{});
    // Emptied in the first round, the last cell replaces the first and is
    // taken there; nothing is visited twice in a round.
    EXPECT_EQ(Order({{0, {1}}, {1, {2, 3}}, {95, {4}}}), (std::vector<int32_t>{1, 4, 3, 2}));
}

TEST(MotionTrack, TemplatesAreCutOnEachLevelAtTheMappedCorner)
{
    orvex::test::TrackingImage l0(64, 64, orvex::test::GreyPattern::Noise, 1);
    orvex::test::TrackingImage l1(32, 32, orvex::test::GreyPattern::Noise, 2);
    orvex::test::TrackingImage l2(16, 16, orvex::test::GreyPattern::Noise, 3);
    ImageBufferList levels;
    levels.pushBack(l0.image());
    levels.pushBack(l1.image());
    levels.pushBack(l2.image());
    MotionTrack track(Point2I{37, 22}, 0, levels, 1, 2);
    EXPECT_EQ(track.origin.x, 37);
    EXPECT_FLOAT_EQ(track.position.y, 22.0f);
    EXPECT_EQ(track.failures, 0);
    EXPECT_TRUE(track.history.empty());
    EXPECT_FALSE(track.anchored);
    ASSERT_EQ(track.templates.size(), 3u);
    EXPECT_EQ(track.templates[0], nullptr);
    // Level 1: ((37 + 0.5) / 2 - 0.5, (22 + 0.5) / 2 - 0.5) = (18.25, 10.75) -> (18, 10).
    NccPatch expected{};
    ASSERT_TRUE(expected.extract(levels[1], 18, 10));
    EXPECT_EQ(std::vector<uint8_t>(track.templates[1]->pixels, track.templates[1]->pixels + 64),
              std::vector<uint8_t>(expected.pixels, expected.pixels + 64));
    // Level 2: (8.875, 5.125) -> (8, 5).
    ASSERT_TRUE(expected.extract(levels[2], 8, 5));
    EXPECT_EQ(std::vector<uint8_t>(track.templates[2]->pixels, track.templates[2]->pixels + 64),
              std::vector<uint8_t>(expected.pixels, expected.pixels + 64));
    // Too near an edge on level 2 (or no such level): a flat template.
    MotionTrack edge(Point2I{2, 2}, 0, levels, 1, 3);
    ASSERT_EQ(edge.templates.size(), 4u);
    for (int32_t level : {1, 2, 3})
    {
        ASSERT_NE(edge.templates[static_cast<uint64_t>(level)], nullptr);
        EXPECT_EQ(edge.templates[static_cast<uint64_t>(level)]->pixels[27], 0);
    }
}

// A corner at (5, 50): level 0 cuts at (5, 50); level 1 maps x to 2.25,
// cut at 2, nearer than 4 pixels to the edge: flat. Levels asked with the
// coarsest below the finest leave every slot null.
TEST(MotionTrack, TheFinerLevelCutsWhereTheCoarserOneCannot)
{
    orvex::test::TrackingImage l0(64, 64, orvex::test::GreyPattern::Noise, 4);
    orvex::test::TrackingImage l1(32, 32, orvex::test::GreyPattern::Noise, 5);
    ImageBufferList levels;
    levels.pushBack(l0.image());
    levels.pushBack(l1.image());
    MotionTrack track(Point2I{5, 50}, 0, levels, 0, 1);
    ASSERT_EQ(track.templates.size(), 2u);
    NccPatch expected{};
    ASSERT_TRUE(expected.extract(levels[0], 5, 50));
    ASSERT_NE(track.templates[0], nullptr);
    EXPECT_EQ(std::vector<uint8_t>(track.templates[0]->pixels, track.templates[0]->pixels + 64),
              std::vector<uint8_t>(expected.pixels, expected.pixels + 64));
    ASSERT_NE(track.templates[1], nullptr);
    EXPECT_FALSE(expected.extract(levels[1], 2, 24));
    EXPECT_EQ(track.templates[1]->pixels[27], 0);
    MotionTrack none(Point2I{30, 30}, 0, levels, 2, 1);
    ASSERT_EQ(none.templates.size(), 2u);
    EXPECT_EQ(none.templates[0], nullptr);
    EXPECT_EQ(none.templates[1], nullptr);
}

TEST(MotionTrack, LevelMappingRoundTrips)
{
    EXPECT_FLOAT_EQ(MotionToLevel(10.0f, 1), 4.75f);
    EXPECT_FLOAT_EQ(MotionFromLevel(10.0f, 1), 20.5f);
    EXPECT_FLOAT_EQ(MotionFromLevel(MotionToLevel(123.0f, 2), 2), 123.0f);
    EXPECT_FLOAT_EQ(MotionToLevel(10.0f, -1), 20.5f);
}

TEST(ImageBufferList, ResizeMakesEmptyImagesAndGrowingCopiesThem)
{
    ImageBufferList images;
    ASSERT_TRUE(images.resize(2));
    for (const ImageBuffer& image : images)
    {
        EXPECT_EQ(image.pixels(), nullptr);
        EXPECT_EQ(image.width(), 0);
        EXPECT_EQ(image.alignment(), 16u);
        EXPECT_EQ(image.requestedFormat(), kPixelFormatNone);
    }
    ASSERT_TRUE(images[1].resize(KitSize{8, 4}));
    images[1].pixels()[5] = 77;
    // Past the first storage (16 slots): the owned image is copied deeply.
    ASSERT_TRUE(images.resize(40));
    EXPECT_EQ(images[1].width(), 8);
    EXPECT_EQ(images[1].pixels()[5], 77);
    EXPECT_TRUE(images[1].ownsPixels());
    EXPECT_EQ(images[39].pixels(), nullptr);
}
}
