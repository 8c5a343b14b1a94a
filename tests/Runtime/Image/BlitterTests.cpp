#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Runtime/Image/HalfFloat.h"
#include "Runtime/Image/ImageBlitter.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Math/Color.h"
#include "tests/support/LogCapture.h"

using orvex::test::LogCapture;

namespace
{
template <typename T>
ImageRef View(std::vector<T>& pixels, int width, int height, int format, int rowBytes = 0)
{
    const int pixel = GetTextureFormatDescriptor(format).GetBytesPerPixel();
    return ImageRef(width, height, rowBytes != 0 ? rowBytes : width * pixel, format, pixels.data());
}

std::vector<uint8_t> Bytes(const std::vector<uint8_t>& all, size_t from, size_t count)
{
    return std::vector<uint8_t>(all.begin() + from, all.begin() + from + count);
}

uint32_t FloatBits(float f)
{
    return std::bit_cast<uint32_t>(f);
}

float HalfValue(uint16_t h)
{
    return std::bit_cast<float>(HalfToFloatBits(h));
}

TEST(Blitter, CopyAndNearestScaleEdges)
{
    // Copy keeps the overlapping top-left area, whichever side is larger.
    std::vector<uint8_t> source(16);
    for (int i = 0; i < 16; ++i)
        source[i] = static_cast<uint8_t>(i + 1);
    std::vector<uint8_t> small(6, 0), large(64, 0);
    View(small, 2, 3, kTexFormatAlpha8).BlitImage(View(source, 4, 4, kTexFormatAlpha8), ImageBlitMode::Copy);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 5, 6, 9, 10}), small);
    View(large, 8, 8, kTexFormatAlpha8).BlitImage(View(source, 4, 4, kTexFormatAlpha8), ImageBlitMode::Copy);
    EXPECT_EQ((std::vector<uint8_t>{13, 14, 15, 16, 0, 0, 0, 0}), Bytes(large, 24, 8));
    EXPECT_EQ(std::vector<uint8_t>(8, 0), Bytes(large, 32, 8));

    // One row scaled: nearest samples the pixel under each centre; bilinear
    // aligns centres when shrinking and ends on the last pixel when growing.
    struct Case
    {
        ImageBlitMode mode;
        std::vector<uint8_t> in, out;
    };
    const Case cases[] = {
        {ImageBlitMode::Scale, {10, 20, 30, 40}, {20, 40}},
        {ImageBlitMode::Scale, {10, 20, 30}, {10, 30}},
        {ImageBlitMode::Scale, {10, 20}, {10, 10, 20, 20}},
        {ImageBlitMode::BilinearScale, {10, 20, 30, 40}, {15, 35}},
        {ImageBlitMode::BilinearScale, {0, 255}, {0, 84, 169, 254}},
        {static_cast<ImageBlitMode>(7), {10, 20, 30, 40}, {10, 20}},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> in = c.in, out(c.out.size(), 0);
        View(out, int(out.size()), 1, kTexFormatAlpha8)
            .BlitImage(View(in, int(in.size()), 1, kTexFormatAlpha8), c.mode);
        EXPECT_EQ(c.out, out) << int(c.mode) << " from " << in.size();
    }

    // Two different integer layouts never filter: BilinearScale samples.
    std::vector<uint8_t> two = {0, 0, 0, 255, 200, 0, 0, 255};
    std::vector<uint8_t> four(4 * 3, 1);
    View(four, 4, 1, kTexFormatRGB24).BlitImage(View(two, 2, 1, kTexFormatRGBA32), ImageBlitMode::BilinearScale);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 200, 0, 0, 200, 0, 0}), four);

    // Vertically too: the last destination row sits on the last source row.
    std::vector<uint8_t> column = {0, 200}, tall(3, 9);
    View(tall, 1, 3, kTexFormatAlpha8).BlitImage(View(column, 1, 2, kTexFormatAlpha8), ImageBlitMode::BilinearScale);
    EXPECT_EQ((std::vector<uint8_t>{0, 100, 200}), tall);
}

TEST(Blitter, FloatAndHalfResampling)
{
    // Two RGBAFloat images of different sizes resample bilinearly even in Scale mode.
    std::vector<float> row = {0, 1, 2, 3, 4, 5, 6, 7};
    std::vector<float> three(12, -1.0f);
    View(three, 3, 1, kTexFormatRGBAFloat).BlitImage(View(row, 2, 1, kTexFormatRGBAFloat), ImageBlitMode::Scale);
    EXPECT_EQ((std::vector<float>{0, 1, 2, 3, 2, 3, 4, 5, 4, 5, 6, 7}), three);

    // An integer source is converted to float first, then filtered.
    std::vector<uint8_t> bytes = {0, 0, 0, 0, 255, 255, 255, 255};
    View(three, 3, 1, kTexFormatRGBAFloat).BlitImage(View(bytes, 2, 1, kTexFormatRGBA32), ImageBlitMode::BilinearScale);
    EXPECT_FLOAT_EQ(0.5f, three[4]);
    EXPECT_FLOAT_EQ(1.0f, three[11]);
    // A float source is filtered in float, then written as bytes.
    std::vector<float> ramp = {0, 0, 0, 0, 1, 1, 1, 1};
    std::vector<uint8_t> out(12, 7);
    View(out, 3, 1, kTexFormatRGBA32).BlitImage(View(ramp, 2, 1, kTexFormatARGBFloat), ImageBlitMode::BilinearScale);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 128, 128, 128, 128, 255, 255, 255, 255}), out);

    // Refusals log and leave the destination as it was.
    struct Case
    {
        int destination, source;
        const char* message;
    };
    const Case cases[] = {
        {kTexFormatRGBAHalf, kTexFormatRGBAHalf, "only supported for RGBA float formats"},
        {kTexFormatRFloat, kTexFormatRFloat, "only supported for RGBA float formats"},
        {kTexFormatRGBAFloat, kTexFormatRGBAHalf, "not supported for different pixel formats"},
        {kTexFormatRGBA32, kTexFormatRGBAHalf, "only supported for RGBA float formats"},
        {kTexFormatRGBAHalf, kTexFormatRGBA32, "only supported for RGBA float formats"},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        std::vector<uint8_t> from(4 * 16, 0x3C), to(2 * 16, 0xAB);
        View(to, 2, 1, c.destination).BlitImage(View(from, 4, 1, c.source), ImageBlitMode::BilinearScale);
        EXPECT_EQ(std::vector<uint8_t>(2 * 16, 0xAB), to) << c.destination << " from " << c.source;
        ASSERT_EQ(1u, log.LogEntries().size()) << c.destination << " from " << c.source;
        EXPECT_NE(std::string::npos, log.LogEntries()[0].message.find(c.message)) << log.LogEntries()[0].message;
    }
}

TEST(Blitter, ClearUnderAChannelMask)
{
    const ColorRGBA32 colour(0xC0, 0x40, 0x80, 0x20);
    struct Case
    {
        int format, mask;
        std::vector<uint8_t> before, after;
    };
    const Case cases[] = {
        {kTexFormatRGBA32, 1, {1, 2, 3, 4}, {0xC0, 0x40, 0x80, 4}},
        {kTexFormatRGBA32, 2, {1, 2, 3, 4}, {1, 2, 3, 0x20}},
        {kTexFormatRGBA32, 3, {1, 2, 3, 4}, {0xC0, 0x40, 0x80, 0x20}},
        {kTexFormatRGB565, 3, {0, 0}, {0x10, 0xC2}},
        {kTexFormatARGB4444, 3, {0, 0}, {0x48, 0x2C}},
        {kTexFormatRGB24, 1, {1, 2, 3}, {0xC0, 0x40, 0x80}},
        {kTexFormatAlpha8, 2, {9}, {0x20}},
        {kTexFormatAlpha8, 1, {9}, {9}},
    };
    for (const Case& c : cases)
    {
        // Two pixels in a row with one byte of padding after it.
        std::vector<uint8_t> pixels = c.before;
        pixels.insert(pixels.end(), c.before.begin(), c.before.end());
        pixels.push_back(0xEE);
        View(pixels, 2, 1, c.format, int(pixels.size())).ClearImage(colour, c.mask);
        std::vector<uint8_t> expected = c.after;
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        expected.push_back(0xEE);
        EXPECT_EQ(expected, pixels) << c.format << " mask " << c.mask;
    }

    LogCapture log;
    std::vector<float> floats(4, 0.25f);
    View(floats, 1, 1, kTexFormatRGBAFloat).ClearImage(colour, 3);
    EXPECT_EQ(std::vector<float>(4, 0.25f), floats);
    EXPECT_EQ(1u, log.LogEntriesContaining("Clearing float images not supported in player").size());
}

TEST(Blitter, PlaceAndFlip)
{
    std::vector<uint8_t> source = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<uint8_t> target(9, 0);
    View(target, 3, 3, kTexFormatAlpha8).BlitImageAt(-1, -1, View(source, 3, 3, kTexFormatAlpha8));
    EXPECT_EQ((std::vector<uint8_t>{5, 6, 0, 8, 9, 0, 0, 0, 0}), target);
    std::vector<uint8_t> untouched(9, 0);
    for (int at : {3, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()})
    {
        View(untouched, 3, 3, kTexFormatAlpha8).BlitImageAt(at, 0, View(source, 3, 3, kTexFormatAlpha8));
        View(untouched, 3, 3, kTexFormatAlpha8).BlitImageAt(0, at, View(source, 3, 3, kTexFormatAlpha8));
    }
    EXPECT_EQ(std::vector<uint8_t>(9, 0), untouched);
    // Placing converts formats: RGB24 into RGBA32 at (1, 0) gains alpha.
    std::vector<uint8_t> rgb = {10, 20, 30}, rgba(8, 0);
    View(rgba, 2, 1, kTexFormatRGBA32).BlitImageAt(1, 0, View(rgb, 1, 1, kTexFormatRGB24));
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 10, 20, 30, 255}), rgba);

    BlitRect out{7, 7, 7, 7};
    EXPECT_FALSE(IntersectRects(out, BlitRect{0, 0, 3, 3}, BlitRect{3, 0, 3, 3}));
    EXPECT_EQ(7, out.x);
    ASSERT_TRUE(IntersectRects(out, BlitRect{0, 0, 3, 3}, BlitRect{-1, 2, 3, 3}));
    EXPECT_EQ((std::vector<int>{0, 2, 2, 1}), (std::vector<int>{out.x, out.y, out.width, out.height}));

    // Three rows of two RGB565 pixels plus two padding bytes: rows 0 and 2
    // swap, row 1 and the padding stay.
    std::vector<uint8_t> rows = {1, 1, 1, 1, 0xE0, 0xE0, 2, 2, 2, 2, 0xE1, 0xE1, 3, 3, 3, 3, 0xE2, 0xE2};
    View(rows, 2, 3, kTexFormatRGB565, 6).FlipImageY();
    EXPECT_EQ((std::vector<uint8_t>{3, 3, 3, 3, 0xE0, 0xE0, 2, 2, 2, 2, 0xE1, 0xE1, 1, 1, 1, 1, 0xE2, 0xE2}), rows);
    std::vector<uint8_t> one = {1, 2, 3};
    View(one, 1, 1, kTexFormatRGB24).FlipImageY();
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), one);
    std::vector<uint16_t> halves = {1, 2, 3, 4, 5, 6, 7, 8};
    View(halves, 1, 2, kTexFormatRGBAHalf).FlipImageY();
    EXPECT_EQ((std::vector<uint16_t>{5, 6, 7, 8, 1, 2, 3, 4}), halves);
}

// Large generic conversions look source bytes up in a table filled from the
// channel records; they must give what the records give row by row (rows of
// 64 pixels stay below the table's threshold).
TEST(Blitter, LargeConversionsEqualRowByRowOnes)
{
    struct Case
    {
        int destination, source;
        ImageBlitMode mode;
    };
    const Case cases[] = {
        {kTexFormatRGB565, kTexFormatRGBA32, ImageBlitMode::Copy},
        {kTexFormatRGBA4444, kTexFormatARGB32, ImageBlitMode::Copy},
        {kTexFormatRGB24, kTexFormatABGR32View, ImageBlitMode::Copy},
        {kTexFormatRGBA32, kTexFormatYUY2, ImageBlitMode::Copy},
        {kTexFormatRGBA32, kTexFormatRGB565, ImageBlitMode::Copy},
        {kTexFormatARGB32, kTexFormatARGB4444, ImageBlitMode::Copy},
        {kTexFormatRGBA32, kTexFormatARGB4444, ImageBlitMode::Scale},
        {kTexFormatRGB565, kTexFormatRGBA4444, ImageBlitMode::Scale},
    };
    std::vector<uint8_t> source(128 * 128 * 4);
    uint32_t seed = 1;
    for (uint8_t& b : source)
        b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    for (const Case& c : cases)
    {
        // Copy: 64 x 128 pixels. Scale: 128 x 128 onto 64 x 64, each
        // destination row sampling odd source row 2y + 1 at odd columns.
        const bool scaled = c.mode == ImageBlitMode::Scale;
        const int pixel = GetTextureFormatDescriptor(c.destination).GetBytesPerPixel();
        const int sourcePixel = GetTextureFormatDescriptor(c.source).GetBytesPerPixel();
        const int sourceWidth = scaled ? 128 : 64, rows = scaled ? 64 : 128;
        std::vector<uint8_t> whole(64 * rows * pixel, 0), byRow(whole.size(), 0);
        View(whole, 64, rows, c.destination).BlitImage(View(source, sourceWidth, 128, c.source), c.mode);
        for (int y = 0; y < rows; ++y)
        {
            ImageRef to(64, 1, 64 * pixel, c.destination, byRow.data() + y * 64 * pixel);
            const int sourceRow = scaled ? 2 * y + 1 : y;
            to.BlitImage(ImageRef(sourceWidth, 1, sourceWidth * sourcePixel, c.source,
                                  source.data() + sourceRow * sourceWidth * sourcePixel),
                         c.mode);
        }
        EXPECT_EQ(byRow, whole) << c.destination << " from " << c.source;
    }
}

// Fixed-point positions hold 16 bits of pixel index: a wider source would
// wrap them and read outside its rows, so it is not resampled at all.
TEST(Blitter, ResamplingRefusesSourcesPastSixteenBitPositions)
{
    std::vector<uint8_t> wide(70000, 5), narrow(4, 0);
    View(narrow, 4, 1, kTexFormatAlpha8).BlitImage(View(wide, 70000, 1, kTexFormatAlpha8), ImageBlitMode::Scale);
    View(narrow, 4, 1, kTexFormatAlpha8).BlitImage(View(wide, 70000, 1, kTexFormatAlpha8),
                                                   ImageBlitMode::BilinearScale);
    EXPECT_EQ(std::vector<uint8_t>(4, 0), narrow);
    View(narrow, 4, 1, kTexFormatAlpha8).BlitImage(View(wide, 70000, 1, kTexFormatAlpha8), ImageBlitMode::Copy);
    EXPECT_EQ(std::vector<uint8_t>(4, 5), narrow);
}

TEST(HalfFloats, ConversionCases)
{
    struct Case
    {
        float value;
        uint16_t half;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {1.0f, 0x3C00},        {-2.0f, 0xC000},       {65504.0f, 0x7BFF},        {65520.0f, 0x7C00},
        {1.0e-8f, 0x0000},     {-0.0f, 0x0000},       {std::ldexp(1.0f, -24), 0x0001},
        {inf, 0x7C00},         {-inf, 0xFC00},        {std::ldexp(1.0f, -25), 0x0001},  // ties away from zero
        {-std::ldexp(1.0f, -20), 0x8010},             {1.0f + std::ldexp(1.0f, -11), 0x3C01},
        {2047.0f + 0.5f, 0x6800},                      // rounds into the next exponent
        {std::ldexp(1.0f, -14) * (1.0f - std::ldexp(1.0f, -11)), 0x0400},  // subnormal rounds up to normal
        {32768.0f, 0x7800},    {1.0e6f, 0x7C00},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.half, ConvertFloatToHalf(FloatBits(c.value))) << c.value;
    // A NaN keeps the top ten mantissa bits; one with only low bits set becomes infinity.
    EXPECT_EQ(0x7E00, ConvertFloatToHalf(0x7FC00000));
    EXPECT_EQ(0x7C00, ConvertFloatToHalf(0x7F800001));

    EXPECT_EQ(std::ldexp(1.0f, -24), HalfValue(0x0001));
    EXPECT_EQ(inf, HalfValue(0x7C00));
    EXPECT_EQ(0x80000000u, HalfToFloatBits(0x8000));
    // Every half survives the way there and back, save -0 (zero loses its sign).
    for (uint32_t h = 0; h < 65536; ++h)
        if (h != 0x8000 && ConvertFloatToHalf(HalfToFloatBits(uint16_t(h))) != h)
        {
            ADD_FAILURE() << "half 0x" << std::hex << h;
            break;
        }
    // The fast path agrees with the exact one wherever it applies.
    for (uint64_t bits = 0; bits < (uint64_t(1) << 32); bits += 4093)
    {
        const uint32_t f = static_cast<uint32_t>(bits);
        if (ConvertFloatToHalf(f) != FloatToHalfSlow(f))
        {
            ADD_FAILURE() << "float bits 0x" << std::hex << f;
            break;
        }
    }
    // The array form gives the same bits, in vector lanes and the tail.
    std::vector<uint32_t> bits;
    for (uint64_t b = 0; b < (uint64_t(1) << 32); b += 65537)
        bits.push_back(static_cast<uint32_t>(b));
    for (uint32_t special : {0u, 0x80000000u, 0x7F800000u, 0xFF800000u, 0x7FC00001u, 0x477FF000u, 0x477FE000u,
                             0x38800000u, 0x387FFFFFu, 0x33000000u, 0x46FFF000u})
        bits.push_back(special);
    bits.push_back(FloatBits(1.5f));  // an odd count leaves a tail
    std::vector<uint16_t> halves(bits.size());
    ConvertFloatsToHalves(bits.data(), halves.data(), bits.size());
    for (size_t i = 0; i < bits.size(); ++i)
        if (halves[i] != ConvertFloatToHalf(bits[i]))
        {
            ADD_FAILURE() << "float bits 0x" << std::hex << bits[i];
            break;
        }

    // The builder fills what the engine's constant tables hold.
    static HalfTables rebuilt;
    BuildHalfTables(rebuilt);
    EXPECT_EQ(0, std::memcmp(&rebuilt, &g_HalfTables, sizeof(HalfTables)));
}

TEST(HalfFloats, PixelConversions)
{
    // Bytes to float and half: 255 is 1.0, 0 is 0; a missing alpha is 1.0.
    std::vector<uint8_t> rgb = {255, 0, 51};
    std::vector<float> rgbaFloat(4, -1.0f);
    View(rgbaFloat, 1, 1, kTexFormatRGBAFloat).BlitImage(View(rgb, 1, 1, kTexFormatRGB24), ImageBlitMode::Copy);
    EXPECT_EQ((std::vector<float>{1.0f, 0.0f, 51 * std::bit_cast<float>(0x3B808081u), 1.0f}), rgbaFloat);
    // RGB565 white goes through BGRA32: 1.0 in all four halves.
    std::vector<uint8_t> white = {0xFF, 0xFF};
    std::vector<uint16_t> rgbaHalf(4, 0);
    View(rgbaHalf, 1, 1, kTexFormatRGBAHalf).BlitImage(View(white, 1, 1, kTexFormatRGB565), ImageBlitMode::Copy);
    EXPECT_EQ(std::vector<uint16_t>(4, 0x3C00), rgbaHalf);

    // Floats to bytes saturate and round; NaN is 0; missing channels 255.
    std::vector<float> floats = {0.5f, 1.5f, -0.25f, std::numeric_limits<float>::quiet_NaN()};
    std::vector<uint8_t> bytes(4, 9);
    View(bytes, 1, 1, kTexFormatRGBA32).BlitImage(View(floats, 1, 1, kTexFormatRGBAFloat), ImageBlitMode::Copy);
    EXPECT_EQ((std::vector<uint8_t>{128, 255, 0, 0}), bytes);
    std::vector<float> red = {0.0f};
    View(bytes, 1, 1, kTexFormatRGBA32).BlitImage(View(red, 1, 1, kTexFormatRFloat), ImageBlitMode::Copy);
    EXPECT_EQ((std::vector<uint8_t>{0, 255, 255, 255}), bytes);
    // Into a layout without byte channels through a BGRA32 temporary of the
    // overlap: the pixels outside it stay.
    std::vector<float> one = {1, 0, 0, 1};
    std::vector<uint8_t> rgb565(8, 0x11);
    View(rgb565, 2, 2, kTexFormatRGB565).BlitImage(View(one, 1, 1, kTexFormatRGBAFloat), ImageBlitMode::Copy);
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0xF8, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11}), rgb565);

    // Float channels by colour: ARGB to RGBA moves alpha; R to RGBA fills 1.0.
    std::vector<float> argb = {4, 1, 2, 3};
    View(rgbaFloat, 1, 1, kTexFormatRGBAFloat).BlitImage(View(argb, 1, 1, kTexFormatARGBFloat), ImageBlitMode::Copy);
    EXPECT_EQ((std::vector<float>{1, 2, 3, 4}), rgbaFloat);
    std::vector<float> r = {0.25f};
    View(rgbaFloat, 1, 1, kTexFormatRGBAFloat).BlitImage(View(r, 1, 1, kTexFormatRFloat), ImageBlitMode::Copy);
    EXPECT_EQ((std::vector<float>{0.25f, 1, 1, 1}), rgbaFloat);

    // 4x4 float into 2x2 half and back: the top-left 2x2 only.
    std::vector<float> big(4 * 4 * 4);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<float>(i);
    std::vector<uint16_t> half(2 * 2 * 4, 0);
    View(half, 2, 2, kTexFormatRGBAHalf).BlitImage(View(big, 4, 4, kTexFormatRGBAFloat), ImageBlitMode::Copy);
    EXPECT_EQ(5.0f, HalfValue(half[4 + 1]));     // pixel (1, 0) green
    EXPECT_EQ(18.0f, HalfValue(half[8 + 2]));    // pixel (0, 1) blue: row 1 starts at float 16
    std::vector<float> back(4 * 4 * 4, -1.0f);
    View(back, 4, 4, kTexFormatRGBAFloat).BlitImage(View(half, 2, 2, kTexFormatRGBAHalf), ImageBlitMode::Copy);
    EXPECT_EQ(21.0f, back[16 + 4 + 1]);
    EXPECT_EQ(-1.0f, back[8]);
    EXPECT_EQ(-1.0f, back[32]);
}
}
