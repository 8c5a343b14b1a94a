// Pixel-format codes and shared images.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Tracking/Base/KitMemory.h"
#include "Tracking/Base/SharedImage.h"

namespace VRIX
{
namespace
{
TEST(PixelFormats, BitsAndNames)
{
    const struct
    {
        uint32_t code;
        uint32_t bits;
        const char* name;
    } cases[] = {{0x1000110E, 24, "unknown"}, {0x10001100, 0, "unknown"},   {0x10001105, 0, "unknown"},
                 {0x10001101, 8, "GRAYSCALE"}, {0x10001107, 12, "NV12"},     {0x10001109, 12, "NV21"},
                 {0x1000110C, 16, "RGB5551"},  {0x10003816, 32, "BGRA8888"}, {0x1000381A, 16, "DEPTH-USHORT"},
                 {0, 0, "unknown"}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(KitPixelFormatBitsPerPixel(c.code), c.bits) << std::hex << c.code;
        EXPECT_STREQ(KitPixelFormatName(c.code), c.name);
    }
}

TEST(SharedImage, AllocatedLayout)
{
    SmartPtr<SharedImage> image(new SharedImage);
    EXPECT_EQ(image->format(), kPixelFormatNone);
    EXPECT_EQ(image->pixels(), nullptr);
    image->setUserValue(9);
    ASSERT_TRUE(image->allocate({640, 480}, {640, 720}, kPixelFormatNV12, 16));
    EXPECT_EQ(image->stride(), 960);
    ASSERT_NE(image->buffer(), nullptr);
    EXPECT_EQ(image->buffer()->size(), 691200u);
    EXPECT_EQ(image->pixels(), image->buffer()->data());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(image->pixels()) % 16, 0u);
    EXPECT_EQ(image->userValue(), 0u);

    // Refusals leave the image as it was.
    EXPECT_FALSE(image->allocate({-1, 4}, {4, 4}, kPixelFormatGrayscale, 16));
    EXPECT_FALSE(image->allocate({8, 8}, {4, 8}, kPixelFormatGrayscale, 16));
    EXPECT_FALSE(image->allocate({1, 1}, {0x7FFFFFFF, 1}, kPixelFormatBGRA8888, 16));
    EXPECT_EQ(image->stride(), 960);
    EXPECT_EQ(image->format(), kPixelFormatNV12);

    // A new allocation lets the old buffer go; an unknown format gives an empty one.
    const int32_t blocks = LiveAlignedBlockCount();
    ASSERT_TRUE(image->allocate({3, 3}, {3, 3}, 0x10001105, 16));
    EXPECT_EQ(image->buffer()->size(), 0u);
    EXPECT_EQ(LiveAlignedBlockCount(), blocks);
    EXPECT_EQ(SharedImage::create({-2, 2}, kPixelFormatGrayscale, 16), nullptr);
}

TEST(SharedImage, WrappingDerivesStrideAndPaddedWidth)
{
    std::vector<uint8_t> pixels(320 * 10 + 256);
    SharedImage image;
    // 64-aligned but not 128-aligned.
    uint8_t* aligned = pixels.data() + (128 - reinterpret_cast<uintptr_t>(pixels.data()) % 128) + 64;
    EXPECT_EQ(image.wrap({100, 10}, kPixelFormatRGB888, aligned, 0), 64u);
    EXPECT_EQ(image.stride(), 300);
    EXPECT_EQ(image.paddedWidth(), 100);
    EXPECT_EQ(image.paddedHeight(), 10);
    EXPECT_EQ(image.wrap({100, 10}, kPixelFormatRGB888, aligned + 1, 320), 1u);
    EXPECT_EQ(image.paddedWidth(), 106);
    EXPECT_EQ(image.wrap({4, 4}, 0x10001105, aligned, 8), 64u);
    EXPECT_EQ(image.paddedWidth(), 0);
    EXPECT_EQ(image.buffer(), nullptr);

    SmartPtr<SharedImage> owning(SharedImage::create({4, 4}, kPixelFormatGrayscale, 16));
    ASSERT_TRUE(owning);
    EXPECT_FALSE(owning->wrapIfUnowned({4, 4}, kPixelFormatGrayscale, aligned, 0));
    EXPECT_EQ(owning->pixels(), owning->buffer()->data());
    EXPECT_TRUE(image.wrapIfUnowned({2, 2}, kPixelFormatGrayscale, aligned, 0));
    EXPECT_EQ(image.width(), 2);
}

TEST(SharedImage, CopiesByBlockOrByRow)
{
    // Source rows of 6 bytes, 4 of them pixels: 1 2 3 4 x x / 5 6 7 8 y y.
    const uint8_t padded[] = {1, 2, 3, 4, 90, 91, 5, 6, 7, 8, 92, 93};

    std::vector<uint8_t> out(16, 0xEE);
    SharedImage tight;
    tight.wrap({4, 2}, kPixelFormatGrayscale, out.data(), 0);
    const uint8_t dense[] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(tight.copyPixels(dense, {4, 2}, {4, 2}, kPixelFormatGrayscale));
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 9), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 0xEE}));

    // Equal padded layouts: whole padded rows arrive, the last one complete.
    std::fill(out.begin(), out.end(), 0xEE);
    SharedImage wide;
    wide.wrap({4, 2}, kPixelFormatGrayscale, out.data(), 6);
    ASSERT_TRUE(wide.copyPixels(padded, {4, 2}, {6, 2}, kPixelFormatGrayscale));
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 13),
              (std::vector<uint8_t>{1, 2, 3, 4, 90, 91, 5, 6, 7, 8, 92, 93, 0xEE}));

    // Different layouts: row by row, the second row read 6 bytes after the first.
    std::fill(out.begin(), out.end(), 0xEE);
    ASSERT_TRUE(tight.copyPixels(padded, {4, 2}, {6, 2}, kPixelFormatGrayscale));
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 9), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 0xEE}));

    // A size mismatch changes nothing.
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_FALSE(tight.copyPixels(dense, {2, 4}, {2, 4}, kPixelFormatGrayscale));
    EXPECT_FALSE(tight.copyPixels(dense, {4, 3}, {4, 3}, kPixelFormatGrayscale));
    EXPECT_EQ(out, std::vector<uint8_t>(16, 0xEE));
}

TEST(SharedImage, CopiesBetweenImagesStayInsideTheBuffer)
{
    SmartPtr<SharedImage> source(SharedImage::create({8, 8}, kPixelFormatRGB565, 16));
    SmartPtr<SharedImage> destination(SharedImage::create({8, 8}, kPixelFormatRGB565, 16));
    for (uint64_t i = 0; i < source->buffer()->size(); ++i)
        source->pixels()[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(destination->copyFrom(*source));
    EXPECT_EQ(std::memcmp(destination->pixels(), source->pixels(), 128), 0);

    // A source of a wider format than the buffer holds is refused, not overrun.
    SmartPtr<SharedImage> gray(SharedImage::create({8, 8}, kPixelFormatGrayscale, 16));
    EXPECT_FALSE(gray->copyFrom(*source));
    EXPECT_TRUE(destination->copyFromImageBuffer(gray->pixels(), {8, 8}, kPixelFormatGrayscale, 8));
    EXPECT_FALSE(gray->copyFromImageBuffer(source->pixels(), {8, 8}, kPixelFormatRGB565, 16));

    // Related objects go with the image.
    SmartPtr<KitMemoryBuffer> related(new KitMemoryBuffer(4, 4));
    gray->setRelated(related.get());
    EXPECT_EQ(related->getRefCount(), 2);
    gray.reset();
    EXPECT_EQ(related->getRefCount(), 1);
}
}
}
