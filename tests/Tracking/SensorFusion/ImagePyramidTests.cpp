// The image pyramid halves each level from the one before: odd sides round
// down, each pixel the truncated mean of its block, and the level count
// stops before a side reaches 0. Buffers halve rounded up to even; level 0
// views or copies camera images of any shape without reading past them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Tracking/Base/KitMemory.h"
#include "Tracking/SensorFusion/ImagePyramid.h"
#include "tests/support/SlamScenes.h"

namespace VRIX
{
namespace
{
TEST(ImagePyramid, HalvesEachLevelFromTheOneBefore)
{
    ImageBuffer source;
    ASSERT_TRUE(source.resize(KitSize{7, 5}));
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 7; ++x)
            source.row(y)[x] = static_cast<uint8_t>(10 * x + y);
    ImagePyramid pyramid(4);
    ASSERT_TRUE(pyramid.build(source, true, 16));
    ASSERT_EQ(pyramid.levelCount(), 3);  // 7x5, 3x2, 1x1; a fourth would be 0 wide
    EXPECT_NE(pyramid.level(0).pixels(), source.pixels());
    EXPECT_EQ(pyramid.level(1).width(), 3);
    EXPECT_EQ(pyramid.level(1).height(), 2);
    // (20 + 21 + 30 + 31) / 4 = 25.5, truncated.
    EXPECT_EQ(pyramid.level(1).row(0)[1], 25);
    EXPECT_EQ(pyramid.level(2).width(), 1);
    EXPECT_EQ(pyramid.level(2).height(), 1);
    EXPECT_EQ(pyramid.level(2).alignment(), 16u);

    // Without the copy, level 0 is the source's own pixels.
    ASSERT_TRUE(pyramid.build(source, false, 16));
    EXPECT_EQ(pyramid.level(0).pixels(), source.pixels());
    EXPECT_FALSE(pyramid.build(ImageBuffer(), false, 16));
    EXPECT_EQ(pyramid.levelCount(), 0);
}
}
}

// ---- the frame pyramid's rules: buffers, views and copies, odd sources

namespace VRIX
{
namespace
{
// The plain 2 x 2 truncated mean, level by level from the source's image:
// the pyramid's peer.
struct PlainImage
{
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    uint8_t at(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

PlainImage PlainOf(const ImageBuffer& image)
{
    PlainImage plain{image.width(), image.height(), {}};
    for (int32_t y = 0; y < image.height(); ++y)
        plain.pixels.insert(plain.pixels.end(), image.row(y), image.row(y) + image.width());
    return plain;
}

PlainImage Halved(const PlainImage& above)
{
    PlainImage half{above.width / 2, above.height / 2, {}};
    for (int32_t y = 0; y < half.height; ++y)
        for (int32_t x = 0; x < half.width; ++x)
            half.pixels.push_back(static_cast<uint8_t>((above.at(2 * x, 2 * y) + above.at(2 * x + 1, 2 * y) +
                                                        above.at(2 * x, 2 * y + 1) + above.at(2 * x + 1, 2 * y + 1)) >>
                                                       2));
    return half;
}

// Every level the plain mean of the one above it, a buffer larger than its
// image repeating the image's last column and row; as many levels as were
// wanted, or up to the last of sides of at least 1.
void ExpectPlainLevels(const ImagePyramid& pyramid, const ImageBuffer& source)
{
    PlainImage expected = PlainOf(source);
    int32_t levels = 0;
    for (PlainImage p = expected; levels < pyramid.wantedLevels() && p.width > 0 && p.height > 0; p = Halved(p))
        ++levels;
    ASSERT_EQ(pyramid.levelCount(), levels);
    for (int32_t k = 0; k < levels; ++k, expected = Halved(expected))
    {
        SCOPED_TRACE("level " + std::to_string(k));
        const ImageBuffer& level = pyramid.level(k);
        ASSERT_EQ(level.width(), expected.width);
        ASSERT_EQ(level.height(), expected.height);
        for (int32_t y = 0; y < expected.height; ++y)
            for (int32_t x = 0; x < expected.width; ++x)
                ASSERT_EQ(level.row(y)[x], expected.at(x, y)) << x << ", " << y;
        if (k == 0)
            continue;
        EXPECT_EQ(level.bufferWidth() % 2, 0);
        EXPECT_EQ(level.bufferHeight() % 2, 0);
        for (int32_t y = 0; level.bufferWidth() > level.width() && y < level.height(); ++y)
            ASSERT_EQ(level.row(y)[level.width()], level.row(y)[level.width() - 1]) << y;
        for (int32_t x = 0; level.bufferHeight() > level.height() && x < level.width(); ++x)
            ASSERT_EQ(level.row(level.height())[x], level.row(level.height() - 1)[x]) << x;
    }
}

// A camera image in a block of exactly stride x height bytes (so that a read
// past it is the sanitizer's), at an offset from an aligned address.
struct CameraImage
{
    std::vector<uint8_t> block;
    ImageBuffer image;
    CameraImage(int32_t width, int32_t height, int32_t stride, int32_t offset)
        : block(static_cast<size_t>(stride) * height + offset)
    {
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<uint8_t>((i * 37 + (i / 7) * 11) ^ (i >> 5));
        image.wrap(block.data() + offset, KitSize{width, height}, stride);
    }
};

TEST(ImagePyramid, BuffersHalveRoundedUpToEvenAndImagesDown)
{
    const struct
    {
        int32_t width, height, stride, offset;
        int32_t levelOneBufferWidth, levelOneBufferHeight;
    } rows[] = {
        {641, 481, 641, 0, 320, 240},  // bit 1 of 641 and 481 clear
        {646, 480, 646, 0, 324, 240},  // 323 rounded up to even; image 323 wide
        {640, 480, 704, 0, 352, 240},  // a stride wider than the width
        {645, 7, 651, 1, 326, 4},      // odd everything, at an odd address
        {1, 7, 1, 0, 0, 0},            // one level only
        {9, 1, 9, 0, 0, 0},
        {2, 2, 2, 3, 2, 2},
    };
    for (const auto& row : rows)
        for (bool copy : {false, true})
        {
            SCOPED_TRACE(::testing::Message() << row.width << " x " << row.height << " stride " << row.stride
                                              << (copy ? " copied" : " viewed"));
            const CameraImage camera(row.width, row.height, row.stride, row.offset);
            ImagePyramid pyramid(4);
            ASSERT_TRUE(pyramid.build(camera.image, copy, 16, KitTimestamp::fromNanoseconds(77)));
            EXPECT_EQ(pyramid.stamp().toNanoseconds(), 77);
            ExpectPlainLevels(pyramid, camera.image);
            const ImageBuffer& base = pyramid.level(0);
            EXPECT_EQ(base.bufferWidth(), row.stride);
            EXPECT_EQ(base.bufferHeight(), row.height);
            EXPECT_EQ(base.format(), 0x10001101u);
            if (copy)
            {
                EXPECT_NE(base.pixels(), camera.image.pixels());
                EXPECT_TRUE(base.ownsPixels());
                EXPECT_EQ(base.alignment(), 16u);
            }
            else
            {
                EXPECT_EQ(base.pixels(), camera.image.pixels());
                EXPECT_FALSE(base.ownsPixels());
                EXPECT_EQ(base.alignment(),
                          AlignmentOf(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(camera.image.pixels()))));
            }
            if (row.levelOneBufferWidth > 0)
            {
                EXPECT_EQ(pyramid.level(1).bufferWidth(), row.levelOneBufferWidth);
                EXPECT_EQ(pyramid.level(1).bufferHeight(), row.levelOneBufferHeight);
            }
        }
}

TEST(ImagePyramid, RefusesNoLevelsAndBlocksThatCannotBeHad)
{
    const CameraImage camera(64, 48, 64, 0);
    // No levels: refused, the stamp taken all the same.
    ImagePyramid none(0);
    EXPECT_FALSE(none.build(camera.image, false, 16, KitTimestamp::fromNanoseconds(5)));
    EXPECT_EQ(none.levelCount(), 0);
    EXPECT_EQ(none.stamp().toNanoseconds(), 5);
    // An alignment no block has: the view is built, the first halving fails.
    ImagePyramid viewed(4);
    EXPECT_FALSE(viewed.build(camera.image, false, 3));
    EXPECT_EQ(viewed.levelCount(), 1);
    EXPECT_EQ(viewed.level(0).pixels(), camera.image.pixels());
    ImagePyramid copied(4);
    EXPECT_FALSE(copied.build(camera.image, true, 3));
    EXPECT_EQ(copied.levelCount(), 0);
}

TEST(ImagePyramid, ViewsAndCopiesLeaveTheirSourcesAlone)
{
    CameraImage first(64, 48, 64, 0), second(64, 48, 64, 0);
    std::fill(second.block.begin(), second.block.end(), uint8_t{9});
    const std::vector<uint8_t> firstPixels = first.block;
    // A copy after a view of the same shape writes into the pyramid's own
    // block, not into the image viewed before.
    ImagePyramid pyramid(3);
    ASSERT_TRUE(pyramid.build(first.image, false, 16));
    ASSERT_TRUE(pyramid.build(second.image, true, 16));
    EXPECT_EQ(first.block, firstPixels);
    EXPECT_NE(pyramid.level(0).pixels(), second.image.pixels());
    EXPECT_EQ(pyramid.level(0).row(47)[63], 9);
    // Level 0 as its own source stays as it is, viewed or copied.
    const uint8_t* own = pyramid.level(0).pixels();
    for (bool copy : {false, true})
    {
        ASSERT_TRUE(pyramid.build(pyramid.level(0), copy, 16));
        EXPECT_EQ(pyramid.level(0).pixels(), own);
        EXPECT_TRUE(pyramid.level(0).ownsPixels());
        ExpectPlainLevels(pyramid, second.image);
    }
}

// A snapshot copies the stamp, the count and every level into 16-aligned
// blocks of its own, of the levels' buffer shapes: it keeps the frame when
// the pyramid is built again from another. An empty pyramid makes an empty,
// whole snapshot.
TEST(ImagePyramidSnapshot, CopiesEveryLevelIntoBlocksOfItsOwn)
{
    const CameraImage first(64, 48, 70, 3), second(64, 48, 64, 0);
    ImagePyramid pyramid(4);
    ASSERT_TRUE(pyramid.build(first.image, false, 16, KitTimestamp::fromNanoseconds(77)));
    std::vector<std::vector<uint8_t>> rows;
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t y = 0; y < pyramid.level(i).height(); ++y)
            rows.emplace_back(pyramid.level(i).row(y), pyramid.level(i).row(y) + pyramid.level(i).width());
    SmartPtr<ImagePyramidSnapshot> snapshot(new ImagePyramidSnapshot(pyramid));
    ASSERT_TRUE(pyramid.build(second.image, true, 16, KitTimestamp::fromNanoseconds(78)));
    EXPECT_TRUE(snapshot->valid());
    EXPECT_EQ(snapshot->stamp().toNanoseconds(), 77);
    ASSERT_EQ(snapshot->levelCount(), 4);
    size_t row = 0;
    for (int32_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        const ImageBuffer& level = snapshot->level(i);
        EXPECT_TRUE(level.ownsPixels());
        EXPECT_EQ(reinterpret_cast<uintptr_t>(level.pixels()) % 16, 0u);
        EXPECT_EQ(level.size(), pyramid.level(i).size());
        EXPECT_EQ(level.view().format, kPixelFormatGrayscale);
        for (int32_t y = 0; y < level.height(); ++y, ++row)
            ASSERT_TRUE(std::equal(rows[row].begin(), rows[row].end(), level.row(y))) << y;
    }
    EXPECT_EQ(snapshot->level(0).bufferSize(), (KitSize{70, 48})) << "the viewed frame's own shape";
    EXPECT_EQ(snapshot->level(4).size(), (KitSize{0, 0}));

    const ImagePyramid none(3);
    const ImagePyramidSnapshot empty(none);
    EXPECT_TRUE(empty.valid());
    EXPECT_EQ(empty.levelCount(), 0);
}

// The main road: the pyramids of 30 orbit frames, levels 0 viewed and
// copied in turn into the same pyramid, equal the plain mean level by level.
TEST(ImagePyramid, OrbitFramesEqualThePlainMean)
{
    const orvex::test::SlamScene room = orvex::test::SlamScene::Room(3);
    const orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 30);
    const CameraCalibration camera = orvex::test::SlamCamera();
    ImagePyramid pyramid(4);
    for (int32_t i = 0; i < 30; ++i)
    {
        SCOPED_TRACE("frame " + std::to_string(i));
        const ImageBuffer frame = orvex::test::RenderGrey(room, camera, orbit.poses[static_cast<size_t>(i)]);
        ASSERT_TRUE(pyramid.build(frame, i % 2 == 1, 16, KitTimestamp::fromNanoseconds(i)));
        EXPECT_EQ(pyramid.stamp().toNanoseconds(), i);
        ExpectPlainLevels(pyramid, frame);
    }
}
}
}
