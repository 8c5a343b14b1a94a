// The map formats' small containers: index lists grown and copied (from
// themselves too), calibrations kept in id order, a reference bundle let go.
#include <gtest/gtest.h>

#include <vector>

#include "Tracking/SLAMPackages/Formats/MapContainers.h"

namespace
{
using namespace VRIX;

KitVector<int32_t> ListOf(std::initializer_list<int32_t> values)
{
    KitVector<int32_t> list;
    for (int32_t v : values)
        list.pushBack(v);
    return list;
}

std::vector<int32_t> Values(const KitVector<int32_t>& list)
{
    return std::vector<int32_t>(list.begin(), list.end());
}

TEST(MapContainers, IndexListsGrowAndCopyWhole)
{
    IndexListVector lists;
    for (int32_t i = 0; i < 16; ++i)
        ASSERT_TRUE(lists.pushBack(ListOf({i, i + 1})));
    EXPECT_EQ(lists.capacity(), 16u);
    // The 17th: twice the room, every list intact; a list of its own.
    ASSERT_TRUE(lists.pushBack(lists[3]));
    EXPECT_EQ(lists.capacity(), 32u);
    for (int32_t i = 0; i < 16; ++i)
        EXPECT_EQ(Values(lists[i]), (std::vector<int32_t>{i, i + 1}));
    EXPECT_EQ(Values(lists[16]), (std::vector<int32_t>{3, 4}));
    ASSERT_TRUE(lists.pushBack(KitVector<int32_t>()));
    EXPECT_EQ(lists[17].capacity(), 0u);  // an empty list has no storage

    IndexListVector copied;
    ASSERT_TRUE(copied.copy(lists));
    ASSERT_EQ(copied.size(), 18u);
    EXPECT_EQ(Values(copied[9]), (std::vector<int32_t>{9, 10}));
    EXPECT_EQ(copied[9].capacity(), 2u);

    // Filled from one of its own lists: the values it had before.
    ASSERT_TRUE(lists.assign(5, lists[7]));
    ASSERT_EQ(lists.size(), 5u);
    for (uint64_t i = 0; i < 5; ++i)
        EXPECT_EQ(Values(lists[i]), (std::vector<int32_t>{7, 8}));
}

TEST(MapContainers, CalibrationsAreKeptInIdOrderAndFoundAgain)
{
    CalibrationTable table;
    for (int32_t id : {3, 1, 2})
        ASSERT_NE(table.findOrInsert(id), nullptr);
    std::vector<int32_t> order;
    table.forEach([&](int32_t id, const CameraCalibration&) { order.push_back(id); });
    EXPECT_EQ(order, (std::vector<int32_t>{1, 2, 3}));
    // A new entry is in the default state; a repeated id is the same entry, unchanged.
    CameraCalibration* two = table.findOrInsert(2);
    EXPECT_EQ(two->convergenceLow, 0.9995f);
    EXPECT_FALSE(two->undistortTableBuilt());
    two->focalX = 321;
    EXPECT_EQ(table.findOrInsert(2), two);
    EXPECT_EQ(table.findOrInsert(2)->focalX, 321);
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(table.find(4), nullptr);
    // Falling ids (a description's worst order) stay ordered too.
    for (int32_t id = 1000; id > 500; --id)
        table.findOrInsert(id);
    int32_t last = -1;
    bool ascending = true;
    table.forEach([&](int32_t id, const CameraCalibration&) {
        ascending = ascending && id > last;
        last = id;
    });
    EXPECT_TRUE(ascending);
}

TEST(MapContainers, ABundleLetsGoOfEveryReference)
{
    SmartPtr<KitRefCounted> a(new KitRefCounted()), b(new KitRefCounted()), c(new KitRefCounted());
    {
        ReferenceBundle bundle;
        bundle.references.pushBack(a);
        bundle.references.pushBack(a);
        bundle.first = b;
        bundle.second = c;
        EXPECT_EQ(a->getRefCount(), 3);
        bundle.release();
        EXPECT_EQ(a->getRefCount(), 1);
        EXPECT_EQ(b->getRefCount(), 1);
        EXPECT_EQ(c->getRefCount(), 1);
        EXPECT_TRUE(bundle.references.empty());
        bundle.first = b;
    }
    EXPECT_EQ(b->getRefCount(), 1);
    EXPECT_TRUE(answerTrue());
}
}
