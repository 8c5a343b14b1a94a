// The kit's container instances whose elements carry ownership or
// sentinels, through the growth and truncation of the one vector template:
// keyframe handles keep their invalid halves; target and map-item keys are
// deep copies, new ones empty, dropped ones freed; port records take their
// references along and let them go when dropped; encoded frames are two
// words the vector never frees.
#include <gtest/gtest.h>

#include <cstring>

#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Base/KitMemory.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"

namespace VRIX
{
namespace
{
struct PortRecord
{
    int32_t values[5] = {0, 0, 0, 0, 0};
    SmartPtr<KitRefCounted> reference;
};

struct EncodedFrame
{
    uint8_t* bytes = nullptr;
    uint64_t size = 0;
};
}

TEST(KitInstances, HandlesKeysRecordsAndFramesThroughGrowth)
{
    KitVector<KeyframeHandle> handles;
    for (uint16_t i = 0; i < 17; ++i)
        handles.pushBack(i % 2 == 0 ? KeyframeHandle{i, uint16_t(100 + i)} : KeyframeHandle::idOnly(i));
    EXPECT_EQ(handles.capacity(), 32u);
    EXPECT_EQ(handles[16].id, 116);
    EXPECT_FALSE(handles[15].slotValid());
    EXPECT_EQ(handles[15].id, 15);

    const int32_t blocks = LiveBlockCount();
    {
        KitVector<TaggedByteArray> keys;
        keys.pushBack(TaggedByteArray("map", 1));
        keys.pushBack(TaggedByteArray("target", 2));
        ASSERT_TRUE(keys.resize(20));  // past the capacity: every key copied
        EXPECT_EQ(keys.size(), 20u);
        EXPECT_STREQ(keys[1].text().c_str(), "target");
        EXPECT_EQ(keys[1].tag(), 2);
        EXPECT_EQ(keys[19].size(), 0u) << "a new key is empty";
        KitVector<TaggedByteArray> copy(keys);
        EXPECT_NE(copy[0].data(), keys[0].data());
        ASSERT_TRUE(keys.resize(1));
        EXPECT_EQ(keys[0].tag(), 1);
    }
    EXPECT_EQ(LiveBlockCount(), blocks) << "every key's bytes freed";

    SmartPtr<KitRefCounted> object(new KitRefCounted());
    {
        KitVector<PortRecord> ports;
        for (int32_t i = 0; i < 3; ++i)
        {
            PortRecord record;
            record.values[4] = i;
            record.reference = object;
            ports.pushBack(record);
        }
        EXPECT_EQ(object->getRefCount(), 4);
        ASSERT_TRUE(ports.resize(40));
        EXPECT_EQ(object->getRefCount(), 4) << "moved with the records";
        EXPECT_EQ(ports[2].values[4], 2);
        EXPECT_FALSE(ports[39].reference);
        ASSERT_TRUE(ports.resize(1));
        EXPECT_EQ(object->getRefCount(), 2);
    }
    EXPECT_EQ(object->getRefCount(), 1);

    uint8_t* arrays[20];
    {
        KitVector<EncodedFrame> frames;
        for (int i = 0; i < 20; ++i)
        {
            arrays[i] = new uint8_t[4]{uint8_t(i), 1, 2, 3};
            frames.pushBack(EncodedFrame{arrays[i], 4});
        }
        EXPECT_EQ(frames[19].bytes, arrays[19]);
        EXPECT_EQ(frames[19].size, 4u);
    }
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_EQ(arrays[i][0], i) << "their owner deletes them";
        delete[] arrays[i];
    }
}
}
