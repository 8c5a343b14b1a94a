// The terrain map's grid: cell rounding, the initial area, growth within
// 40,000 cells (sizes in 64 bits, the maximum area, lists and flags kept at
// their cells) and clearing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "Tracking/SmartTerrain/Terrain/TerrainMap.h"

namespace
{
using namespace VRIX;

TEST(TerrainGrid, CellRoundingTakesHalvesAwayFromZeroWithinTwoToTheTwenty)
{
    const struct
    {
        float scaled;
        int32_t cell;
    } cases[] = {{0.0f, 0},       {0.49f, 0},        {0.5f, 1},          {-0.5f, -1},          {2.5f, 3},
                 {-2.5f, -3},     {-0.49f, 0},       {1e30f, 1 << 20},   {-1e30f, -(1 << 20)}, {INFINITY, 1 << 20},
                 {-INFINITY, -(1 << 20)}, {NAN, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(RoundToCell(c.scaled), c.cell) << c.scaled;
    GridGeometry grid;
    EXPECT_EQ(grid.cellOf(30.0f), 2);  // 30 units at 0.05 cells a unit: 1.5
    EXPECT_EQ(grid.cellOf(-29.0f), -1);
}

struct GridFixture
{
    GridGeometry geometry;
    TerrainMap map{&geometry};
};

TEST(TerrainGrid, InitialAreaGrowsTheGridByItsMarginAndFlagsOneCellMoreLow)
{
    GridFixture f;
    f.map.setInitialArea(GridCell{-3, -3}, GridCell{2, 2}, 1);
    EXPECT_EQ(f.geometry.originX, -4);
    EXPECT_EQ(f.geometry.originY, -4);
    EXPECT_EQ(f.geometry.width, 8);
    EXPECT_EQ(f.geometry.height, 8);
    const int32_t margin[4] = {-4, -4, 3, 3};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(f.map.initialCellsWithMargin[i], margin[i]);
    for (int32_t y = -4; y <= 3; ++y)
        for (int32_t x = -4; x <= 3; ++x)
            EXPECT_EQ(f.map.isTerrain(x, y), x <= 2 && y <= 2) << x << "," << y;
    EXPECT_EQ(f.map.cellObservations.size(), 64u);
    // A second area clears every flag and the frontier first.
    f.map.frontierCells.resize(3);
    f.map.setInitialArea(GridCell{1, 1}, GridCell{1, 1}, 1);
    EXPECT_TRUE(f.map.frontierCells.empty());
    EXPECT_FALSE(f.map.isTerrain(-4, -4));
    EXPECT_TRUE(f.map.isTerrain(0, 0));
    EXPECT_TRUE(f.map.isTerrain(1, 1));
    EXPECT_FALSE(f.map.isTerrain(2, 2));
}

// 200 x 200 cells are the most; the sides and the count are taken in 64
// bits, so corners whose count wraps 32 bits (65,536 x 65,536) or whose
// sides do not fit are refused too, leaving the grid as it was.
TEST(TerrainGrid, GrowthBeyondFortyThousandCellsIsRefused)
{
    const struct
    {
        GridCell low, high;
        bool grows;
    } cases[] = {{{0, 0}, {199, 199}, true},
                 {{0, 0}, {200, 199}, false},
                 {{0, 0}, {65535, 65535}, false},
                 {{-(1 << 20), 0}, {1 << 20, 0}, false},
                 {{INT32_MIN, 0}, {INT32_MAX, 0}, false},
                 {{0, 0}, {39999, 0}, true}};
    for (const auto& c : cases)
    {
        GridFixture f;
        GridCell low = c.low, high = c.high;
        EXPECT_EQ(f.map.growGrid(low, high), c.grows) << c.high.x;
        EXPECT_EQ(f.geometry.cellCount() != 0, c.grows);
        EXPECT_EQ(f.map.cellFlags.size(), f.geometry.cellCount());
    }
}

TEST(TerrainGrid, MaximumAreaClipsTheRequestBeforeTheUnion)
{
    GridFixture f;
    f.map.maximumAreaEnabled = 1;
    const float area[4] = {0, 0, 100, 100};
    std::copy(area, area + 4, f.map.maximumArea);
    GridCell low{-10, -10}, high{20, 20};
    ASSERT_TRUE(f.map.growGrid(low, high));
    EXPECT_TRUE(low == (GridCell{0, 0}));
    EXPECT_TRUE(high == (GridCell{4, 4}));
    EXPECT_EQ(f.geometry.width, 5);
    // The union with the present grid: a request beyond the area still
    // keeps every cell the grid has.
    f.map.maximumAreaEnabled = 0;
    GridCell a{-3, 1}, b{-2, 2};
    ASSERT_TRUE(f.map.growGrid(a, b));
    f.map.maximumAreaEnabled = 1;
    GridCell c{-10, -10}, d{20, 20};
    ASSERT_TRUE(f.map.growGrid(c, d));
    EXPECT_TRUE(c == (GridCell{-3, 0}));
    EXPECT_TRUE(d == (GridCell{4, 4}));
}

// Growing moves every cell's list (the same observations, not copies) and
// flag to the same coordinates in the new grid.
TEST(TerrainGrid, GrowthKeepsListsAndFlagsAtTheirCells)
{
    GridFixture f;
    GridCell low{0, 0}, high{3, 2};
    ASSERT_TRUE(f.map.growGrid(low, high));
    SmartPtr<CellObservation> seen(new CellObservation());
    const struct
    {
        int32_t x, y;
        uint16_t rejections;
    } marks[] = {{0, 0, 1}, {3, 2, 2}, {2, 1, 3}};
    for (const auto& m : marks)
    {
        const uint64_t index = f.geometry.indexOf(m.x, m.y);
        f.map.cellObservations[index].append(seen);
        f.map.cellObservations[index].rejections = m.rejections;
        f.map.cellFlags[index] = 1;
    }
    const int32_t references = seen->getRefCount();
    GridCell a{-2, -3}, b{5, 4};
    ASSERT_TRUE(f.map.growGrid(a, b));
    EXPECT_EQ(f.geometry.originX, -2);
    EXPECT_EQ(f.geometry.originY, -3);
    EXPECT_EQ(f.geometry.width, 8);
    EXPECT_EQ(f.geometry.height, 8);
    EXPECT_EQ(seen->getRefCount(), references);
    int flagged = 0, listed = 0;
    for (int32_t y = -3; y <= 4; ++y)
        for (int32_t x = -2; x <= 5; ++x)
        {
            const uint64_t index = f.geometry.indexOf(x, y);
            flagged += f.map.cellFlags[index];
            listed += !f.map.cellObservations[index].empty();
        }
    EXPECT_EQ(flagged, 3);
    EXPECT_EQ(listed, 3);
    for (const auto& m : marks)
    {
        const CellObservationList& list = f.map.cellObservations[f.geometry.indexOf(m.x, m.y)];
        EXPECT_TRUE(f.map.isTerrain(m.x, m.y));
        EXPECT_EQ(list.rejections, m.rejections);
        ASSERT_EQ(list.size(), 1u);
        list.forEach([&](CellObservation& o) {
            EXPECT_EQ(&o, seen.get());
            return true;
        });
    }
}

TEST(TerrainGrid, ClearLeavesTheGeometryToItsOwner)
{
    GridFixture f;
    f.map.setInitialArea(GridCell{0, 0}, GridCell{2, 2}, 2);
    SmartPtr<CellObservation> seen(new CellObservation());
    f.map.cellObservations[0].append(seen);
    f.map.colourModel->trained = 1;
    f.map.changed = 1;
    const GridGeometry before = f.geometry;
    f.map.clear();
    EXPECT_EQ(f.geometry.width, before.width);
    EXPECT_EQ(f.geometry.originX, before.originX);
    EXPECT_TRUE(f.map.cellFlags.empty());
    EXPECT_TRUE(f.map.cellObservations.empty());
    EXPECT_EQ(seen->getRefCount(), 1);
    EXPECT_EQ(f.map.colourModel->trained, 0);
    EXPECT_EQ(f.map.changed, 0);
    EXPECT_FALSE(f.map.isTerrain(0, 0));  // no flags left to read, whatever the geometry says
}
}
