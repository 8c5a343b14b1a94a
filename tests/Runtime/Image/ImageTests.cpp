/*
 * Checks texture format tables, mip and image size arithmetic, views over raw pixels, blits,
 * padding and block copies, then the image class that owns its buffer, up to a PNG round trip. The
 * view tests wrap a local buffer in an ImageRef, run an operation on the view and read the result
 * from that buffer, so the buffer has to outlive the view and the row byte count given has to
 * match it. Expected values are literals or short sums worked out by hand, not taken from a second
 * implementation. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Runtime/Image/ImageEncoder.h"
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
        // Zero has two meanings: a block-compressed format, which has no whole size per pixel, or
        // a code such as 37 that names no format. The compressed flag tells them apart.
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
    // Rows are tight: 10 pixels of 3 bytes make 30, not rounded up to a multiple of four.
    EXPECT_EQ(30, GetRowBytes(10, kTexFormatRGB24));
    // The longest side decides the count: 256 halves eight times to reach 1, which makes nine
    // levels whatever the other side is. Odd sides round down, so 3x1 goes straight to 1x1.
    EXPECT_EQ(9, CalculateMipCount(256, 100));
    EXPECT_EQ(1, CalculateMipCount(1, 1));
    EXPECT_EQ(2, CalculateMipCount(3, 1));
    // 4x2 alone would have three levels; the depth 16, 8, 4, 2, 1 makes five.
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
    // A zero side gives offset 0 for a later level too, instead of summing levels whose sides were
    // raised to 1.
    EXPECT_EQ(0u, CalculateMipMapOffset(0, 4, kTexFormatRGBA32, 3));
    // Compressed levels count whole blocks: 8x8 DXT1 is 32 bytes, 4x4 and below 8.
    EXPECT_EQ(32u + 8u + 8u, CalculateMipMapOffset(8, 8, kTexFormatDXT1, 3));
    // Four 4x4 blocks of 16 bytes.
    EXPECT_EQ(64u, CalculateImageSize(8, 8, kTexFormatDXT5));
    // A 1x1 level is still charged for the smallest PVRTC surface: 8x8 pixels at four bits each
    // are 32 bytes.
    EXPECT_EQ(32u, CalculateImageSize(1, 1, kTexFormatPVRTC_RGB4));
    // Adding 2 steps from the 4x4 code past 5x5 to 6x6, so this relies on the ASTC codes being
    // consecutive. 12x12 is then 2x2 blocks of 16 bytes.
    EXPECT_EQ(16u * 4u, CalculateImageSize(12, 12, kTexFormatASTC_RGB_4x4 + 2));  // 6x6 blocks
}

TEST(Images, FormatPredicatesFollowTheTable)
{
    // Every code 0-59 and one past each end, against the table's columns.
    auto in = [](int v, std::initializer_list<int> set) { return std::find(set.begin(), set.end(), v) != set.end(); };
    // Just the first 24 entries are written; the language sets the rest to 0, which is the
    // expected size for codes 24 to 59. Code 23 has 12 bytes although it is not a valid format,
    // and 22 is valid with size 0, so size cannot stand in for the validity check.
    const int bytes[60] = {0, 1, 2, 3, 4, 4, 16, 2, 3, 2, 0, 0, 0, 2, 4, 2, 4, 8, 4, 8, 16, 2, 0, 12};
    for (int f = -1; f <= 60; ++f)
    {
        SCOPED_TRACE(f);
        const bool valid = (f >= 1 && f <= 22) || (f >= 30 && f <= 36) || (f >= 41 && f <= 59);
        const bool compressed = (f >= 10 && f <= 12) || (f >= 30 && f <= 36) || (f >= 41 && f <= 59);
        // The range test guards the array, since the loop also visits -1 and 60.
        EXPECT_EQ(f >= 0 && f < 60 ? bytes[f] : 0, GetBytesPerPixel(f));
        EXPECT_EQ(valid, IsValidTextureFormat(f));
        EXPECT_EQ(compressed, IsCompressedTextureFormat(f));
        // Codes 30 to 33 and 48 to 59 are compressed and still report a block side of 1, so 1 does
        // not mean uncompressed.
        const bool fours = (f >= 10 && f <= 12) || (f >= 34 && f <= 36) || (f >= 41 && f <= 47);
        EXPECT_EQ(fours ? 4 : 1, GetTextureFormatBlockSize(f));
        EXPECT_EQ(f == 30 || f == 31 ? 16 : f == 32 || f == 33 ? 8 : fours ? 4 : 1, GetTextureFormatMinDimension(f));
        EXPECT_EQ(in(f, {1, 2, 4, 5, 6, 9, 11, 12, 13, 14, 17, 20, 31, 33, 36, 46, 47}) || (f >= 54 && f <= 59),
                  HasAlphaTextureFormat(f));
        EXPECT_EQ(in(f, {6, 18, 19, 20}), IsFloatTextureFormat(f));
        // For uncompressed formats the padding is one pixel, for example 4 bytes for a 4-byte
        // format; compressed formats have none.
        EXPECT_EQ(compressed ? 0 : GetBytesPerPixel(f), GetTextureDataPadding(f));
        EXPECT_EQ(in(f, {1, 3}), IsDepthRTFormat(f));
        EXPECT_EQ(in(f, {1, 2, 3, 13, 15}), IsPointFilteredRTFormat(f));
    }
    EXPECT_EQ(16, GetImagePadding());
}

TEST(Images, ImageAndChainSizes)
{
    // Width, height, depth, expected count. An image with no extent has zero levels, not one.
    // 100x30 runs 100, 50, 25, 12, 6, 3, 1, which is seven.
    const int mips[][4] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {256, 128, 1, 9}, {100, 30, 1, 7}, {1, 1, 8, 4}};
    for (const auto& c : mips)
        EXPECT_EQ(c[3], CalculateMipCount(c[0], c[1], c[2])) << c[0] << "x" << c[1] << "x" << c[2];

    struct Size
    {
        int width, height, format;
        uint64_t bytes;
    };
    // Rounding depends on the format family. 5x5 DXT5 rounds up to 2x2 blocks of 16 bytes, 64 in
    // all, but 6x4 ETC_RGB4 is counted as 24 pixels at four bits, 12 bytes, not as two whole
    // blocks. A zero or negative side gives 0.
    const Size sizes[] = {
        {1, 1, kTexFormatDXT1, 8},          {5, 5, kTexFormatDXT5, 64},        {8, 8, kTexFormatPVRTC_RGB2, 32},
        {4, 4, kTexFormatPVRTC_RGB4, 32},   {2, 2, kTexFormatETC_RGB4, 8},     {6, 4, kTexFormatETC_RGB4, 12},
        {7, 7, kTexFormatASTC_RGB_5x5, 64}, {3, 2, kTexFormatRGBA32, 24},      {3, 3, kTexFormatYUY2, 18},
        {4, 4, kTexFormatETC2_RGBA8, 16},   {4, 4, kTexFormatATC_RGBA8, 16},   {0, 4, kTexFormatRGBA32, 0},
        {4, -1, kTexFormatDXT1, 0},         {13, 13, kTexFormatASTC_RGBA_12x12, 64},
    };
    for (const Size& c : sizes)
        EXPECT_EQ(c.bytes, CalculateImageSize(c.width, c.height, c.format))
            << c.width << "x" << c.height << " format " << c.format;

    // 256 + 64 + 16 + 4 bytes.
    EXPECT_EQ(340u, CalculateImageMipMapSize(8, 8, kTexFormatRGBA32));
    // 128 + 32 + 8 + 8 + 8: the 2x2 and 1x1 levels each still take a full 8-byte block.
    EXPECT_EQ(184u, CalculateImageMipMapSize(16, 16, kTexFormatDXT1));
    // Base size, wanted size, expected level. A wanted size above the base stays at level 0, and
    // 300x200 picks level 3, 37x25, for 40x40.
    const int closest[][5] = {{256, 256, 64, 64, 2}, {256, 128, 100, 100, 1}, {64, 64, 128, 128, 0}, {300, 200, 40, 40, 3}};
    for (const auto& c : closest)
        EXPECT_EQ(c[4], CalculateClosestMipLevel(c[0], c[1], c[2], c[3])) << c[0] << "x" << c[1];

    // 64-bit sizes: a 16384^2 RGBAFloat level is 4 GiB (32 bits wrap it to
    // 0), its chain a third more; sides near 2^31 overflow to the marker,
    // which every size check refuses.
    EXPECT_EQ(uint64_t(1) << 32, CalculateImageSize(16384, 16384, kTexFormatRGBAFloat));
    // The fourteen levels below the base hold (4^14 - 1) / 3 = 89478485 pixels of 16 bytes, which
    // is the added number.
    EXPECT_EQ((uint64_t(1) << 32) + 1431655760u, CalculateImageMipMapSize(16384, 16384, kTexFormatRGBAFloat));
    EXPECT_EQ(kImageSizeOverflow, CalculateImageSize(INT32_MAX, INT32_MAX, kTexFormatRGBAFloat));
    EXPECT_EQ(kImageSizeOverflow, CalculateImageMipMapSize(INT32_MAX, INT32_MAX, kTexFormatRGBAFloat));
    // 2^70 does not fit in 64 bits, so the product has to become the marker rather than its low
    // bits.
    EXPECT_EQ(kImageSizeOverflow, CheckedSizeMultiply(uint64_t(1) << 40, uint64_t(1) << 30));
    // The marker survives an addition, so one overflowed level still shows in a chain total.
    EXPECT_EQ(kImageSizeOverflow, CheckedSizeAdd(kImageSizeOverflow, 0));
    // Levels past 31 are 1x1 each.
    EXPECT_EQ(CalculateMipMapOffset(4, 4, kTexFormatRGBA32, 3) + 37 * 4,
              CalculateMipMapOffset(4, 4, kTexFormatRGBA32, 40));
}

TEST(Images, ViewsKeepDataOnlyForViewFormats)
{
    uint8_t buffer[64] = {};
    // The constructor drops the pointer for these formats, so a null from GetImageData() is how a
    // caller sees that a view cannot be used. R16 is in the list because being uncompressed is not
    // enough.
    for (int format : {int(kTexFormatR16), int(kTexFormatDXT1), 22, 23, int(kTexFormatASTC_RGB_4x4), 0, 999})
        EXPECT_EQ(nullptr, ImageRef(2, 2, 8, format, buffer).GetImageData()) << format;
    EXPECT_EQ(nullptr, ImageRef(0, 2, 8, kTexFormatRGBA32, buffer).GetImageData());
    const ImageRef abgr(2, 2, 8, kTexFormatABGR32View, buffer);
    EXPECT_EQ(buffer, abgr.GetImageData());

    // The view-only format converts: bytes A, B, G, R.
    uint8_t rgba[4] = {10, 20, 30, 40};
    ImageRef(1, 1, 4, kTexFormatABGR32View, buffer).BlitImage(ImageRef(1, 1, 4, kTexFormatRGBA32, rgba),
                                                             ImageBlitMode::Copy);
    EXPECT_EQ((std::vector<uint8_t>{40, 30, 20, 10}), std::vector<uint8_t>(buffer, buffer + 4));

    // Clipping past the width is empty; a negative origin keeps the width.
    uint8_t pixels[4 * 4 * 4] = {};
    const ImageRef image(4, 4, 16, kTexFormatRGBA32, pixels);
    // Column 5 lies beyond the width of 4, so the clip has neither width nor data.
    EXPECT_EQ(nullptr, image.ClipImage(5, 0, 2, 2).GetImageData());
    EXPECT_EQ(0, image.ClipImage(5, 0, 2, 2).GetWidth());
    // The origin is moved to 0 and the size stays 3x2; the part lying outside is not subtracted. A
    // caller that wants the true overlap has to shrink the size itself.
    const ImageRef shifted = image.ClipImage(-1, -3, 3, 2);
    EXPECT_EQ(3, shifted.GetWidth());
    EXPECT_EQ(2, shifted.GetHeight());
    EXPECT_EQ(pixels, shifted.GetImageData());
    // Clipping a view that holds no data yields an empty one, although the 2x2 area lies within
    // its 4x4 size.
    const ImageRef none = ImageRef(4, 4, 16, kTexFormatDXT1, pixels).ClipImage(0, 0, 2, 2);
    EXPECT_EQ(0, none.GetWidth());
    EXPECT_EQ(0, none.GetRowBytes());
}

TEST(Images, ScaleSamplesTheNearestPixelAndModesOutsideTheRangeCopy)
{
    // One row 0, 10, 20, 30 scaled to 2 and to 8 pixels.
    uint8_t row[4] = {0, 10, 20, 30};
    const ImageRef source(4, 1, 4, kTexFormatAlpha8, row);
    uint8_t two[2] = {}, eight[8] = {};
    // Samples are taken at pixel centres. With two source pixels per target pixel the centres fall
    // at 0.5 * 2 = 1 and 1.5 * 2 = 3, so pixels 1 and 3 are read: 10 and 30, not 0 and 20.
    ImageRef(2, 1, 2, kTexFormatAlpha8, two).BlitImage(source, ImageBlitMode::Scale);
    EXPECT_EQ((std::vector<uint8_t>{10, 30}), std::vector<uint8_t>(two, two + 2));
    ImageRef(8, 1, 8, kTexFormatAlpha8, eight).BlitImage(source, ImageBlitMode::Scale);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 10, 10, 20, 20, 30, 30}), std::vector<uint8_t>(eight, eight + 8));
    uint8_t copied[2] = {};
    // A mode value outside the enum acts as Copy: the first two pixels are taken unscaled, 0 and
    // 10 instead of 10 and 30.
    ImageRef(2, 1, 2, kTexFormatAlpha8, copied).BlitImage(source, static_cast<ImageBlitMode>(7));
    EXPECT_EQ((std::vector<uint8_t>{0, 10}), std::vector<uint8_t>(copied, copied + 2));
}

TEST(Images, MipGenerationFillsTheChainInPlace)
{
    // 4x4 RGBA32: rows of 0 and 200 average to 100 at 2x2 and 1x1.
    std::vector<uint8_t> chain(CalculateImageMipMapSize(4, 4, kTexFormatRGBA32), 7);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 4; ++c)
                chain[(y * 4 + x) * 4 + c] = y % 2 == 0 ? 0 : 200;
    // Level 0 is read from the front of the buffer and the smaller levels are written behind it,
    // here bytes 64 to 83, so the buffer must have the size of the whole chain. The fill value 7
    // would reveal a level left unwritten.
    CreateMipMap(chain.data(), 4, 4, 1, kTexFormatRGBA32);
    for (size_t i = 64; i < chain.size(); ++i)
        EXPECT_EQ(100, chain[i]) << i;

    // A 2x2x3 volume: slices 0 and 1 average into the one next slice, slice
    // 2 is not used; the chain is 2x2x3, 1x1x1.
    std::vector<uint8_t> volume(2 * 2 * 3 + 1, 0);
    std::fill(volume.begin(), volume.begin() + 4, 10);
    std::fill(volume.begin() + 4, volume.begin() + 8, 30);
    std::fill(volume.begin() + 8, volume.begin() + 12, 250);
    CreateMipMap(volume.data(), 2, 2, 3, kTexFormatAlpha8);
    // (10 + 30) / 2 is 20. Letting the third slice take part would raise it to about 97.
    EXPECT_EQ(20, volume[12]);

    // A zero side: the chain is 0 bytes, so nothing is written (a 0 x 250
    // texture read from a file would otherwise get 1 x 125 and smaller).
    uint8_t guard[2] = {9, 9};
    CreateMipMap(guard, 0, 250, 1, kTexFormatARGB4444);
    EXPECT_EQ(9, guard[0]);
    EXPECT_EQ(9, guard[1]);
}

TEST(Images, OpaqueAlphaBlocks)
{
    // Two 8-byte blocks of a 8x4 level into 16-byte blocks of an 8-wide target.
    std::vector<uint8_t> source(16);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint8_t>(i + 1);
    std::vector<uint8_t> target(32, 0);
    // The return value is the source position after the blocks read, here two of 8 bytes, so a
    // caller can go straight on with the next level.
    EXPECT_EQ(source.data() + 16, ExpandBlocksWithOpaqueAlpha(source.data(), 8, 4, target.data(), 8));
    for (int block = 0; block < 2; ++block)
    {
        // Each target block is 8 bytes of alpha, all ones for opaque, followed by the 8 colour
        // bytes unchanged.
        EXPECT_EQ(std::vector<uint8_t>(8, 0xFF), std::vector<uint8_t>(target.begin() + block * 16, target.begin() + block * 16 + 8));
        EXPECT_EQ(std::vector<uint8_t>(source.begin() + block * 8, source.begin() + block * 8 + 8),
                  std::vector<uint8_t>(target.begin() + block * 16 + 8, target.begin() + block * 16 + 16));
    }
    // With no width nothing is consumed and the source pointer comes back as it was.
    EXPECT_EQ(source.data(), ExpandBlocksWithOpaqueAlpha(source.data(), 0, 4, target.data(), 8));
}

TEST(Images, ClipBlitAndPad)
{
    // In the pixels checked below, red is the column, green is the row and blue is the 9 passed
    // in, so a value tells which source pixel it came from.
    std::vector<uint8_t> rgba = MakeRgbaPattern(4, 4, 9);
    ImageRef source(4, 4, 16, kTexFormatRGBA32, rgba.data());
    // The 10x10 request is cut to what remains right of column 1 and below row 2. The clip points
    // into the source pixels, so no copy is made.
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
    // Byte 24 + 8 is row 1, column 2 of the target. It comes from clip pixel (2, 1), which is
    // source pixel (3, 3).
    EXPECT_EQ((std::vector<uint8_t>{255, 3, 3, 9}), std::vector<uint8_t>(argb.begin() + 24 + 8, argb.begin() + 24 + 12));
    EXPECT_EQ(0, argb[3 * 4]);  // column 3 untouched

    // Padding repeats column 2 rightwards and row 1 downwards.
    PadImageEdges(target, 3, 2);
    // Byte 1 is red and byte 2 green in ARGB. Beyond both edges the corner pixel (2, 1) repeats,
    // so (5, 5) must hold red 3 and green 3.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
        {
            const uint8_t* p = &argb[static_cast<size_t>(y * 24 + x * 4)];
            EXPECT_EQ(1 + (x < 3 ? x : 2), p[1]) << x << "," << y;
            EXPECT_EQ(2 + (y < 2 ? y : 1), p[2]) << x << "," << y;
        }

    // Mode 2 between two layouts samples the nearest pixel: a 2x2 image of
    // two colours onto 4x4 doubles each pixel.
    std::vector<uint8_t> small = {0, 0, 0, 255, 200, 0, 0, 255, 0, 0, 0, 255, 200, 0, 0, 255};
    std::vector<uint8_t> large(4 * 4 * 3, 1);
    ImageRef scaled(4, 4, 12, kTexFormatRGB24, large.data());
    // True filtering would give values between 0 and 200 in the middle columns. The expected jump
    // from 0 to 200 between columns 1 and 2 shows that differing layouts fall back to nearest
    // sampling.
    scaled.BlitImage(ImageRef(2, 2, 8, kTexFormatRGBA32, small.data()), ImageBlitMode::BilinearScale);
    EXPECT_EQ(0, large[0]);
    EXPECT_EQ(0, large[1 * 3]);
    EXPECT_EQ(200, large[2 * 3]);
    EXPECT_EQ(200, large[3 * 3]);

    // Nothing happens without data.
    ImageRef compressed(4, 4, 8, kTexFormatDXT1, large.data());
    EXPECT_EQ(nullptr, compressed.GetImageData());
    scaled.BlitImage(compressed, ImageBlitMode::Copy);
    EXPECT_EQ(0, large[0]);
}

TEST(Images, CompressedBlockRows)
{
    // A 8x4 DXT1 level (two blocks in one row) into 16x8 (four per row, two rows).
    std::vector<uint8_t> source(16);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint8_t>(i + 1);
    std::vector<uint8_t> target(4 * 2 * 8, 0xEE);
    // One target row is four blocks, 32 bytes. The two source blocks fill its first half; bytes 16
    // to 63, the rest of that row and the whole second row, must turn from 0xEE to 0.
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
    // This holds as long as nothing else in the test program has installed a decoder before. The
    // output buffer is left uninitialised because it is not read.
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
        // Red marks the bottom row, blue the top row and green the column, so a flipped or
        // mirrored picture cannot pass.
        uint8_t* bottom = image.GetRowPtr(0) + x * 4;
        uint8_t* top = image.GetRowPtr(1) + x * 4;
        bottom[0] = 200, bottom[1] = static_cast<uint8_t>(x), bottom[2] = 0, bottom[3] = 10;
        top[0] = 0, top[1] = static_cast<uint8_t>(x), top[2] = 200, top[3] = 20;
    }
    // Converting changes the layout and keeps the row order: row 1 is still the blue one, and its
    // last pixel's blue is byte 2 * 3 + 2.
    const PixelImage rgb = image.Converted(kTexFormatRGB24);
    ASSERT_TRUE(rgb.HasPixels());
    EXPECT_EQ(rgb.GetRowBytes(), 9);
    EXPECT_EQ(rgb.GetRowPtr(1)[2 * 3 + 2], 200);

    dynamic_array<uint8_t> png(kMemTempAlloc);
    ASSERT_TRUE(EncodeImageToPNG(rgb, png));
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> rgba;
    // The decoder hands back four bytes per pixel whatever the file stores, which is why the
    // indices below use 4, while the channel count reports the file's own 3.
    ASSERT_TRUE(DecodePng(std::vector<uint8_t>(png.begin(), png.end()), width, height, rgba, &channels));
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(channels, 3);
    EXPECT_EQ(rgba[0 * 4 + 2], 200) << "the first file row is the picture's top";
    // Second file row, column 1: this is image row 0, so red is 200 and green is 1.
    EXPECT_EQ(rgba[(3 + 1) * 4 + 0], 200);
    EXPECT_EQ(rgba[(3 + 1) * 4 + 1], 1);

    // What cannot be made or encoded.
    EXPECT_FALSE(PixelImage(0, 4, kTexFormatRGBA32).HasPixels());
    EXPECT_FALSE(PixelImage(4, 4, kTexFormatDXT1).HasPixels());
    const PixelImage floats = image.Converted(kTexFormatRGBAFloat);
    ASSERT_TRUE(floats.HasPixels());
    float red;
    // The row pointer is to bytes; copying them out avoids reading a float through a pointer of
    // the wrong type.
    std::memcpy(&red, floats.GetRowPtr(0), sizeof(red));
    EXPECT_FLOAT_EQ(200.0f / 255.0f, red);
    EXPECT_FALSE(EncodeImageToPNG(PixelImage(), png));
    PixelImage moved = std::move(image);
    EXPECT_TRUE(moved.HasPixels());
    // The pixels go with the move, and the class promises that the source then reports none, so
    // this read after the move is intended.
    EXPECT_FALSE(image.HasPixels());
}
}

namespace
{
TEST(PixelImage, SetImageKeepsItsBufferByTheCapacityRule)
{
    PixelImage image(4, 4, kTexFormatRGBA32);
    const uint8_t* buffer = image.GetImageData();
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(buffer) % 16);
    EXPECT_EQ(64u, image.GetByteSize());
    // With the last argument false a smaller image keeps the larger buffer, 16 bytes of pixels in
    // the 64 allocated.
    image.SetImage(2, 2, kTexFormatRGBA32, false);
    EXPECT_EQ(buffer, image.GetImageData());
    EXPECT_EQ(8, image.GetRowBytes());
    // The size held is worked out from the current 2x2 image, 16 bytes and one pixel of padding,
    // not from the first 4x4 allocation.
    image.SetImage(2, 2, kTexFormatRGBA32, true);  // 20 bytes held, 20 needed: equal
    EXPECT_EQ(buffer, image.GetImageData());
    image.SetImage(1, 2, kTexFormatRGBA32, true);  // 12 needed: exact size reallocates
    // The new address is not compared with the old one, since an allocator may hand out the same
    // block again.
    EXPECT_NE(nullptr, image.GetImageData());
    EXPECT_EQ(4, image.GetRowBytes());
    // The image loses its pixels but takes on the new dimensions, so a width above zero does not
    // show that there is data.
    image.SetImage(3, 3, kTexFormatR16, false);
    EXPECT_EQ(nullptr, image.GetImageData()) << "no view format, no pixels";
    EXPECT_EQ(3, image.GetWidth());
}

TEST(PixelImage, CopyFromAndReformat)
{
    std::vector<uint8_t> rgba = MakeRgbaPattern(2, 2, 5);
    const ImageRef source(2, 2, 8, kTexFormatRGBA32, rgba.data());
    PixelImage image;
    image.CopyFrom(source, false);
    ASSERT_TRUE(image.HasPixels());
    EXPECT_EQ(0, std::memcmp(rgba.data(), image.GetImageData(), 16));
    image.CopyFrom(image, false);  // itself: nothing
    EXPECT_EQ(0, std::memcmp(rgba.data(), image.GetImageData(), 16));

    // From itself into RGB24 at 4x4: the corners keep their pixels.
    image.Reformat(4, 4, kTexFormatRGB24, ImageBlitMode::BilinearScale);
    ASSERT_TRUE(image.HasPixels());
    EXPECT_EQ(kTexFormatRGB24, image.GetFormat());
    EXPECT_EQ(12, image.GetRowBytes());
    EXPECT_EQ(rgba[0], image.GetImageData()[0]);
    // Byte 12 is red of source pixel (1, 1); byte 9 of row 3 is red of the target's last column.
    EXPECT_EQ(rgba[12], image.GetRowPtr(3)[9]);
    const uint8_t* same = image.GetImageData();
    // Size and format already match, so the call changes nothing and the pointer stays valid, even
    // with a different blit mode.
    image.Reformat(4, 4, kTexFormatRGB24, ImageBlitMode::Copy);
    EXPECT_EQ(same, image.GetImageData()) << "unchanged: no reallocation";
}
}
