// The SLAM map information attribute: found by its type, printed, reset.
#include <gtest/gtest.h>

#include <cstring>

#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Image/Graph/AttributeMapInfo.h"

namespace VRIX
{
namespace
{
TEST(AttributeMapInfo, QueriedByTypePrintedAndReset)
{
    AttributePool pool;
    ASSERT_TRUE(pool.registerFactory(new TypedAttributeFactory<AttributeMapInfo>()));
    AttributeStore store;
    AttributeMapInfo* info = pool.acquire<AttributeMapInfo>();
    ASSERT_NE(info, nullptr);
    const KitString fresh = info->toString();
    EXPECT_EQ(std::strncmp(fresh.c_str(), "Map (0 0 id) (0 revision) (", 27), 0) << fresh.c_str();
    EXPECT_EQ(fresh.c_str()[fresh.length() - 1], ' ');
    EXPECT_EQ(info->get().factor, 1.0f);
    EXPECT_GT(info->get().time.toNanoseconds(), 0);

    MapInfoValue value;
    value.mapTag = 3;
    value.mapIndex = -2;
    value.revision = 17;
    value.words[5] = 99;
    value.factor = 0.25f;
    value.flag = 1;
    value.lastWord = 7;
    info->set(value);
    EXPECT_EQ(std::strncmp(info->toString().c_str(), "Map (3 -2 id) (17 revision) (", 29), 0);
    ASSERT_TRUE(store.publish(info));

    SmartPtr<AttributeList> found = store.queryByType(AttributeMapInfo::typeId());
    ASSERT_EQ(found->size(), 1u);
    BaseAttribute* attribute = found->at(0);
    EXPECT_EQ(TypeCast<AttributeMapInfo>(attribute), info);
    EXPECT_TRUE(attribute->matchesType(BaseAttribute::typeId()));
    EXPECT_TRUE(attribute->matchesType(Attribute::typeId()));
    EXPECT_FALSE(attribute->matchesType(Object::typeId()));
    EXPECT_EQ(info->get().words[5], 99u);
    EXPECT_EQ(info->get().lastWord, 7);

    const int64_t stamped = info->get().time.toNanoseconds();
    info->reset();
    EXPECT_EQ(info->get().revision, 0);
    EXPECT_EQ(info->get().words[5], 0u);
    EXPECT_EQ(info->get().factor, 1.0f);
    EXPECT_EQ(info->get().flag, 0);
    EXPECT_GE(info->get().time.toNanoseconds(), stamped);
    found.reset();
    store.clear();
}
}
}
