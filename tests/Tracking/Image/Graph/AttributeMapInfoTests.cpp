// The SLAM map information attribute: found by its type, printed, reset
// (the map's handle kept), copied field by field; published as the mapper's
// triggered source publishes it and taken by the reader's rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Image/Graph/AttributeMapInfo.h"
#include "Tracking/SLAMMap/SLAMMap.h"

namespace VRIX
{
namespace
{
// The counts and bookkeeping values differ from one another, so a copy that mixes up two of these
// fields shows in ExpectSameRecord. The generation is fixed at 2; tailBlock[0] keeps its default.
MapInfo Record(uint16_t id, int32_t revision, int64_t time)
{
    MapInfo info;
    info.id = id;
    info.generation = 2;
    info.revision = revision;
    info.bundleAdjustmentRevision = 4;
    info.modificationTime = KitTimestamp::fromNanoseconds(time);
    info.keyframeCount = 5;
    info.pointCount = 600;
    info.lineCount = 7;
    info.loadValue = 8;
    info.bookkeepingValue = 9;
    info.bookkeepingA = 10;
    info.bookkeepingB = 11;
    info.scale = 0.25f;
    info.initialised = 1;
    info.tailValue = 12;
    info.tailBlock[1] = 13;
    info.tailWord = 14;
    return info;
}

// Compares by field, so a failure names the field that differs and padding bytes play no part. A
// field added to MapInfo goes unchecked until it is listed here and given a value in Record.
void ExpectSameRecord(const MapInfo& a, const MapInfo& b)
{
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.generation, b.generation);
    EXPECT_EQ(a.revision, b.revision);
    EXPECT_EQ(a.bundleAdjustmentRevision, b.bundleAdjustmentRevision);
    EXPECT_EQ(a.modificationTime, b.modificationTime);
    EXPECT_EQ(a.keyframeCount, b.keyframeCount);
    EXPECT_EQ(a.pointCount, b.pointCount);
    EXPECT_EQ(a.lineCount, b.lineCount);
    EXPECT_EQ(a.loadValue, b.loadValue);
    EXPECT_EQ(a.bookkeepingValue, b.bookkeepingValue);
    EXPECT_EQ(a.bookkeepingA, b.bookkeepingA);
    EXPECT_EQ(a.bookkeepingB, b.bookkeepingB);
    EXPECT_EQ(a.scale, b.scale);
    EXPECT_EQ(a.initialised, b.initialised);
    EXPECT_EQ(a.tailValue, b.tailValue);
    EXPECT_EQ(a.tailBlock[0], b.tailBlock[0]);
    EXPECT_EQ(a.tailBlock[1], b.tailBlock[1]);
    EXPECT_EQ(a.tailWord, b.tailWord);
}

TEST(AttributeMapInfo, QueriedByTypePrintedCopiedAndReset)
{
    AttributePool pool;
    ASSERT_TRUE(pool.registerFactory(new TypedAttributeFactory<AttributeMapInfo>()));
    AttributeStore store;
    AttributeMapInfo* info = pool.acquire<AttributeMapInfo>();
    ASSERT_NE(info, nullptr);
    const KitString fresh = info->toString();
    // The 27 characters end at the bracket that opens the next group. Only this prefix and the
    // final blank are compared; the text between them is left open.
    EXPECT_EQ(std::strncmp(fresh.c_str(), "Map (0 0 id) (0 revision) (", 27), 0) << fresh.c_str();
    EXPECT_EQ(fresh.c_str()[fresh.length() - 1], ' ');
    EXPECT_EQ(info->value()->scale, 1.0f);
    EXPECT_GT(info->value()->modificationTime.toNanoseconds(), 0);

    const MapInfo record = Record(3, 17, 1000);
    info->setValue(record);
    ExpectSameRecord(*info->value(), record);
    // One character more than before, because the revision now has two digits.
    EXPECT_EQ(std::strncmp(info->toString().c_str(), "Map (3 2 id) (17 revision) (", 28), 0);
    ASSERT_TRUE(store.publish(info));
    SmartPtr<AttributeList> found = store.queryByType(AttributeMapInfo::typeId());
    ASSERT_EQ(found->size(), 1u);
    BaseAttribute* attribute = found->at(0);
    // The query returns the very object that was published, not a copy of it.
    EXPECT_EQ(TypeCast<AttributeMapInfo>(attribute), info);
    EXPECT_TRUE(attribute->matchesType(BaseAttribute::typeId()));
    // The type match reaches up to BaseAttribute and stops there; the root Object type does not
    // count.
    EXPECT_FALSE(attribute->matchesType(Object::typeId()));

    // A long name: the printable form stays within its 383 characters.
    info->setName(std::string(500, 'n').c_str());
    EXPECT_LE(info->toString().length(), 383u);

    // Reset keeps the map's handle, restores the scale and stamps the time.
    const int64_t before = KitTimestamp::now().toNanoseconds();
    info->reset();
    EXPECT_EQ(info->value()->id, 3);
    EXPECT_EQ(info->value()->generation, 2);
    EXPECT_EQ(info->value()->revision, 0);
    EXPECT_EQ(info->value()->pointCount, 0u);
    EXPECT_EQ(info->value()->scale, 1.0f);
    EXPECT_EQ(info->value()->initialised, 0);
    EXPECT_GE(info->value()->modificationTime.toNanoseconds(), before);
    // The list is let go before the store is cleared. The pool is declared before the store and is
    // therefore destroyed after it.
    found.reset();
    store.clear();
}

TEST(AttributeMapInfo, PublishedForEachSnapshotAndTakenByTheReadersRule)
{
    AttributePool pool;
    ASSERT_TRUE(pool.registerFactory(new TypedAttributeFactory<AttributeMapInfo>()));
    AttributeStore store;
    MapInfoReader reader;
    EXPECT_FALSE(reader.take(store));  // nothing published

    // A map's record as the map keeps it.
    SLAMMap map(6, 1);
    // One marking takes the fresh map to revision 1 and, with the argument 1, its bundle
    // adjustment revision to 1 as well; the reader's record is checked for both below.
    SLAMMap::markModified(&map, 1);
    ASSERT_TRUE(PublishMapInfo(store, pool, map.info()));
    {
        SmartPtr<AttributeList> found = store.queryByType(AttributeMapInfo::typeId());
        ASSERT_EQ(found->size(), 1u);
        EXPECT_STREQ(found->at(0)->source().c_str(), "MapperTriggeredSource");
        // The attribute carries the time at which the map was modified, not the time of
        // publishing.
        EXPECT_EQ(found->at(0)->dataTime(), map.modificationTime());
    }
    ASSERT_TRUE(reader.take(store));
    EXPECT_EQ(reader.last().id, 6);
    EXPECT_EQ(reader.last().revision, 1);
    EXPECT_EQ(reader.last().bundleAdjustmentRevision, 1);

    struct Case
    {
        const char* what;
        MapInfo published;
        bool taken;
    };
    const int64_t t = map.modificationTime().toNanoseconds();
    // The cases run in order on one reader, and each depends on what it took last. For the same
    // map a higher revision counts; for another map the later modification time does, whatever its
    // revision. Map 9 at t + 10 is taken with revision 1 after revision 2 of map 6, and map 11 at
    // t - 10 is then too old.
    const Case cases[] = {
        {"the same revision again", Record(6, 1, t), false},
        {"a later revision", Record(6, 2, t), true},
        {"another map, changed later, at a lower revision", Record(9, 1, t + 10), true},
        {"yet another map, changed earlier", Record(11, 1, t - 10), false},
    };
    for (const Case& c : cases)
    {
        MapInfo published = c.published;
        // Record always sets generation 2, but the map above was made as (6, 1). Its records need
        // generation 1 to stand for the same map.
        published.generation = c.published.id == 6 ? 1 : 2;
        ASSERT_TRUE(PublishMapInfo(store, pool, published));
        EXPECT_EQ(reader.take(store), c.taken) << c.what;
    }
    // The refused record of map 11 has left the reader's last one untouched.
    EXPECT_EQ(reader.last().id, 9);
    store.clear();
}
}
}
