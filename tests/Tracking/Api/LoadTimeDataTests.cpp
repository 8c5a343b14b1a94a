/*
 * Pins down constants and tables: name lengths, sentinels, a zero-filled cell table, the map lock
 * and the cube's edges. The plane finder tests after them exercise behaviour instead, namely how
 * assignment reuses storage and how an adapter counts references on its node.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Image/Core/FixedPoint.h"
#include "Tracking/ImageTargets/Hooks/PlaneFinderRecords.h"
#include "Tracking/SLAMMap/Hooks/MapConstants.h"
#include "Tracking/SLAMReconstruction/Meshing/CubeEdges.h"
#include "Tracking/SmartTerrain/Hooks/TerrainConstants.h"

using namespace VRIX;

TEST(LoadTimeDataTest, MapAndBuilderNamesHaveTheirLengths)
{
    EXPECT_EQ(std::strlen(Slam::kExtendedTrackingMapName), 40u);
    EXPECT_EQ(std::strlen(SmartTerrain::kTerrainMapName), 39u);
    EXPECT_EQ(std::strlen(SmartTerrain::kTerrainSecondMapName), 39u);
    EXPECT_EQ(std::strlen(SmartTerrain::kObjectTargetBuilderMapName), 30u);
    EXPECT_STREQ(SmartTerrain::kObjectTargetBuilderName, "ObjectTargetRawBuilder");
}

TEST(LoadTimeDataTest, ValuesAndTablesHoldTheirContent)
{
    EXPECT_EQ(FixedToFloat(16, kFixedHalf), 0.5f);
    EXPECT_EQ(Slam::kNoKeyframeId16, 0xFFFF);
    EXPECT_EQ(Slam::kNoKeyframeId, -1);

    KitVector<int32_t>& cells = SmartTerrain::CellTable();
    ASSERT_EQ(cells.size(), 32768u);
    for (int32_t cell : cells)
        ASSERT_EQ(cell, 0);
    // Two calls give the same address, so callers share one table and a write by one is seen by
    // the others.
    EXPECT_EQ(&cells, &SmartTerrain::CellTable());

    KitMutex& lock = Slam::MapLock();
    EXPECT_TRUE(lock.tryLock());
    lock.unlock();
}

// Each edge joins two corners one unit apart along its axis; the twelve are
// distinct and meet each of the eight corners three times.
TEST(LoadTimeDataTest, CubeEdgesCoverTheCubeOnce)
{
    int cornerUses[8] = {};
    int edgeKeys[12];
    for (int i = 0; i < 12; ++i)
    {
        const Slam::CubeEdge& e = Slam::kCubeEdges[i];
        ASSERT_GE(e.axis, 0);
        ASSERT_LE(e.axis, 2);
        int end[3] = {e.x, e.y, e.z};
        ++end[e.axis];
        ASSERT_LE(end[e.axis], 1);
        // Corners are numbered x + 2y + 4z, so (1, 0, 1) is corner 5. Both ends of the edge are
        // counted.
        ++cornerUses[e.x + 2 * e.y + 4 * e.z];
        ++cornerUses[end[0] + 2 * end[1] + 4 * end[2]];
        // The key packs start corner and axis into one number: corner 5 along axis 1 gives 16. The
        // axis stays below 3, so two keys match only when both parts do.
        edgeKeys[i] = (e.x + 2 * e.y + 4 * e.z) * 3 + e.axis;
        for (int j = 0; j < i; ++j)
            EXPECT_NE(edgeKeys[i], edgeKeys[j]) << i;
    }
    for (int uses : cornerUses)
        EXPECT_EQ(uses, 3);
}

// Not load-time data, but the image targets' records beside it.
TEST(PlaneFinderRecords, AssignmentGrowsArraysToExactlyTheSourceCount)
{
    ImageTargets::FrameQualityRecord source, target;
    for (int32_t i = 0; i < 20; ++i)
        source.first.pushBack(i);
    source.second.pushBack(7);
    source.values[11] = 3;
    source.trailing[1] = -4;
    // The two arrays start differently: first is empty and must grow, while second has room for 8
    // and holds 5, so assigning one element must cut its size yet keep its capacity.
    target.second.reserve(8);
    for (int32_t i = 0; i < 5; ++i)
        target.second.pushBack(i);
    target = source;
    EXPECT_EQ(target.first.capacity(), 20u);
    EXPECT_EQ(target.first[19], 19);
    EXPECT_EQ(target.second.size(), 1u);
    EXPECT_EQ(target.second.capacity(), 8u);
    EXPECT_EQ(target.values[11], 3);
    EXPECT_EQ(target.trailing[1], -4);
}

TEST(PlaneFinderRecords, AdapterSharesItsNodesCountAndForwards)
{
    struct Operations : ImageTargets::PlaneFinderOperations
    {
        int32_t request(void* argument) override { return argument != nullptr ? 12 : 0; }
    } operations;
    KitRefCounted* node = new KitRefCounted;
    node->retain();
    ImageTargets::PlaneFinderAdapter* adapter = new ImageTargets::PlaneFinderAdapter(node, &operations);
    // The node's count was 1 after the test's own retain, so 2 shows that constructing the adapter
    // took no reference.
    EXPECT_EQ(adapter->retain(), 2);
    EXPECT_EQ(node->getRefCount(), 2);
    int x = 0;
    EXPECT_EQ(adapter->request(&x), 12);
    adapter->release();
    delete adapter;  // a node deletes its adapters before itself
    ReleaseReference(node);
}
