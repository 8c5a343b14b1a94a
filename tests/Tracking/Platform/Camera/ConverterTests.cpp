/*
 * Checks the NV12 and NV21 pixel converters on small synthetic frames whose results can be worked
 * out by hand. Conversions mostly go through the Convert helper, which places marker bytes behind
 * the output, so a colour or averaging test also notices a write past the end. Each test builds
 * its own converters and shares no state with the others. The cases cover colour values, packed
 * and grey output, averaging at half size, row and pixel order, and the formats and scales that
 * are accepted or refused.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/support/KitImageFixtures.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Platform/PixelConverter.h"

namespace
{
using namespace VRIX;
const float kFull[2] = {1, 1};
const float kHalf[2] = {0.5f, 0.5f};

// bytes is the exact output size the caller expects; the returned vector is cut to it, so it can
// be compared as a whole.
std::vector<uint8_t> Convert(PixelConverter& converter, uint32_t target, const std::vector<uint8_t>& frame, int w,
                             int h, const float scale[2], size_t bytes, uint8_t bottomUp = 0, uint32_t order = 0)
{
    // The 16 extra bytes keep the marker 0xEE. A stray write shows up unless it happens to store
    // that same value.
    std::vector<uint8_t> out(bytes + 16, 0xEE);
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_TRUE(converter.convert(target, frame.data(), w, h, scale, out.data(), order, 0, 0, bottomUp, 0));
    // Nothing past the output.
    for (size_t i = bytes; i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xEE) << "byte " << i << " past the output";
    out.resize(bytes);
    return out;
}

TEST(PixelConverters, ColourExamples)
{
    // Luma is in video range: 16 gives black, 235 gives 254 and 236 reaches 255. The rows of all
    // zeros and all 255 describe colours outside the RGB range, so channels are held at 0 or 255.
    struct Case
    {
        uint8_t y, u, v;
        uint8_t r, g, b;
    } cases[] = {
        {16, 128, 128, 0, 0, 0},      {235, 128, 128, 254, 254, 254}, {236, 128, 128, 255, 255, 255},
        {0, 0, 0, 0, 136, 0},         {255, 255, 255, 255, 126, 255}, {145, 54, 34, 0, 254, 1},
    };
    PixelConverterNV12 nv12;
    PixelConverterNV21 nv21;
    for (const Case& c : cases)
        for (PixelConverter* converter : {static_cast<PixelConverter*>(&nv12), static_cast<PixelConverter*>(&nv21)})
        {
            // The frame has to be built in the chroma order of the converter under test; both
            // layouts must then give the same colours.
            const bool isNv21 = converter == &nv21;
            const auto frame = orvex::test::MakeFlatKitFrame(4, 2, isNv21, c.y, c.u, c.v);
            const auto rgb = Convert(*converter, kPixelFormatRGB888, frame, 4, 2, kFull, 4 * 2 * 3);
            for (int p = 0; p < 8; ++p)
            {
                EXPECT_EQ(rgb[p * 3 + 0], c.r) << int(c.y) << " " << converter->typeName();
                EXPECT_EQ(rgb[p * 3 + 1], c.g) << int(c.y) << " " << converter->typeName();
                EXPECT_EQ(rgb[p * 3 + 2], c.b) << int(c.y) << " " << converter->typeName();
            }
        }
}

TEST(PixelConverters, Rgb565AndGreyMeans)
{
    PixelConverterNV12 converter;
    auto white = orvex::test::MakeFlatKitFrame(4, 2, false, 255, 128, 128);
    auto words = Convert(converter, kPixelFormatRGB565, white, 4, 2, kFull, 4 * 2 * 2);
    // The low byte comes first in memory. White fills all 5 + 6 + 5 bits, hence 0xFFFF.
    EXPECT_EQ(words[0] | (words[1] << 8), 0xFFFF);

    // Half-size grey: the truncated mean of each 2 x 2 block (1, 2, 2, 2 -> 1).
    std::vector<uint8_t> frame = orvex::test::MakeFlatKitFrame(4, 4, false, 2, 128, 128);
    frame[0] = 1;
    const auto grey = Convert(converter, kPixelFormatGrayscale, frame, 4, 4, kHalf, 2 * 2);
    // 1 + 2 + 2 + 2 = 7 and 7 / 4 = 1.75, so this block tells truncation from rounding, which
    // would give 2.
    EXPECT_EQ(grey[0], 1);
    EXPECT_EQ(grey[1], 2);

    // Full-size grey is the luma plane; odd widths are finished exactly.
    const int w = 13, h = 4;
    // 52 luma bytes plus 26 of chroma. A width of 13 is no multiple of 2, 4 or 8, so a loop
    // working in groups of pixels has a remainder to finish.
    std::vector<uint8_t> pattern(static_cast<size_t>(w * h + w * h / 2));
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<uint8_t>(i * 7);
    const auto luma = Convert(converter, kPixelFormatGrayscale, pattern, w, h, kFull, static_cast<size_t>(w * h));
    EXPECT_EQ(luma, std::vector<uint8_t>(pattern.begin(), pattern.begin() + w * h));
    // Colour at an odd width writes exactly W x H pixels.
    Convert(converter, kPixelFormatRGB888, pattern, w, h, kFull, static_cast<size_t>(w * h * 3));
    // Half of 13 x 4 rounds down to 6 x 2 pixels, 24 bytes. The result is ignored; the checks
    // inside Convert are what counts here.
    Convert(converter, kPixelFormatRGB565, pattern, w, h, kHalf, static_cast<size_t>((w / 2) * (h / 2) * 2));
}

TEST(PixelConverters, OrderBottomUpAndFamily)
{
    PixelConverterNV12 nv12;
    PixelConverterNV21 nv21;
    const auto frame = orvex::test::MakeKitFrame(4, 2, false, 3);
    const auto topDown = Convert(nv12, kPixelFormatRGB888, frame, 4, 2, kFull, 24);
    const auto bottomUp = Convert(nv12, kPixelFormatRGB888, frame, 4, 2, kFull, 24, 1);
    // A row of four RGB888 pixels takes 12 bytes, so the second row written bottom-up has to equal
    // the first row written top-down.
    EXPECT_EQ(std::vector<uint8_t>(bottomUp.begin() + 12, bottomUp.end()),
              std::vector<uint8_t>(topDown.begin(), topDown.begin() + 12));

    // The order flag swaps the third and fourth pixel of every four.
    const auto swapped = Convert(nv12, kPixelFormatGrayscale, frame, 4, 2, kFull, 8, 0, 1);
    // Full-size grey is a copy of the luma, so the swap can be read straight from the source
    // bytes.
    EXPECT_EQ(swapped[2], frame[3]);
    EXPECT_EQ(swapped[3], frame[2]);

    // NV21 to NV12 swaps each chroma pair: V0 U0 V1 U1 -> U0 V0 U1 V1.
    const auto source = orvex::test::MakeKitFrame(4, 2, true, 0);
    const auto turned = Convert(nv21, kPixelFormatNV12, source, 4, 2, kFull, 12);
    // The same seed gives the same picture in both layouts, so the NV12 frame is the expected
    // result: 8 luma bytes and two chroma pairs.
    EXPECT_EQ(turned, orvex::test::MakeKitFrame(4, 2, false, 0));
}

TEST(PixelConverters, TargetsAndScalesTheyAccept)
{
    PixelConverterNV12 nv12;
    PixelConverterNV21 nv21;
    const float odd[2] = {0.5f, 1};
    const float twice[2] = {2, 2};
    // Neither a scale that differs between the axes nor an enlargement is accepted.
    EXPECT_FALSE(nv12.canConvert(kPixelFormatNV12, kPixelFormatGrayscale, odd));
    EXPECT_FALSE(nv12.canConvert(kPixelFormatNV12, kPixelFormatGrayscale, twice));
    EXPECT_TRUE(nv21.canConvert(kPixelFormatNV21, kPixelFormatRGB565, kFull));
    // The pair is not symmetric: NV12 to NV21 is refused here, while the test above turns NV21
    // into NV12.
    EXPECT_FALSE(nv12.canConvert(kPixelFormatNV12, kPixelFormatNV21, kFull));
    EXPECT_TRUE(nv21.canConvert(kPixelFormatNV21, kPixelFormatNV21, kFull));
    // The source has to be the converter's own format.
    EXPECT_FALSE(nv12.canConvert(kPixelFormatNV21, kPixelFormatGrayscale, kFull));

    std::vector<uint8_t> out(64, 0xEE);
    const auto frame = orvex::test::MakeKitFrame(4, 2, false);
    EXPECT_FALSE(nv12.convert(kPixelFormatRGB8888, frame.data(), 4, 2, kFull, out.data(), 0, 0, 0, 0, 0));
    // A refused conversion leaves the output untouched.
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0xEE));

    // The caller owns what the factory returns. It is null when either the target or the source
    // has no converter.
    std::unique_ptr<PixelConverter> made(CreatePixelConverter(kPixelFormatNV12, kPixelFormatRGB565, kHalf));
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->typeName(), "PixelConverterNV12");
    EXPECT_EQ(CreatePixelConverter(kPixelFormatNV12, kPixelFormatRGB8888, kFull), nullptr);
    EXPECT_EQ(CreatePixelConverter(kPixelFormatRGB565, kPixelFormatGrayscale, kFull), nullptr);
}

TEST(PixelConverters, HalfSizeFamilyTakesMeans)
{
    PixelConverterNV12 nv12;
    // Luma 2x2 blocks of 10, 20, 30, 40 -> 25; one chroma pair covers the block.
    std::vector<uint8_t> frame = orvex::test::MakeFlatKitFrame(4, 4, false, 0, 100, 200);
    const uint8_t block[4] = {10, 20, 30, 40};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            frame[static_cast<size_t>(y * 4 + x)] = block[(y % 2) * 2 + x % 2];
    // The result is 2 x 2 luma bytes followed by a single U, V pair, 6 bytes in all, so index 4
    // holds U = 100 and index 5 V = 200.
    const auto half = Convert(nv12, kPixelFormatNV12, frame, 4, 4, kHalf, 2 * 2 + 2);
    EXPECT_EQ(half[0], 25);
    EXPECT_EQ(half[3], 25);
    EXPECT_EQ(half[4], 100);
    EXPECT_EQ(half[5], 200);
}
}
