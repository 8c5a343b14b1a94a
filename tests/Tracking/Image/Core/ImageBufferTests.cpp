#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "Platform/Folders.h"
#include "tests/support/KitImageFixtures.h"
#include "tests/support/TestFolders.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Platform/Files/PlatformFiles.h"

namespace
{
using namespace VRIX;

TEST(KitImageBuffer, ResizeKeepsAndReshapesItsBlock)
{
    ImageBuffer image;
    ASSERT_TRUE(image.resize(KitSize{64, 48}));
    uint8_t* block = image.pixels();
    EXPECT_EQ(image.stride(), 64);
    EXPECT_EQ(image.view().format, kPixelFormatGrayscale);
    EXPECT_EQ(image.view().pixels, block);
    // Smaller: the same block; wider than its shape but within capacity: reshaped.
    ASSERT_TRUE(image.resize(KitSize{32, 20}));
    EXPECT_EQ(image.pixels(), block);
    ASSERT_TRUE(image.resize(KitSize{96, 30}));
    EXPECT_EQ(image.pixels(), block);
    EXPECT_GE(image.bufferWidth(), 96);
    EXPECT_LE(static_cast<int64_t>(image.bufferWidth()) * image.bufferHeight(), 64 * 48);
    ASSERT_TRUE(image.resize(KitSize{128, 128}));
    EXPECT_EQ(image.view().bufferSize, static_cast<uint64_t>(image.stride()) * image.height());
    image.release();
    EXPECT_EQ(image.pixels(), nullptr);
    EXPECT_EQ(image.width(), 0);

    ImageBuffer16 words;
    ASSERT_TRUE(words.resize(KitSize{10, 4}));
    EXPECT_EQ(words.requestedFormat(), kPixelFormatRGB565);
    EXPECT_EQ(words.stride(), words.bufferWidth() * 2);
    const std::vector<uint16_t> source(12 * 3, 0x1234);
    words.copyFrom(source.data(), KitSize{5, 3}, KitSize{12, 3});
    EXPECT_EQ(words.row(2)[4], 0x1234);
}

TEST(KitImageBuffer, DownsamplesByMeansWithBorder)
{
    uint8_t pixels[4 * 4] = {1, 2, 10, 10, 2, 2, 10, 11, 0, 0, 255, 255, 0, 4, 255, 255};
    ImageBuffer source(pixels, KitSize{4, 4}, 0);
    ImageBuffer half;
    ASSERT_TRUE(half.resize(KitSize{2, 2}));
    ASSERT_TRUE(source.downsampleBy2(half));
    EXPECT_EQ(half.row(0)[0], 1);  // (1 + 2 + 2 + 2) / 4, truncated
    EXPECT_EQ(half.row(0)[1], 10);
    EXPECT_EQ(half.row(1)[0], 1);
    EXPECT_EQ(half.row(1)[1], 255);
    ImageBuffer quarter;
    ASSERT_TRUE(source.downsampleBy4(quarter));
    EXPECT_EQ(quarter.width(), 1);
    EXPECT_EQ(quarter.row(0)[0], (1 + 2 + 10 + 10 + 2 + 2 + 10 + 11 + 0 + 0 + 255 * 4 + 0 + 4) / 16);
    ImageBuffer odd(pixels, KitSize{3, 4}, 4);
    EXPECT_FALSE(odd.downsampleBy4(quarter));
}

TEST(KitImageBuffer, BitMaskAndFixedPoint)
{
    BitMask mask;
    mask.resize(KitSize{17, 3});
    EXPECT_EQ(mask.bytesPerRow(), 3);
    mask.clear();
    mask.set(0, 0, true);
    mask.set(16, 2, true);
    EXPECT_EQ(mask.bits()[0], 0x80);
    EXPECT_TRUE(mask.get(16, 2));
    EXPECT_FALSE(mask.get(15, 2));
    mask.set(0, 0, false);
    EXPECT_EQ(mask.bits()[0], 0);

    EXPECT_EQ(FloatToFixed(16, 1.5f), 98304);
    EXPECT_EQ(FloatToFixed(8, -2.25f), -576);
    EXPECT_EQ(FloatToFixed(4, 0.01f), 0);
    EXPECT_EQ(FloatToFixed(0, 7.9f), 7);
}

class KitImageFiles : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        orvex::test::SetUpTestFolders();
        PLCreateDataFolders();
    }
    static void TearDownTestSuite() { orvex::test::RemoveTestFolders(); }
};

TEST_F(KitImageFiles, BitmapsOfRgb565Images)
{
    ImageBuffer16 image;
    ASSERT_TRUE(image.resize(KitSize{3, 2}));
    const uint16_t values[6] = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0x0821};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            image.row(y)[x] = values[y * 3 + x];
    const std::string path16 = orvex::test::TestPath("dump16.bmp");
    ASSERT_TRUE(writeBmp(StoragePath(path16.c_str(), kStorageFull), image, false));
    orvex::test::BmpImage bmp;
    ASSERT_TRUE(orvex::test::ReadBmp(path16, bmp));
    EXPECT_EQ(bmp.bitsPerPixel, 16);
    EXPECT_EQ(bmp.dataOffset, 66u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(bmp.pixels[2 * i] | (bmp.pixels[2 * i + 1] << 8), values[i]) << i;

    const std::string path24 = orvex::test::TestPath("dump24.bmp");
    ASSERT_TRUE(writeBmp(StoragePath(path24.c_str(), kStorageFull), image, true));
    ASSERT_TRUE(orvex::test::ReadBmp(path24, bmp));
    EXPECT_EQ(bmp.bitsPerPixel, 24);
    EXPECT_EQ(bmp.dataOffset, 54u);
    EXPECT_EQ(bmp.pixels[2], 0xF8);  // red of (0, 0), stored B, G, R
}

TEST_F(KitImageFiles, DepthFiles)
{
    const std::vector<uint16_t> depth = {0, 1, 1000, 65535, 300, 7};
    const std::vector<uint8_t> png = orvex::test::EncodeGrey16Png(3, 2, depth);
    const std::string pngPath = orvex::test::TestPath("depth.png");
    std::ofstream(pngPath, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                   static_cast<std::streamsize>(png.size()));
    ImageBuffer16 image;
    ASSERT_TRUE(readDepthPng(StoragePath(pngPath.c_str(), kStorageFull), image));
    EXPECT_EQ(image.row(0)[3 - 1], 1000);
    EXPECT_EQ(image.row(1)[1], 300);
    EXPECT_EQ(image.row(1)[0], 65535);
    EXPECT_EQ(image.row(0)[0], 0);

    // Depth floats: big-endian, rows bottom-up.
    std::vector<uint8_t> bytes = {8, 0, 0, 2, 0, 2, 0, 0};
    const float values[4] = {1.0f, 2.0f, 3.0f, -4.5f};
    for (float value : values)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, &value, 4);
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<uint8_t>(bits >> shift));
    }
    const std::string floatPath = orvex::test::TestPath("depth.zt");
    std::ofstream(floatPath, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
    ImageBuffer32 floats;
    ASSERT_TRUE(readDepthFloat(StoragePath(floatPath.c_str(), kStorageFull), floats));
    EXPECT_EQ(floats.row(0)[0], 3.0f);
    EXPECT_EQ(floats.row(1)[1], 2.0f);
    EXPECT_EQ(floats.row(0)[1], -4.5f);
    // A header whose values the file lacks fails before allocating.
    bytes.resize(12);
    std::ofstream(floatPath, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_FALSE(readDepthFloat(StoragePath(floatPath.c_str(), kStorageFull), floats));
}
}
