/*
 * Reads and writes rectangles of pixels in many texture formats and checks the colours, the logged
 * errors and the bytes left untouched. Small DXT1 blocks with known end colours and indices are
 * built by hand, so the expected texels can be worked out on paper. Failing calls are checked
 * through a LogCapture made anew for each case, with LastError giving the newest message.
 * Compressed formats are tested at three levels: whole rectangles, the block area decoded for
 * them, and single 4x4 blocks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Image/ImagePixels.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Math/Color.h"
#include "tests/support/LogCapture.h"

using namespace orvex::test;

namespace
{
// One DXT1 block of two end colours and one index for every texel.
void PutDxt1Block(uint8_t* block, uint16_t c0, uint16_t c1, const int indices[16])
{
    // The two 16-bit RGB565 colours are stored low byte first, as the DXT layout requires. Their
    // order matters: c0 > c1 selects the mode with four colours, otherwise index 2 is the mean and
    // index 3 black.
    block[0] = static_cast<uint8_t>(c0), block[1] = static_cast<uint8_t>(c0 >> 8);
    block[2] = static_cast<uint8_t>(c1), block[3] = static_cast<uint8_t>(c1 >> 8);
    uint32_t bits = 0;
    for (int i = 0; i < 16; ++i)
        bits |= static_cast<uint32_t>(indices[i]) << (2 * i);
    std::memcpy(block + 4, &bits, 4);
}

// An 8x8 DXT1 image of four different blocks.
std::vector<uint8_t> FourDxt1Blocks()
{
    std::vector<uint8_t> data(32);
    int indices[16];
    for (int b = 0; b < 4; ++b)
    {
        for (int i = 0; i < 16; ++i)
            indices[i] = (i + b) % 4;
        // Red to blue, c0 > c1: four colours.
        PutDxt1Block(&data[b * 8], static_cast<uint16_t>(0xF800 - b * 0x0800), static_cast<uint16_t>(0x001F), indices);
    }
    return data;
}

std::string LastError(const LogCapture& log)
{
    const auto entries = log.LogEntries();
    // Gives an empty string when nothing was logged, so a missing message shows up as a failed
    // comparison instead of a read from an empty list.
    return entries.empty() ? std::string() : entries.back().message;
}

TEST(ImagePixels, ReadChecksLogTheLastFailingBound)
{
    std::vector<uint8_t> pixels(4 * 4 * 4, 0);
    std::vector<ColorRGBAf> out(16);
    struct Case
    {
        int x, y, w, h;
        const char* text;
    };
    // Where two bounds fail, the one checked last is reported. With x = -1 and y = -2 the message
    // names -2, and with x = -1 and y = 3 it names 3 + 2 > 4.
    const Case cases[] = {
        {-1, -2, 2, 2, "Texture rectangle is out of bounds (-2 < 0)"},
        {-1, 0, 2, 2, "Texture rectangle is out of bounds (-1 < 0)"},
        {3, 0, 2, 2, "Texture rectangle is out of bounds (3 + 2 > 4)"},
        {-1, 3, 2, 2, "Texture rectangle is out of bounds (3 + 2 > 4)"},
        {0, 0, 0, 2, "Width and height must be positive"},
        {0, 0, 2, -1, "Width and height must be positive"},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        EXPECT_FALSE(GetImagePixels(pixels.data(), 4, 4, kTexFormatRGBA32, c.x, c.y, c.w, c.h, out.data()));
        EXPECT_EQ(c.text, LastError(log)) << c.x << "," << c.y;
        // Even when several bounds fail, a single message is logged for the call.
        EXPECT_EQ(1u, log.LogEntries().size());
    }
    const std::string unsupported = "Unsupported texture format - needs to be ARGB32, RGBA32, BGRA32, RGB24, Alpha8, "
                                    "RGBAFloat, RGBAHalf or one of supported compressed formats.";
    for (int format : {kTexFormatARGB4444, kTexFormatRGFloat, kTexFormatATC_RGB4, kTexFormatASTC_RGBA_4x4})
    {
        LogCapture log;
        std::vector<ColorRGBA32> colours(16);
        EXPECT_FALSE(GetImagePixels32(pixels.data(), 4, 4, format, 0, 0, 4, 4, colours.data())) << format;
        EXPECT_EQ(unsupported, LastError(log)) << format;
    }
}

TEST(ImagePixels, WriteChecksRunInOrderAndWriteNothingOnFailure)
{
    const std::string unsupported =
        "Unsupported texture format - needs to be ARGB32, RGBA32, RGB24, Alpha8 or one of float formats";
    std::vector<uint8_t> pixels(4 * 4 * 4, 0x5A);
    // The test takes no result from SetImagePixels, so the message and this copy are the evidence
    // of a refusal. The colours are all ones, which RGBA32 stores as 255, so a stray write would
    // stand out from 0x5A.
    const std::vector<uint8_t> before = pixels;
    std::vector<ColorRGBAf> colours(16, ColorRGBAf(1, 1, 1, 1));
    struct Case
    {
        int format, x, y, w, h;
        int64_t count;
        std::string text;
    };
    // The ARGB4444 rows show the order of the checks, because the format itself is refused as
    // well. Each of the first three breaks one earlier rule, such as 15 colours for 4 x 4 = 16
    // texels or 1 + 4 > 4, and that rule's message must win.
    const Case cases[] = {
        {kTexFormatDXT1, 0, 0, 0, 0, 0, unsupported},  // compressed: before every other check
        {kTexFormatARGB4444, 0, 0, 0, 1, 16, "Width and height must be positive"},
        {kTexFormatARGB4444, 0, 0, 4, 4, 15, "Array size must be at least width*height"},
        {kTexFormatARGB4444, 1, 0, 4, 4, 16, "Texture rectangle is out of bounds"},
        {kTexFormatARGB4444, 0, 0, 4, 4, 16, unsupported},  // after them for an uncompressed one
        {kTexFormatRGBA32, 0, -1, 2, 2, 16, "Texture rectangle is out of bounds"},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        SetImagePixels(pixels.data(), 4, 4, c.format, c.x, c.y, c.w, c.h, c.count, colours.data());
        EXPECT_EQ(c.text, LastError(log)) << c.format;
        EXPECT_EQ(before, pixels);
    }
}

TEST(ImagePixels, ColoursRoundTripThroughEveryWritableFormat)
{
    // Bytes clamp and round half up: 1.2 stores 255, -0.1 0, 0.5 128.
    const ColorRGBAf colours[2] = {ColorRGBAf(1.2f, -0.1f, 0.5f, 0.25f), ColorRGBAf(0.0f, 1.0f, 0.2f, 1.0f)};
    struct Case
    {
        int format;
        ColorRGBA32 first;  // what GetImagePixels32 gives back for colours[0]
    };
    // Channels that a format lacks read back as 255: Alpha8 returns white with alpha 64 (0.25 x
    // 255 = 63.75, rounded), and the RGB formats return full alpha. The float formats can hold 1.2
    // and -0.1, which are clamped when they are turned into bytes.
    const Case cases[] = {
        {kTexFormatAlpha8, ColorRGBA32(255, 255, 255, 64)}, {kTexFormatRGB24, ColorRGBA32(255, 0, 128, 255)},
        {kTexFormatRGBA32, ColorRGBA32(255, 0, 128, 64)},   {kTexFormatARGB32, ColorRGBA32(255, 0, 128, 64)},
        // 5 and 6 bits: round(0.5 x 31) = 16, widened to 132.
        {kTexFormatRGB565, ColorRGBA32(255, 0, 132, 255)},  {kTexFormatRGBAHalf, ColorRGBA32(255, 0, 128, 64)},
        {kTexFormatRGBAFloat, ColorRGBA32(255, 0, 128, 64)},
    };
    for (const Case& c : cases)
    {
        // Sized for the largest format here, RGBAFloat with 16 bytes per pixel, plus 16 bytes to
        // spare.
        std::vector<uint8_t> pixels(2 * 1 * 16 + 16, 0);
        SetImagePixels(pixels.data(), 2, 1, c.format, 0, 0, 2, 1, 2, colours);
        ColorRGBA32 read[2];
        ASSERT_TRUE(GetImagePixels32(pixels.data(), 2, 1, c.format, 0, 0, 2, 1, read)) << c.format;
        EXPECT_EQ(c.first, read[0]) << c.format;
    }

    // Floats are copied, halves truncated toward zero; only the format's
    // channels are written.
    float rg[2 * 2];
    // The 9.0 values sit in blue and alpha, which RGFloat has no room for, so they must not appear
    // in rg.
    const ColorRGBAf precise[2] = {ColorRGBAf(1.2f, -3.5f, 9.0f, 9.0f), ColorRGBAf(0.1f, 0.2f, 9.0f, 9.0f)};
    SetImagePixels(reinterpret_cast<uint8_t*>(rg), 2, 1, kTexFormatRGFloat, 0, 0, 2, 1, 2, precise);
    EXPECT_EQ(1.2f, rg[0]);
    EXPECT_EQ(-3.5f, rg[1]);
    EXPECT_EQ(0.1f, rg[2]);
    uint16_t half[2] = {0xAAAA, 0xAAAA};
    const ColorRGBAf justBelowTwo(1.999f, 0, 0, 0);
    SetImagePixels(reinterpret_cast<uint8_t*>(half), 1, 1, kTexFormatRHalf, 0, 0, 1, 1, 1, &justBelowTwo);
    EXPECT_EQ(0x3FFE, half[0]) << "1.999 truncates to 1.998046875 (rounding would give 0x3FFF)";
    // The second half was filled with a marker beforehand. It must survive, since an RHalf pixel
    // is two bytes wide.
    EXPECT_EQ(0xAAAA, half[1]);

    std::vector<uint8_t> halves(4 * 2);
    SetImagePixels(halves.data(), 1, 1, kTexFormatRGBAHalf, 0, 0, 1, 1, 1, precise);
    ColorRGBAf back;
    ASSERT_TRUE(GetImagePixels(halves.data(), 1, 1, kTexFormatRGBAHalf, 0, 0, 1, 1, &back));
    // Exact comparison works here because -3.5 and 9.0 can be stored in a half without loss. They
    // also show that halves are not clamped to 0..1 on the way in or out.
    EXPECT_EQ(-3.5f, back.g);
    EXPECT_EQ(9.0f, back.b);
}

TEST(ImagePixels, CompressedRectanglesDecodeOnlyTheirBlocks)
{
    const std::vector<uint8_t> dxt1 = FourDxt1Blocks();
    DecompressedImageRect one;
    // Columns 5 and 6 and rows 6 and 7 lie within one block. The offsets are counted from that
    // block's corner: 5 - 4 = 1 and 6 - 4 = 2.
    ASSERT_TRUE(DecompressImageRect(dxt1.data(), 8, 8, kTexFormatDXT1, 5, 6, 2, 2, one));
    EXPECT_EQ(4, one.rowLength) << "the 4x4 block at (4, 4)";
    EXPECT_EQ(1, one.offsetX);
    EXPECT_EQ(2, one.offsetY);
    EXPECT_EQ(4u * 4 * 4, one.texels.size());
    DecompressedImageRect two;
    // Columns 3 and 4 fall on both sides of a block edge, so two blocks are decoded side by side
    // and the offset is counted from column 0.
    ASSERT_TRUE(DecompressImageRect(dxt1.data(), 8, 8, kTexFormatDXT1, 3, 6, 2, 2, two));
    EXPECT_EQ(8, two.rowLength) << "the 8x4 area from (0, 4)";
    EXPECT_EQ(3, two.offsetX);
    EXPECT_EQ(2, two.offsetY);

    // Every rectangle agrees with the whole image.
    std::vector<ColorRGBA32> whole(64);
    ASSERT_TRUE(GetImagePixels32(dxt1.data(), 8, 8, kTexFormatDXT1, 0, 0, 8, 8, whole.data()));
    // One rectangle inside a block, one across a vertical block edge, and one that touches both
    // upper blocks without starting at a corner. For the first, texel (0, 0) must equal whole[6 *
    // 8 + 5].
    const int rects[3][4] = {{5, 6, 2, 2}, {3, 6, 2, 2}, {1, 1, 7, 3}};
    for (const int* r : rects)
    {
        std::vector<ColorRGBA32> part(static_cast<size_t>(r[2]) * r[3]);
        ASSERT_TRUE(GetImagePixels32(dxt1.data(), 8, 8, kTexFormatDXT1, r[0], r[1], r[2], r[3], part.data()));
        for (int y = 0; y < r[3]; ++y)
            for (int x = 0; x < r[2]; ++x)
                ASSERT_EQ(whole[(r[1] + y) * 8 + r[0] + x], part[y * r[2] + x]) << x << "," << y;
    }
    // Block 0, c0 red, c1 blue: texel 0 index 0, texel 1 index 1, then the
    // thirds of the 8-bit end points.
    EXPECT_EQ(ColorRGBA32(255, 0, 0, 255), whole[0]);
    EXPECT_EQ(ColorRGBA32(0, 0, 255, 255), whole[1]);
    EXPECT_EQ(ColorRGBA32(170, 0, 85, 255), whole[2]);
    EXPECT_EQ(ColorRGBA32(85, 0, 170, 255), whole[3]);
    ColorRGBAf asFloat;
    ASSERT_TRUE(GetImagePixels(dxt1.data(), 8, 8, kTexFormatDXT1, 2, 0, 1, 1, &asFloat));
    EXPECT_FLOAT_EQ(170.0f / 255.0f, asFloat.r);
}

TEST(ImagePixels, BlockDecodersOfDxtAlphaEacAndEtc1)
{
    uint8_t texels[64];
    // DXT1 with c0 <= c1: mean, then black, opaque (DXT1 has no alpha).
    uint8_t dxt1[8];
    const int indices[16] = {2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1};
    PutDxt1Block(dxt1, 0x001F, 0xF800, indices);
    ASSERT_TRUE(DecodeTextureBlock4x4(kTexFormatDXT1, dxt1, texels));
    // The mean of blue and red is 127.5 in both channels and rounds up to 128. Index 3 gives black
    // with alpha 255.
    const uint8_t meanThenBlack[8] = {128, 0, 128, 255, 0, 0, 0, 255};
    EXPECT_EQ(0, std::memcmp(meanThenBlack, texels, 8));

    // DXT3: explicit 4-bit alphas; DXT5: eight interpolated alphas.
    uint8_t dxt3[16] = {0x10, 0xF0};
    std::memcpy(dxt3 + 8, dxt1, 8);
    ASSERT_TRUE(DecodeTextureBlock4x4(kTexFormatDXT3, dxt3, texels));
    EXPECT_EQ(0, texels[3]);
    EXPECT_EQ(17, texels[7]);
    EXPECT_EQ(255, texels[15]);
    // Index 2 takes two thirds of c0 (blue) and one third of c1 (red), so red is 255 / 3 = 85. In
    // the two-colour-and-mean mode it would have been 128.
    EXPECT_EQ(85, texels[0]) << "DXT3 colours always use the four-colour mode";
    uint8_t dxt5[16] = {200, 60, 0x88, 0, 0, 0, 0, 0};  // codes 0, 1, 2 in the first texels
    std::memcpy(dxt5 + 8, dxt1, 8);
    ASSERT_TRUE(DecodeTextureBlock4x4(kTexFormatDXT5, dxt5, texels));
    EXPECT_EQ(200, texels[3]);
    EXPECT_EQ(60, texels[7]);
    // The first alpha is larger than the second, which selects eight interpolated values. Code 2
    // works out at 1260 / 7 = 180.
    EXPECT_EQ((200 * 6 + 60) / 7, texels[11]);

    // EAC R11: base 128, multiplier 1, table 0, every index 0 (modifier -3).
    const uint8_t eac[8] = {128, 0x10, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(DecodeTextureBlock4x4(kTexFormatEAC_R, eac, texels));
    // In 11 bits the value is 128 x 8 + 4 - 3 x 8 = 1004, which becomes 125 as a byte. Green and
    // blue are absent from the format and read as 0, alpha as 255.
    EXPECT_EQ(ColorRGBA32(125, 0, 0, 255), *reinterpret_cast<ColorRGBA32*>(texels));
    ASSERT_TRUE(DecodeTextureBlock4x4(kTexFormatEAC_R_SIGNED, eac, texels));
    EXPECT_EQ(0, texels[0]) << "-127 x 8 - 24 clamps to -1023";
    uint8_t eacRg[16];
    std::memcpy(eacRg, eac, 8);
    std::memcpy(eacRg + 8, eac, 8);
    // Changes the base of the second block alone, so green gets 255 x 8 + 4 - 24 = 2020, or 252 as
    // a byte. Swapped channels would be noticed.
    eacRg[8] = 255;
    ASSERT_TRUE(DecodeTextureBlock4x4(kTexFormatEAC_RG, eacRg, texels));
    EXPECT_EQ(125, texels[0]);
    EXPECT_EQ(252, texels[1]);

    // ETC1 blocks decode as ETC2 RGB.
    const uint8_t etc[8] = {0x81, 0x42, 0xC3, 0x1A, 0x12, 0x34, 0x56, 0x78};
    uint8_t asEtc2[64];
    ASSERT_TRUE(DecodeTextureBlock4x4(kTexFormatETC_RGB4, etc, texels));
    ASSERT_TRUE(DecodeTextureBlock4x4(kTexFormatETC2_RGB, etc, asEtc2));
    EXPECT_EQ(0, std::memcmp(texels, asEtc2, 64));

    EXPECT_FALSE(DecodeTextureBlock4x4(kTexFormatATC_RGB4, etc, texels));
    EXPECT_FALSE(DecodeTextureBlock4x4(kTexFormatASTC_RGB_4x4, etc, texels));
}

TEST(ImagePixels, BlocksBeyondTheLevelsBytesReadAsZero)
{
    // A 6x6 ETC2 level holds 18 bytes: the blocks right of and below the
    // first decode from zeros, never from bytes past the level.
    std::vector<uint8_t> level(18, 0xFF);
    std::vector<ColorRGBA32> read(36);
    ASSERT_TRUE(GetImagePixels32(level.data(), 6, 6, kTexFormatETC2_RGB, 0, 0, 6, 6, read.data()));
    uint8_t zero[64];
    const uint8_t zeroBlock[8] = {};
    ASSERT_TRUE(DecodeTextureBlock4x4(kTexFormatETC2_RGB, zeroBlock, zero));
    // Texel (5, 5) lies in the last block, at position (1, 1) within it, so it is compared with
    // that texel of a block decoded from zeros.
    EXPECT_EQ(0, std::memcmp(&read[5 * 6 + 5], zero + (1 * 4 + 1) * 4, 4));

    // A PVRTC side that is no multiple of the block width: the texels past
    // the last block centre blend wrapped block columns, inside the buffers.
    std::vector<uint8_t> pvrtc(static_cast<size_t>(CalculateImageSize(23, 4, kTexFormatPVRTC_RGB4)), 0x5A);
    // 23 is five blocks of 4 and 3 texels more. The output has room for exactly 23 x 4 colours,
    // and the check is that the call succeeds, not which colours it returns.
    std::vector<ColorRGBA32> ragged(23 * 4);
    EXPECT_TRUE(GetImagePixels32(pvrtc.data(), 23, 4, kTexFormatPVRTC_RGB4, 0, 0, 23, 4, ragged.data()));
}
}
