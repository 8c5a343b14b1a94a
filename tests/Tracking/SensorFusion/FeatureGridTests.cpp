#include <gtest/gtest.h>

#include <memory>

#include "Tracking/SensorFusion/FeatureGrid.h"

using namespace VRIX;

TEST(FeatureGrid, StartsEmptyWithRoomFor2048Points)
{
    auto grid = std::make_unique<FeatureGrid>();
    EXPECT_EQ(grid->width(), 0);
    EXPECT_EQ(grid->existingPoints.size(), 0u);
    EXPECT_EQ(grid->existingPoints.capacity(), 2048u);
    EXPECT_EQ(grid->candidatePoints.capacity(), 2048u);
    EXPECT_EQ(grid->candidateScores.capacity(), 2048u);
    EXPECT_EQ(grid->selectedPoints.capacity(), 0u);
    for (const ImageBuffer* mask : {&grid->suppressionMask, &grid->secondMask})
    {
        EXPECT_EQ(mask->width(), 0);
        EXPECT_EQ(mask->height(), 0);
        EXPECT_EQ(mask->pixels(), nullptr);
        EXPECT_EQ(mask->alignment(), 16u);
    }
    for (int i = 0; i < FeatureGrid::kCells; ++i)
        ASSERT_EQ(grid->existingCount[i] + grid->candidateCount[i] + grid->selectedCount[i], 0u);
    // 2,048 appends need no new storage; the next doubles it.
    const GridPoint* storage = grid->existingPoints.data();
    for (int i = 0; i < 2048; ++i)
        grid->existingPoints.pushBack({1, 1});
    EXPECT_EQ(grid->existingPoints.data(), storage);
    grid->existingPoints.pushBack({1, 1});
    EXPECT_EQ(grid->existingPoints.capacity(), 4096u);
}

TEST(FeatureGrid, ExistingPointsCellsAndTheMask)
{
    auto grid = std::make_unique<FeatureGrid>();
    grid->reset(640, 480);
    EXPECT_EQ(grid->suppressionMask.width(), 160);
    EXPECT_EQ(grid->suppressionMask.height(), 120);
    EXPECT_TRUE(grid->addExisting({100, 100}));
    // Cell (1, 1) at 6c + r.
    EXPECT_EQ(grid->existingCount[7], 1u);
    // The 5 x 5 block about mask cell (25, 25) without its corners.
    const ImageBuffer& mask = grid->suppressionMask;
    EXPECT_EQ(mask.row(25)[25], 128);
    EXPECT_EQ(mask.row(23)[24], 128);
    EXPECT_EQ(mask.row(23)[23], 0);
    EXPECT_EQ(mask.row(27)[27], 0);
    EXPECT_EQ(mask.row(25)[27], 128);
    EXPECT_EQ(mask.row(25)[28], 0);
    // At the border the clipped block is written whole.
    grid->markMask(0, 0, 9);
    EXPECT_EQ(mask.row(2)[2], 9);
    EXPECT_EQ(mask.row(0)[0], 9);
    EXPECT_EQ(mask.row(3)[0], 0);
    // Outside the grid, on the second mask, in a full cell: refused.
    EXPECT_FALSE(grid->addExisting({-1, 10}));
    EXPECT_FALSE(grid->addExisting({640, 10}));
    EXPECT_FALSE(grid->addExisting({10, 1e30f}));
    grid->secondMask.row(10)[10] = 1;
    EXPECT_FALSE(grid->addExisting({41, 42}));
    for (int i = 0; i < 128; ++i)
        ASSERT_TRUE(grid->addExisting({400 + (i % 16) * 0.5f, 300 + (i / 16) * 0.5f}));
    EXPECT_FALSE(grid->addExisting({401, 301}));
    // A reset empties the lists, counts and masks.
    grid->reset(640, 480);
    EXPECT_EQ(grid->existingPoints.size(), 0u);
    EXPECT_EQ(grid->existingCount[7], 0u);
    EXPECT_EQ(grid->suppressionMask.row(25)[25], 0);
    EXPECT_EQ(grid->secondMask.row(10)[10], 0);
}

TEST(FeatureGrid, SelectionTakesTheStrongestSpacedCandidatesPerCell)
{
    auto grid = std::make_unique<FeatureGrid>();
    grid->reset(640, 480);
    // One cell (0, 0): strong candidates close together, a weak one apart.
    ASSERT_TRUE(grid->addCandidate({10, 10}, 50));
    ASSERT_TRUE(grid->addCandidate({12, 10}, 90));  // same mask cell's neighbourhood as (10, 10)
    ASSERT_TRUE(grid->addCandidate({60, 60}, 20));
    ASSERT_TRUE(grid->addCandidate({30, 30}, 70));
    // Cell (7, 5) holds three existing points: at the quota already.
    for (GridPoint p : {GridPoint{570, 410}, GridPoint{600, 440}, GridPoint{630, 470}})
        ASSERT_TRUE(grid->addExisting(p));
    ASSERT_TRUE(grid->addCandidate({620, 455}, 99));
    grid->select(3, -1);
    ASSERT_EQ(grid->selectedPoints.size(), 3u);
    EXPECT_EQ(grid->selectedScores[0], 90u);
    EXPECT_EQ(grid->selectedScores[1], 70u);
    EXPECT_EQ(grid->selectedScores[2], 20u);
    EXPECT_EQ(grid->selectedCount[0], 3u);
    EXPECT_EQ(grid->suppressionMask.row(2)[3], 255);
    // A second selection finds every candidate on a marked mask cell.
    grid->select(3, -1);
    EXPECT_EQ(grid->selectedPoints.size(), 0u);
    grid->reset(640, 480);
    ASSERT_TRUE(grid->addCandidate({10, 10}, 5));
    ASSERT_TRUE(grid->addCandidate({300, 300}, 6));
    grid->select(4, 1);
    EXPECT_EQ(grid->selectedPoints.size(), 1u);
}

// Equal scores: the higher candidate index first. The mask suppresses a
// candidate two mask cells from a taken one (its 5 x 5 block), not three.
TEST(FeatureGrid, EqualScoresTakeTheLaterCandidateAndTheMaskReachesTwoCells)
{
    auto grid = std::make_unique<FeatureGrid>();
    grid->reset(640, 480);
    ASSERT_TRUE(grid->addCandidate({10, 10}, 40));
    ASSERT_TRUE(grid->addCandidate({60, 50}, 40));
    grid->select(1, -1);
    ASSERT_EQ(grid->selectedPoints.size(), 1u);
    EXPECT_EQ(grid->selectedPoints[0].x, 60);

    grid->reset(640, 480);
    ASSERT_TRUE(grid->addCandidate({40, 40}, 90));  // mask cell (10, 10)
    ASSERT_TRUE(grid->addCandidate({49, 41}, 80));  // (12, 10): two cells right
    ASSERT_TRUE(grid->addCandidate({52, 43}, 70));  // (13, 10): three
    grid->select(10, -1);
    ASSERT_EQ(grid->selectedPoints.size(), 2u);
    EXPECT_EQ(grid->selectedScores[0], 90u);
    EXPECT_EQ(grid->selectedScores[1], 70u);
}
