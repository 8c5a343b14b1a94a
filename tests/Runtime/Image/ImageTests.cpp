#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/Image/ImageRef.h"
#include "Runtime/Image/PixelImage.h"
#include "tests/support/ImageFixtures.h"

using namespace orvex::test;

namespace
{
TEST(Images, FormatSizesAndMipGeometry)
{
    struct Case
    {
        int format;
        int bytesPerPixel;
        bool compressed;
    };
    const Case cases[] = {
        {kTexFormatAlpha8, 1, false}, {kTexFormatRGB24, 3, false},   {kTexFormatRGBA32, 4, false},
        {kTexFormatARGB32, 4, false}, {kTexFormatRGB565, 2, false},  {kTexFormatRGBAFloat, 16, false},
        {kTexFormatDXT1, 0, true},    {kTexFormatDXT3, 0, true},     {kTexFormatPVRTC_RGB2, 0, true},
        {kTexFormatATC_RGBA8, 0, true}, {kTexFormatEAC_R, 0, true},  {kTexFormatASTC_RGBA_12x12, 0, true},
        {37, 0, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.bytesPerPixel, GetBytesPerPixel(c.format)) << c.format;
        EXPECT_EQ(c.compressed, IsCompressedTextureFormat(c.format)) << c.format;
    }
    EXPECT_EQ(30, GetRowBytes(10, kTexFormatRGB24));
    EXPECT_EQ(9, CalculateMipCount(256, 100));
    EXPECT_EQ(1, CalculateMipCount(1, 1));
    EXPECT_EQ(2, CalculateMipCount(3, 1));
    EXPECT_EQ(5, CalculateMipCount(4, 2, 16)) << "depth counts";

    // Block sides at the edges of each range.
    const int minDimensions[][2] = {{9, 1},  {10, 4}, {12, 4}, {13, 1}, {29, 1}, {30, 16}, {31, 16}, {32, 8},
                                    {33, 8}, {34, 4}, {36, 4}, {37, 1}, {40, 1}, {41, 4},  {47, 4},  {48, 1}};
    for (const auto& entry : minDimensions)
        EXPECT_EQ(entry[1], GetTextureFormatMinDimension(entry[0])) << entry[0];

    // 8x4 RGBA32: levels of 128, 32 and 8 bytes, then 1x1.
    EXPECT_EQ(0u, CalculateMipMapOffset(8, 4, kTexFormatRGBA32, 0));
    EXPECT_EQ(128u, CalculateMipMapOffset(8, 4, kTexFormatRGBA32, 1));
    EXPECT_EQ(160u, CalculateMipMapOffset(8, 4, kTexFormatRGBA32, 2));
    EXPECT_EQ(168u, CalculateMipMapOffset(8, 4, kTexFormatRGBA32, 3));
    EXPECT_EQ(0u, CalculateMipMapOffset(0, 4, kTexFormatRGBA32, 3));
    // Compressed levels count whole blocks: 8x8 DXT1 is 32 bytes, 4x4 and below 8.
    EXPECT_EQ(32u + 8u + 8u, CalculateMipMapOffset(8, 8, kTexFormatDXT1, 3));
    EXPECT_EQ(64u, CalculateImageSize(8, 8, kTexFormatDXT5));
    EXPECT_EQ(32u, CalculateImageSize(1, 1, kTexFormatPVRTC_RGB4));
    EXPECT_EQ(16u * 4u, CalculateImageSize(12, 12, kTexFormatASTC_RGB_4x4 + 2));  // 6x6 blocks
}

TEST(Images, ClipBlitAndPad)
{
    std::vector<uint8_t> rgba = MakeRgbaPattern(4, 4, 9);
    ImageRef source(4, 4, 16, kTexFormatRGBA32, rgba.data());
    const ImageRef clip = source.ClipImage(1, 2, 10, 10);
    EXPECT_EQ(3, clip.GetWidth());
    EXPECT_EQ(2, clip.GetHeight());
    EXPECT_EQ(1, clip.GetImageData()[0]);
    EXPECT_EQ(2, clip.GetImageData()[1]);

    // Mode 0 converts without scaling: RGBA into ARGB, the common part only.
    std::vector<uint8_t> argb(6 * 6 * 4, 0);
    ImageRef target(6, 6, 24, kTexFormatARGB32, argb.data());
    target.BlitImage(clip, ImageBlitMode::Copy);
    EXPECT_EQ((std::vector<uint8_t>{255, 1, 2, 9}), std::vector<uint8_t>(argb.begin(), argb.begin() + 4));
    EXPECT_EQ((std::vector<uint8_t>{255, 3, 3, 9}), std::vector<uint8_t>(argb.begin() + 24 + 8, argb.begin() + 24 + 12));
    EXPECT_EQ(0, argb[3 * 4]);  // column 3 untouched

    // Padding repeats column 2 rightwards and row 1 downwards.
    PadImageEdges(target, 3, 2);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
        {
            const uint8_t* p = &argb[static_cast<size_t>(y * 24 + x * 4)];
            EXPECT_EQ(1 + (x < 3 ? x : 2), p[1]) << x << "," << y;
            EXPECT_EQ(2 + (y < 2 ? y : 1), p[2]) << x << "," << y;
        }

    // Mode 2 scales: a 2x2 image of two colours onto 4x4, corners keep theirs.
    std::vector<uint8_t> small = {0, 0, 0, 255, 200, 0, 0, 255, 0, 0, 0, 255, 200, 0, 0, 255};
    std::vector<uint8_t> large(4 * 4 * 3, 1);
    ImageRef scaled(4, 4, 12, kTexFormatRGB24, large.data());
    scaled.BlitImage(ImageRef(2, 2, 8, kTexFormatRGBA32, small.data()), ImageBlitMode::BilinearScale);
    EXPECT_EQ(0, large[0]);
    EXPECT_EQ(200, large[3 * 3]);
    EXPECT_EQ(50, large[1 * 3]);
    EXPECT_EQ(150, large[2 * 3]);

    // Nothing happens without data or between formats that do not convert.
    ImageRef compressed(4, 4, 8, kTexFormatDXT1, large.data());
    EXPECT_EQ(nullptr, compressed.GetImageData());
    scaled.BlitImage(compressed, ImageBlitMode::Copy);
    EXPECT_EQ(0, large[0]);
    std::vector<uint8_t> floats(4 * 4 * 16, 0);
    ImageRef floatImage(4, 4, 64, kTexFormatRGBAFloat, floats.data());
    floatImage.BlitImage(source, ImageBlitMode::Copy);
    EXPECT_EQ(0, floats[0]);
}

TEST(Images, CompressedBlockRows)
{
    // A 8x4 DXT1 level (two blocks in one row) into 16x8 (four per row, two rows).
    std::vector<uint8_t> source(16);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint8_t>(i + 1);
    std::vector<uint8_t> target(4 * 2 * 8, 0xEE);
    CopyBlocksToPaddedImage(kTexFormatDXT1, source.data(), 8, 4, target.data(), 16, 8, true);
    EXPECT_EQ(std::vector<uint8_t>(source.begin(), source.end()), std::vector<uint8_t>(target.begin(), target.begin() + 16));
    for (size_t i = 16; i < target.size(); ++i)
        EXPECT_EQ(0, target[i]) << i;

    // Without zero fill only the copied bytes change; sixteen-byte blocks for DXT5.
    std::vector<uint8_t> wide(32, 7), narrow(16, 0xEE);
    CopyBlocksToPaddedImage(kTexFormatDXT5, wide.data(), 8, 4, narrow.data(), 4, 4, false);
    EXPECT_EQ(std::vector<uint8_t>(16, 7), narrow);

    // The decompression hook answers false until a decoder is installed.
    uint8_t rgba[64];
    EXPECT_FALSE(DecompressTextureBlocks(kTexFormatDXT1, 4, 4, 0, source.data(), 4, 4, rgba));
}


TEST(PixelImage, ConvertsAndEncodesBottomRowFirstImagesUpright)
{
    PixelImage image(3, 2, kTexFormatRGBA32);
    ASSERT_TRUE(image.HasPixels());
    EXPECT_EQ(image.GetByteSize(), 24u);
    // Row 0 is the bottom of the picture.
    for (int x = 0; x < 3; ++x)
    {
        uint8_t* bottom = image.GetRowPtr(0) + x * 4;
        uint8_t* top = image.GetRowPtr(1) + x * 4;
        bottom[0] = 200, bottom[1] = static_cast<uint8_t>(x), bottom[2] = 0, bottom[3] = 10;
        top[0] = 0, top[1] = static_cast<uint8_t>(x), top[2] = 200, top[3] = 20;
    }
    const PixelImage rgb = image.Converted(kTexFormatRGB24);
    ASSERT_TRUE(rgb.HasPixels());
    EXPECT_EQ(rgb.GetRowBytes(), 9);
    EXPECT_EQ(rgb.GetRowPtr(1)[2 * 3 + 2], 200);

    dynamic_array<uint8_t> png(kMemTempAlloc);
    ASSERT_TRUE(EncodeImageToPNG(rgb, png));
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(DecodePng(std::vector<uint8_t>(png.begin(), png.end()), width, height, rgba, &channels));
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(channels, 3);
    EXPECT_EQ(rgba[0 * 4 + 2], 200) << "the first file row is the picture's top";
    EXPECT_EQ(rgba[(3 + 1) * 4 + 0], 200);
    EXPECT_EQ(rgba[(3 + 1) * 4 + 1], 1);

    // What cannot be made or encoded.
    EXPECT_FALSE(PixelImage(0, 4, kTexFormatRGBA32).HasPixels());
    EXPECT_FALSE(PixelImage(4, 4, kTexFormatDXT1).HasPixels());
    EXPECT_FALSE(image.Converted(kTexFormatRGBAFloat).HasPixels());
    EXPECT_FALSE(EncodeImageToPNG(image.Converted(kTexFormatARGB32), png));
    EXPECT_TRUE(png.empty());
    EXPECT_FALSE(EncodeImageToPNG(PixelImage(), png));
    PixelImage moved = std::move(image);
    EXPECT_TRUE(moved.HasPixels());
    EXPECT_FALSE(image.HasPixels());
}
}
