// Region growing: the cell test's votes and seams, the flood from the
// frontier or the margin ring, the frontier's bookkeeping and the fill of
// the hull around the frontier and the props.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "Tracking/SmartTerrain/Terrain/TerrainMap.h"

namespace
{
using namespace VRIX;

// A 10 x 10 grid from (0, 0) whose cells' 8 x 8 blocks all lie in 100 x 100
// ground images (cell (x, y) at (10 + 8x, 10 + 8y)), seen whole and labelled
// surface; N = 2 votes at a threshold of 0.5.
struct GrowingFixture
{
    GrowingFixture()
    {
        GridCell low{0, 0}, high{9, 9};
        map.growGrid(low, high);
        map.setObservationParameters(2, 0.5f);
        map.labels.createFilled(KitSize{100, 100}, 255);
        map.groundCoverage.createFilled(KitSize{100, 100}, 255);
        map.cellPixelOriginX = map.cellPixelOriginY = 10;
    }

    CellObservationList& list(int32_t x, int32_t y) { return map.cellObservations[grid.indexOf(x, y)]; }
    void vote(int32_t x, int32_t y, std::initializer_list<float> probabilities)
    {
        for (float p : probabilities)
        {
            SmartPtr<CellObservation> observation(new CellObservation());
            observation->valid = 1;
            observation->surfaceProbability = p;
            list(x, y).append(observation);
        }
    }
    void flag(int32_t x, int32_t y) { map.cellFlags[grid.indexOf(x, y)] = 1; }

    GridGeometry grid;
    TerrainMap map{&grid};
};

TEST(RegionGrowing, NAgreeingVotesAndAClearSeamMakeACellTerrain)
{
    GrowingFixture f;
    f.flag(4, 5);
    f.vote(5, 5, {0.9f});
    EXPECT_FALSE(f.map.testCell(5, 5));  // N - 1 votes: the list ends first
    EXPECT_EQ(f.list(5, 5).rejections, 0);
    f.vote(5, 5, {0.5f});
    EXPECT_TRUE(f.map.testCell(5, 5));
    EXPECT_TRUE(f.map.isTerrain(5, 5));
    EXPECT_TRUE(f.map.testCell(5, 5));  // settled
    // No observation, or no accepted neighbour (a rejection), is no terrain.
    EXPECT_FALSE(f.map.testCell(7, 7));
    f.vote(2, 2, {0.9f, 0.9f});
    EXPECT_FALSE(f.map.testCell(2, 2));
    EXPECT_EQ(f.list(2, 2).rejections, 1);
}

// Three or more clear seams take N votes whatever the rejections; one or
// two need N plus the rejections.
TEST(RegionGrowing, ThreeSeamsOutvoteRejections)
{
    GrowingFixture f;
    f.flag(4, 4);
    f.flag(4, 5);
    f.vote(5, 5, {0.9f, 0.9f});
    f.list(5, 5).rejections = 3;
    EXPECT_FALSE(f.map.testCell(5, 5));  // two seams: 2 < 2 + 3
    f.flag(4, 6);
    EXPECT_TRUE(f.map.testCell(5, 5));
    f.flag(2, 7);
    f.vote(3, 7, {0.9f, 0.9f, 0.9f, 0.9f});
    f.list(3, 7).rejections = 2;
    EXPECT_TRUE(f.map.testCell(3, 7));  // one seam: 4 >= 2 + 2
}

// A seam crossing a pixel that is not surface (or whose diagonal neighbours
// are not) fails: with no clear seam the cell gains a rejection per test.
// A seam from a block at the image's edge looks past it: that is not
// surface either, not a read outside the labels.
TEST(RegionGrowing, BrokenSeamsCountRejections)
{
    GrowingFixture f;
    f.flag(4, 5);
    f.vote(5, 5, {0.9f, 0.9f});
    // The line from (50, 50) to (42, 50) passes (46, 50); its diagonal (45, 51).
    f.map.labels.row(51)[45] = 128;
    for (int k = 1; k <= 3; ++k)
    {
        EXPECT_FALSE(f.map.testCell(5, 5));
        EXPECT_EQ(f.list(5, 5).rejections, k);
    }
    GrowingFixture edge;
    edge.map.cellPixelOriginX = 0;  // column 1's block starts at pixel 8, column 0's at 0
    edge.flag(1, 5);
    edge.vote(2, 5, {0.9f, 0.9f});
    edge.flag(2, 4);
    EXPECT_TRUE(edge.map.testCell(2, 5));
    edge.vote(1, 4, {0.9f, 0.9f});
    edge.map.cellPixelOriginX = -8;  // column 1 at pixel 0: its seams look at column -1
    EXPECT_FALSE(edge.map.testCell(1, 4));
}

// A cell on the grid's border is never terrain, whatever its votes, so the
// flood never passes it.
TEST(RegionGrowing, BorderCellsAreNeverTerrain)
{
    GrowingFixture f;
    f.flag(1, 5);
    f.vote(0, 5, {0.9f, 0.9f, 0.9f});
    EXPECT_FALSE(f.map.testCell(0, 5));
    EXPECT_EQ(f.list(0, 5).rejections, 0);
    f.vote(9, 9, {0.9f, 0.9f, 0.9f});
    f.flag(8, 8);
    EXPECT_FALSE(f.map.testCell(9, 9));
}

// An observation below the threshold counts one rejection, once: it is not
// valid afterwards.
TEST(RegionGrowing, AVoteAgainstCountsOnce)
{
    GrowingFixture f;
    f.flag(4, 5);
    f.vote(5, 5, {0.2f, 0.9f});
    EXPECT_FALSE(f.map.testCell(5, 5));  // 1 agreeing < 2 + 1
    EXPECT_EQ(f.list(5, 5).rejections, 1);
    EXPECT_FALSE(f.map.testCell(5, 5));
    EXPECT_EQ(f.list(5, 5).rejections, 1);
    int valid = 0, accepted = 0;
    f.list(5, 5).forEach([&](CellObservation& o) { return valid += o.valid, accepted += o.accepted, true; });
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(accepted, 1);
    f.vote(5, 5, {0.8f, 0.7f});
    EXPECT_TRUE(f.map.testCell(5, 5));  // 3 agreeing >= 2 + 1
}

// Before a frontier exists the flood starts from the margin ring (cellMode
// set) or not at all; it spreads through the cells that pass and leaves the
// cells it stopped at as the frontier, the next flood's seeds.
TEST(RegionGrowing, TheFloodStartsFromTheRingAndStopsAtTheFrontier)
{
    GrowingFixture f;
    f.grid.width = f.grid.height = 0;
    f.map.setInitialArea(GridCell{3, 3}, GridCell{4, 4}, 1);
    GridCell low{0, 0}, high{9, 9};
    f.map.growGrid(low, high);
    // Voted cells: (5, 5) on the ring, and (6, 5), (6, 6) beyond it.
    for (GridCell c : {GridCell{5, 5}, GridCell{6, 5}, GridCell{6, 6}})
        f.vote(c.x, c.y, {0.9f, 0.9f});
    f.map.cellMode = 0;
    f.map.growRegion();
    EXPECT_TRUE(f.map.frontierCells.empty());
    EXPECT_FALSE(f.map.isTerrain(5, 5));
    f.map.cellMode = 1;
    f.map.changed = 1;
    f.map.growRegion();
    EXPECT_EQ(f.map.changed, 0);
    for (GridCell c : {GridCell{5, 5}, GridCell{6, 5}, GridCell{6, 6}})
        EXPECT_TRUE(f.map.isTerrain(c.x, c.y)) << c.x << "," << c.y;
    EXPECT_FALSE(f.map.frontierCells.empty());
    bool stoppedAtRing = false, stoppedBeyond = false;
    for (const FrontierCell& cell : f.map.frontierCells)
    {
        EXPECT_FALSE(f.map.isTerrain(cell.x, cell.y));
        stoppedAtRing |= cell.x == 5 && cell.y == 2;
        stoppedBeyond |= cell.x == 7 && cell.y == 7;
    }
    EXPECT_TRUE(stoppedAtRing);
    EXPECT_TRUE(stoppedBeyond);
    // The next flood resumes from the frontier.
    f.vote(7, 7, {0.9f, 0.9f});
    f.map.growRegion();
    EXPECT_TRUE(f.map.isTerrain(7, 7));
}

TEST(RegionGrowing, RingSeedsRunRowByRow)
{
    GrowingFixture f;
    f.grid.width = f.grid.height = 0;
    f.map.setInitialArea(GridCell{4, 4}, GridCell{5, 4}, 1);
    KitVector<GridCell> seeds;
    f.map.ringSeeds(seeds);
    const GridCell want[] = {{3, 3}, {4, 3}, {5, 3}, {6, 3}, {3, 4}, {6, 4}, {3, 5}, {4, 5}, {5, 5}, {6, 5}};
    ASSERT_EQ(seeds.size(), sizeof(want) / sizeof(want[0]));
    for (size_t i = 0; i < seeds.size(); ++i)
        EXPECT_TRUE(seeds[i] == want[i]) << i;
}

// A stopped cell whose four neighbours are terrain joins the surface
// instead of the frontier; replacing keeps an old frontier cell's outline,
// appending keeps the old list.
TEST(RegionGrowing, CommittingEnclosedCellsMakesThemTerrain)
{
    GrowingFixture f;
    for (GridCell c : {GridCell{4, 5}, GridCell{6, 5}, GridCell{5, 4}, GridCell{5, 6}})
        f.flag(c.x, c.y);
    FrontierCell old;
    old.x = 3;
    old.y = 3;
    old.owner = 2;
    old.traceCount = 7;
    old.samplePoints.pushBack(Vec2F{{1, 2}});
    f.map.frontierCells.pushBack(old);
    KitVector<GridCell> cells;
    for (GridCell c : {GridCell{5, 5}, GridCell{3, 3}, GridCell{0, 4}, GridCell{4, 5}})
        cells.pushBack(c);
    f.map.commitCells(cells, 0);
    EXPECT_TRUE(f.map.isTerrain(5, 5));
    ASSERT_EQ(f.map.frontierCells.size(), 2u);
    EXPECT_EQ(f.map.frontierCells[0].x, 3);
    EXPECT_EQ(f.map.frontierCells[0].owner, 0);
    EXPECT_EQ(f.map.frontierCells[0].traceCount, 7);
    EXPECT_EQ(f.map.frontierCells[0].samplePoints.size(), 1u);
    EXPECT_EQ(f.map.frontierCells[1].x, 0);  // a border cell stays on the frontier
    f.map.commitCells(cells, 1);
    EXPECT_EQ(f.map.frontierCells.size(), 4u);
    EXPECT_EQ(f.map.frontierCells[2].traceCount, 0);  // appended afresh
}

// Without props the hull fill changes nothing. With one, the cells inside
// the hull of the frontier and the prop's footprint that pass the cell test
// give their neighbours to the frontier.
TEST(RegionGrowing, TheHullFillNeedsProps)
{
    GrowingFixture f;
    FrontierCell a, b;
    a.x = 2;
    a.y = 2;
    b.x = 2;
    b.y = 7;
    f.map.frontierCells.pushBack(a);
    f.map.frontierCells.pushBack(b);
    f.flag(3, 4);
    f.vote(4, 4, {0.9f, 0.9f});
    f.map.fillHull();
    EXPECT_EQ(f.map.frontierCells.size(), 2u);
    EXPECT_FALSE(f.map.isTerrain(4, 4));
    TerrainProp prop;
    prop.footprint.pushBack(GridCell{6, 4});
    KitVector<TerrainProp> props;
    props.pushBack(prop);
    f.map.setProps(props);
    f.map.fillHull();
    EXPECT_TRUE(f.map.isTerrain(4, 4));
    EXPECT_EQ(f.map.frontierCells.size(), 2u + 7u);  // its neighbours but (3, 4), which is terrain
    for (uint64_t k = 2; k < f.map.frontierCells.size(); ++k)
    {
        const FrontierCell& cell = f.map.frontierCells[k];
        EXPECT_LE(std::abs(cell.x - 4), 1);
        EXPECT_LE(std::abs(cell.y - 4), 1);
    }
}
}
