// The fusion code's flat hash table: its shape, ordered runs that never
// wrap, growth, and keys crowding one home.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <set>
#include <tuple>
#include <vector>

#include "Tracking/SLAMReconstruction/Fusion/OrderedProbeTable.h"

namespace
{
using namespace VRIX;

// Homes chosen by the test: the key is its own hash.
struct OwnHash
{
    int64_t operator()(int64_t key) const { return key; }
};
struct MinusOneHash
{
    int64_t operator()(int64_t) const { return -1; }
};
using OwnTable = OrderedProbeTable<int64_t, int32_t, OwnHash>;

// Every entry at or after its home, homes never falling within a run, the
// count and the iteration agreeing with the array.
template <typename Table>
void ExpectOrderedRuns(const Table& table)
{
    uint64_t occupied = 0;
    uint64_t previous = 0;
    for (uint64_t i = 0; i < table.entryCount(); ++i)
    {
        const auto& entry = table.entryAt(i);
        if (!entry.occupied())
        {
            previous = 0;
            continue;
        }
        ++occupied;
        EXPECT_LE(entry.home, i);
        EXPECT_LT(entry.home, table.bucketCount());
        EXPECT_GE(entry.home, previous) << "at " << i;
        previous = entry.home;
    }
    EXPECT_EQ(occupied, table.size());
    uint64_t iterated = 0;
    for (const auto& entry : table)
    {
        EXPECT_TRUE(entry.occupied());
        ++iterated;
    }
    EXPECT_EQ(iterated, table.size());
}

TEST(OrderedProbeTable, ShapeFollowsTheExpectedCount)
{
    const struct
    {
        uint64_t expected, buckets, entries;
    } cases[] = {{0, 8, 16}, {1, 8, 16}, {5, 8, 16}, {8, 8, 16}, {9, 16, 24}, {100, 128, 136}};
    for (const auto& c : cases)
    {
        const OwnTable table(c.expected);
        EXPECT_EQ(table.bucketCount(), c.buckets) << c.expected;
        EXPECT_EQ(table.entryCount(), c.entries) << c.expected;
        EXPECT_TRUE(table.empty());
    }
}

TEST(OrderedProbeTable, InsertFindAndClear)
{
    OwnTable table;
    auto [entry, inserted] = table.insert(3, 30);
    EXPECT_TRUE(inserted);
    EXPECT_EQ(entry->value, 30);
    // A present key keeps its value.
    auto [again, insertedAgain] = table.insert(3, 99);
    EXPECT_FALSE(insertedAgain);
    EXPECT_EQ(again, entry);
    EXPECT_EQ(again->value, 30);
    EXPECT_EQ(table.size(), 1u);

    // A key of a lower home slots in ahead of a higher one's run.
    table.insert(11, 110);  // home 3, after 3
    table.insert(2, 20);
    table.insert(10, 100);  // home 2: shifts 3 and 11 on
    ExpectOrderedRuns(table);
    for (int64_t key : {2, 3, 10, 11})
    {
        ASSERT_NE(table.find(key), nullptr) << key;
        EXPECT_EQ(table.find(key)->value, key * 10);
    }
    EXPECT_EQ(table.find(19), nullptr);  // home 3, absent: the run ends it
    EXPECT_EQ(table.find(4), nullptr);

    table.clear();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.entryCount(), 16u);
    EXPECT_EQ(table.find(3), nullptr);
    EXPECT_EQ(table.begin(), table.end());
    EXPECT_TRUE(table.insert(3, 31).second);
}

TEST(OrderedProbeTable, NineKeysAtTheLastBucketFitAndTheTenthGrows)
{
    OwnTable table;
    for (int64_t j = 0; j < 9; ++j)
    {
        auto [entry, inserted] = table.insert(7 + 8 * j, static_cast<int32_t>(j));
        EXPECT_TRUE(inserted);
        EXPECT_EQ(entry - &table.entryAt(0), 7 + j);
    }
    EXPECT_EQ(table.bucketCount(), 8u);
    table.insert(7 + 8 * 9, 9);
    EXPECT_EQ(table.bucketCount(), 16u);
    EXPECT_EQ(table.entryCount(), 24u);
    ExpectOrderedRuns(table);
    for (int64_t j = 0; j < 10; ++j)
    {
        ASSERT_NE(table.find(7 + 8 * j), nullptr) << j;
        EXPECT_EQ(table.find(7 + 8 * j)->value, j);
    }

    // An explicit grow keeps every key; a smaller one does nothing.
    table.grow(100);
    EXPECT_EQ(table.bucketCount(), 128u);
    table.grow(16);
    EXPECT_EQ(table.bucketCount(), 128u);
    ExpectOrderedRuns(table);
    for (int64_t j = 0; j < 10; ++j)
        EXPECT_NE(table.find(7 + 8 * j), nullptr) << j;
}

TEST(OrderedProbeTable, ManyKeysAndTheirIteration)
{
    OrderedProbeTable<CornerKey, int32_t, CornerKeyHash> table;
    std::set<std::tuple<int32_t, int32_t, int32_t>> keys;
    int32_t n = 0;
    for (int32_t x = -6; x <= 6; ++x)
        for (int32_t y = -6; y <= 6; ++y)
            for (int32_t z = -3; z <= 3; ++z)
            {
                EXPECT_TRUE(table.insert({x, y, z}, n++).second);
                keys.insert({x, y, z});
            }
    ExpectOrderedRuns(table);
    EXPECT_EQ(table.size(), keys.size());
    EXPECT_LE(table.bucketCount(), 2 * keys.size());
    std::set<std::tuple<int32_t, int32_t, int32_t>> seen;
    for (const auto& entry : table)
        EXPECT_TRUE(seen.insert({entry.key.x, entry.key.y, entry.key.z}).second);
    EXPECT_EQ(seen, keys);
    EXPECT_EQ(table.find({7, 0, 0}), nullptr);
}

// Keys sharing one home at every size (a negative hash keeps its low bits
// all ones; the seam hash XORs coordinate bits) lengthen the spare tail
// rather than doubling the buckets without end.
TEST(OrderedProbeTable, KeysSharingOneHomeAtEverySizeStayBounded)
{
    OrderedProbeTable<int64_t, int32_t, MinusOneHash> minusOne;
    for (int32_t i = 0; i < 300; ++i)
        ASSERT_TRUE(minusOne.insert(i, i).second) << i;
    EXPECT_LE(minusOne.bucketCount(), 512u);
    EXPECT_LE(minusOne.entryCount(), 2048u);
    ExpectOrderedRuns(minusOne);
    for (int32_t i = 0; i < 300; ++i)
        ASSERT_NE(minusOne.find(i), nullptr) << i;
    EXPECT_FALSE(minusOne.insert(17, 0).second);

    // Seam keys whose bit patterns XOR to 0x3FFFFF: home 0x3FFFFF & mask.
    SeamTable seams;
    std::vector<SeamKey> keys;
    for (uint32_t i = 0; i < 40; ++i)
    {
        const uint32_t u = 0x3F000000u + i * 0x00400000u;
        keys.push_back({std::bit_cast<float>(u), std::bit_cast<float>(u ^ 0x003FFFFFu)});
        ASSERT_TRUE(seams.insert(keys.back(), i).second) << i;
    }
    EXPECT_EQ(SeamKeyHash{}(keys[0]), 0x3FFFFF);
    EXPECT_LE(seams.bucketCount(), 64u);
    ExpectOrderedRuns(seams);
    for (uint32_t i = 0; i < keys.size(); ++i)
    {
        ASSERT_NE(seams.find(keys[i]), nullptr) << i;
        EXPECT_EQ(seams.find(keys[i])->value, i);
    }
    // Swapped coordinates share the home but are another key.
    EXPECT_EQ(seams.find({keys[0].v, keys[0].u}), nullptr);
}

TEST(OrderedProbeTable, TheOutlineSetsAndEdgeTablesHashAsTheirKeys)
{
    OutlineEdgeSet edges;
    EXPECT_TRUE(edges.insert({0, 0, 0, 1, 0, 0}).second);
    EXPECT_FALSE(edges.insert({0, 0, 0, 1, 0, 0}).second);
    EXPECT_TRUE(edges.insert({1, 0, 0, 0, 0, 0}).second);  // the reverse edge is another key
    EXPECT_EQ(OutlineEdgeKeyHash{}({1, 2, 3, 4, 5, 6}), 7823 + 2 * 5119 + 3 * 2549 + 4 * 6827 + 5 * 11821 + 6 * 29641);
    EXPECT_EQ(EdgeVertexKeyHash{}({-1, 0, 0, 2}), -7823 + 2 * 6827);
    EdgeVertexTable vertices;
    vertices.insert({-1, 0, 0, 2}, {0.25f, 4});
    ASSERT_NE(vertices.find({-1, 0, 0, 2}), nullptr);
    EXPECT_EQ(vertices.find({-1, 0, 0, 2})->value.vertex, 4);
    EXPECT_EQ(vertices.find({-1, 0, 0, 1}), nullptr);
}
}
