// A keyframe's pyramid made two ways: copied from a node's camera frame (its
// own pixels and the frame's data time, valid after the frame is refilled)
// and shared from published level images (views at their strides, each
// image held once until the pyramid goes).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "Tracking/Base/KitMemory.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/CameraFrameData.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/SLAMMap/KeyframePyramid.h"

namespace
{
using namespace VRIX;

// Publishes a grey "camera-image" of rows of value (y + shade) into the graph.
void PublishGrey(NodeGraph& graph, KitSize size, int64_t time, int shade)
{
    SharedImage* image = graph.imagePool().acquire(size, size, kPixelFormatGrayscale, 16);
    ASSERT_NE(image, nullptr);
    for (int32_t y = 0; y < size.height; ++y)
        std::memset(image->pixels() + int64_t(y) * image->stride(), (y + shade) & 0xFF, size_t(size.width));
    auto* attribute = graph.attributePool().acquire<AttributeImage>();
    attribute->setName("camera-image");
    attribute->setSource("cam");
    attribute->setDataTime(KitTimestamp::fromNanoseconds(time));
    attribute->setImage(image);
    graph.store().publish(attribute);
}

TEST(KeyframePyramids, ACopyOfACameraFrameOutlivesItsRefill)
{
    SmartPtr<NodeGraph> graph(NodeGraph::create());
    PublishGrey(*graph, KitSize{640, 480}, 1000, 0);
    CameraFrameData frame;
    frame.configure("cam", KitSize{640, 480}, 2, 4);
    ASSERT_TRUE(frame.fetch(*graph, KitTimestamp()));
    ASSERT_EQ(frame.levelCount(), 4);
    SmartPtr<KeyframePyramid> copy = KeyframePyramid::copyOf(frame);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->levelCount(), 4);
    EXPECT_EQ(copy->dataTime().toNanoseconds(), 1000);
    EXPECT_FALSE(copy->sharesPixels());
    for (int32_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        const ImageBuffer& level = copy->level(i);
        EXPECT_EQ(level.width(), 640 >> i);
        EXPECT_EQ(level.height(), 480 >> i);
        EXPECT_TRUE(level.ownsPixels());
        EXPECT_NE(level.pixels(), frame.level(i).pixels());
        EXPECT_EQ(reinterpret_cast<uintptr_t>(level.pixels()) % 16, 0u);
        EXPECT_EQ(level.format(), kPixelFormatGrayscale);
    }
    for (int32_t i = 4; i < KeyframePyramid::kMaxLevels; ++i)
        EXPECT_EQ(copy->level(i).pixels(), nullptr) << i;
    // The frame refilled from a newer image: the copy keeps the old pixels.
    const uint8_t before = copy->level(0).row(10)[3];
    PublishGrey(*graph, KitSize{640, 480}, 2000, 100);
    ASSERT_TRUE(frame.fetch(*graph, frame.lastProcessedTime()));
    EXPECT_NE(frame.level(0).row(10)[3], before);
    EXPECT_EQ(copy->level(0).row(10)[3], before);
    EXPECT_EQ(copy->dataTime().toNanoseconds(), 1000);

    CameraFrameData empty;
    EXPECT_FALSE(KeyframePyramid::copyOf(empty));
    frame.reset();
    graph->tearDown();
}

// Five published levels of 640 x 480 down to 40 x 30: level 0 views the
// first image with stride 640, each view aligned as its address is, and
// letting the pyramid go releases each image once.
TEST(KeyframePyramids, ASharedPyramidViewsItsImagesAndReleasesEachOnce)
{
    KitVector<SmartPtr<SharedImage>> images;
    for (int32_t i = 0; i < 5; ++i)
    {
        const KitSize size{640 >> i, 480 >> i};
        SmartPtr<SharedImage> image(SharedImage::create(size, kPixelFormatGrayscale, 16));
        ASSERT_TRUE(image && image->pixels() != nullptr);
        images.pushBack(image);
    }
    SmartPtr<KeyframePyramid> shared = KeyframePyramid::wrap(images, KitTimestamp::fromNanoseconds(77));
    ASSERT_TRUE(shared);
    EXPECT_TRUE(shared->sharesPixels());
    EXPECT_EQ(shared->levelCount(), 5);
    EXPECT_EQ(shared->dataTime().toNanoseconds(), 77);
    for (int32_t i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(i);
        const ImageBuffer& level = shared->level(i);
        EXPECT_EQ(level.pixels(), images[uint64_t(i)]->pixels());
        EXPECT_EQ(level.width(), 640 >> i);
        EXPECT_EQ(level.height(), 480 >> i);
        EXPECT_EQ(level.stride(), images[uint64_t(i)]->stride());
        EXPECT_FALSE(level.ownsPixels());
        EXPECT_EQ(level.alignment(),
                  AlignmentOf(uint32_t(reinterpret_cast<uintptr_t>(images[uint64_t(i)]->pixels()))));
        EXPECT_EQ(level.format(), kPixelFormatGrayscale);
        EXPECT_EQ(images[uint64_t(i)]->getRefCount(), 2);
    }
    EXPECT_EQ(shared->level(0).stride(), 640);
    EXPECT_EQ(shared->level(5).pixels(), nullptr);
    // A copy owns its pixels and keeps the data time.
    SmartPtr<KeyframePyramid> owned = shared->copy();
    ASSERT_TRUE(owned);
    EXPECT_FALSE(owned->sharesPixels());
    EXPECT_EQ(owned->dataTime().toNanoseconds(), 77);
    shared = nullptr;
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(images[uint64_t(i)]->getRefCount(), 1) << i;
}
}
