/*
 * Tests how a camera frame becomes a pyramid of ever smaller grey images, and the containers
 * around it. The fixture publishes images into the graph's store, and a CameraFrameData that was
 * configured first then fetches the image of its source together with its levels. Computed levels
 * go back into the store, so a second reader finds them there instead of computing them again. The
 * remaining tests cover the reduction by three, the reuse of pooled attributes and a ring that
 * grows when its reader falls behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/KitGraphFixtures.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/CameraFrameData.h"
#include "Tracking/Graph/CameraRecording.h"

namespace
{
using namespace VRIX;

// Gives each test a graph whose pools supply the images and attributes and whose store hands them
// to the readers.
class FrameDataTest : public orvex::test::KitGraphTest
{
protected:
    // Publishes a grey "camera-image" of the source at the time.
    void PublishGrey(const char* source, KitSize size, int64_t time, KitSize buffer = KitSize{0, 0})
    {
        // A zero buffer width means no padding was asked for, so the buffer takes the image's own
        // size.
        if (buffer.width == 0)
            buffer = size;
        SharedImage* image = graph->imagePool().acquire(size, buffer, kPixelFormatGrayscale, 16);
        ASSERT_NE(image, nullptr);
        // Fills row by row through the stride, leaving any padding unwritten. Each row has one
        // value, 7 times its index modulo 256: row 36 holds 252 and row 37 holds 3.
        for (int32_t y = 0; y < size.height; ++y)
            std::memset(image->pixels() + static_cast<int64_t>(y) * image->stride(), (y * 7) & 0xFF,
                        static_cast<size_t>(size.width));
        // Name, source, time and image are all set before publishing, because readers look the
        // attribute up by them.
        auto* attribute = graph->attributePool().acquire<AttributeImage>();
        attribute->setName("camera-image");
        attribute->setSource(source);
        attribute->setDataTime(KitTimestamp::fromNanoseconds(time));
        attribute->setImage(image);
        graph->store().publish(attribute);
    }
    // Lists the level sizes in level order, so that one comparison checks both their number and
    // their order.
    static std::vector<KitSize> Sizes(const CameraFrameData& data)
    {
        std::vector<KitSize> sizes;
        for (const auto& level : data.levelAttributes())
            sizes.push_back(level->getImage()->size());
        return sizes;
    }
};

TEST_F(FrameDataTest, PyramidLevelsAreComputedOnceAndShared)
{
    PublishGrey("cam", KitSize{640, 480}, 1000);
    // A later image of another source: the fetch must still return time 1000, so it selects by
    // source and not just by the newest time.
    PublishGrey("other", KitSize{640, 480}, 2000);
    CameraFrameData first, second;
    first.configure("cam", KitSize{640, 480}, 2, 4);
    second.configure("cam", KitSize{640, 480}, 2, 4);
    // A default timestamp sets no lower bound here, so the frame at 1000 counts as new.
    ASSERT_TRUE(first.fetch(*graph, KitTimestamp()));
    const std::vector<KitSize> expected = {{640, 480}, {320, 240}, {160, 120}, {80, 60}};
    EXPECT_EQ(Sizes(first), expected);
    EXPECT_EQ(first.levelCount(), 4);
    EXPECT_EQ(first.lastProcessedTime().toNanoseconds(), 1000);
    EXPECT_EQ(first.level(1).width(), 320);
    // Every level carries the frame's time; computed images too.
    EXPECT_EQ(first.levelTimestamp(3).toNanoseconds(), 1000);
    // The image holds the time as its user value in nanoseconds, apart from the timestamp kept on
    // the attribute.
    EXPECT_EQ(first.levelAttributes()[2]->getImage()->userValue(), 1000u);
    // The second node reuses the published levels: nothing new is published.
    const uint64_t published = graph->store().publishedCount();
    ASSERT_TRUE(second.fetch(*graph, KitTimestamp()));
    EXPECT_EQ(graph->store().publishedCount(), published);
    // Compares addresses, not contents: both readers must hold the very same attribute objects.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(second.levelAttributes()[static_cast<uint64_t>(i)].get(),
                  first.levelAttributes()[static_cast<uint64_t>(i)].get());
    // Nothing newer: false, the levels stay.
    EXPECT_FALSE(first.fetch(*graph, first.lastProcessedTime()));
    // A failed fetch leaves the earlier result usable, so callers must go by the return value to
    // know whether the frame is new.
    EXPECT_EQ(first.levelCount(), 4);
}

TEST_F(FrameDataTest, OddSizesRoundTheirBuffersUp)
{
    // Image sizes halve rounding down, 642 to 321 to 160. Buffers halve from the parent's buffer
    // and round up to even: 642 / 2 = 321 becomes 322, then 322 / 2 = 161 becomes 162. The last
    // buffer is therefore wider than its 160 pixels need.
    PublishGrey("cam", KitSize{642, 482}, 5);
    CameraFrameData data;
    data.configure("cam", KitSize{642, 482}, 1, 3);
    ASSERT_TRUE(data.fetch(*graph, KitTimestamp()));
    const auto& levels = data.levelAttributes();
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(levels[1]->getImage()->size(), (KitSize{321, 241}));
    EXPECT_EQ(levels[1]->getImage()->paddedSize(), (KitSize{322, 242}));
    EXPECT_EQ(levels[2]->getImage()->size(), (KitSize{160, 120}));
    EXPECT_EQ(levels[2]->getImage()->paddedSize(), (KitSize{162, 122}));
}

TEST_F(FrameDataTest, ExtraLevelNearAPixelCount)
{
    struct Case
    {
        // The wanted pixel count of the extra level. 76800 is exactly 320 x 240, a level that
        // exists already, so nothing is appended; 12288 is 128 x 96, a fourth level.
        int32_t pixels;
        std::vector<KitSize> sizes;
    } cases[] = {
        {76800, {{640, 480}, {320, 240}, {160, 120}}},
        {40000, {{640, 480}, {320, 240}, {160, 120}, {320, 240}}},
        {12288, {{640, 480}, {320, 240}, {160, 120}, {128, 96}}},  // 640 x 480 by 5
    };
    int64_t time = 10;
    for (const Case& c : cases)
    {
        // Each round publishes one nanosecond later and fetches from time - 1, the previous
        // round's time. Only the new frame is later than that, so an older one cannot satisfy the
        // fetch.
        PublishGrey("cam", KitSize{640, 480}, ++time);
        CameraFrameData data;
        data.configure("cam", KitSize{640, 480}, 1, 3);
        data.setExtraLevel(c.pixels, true);
        ASSERT_TRUE(data.fetch(*graph, KitTimestamp::fromNanoseconds(time - 1))) << c.pixels;
        EXPECT_EQ(Sizes(data), c.sizes) << c.pixels;
    }
}

// A uniform block comes out one below its value, 255 as 254 and 1 as 0, so the expected means are
// not the exact ones. A change to exact rounding would fail here.
TEST(ReduceByThree, MeansOfBlocks)
{
    struct Case
    {
        uint8_t value;
        uint8_t mean;
    } cases[] = {{255, 254}, {128, 127}, {100, 99}, {1, 0}};
    // Widths from one block to five, with rows five bytes longer than the image, so the stride
    // differs from the width.
    for (int width : {3, 6, 9, 15})
        for (const Case& c : cases)
        {
            std::vector<uint8_t> pixels(static_cast<size_t>(width + 5) * 9, c.value);
            ImageBuffer source(pixels.data(), KitSize{width, 9}, width + 5);
            ImageBuffer out;
            ASSERT_TRUE(ReduceByThree(source, out));
            EXPECT_EQ(out.width(), width / 3);
            for (int x = 0; x < width / 3; ++x)
                EXPECT_EQ(out.row(2)[x], c.mean) << width;
        }
    std::vector<uint8_t> big(640 * 480);
    ImageBuffer wide(big.data(), KitSize{640, 480}, 0);
    ImageBuffer out;
    // 640 = 3 x 213 + 1 is no multiple of three and is refused, although the height 480 is one.
    // Cropping to 639 columns while keeping the stride of 640 makes the same memory acceptable.
    EXPECT_FALSE(ReduceByThree(wide, out));
    ImageBuffer narrower(big.data(), KitSize{639, 480}, 640);
    ASSERT_TRUE(ReduceByThree(narrower, out));
    EXPECT_EQ(out.size(), (KitSize{213, 160}));
}

TEST_F(FrameDataTest, FurtherAttributeKinds)
{
    AttributePool& pool = graph->attributePool();
    auto* points = pool.acquire<AttributeVecVec3F>();
    ASSERT_NE(points, nullptr);
    KitVector<Point3F> ten;
    ten.resize(10);
    points->setPoints(ten);
    // Setting fewer points must keep the storage grown for ten, so a pooled attribute can be
    // refilled without a new allocation.
    const uint64_t capacity = points->points().capacity();
    KitVector<Point3F> three;
    three.resize(3);
    three[2] = Point3F{1, 2, 3};
    points->setPoints(three);
    EXPECT_EQ(points->points().size(), 3u);
    EXPECT_EQ(points->points().capacity(), capacity);
    EXPECT_EQ(points->points()[2].z, 3.0f);

    auto* flat = pool.acquire<AttributeVecVec2F>();
    KitVector<Point2F> five;
    five.resize(5);
    flat->setPoints(five);
    const KitString text = flat->toString();
    // Only the first 11 characters, up to the opening bracket, are compared, which leaves the
    // formatting of the values open.
    EXPECT_EQ(std::strncmp(text.c_str(), "Vec2F [5] (", 11), 0) << text.c_str();

    auto* mask = pool.acquire<AttributeBitMask>();
    mask->mask()->resize(KitSize{8, 1});
    mask->mask()->clear();
    mask->mask()->set(3, 0, true);
    // The smart pointer holds the only counted reference, so resetting it sends the attribute back
    // to its pool.
    SmartPtr<AttributeBitMask> held(mask);
    held.reset();
    // Back from the pool with the previous contents.
    auto* again = pool.acquire<AttributeBitMask>();
    EXPECT_EQ(again, mask);
    // The old bit survives recycling, so whoever acquires a mask must clear it before relying on
    // unset bits.
    EXPECT_TRUE(again->mask()->get(3, 0));

    auto* mesh = pool.acquire<AttributeMesh>();
    EXPECT_EQ(mesh->valueA(), -1);
    EXPECT_EQ(mesh->pose()[0], 1.0f);
    SmartPtr<KitMesh> body(new KitMesh);
    body->vertices.resize(4);
    mesh->setMesh(body.get());
    mesh->setLast(9);
    EXPECT_EQ(std::strcmp(mesh->toString().c_str(), "Mesh (4 vertices)"), 0);
    mesh->reset();
    EXPECT_EQ(mesh->vertices(), nullptr);
    // Reset drops the mesh but leaves this value as it was.
    EXPECT_EQ(mesh->last(), 9);
    SmartPtr<AttributeSmartPtr> any(pool.acquire<AttributeSmartPtr>());
    any->object = body.get();
    // One reference from body and one from the attribute. A count of 2 also shows that the mesh
    // attribute above no longer holds one.
    EXPECT_EQ(body->getRefCount(), 2);
    any->reset();
    EXPECT_EQ(body->getRefCount(), 1);
}

TEST(RecordingRing, GrowsInsteadOfDropping)
{
    // The default -1 is never written by the test, so a slot read before being filled would show
    // up.
    struct Slot
    {
        int value = -1;
    };
    RecordingRing<Slot> ring;
    for (int i = 0; i < 25; ++i)
    {
        // A slot is filled in place first and handed to the reader by the advance, so the order of
        // these two calls matters.
        ring.slotForWrite()->value = i;
        ring.advanceWrite();
    }
    // All 25 values are still unread here, so the ring had to grow and keep them in order.
    EXPECT_EQ(ring.ringSize(), 40u);
    for (int i = 0; i < 25; ++i)
    {
        ASSERT_FALSE(ring.empty());
        EXPECT_EQ(ring.readSlot()->value, i);
        ring.advanceRead();
    }
    EXPECT_TRUE(ring.empty());
    // Growth with the read index inside the ring keeps the order too.
    for (int round = 0; round < 3; ++round)
    {
        for (int i = 0; i < 30; ++i)
        {
            // The round is part of the value, so a stale slot from an earlier round, such as 5 in
            // place of 105, is noticed.
            ring.slotForWrite()->value = 100 * round + i;
            ring.advanceWrite();
        }
        for (int i = 0; i < 30; ++i)
        {
            EXPECT_EQ(ring.readSlot()->value, 100 * round + i);
            ring.advanceRead();
        }
    }
    // Reads after every third write, 17 times in 50 writes, which leaves 33 unread. Each read
    // follows a write, so the ring is never advanced while empty.
    for (int i = 0; i < 50; ++i)
    {
        ring.slotForWrite()->value = i;
        ring.advanceWrite();
        if (i % 3 == 0)
            ring.advanceRead();
    }
    // The ring must not have shrunk below the size it reached earlier.
    EXPECT_GE(ring.ringSize(), 40u);
}
}
