/*
 * Exercises convertCameraFrame, which turns two-plane YUV camera frames into RGB, grey or
 * same-format images at full or half size. The fixture wraps a frame as the source, fills each
 * destination with a marker byte, converts, and the tests then read pixels back. Expected colours
 * come from a few worked values and from a separate per-pixel statement of the formulas, so
 * grouped loops are compared with simple arithmetic. Further tests cover plain copies, refused
 * conversions, padded rows, swapped pixels and flipped rows. Source has to run before Convert,
 * because Convert uses the frame held by the fixture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Image/CameraFrameConversion.h"
#include "tests/support/TrackingImages.h"

namespace
{
using namespace VRIX;

// The colour test recognises half size by comparing the pointer with kHalf, so the arrays
// themselves must be passed, not copies with equal values.
const float kFull[2] = {1.0f, 1.0f};
const float kHalf[2] = {0.5f, 0.5f};

struct Rgb
{
    uint8_t r, g, b;
};

// GoogleTest builds a new fixture for each TEST_F, so every test starts with a freshly initialised
// converter and no source frame.
class CameraFrameConversion : public ::testing::Test
{
protected:
    CameraFrameConversion() { converter.init(); }
    ~CameraFrameConversion() override { converter.free(); }

    // The frame as a source image (its bytes stay in frameBytes).
    SharedImage* Source(std::vector<uint8_t> bytes, int32_t w, int32_t h, uint32_t format)
    {
        // The bytes move into the member before wrap is given their address. A later call replaces
        // them, so the earlier source must not be used after that.
        frameBytes = std::move(bytes);
        source = SmartPtr<SharedImage>(new SharedImage());
        source->wrap(KitSize{w, h}, format, frameBytes.data(), 0);
        return source.get();
    }
    // A destination filled with 0xEE (padding shows what was written).
    static SmartPtr<SharedImage> Destination(KitSize size, KitSize padded, uint32_t format)
    {
        SmartPtr<SharedImage> image(new SharedImage());
        // ASSERT_TRUE cannot be used here because it returns void from a function that returns a
        // value.
        EXPECT_TRUE(image->allocate(size, padded, format, 16));
        std::memset(image->pixels(), 0xEE, static_cast<size_t>(image->stride()) * image->paddedHeight());
        return image;
    }
    // Gives 1 when the frame was converted or copied and 0 when it was refused. The defaults mean
    // no swap, no flip and a pitch of 0.
    int Convert(SharedImage& destination, const float* scale, int32_t swap = 0, uint8_t flip = 0, int32_t pitch = 0)
    {
        SharedImage* frame = source.get();
        return convertCameraFrame(converter, frame, destination, scale, swap, 0, 0, flip, pitch);
    }
    // Reads one pixel back as 8-bit channels. RGB565 leaves the dropped low bits at zero, so
    // expected values need the same masking: the colour 244, 97, 1 packs to 0xF300 and reads back
    // as 240, 96, 0. Other formats except RGB888 are read as three bytes with blue first, so grey
    // images must be read directly.
    static Rgb Pixel(const SharedImage& image, int32_t x, int32_t y)
    {
        const uint8_t* p = image.pixels() + static_cast<int64_t>(y) * image.stride();
        switch (image.format())
        {
        case kPixelFormatRGB565:
        {
            uint16_t word;
            // memcpy reads the 16-bit word without depending on the alignment or type of the byte
            // buffer.
            std::memcpy(&word, p + 2 * x, 2);
            return Rgb{static_cast<uint8_t>((word >> 8) & 0xF8), static_cast<uint8_t>((word >> 3) & 0xFC),
                       static_cast<uint8_t>((word << 3) & 0xF8)};
        }
        case kPixelFormatRGB888:
            return Rgb{p[3 * x], p[3 * x + 1], p[3 * x + 2]};
        default:
            return Rgb{p[3 * x + 2], p[3 * x + 1], p[3 * x]};
        }
    }

    YuvToRgbConverter converter;
    // Declared before source so that it is destroyed after it: members go in reverse order, and
    // the image points into these bytes.
    std::vector<uint8_t> frameBytes;
    SmartPtr<SharedImage> source;
};

// Each frame has one flat colour, so every output pixel must match it. Half size changes nothing,
// since the mean of four equal values is that value. For 128, 64, 200 the luma term is 130, red is
// 130 + 114 = 244, green is 130 - 58 + 25 = 97 and blue is 130 - 129 = 1.
TEST_F(CameraFrameConversion, ColoursOfKnownValues)
{
    struct Case
    {
        uint8_t y, u, v;
        Rgb rgb;
    } cases[] = {
        {16, 128, 128, {0, 0, 0}},
        {235, 128, 128, {254, 254, 254}},  // yt[235] = trunc(219 x 1.164)
        {255, 255, 255, {255, 126, 255}},  // red and blue clamped
        {0, 0, 0, {0, 136, 0}},            // blue sums to -276, the table's first entry
        {128, 64, 200, {244, 97, 1}},      // U and V apart: the pair order shows
    };
    // RGB565 keeps five, six and five bits, so 254 is expected as 248, 252 and 248.
    const uint32_t masks[3] = {0xF8, 0xFC, 0xF8};
    for (const Case& c : cases)
        for (uint32_t nv : {kPixelFormatNV12, kPixelFormatNV21})
            for (uint32_t format : {kPixelFormatRGB565, kPixelFormatRGB888, kPixelFormatUnnamed24})
                for (const float* scale : {kFull, kHalf})
                {
                    Source(orvex::test::NvFrame(8, 4, nv == kPixelFormatNV21, c.y, c.u, c.v), 8, 4, nv);
                    const int32_t s = scale == kHalf ? 1 : 0;
                    SmartPtr<SharedImage> out = Destination(KitSize{8 >> s, 4 >> s}, KitSize{8 >> s, 4 >> s}, format);
                    ASSERT_EQ(Convert(*out, scale), 1);
                    const bool packed = format == kPixelFormatRGB565;
                    for (int32_t y = 0; y < (4 >> s); ++y)
                        for (int32_t x = 0; x < (8 >> s); ++x)
                        {
                            const Rgb p = Pixel(*out, x, y);
                            // The casts to int make the bytes print as numbers instead of
                            // characters.
                            SCOPED_TRACE(testing::Message() << int(c.y) << "," << int(c.u) << "," << int(c.v) << " nv "
                                                            << std::hex << nv << " to " << format << " at " << x << ","
                                                            << y);
                            EXPECT_EQ(p.r, packed ? (c.rgb.r & masks[0]) : c.rgb.r);
                            EXPECT_EQ(p.g, packed ? (c.rgb.g & masks[1]) : c.rgb.g);
                            EXPECT_EQ(p.b, packed ? (c.rgb.b & masks[2]) : c.rgb.b);
                        }
                }
}

// Every pixel of seeded frames against the formulas, at both sizes and in
// every colour format (the grouped and vector loops against the definition).
TEST_F(CameraFrameConversion, SeededFramesFollowTheFormulas)
{
    // Each product is cut towards zero on its own before the sum. Adding the floats first can
    // differ by one: green for 128, 64, 200 would be 96.856, giving 96 instead of 97.
    auto product = [](int32_t value, int32_t offset, float factor) {
        return static_cast<int32_t>(static_cast<float>(value - offset) * factor);
    };
    auto clamp = [](int32_t sum) { return static_cast<uint8_t>(sum <= 0 ? 0 : sum >= 255 ? 255 : sum); };
    const int32_t w = 72, h = 6;  // half width 36: vector groups of 8 and a tail
    for (uint32_t nv : {kPixelFormatNV12, kPixelFormatNV21})
    {
        std::vector<uint8_t> bytes(static_cast<size_t>(w * h * 3 / 2));
        // Seeding with the format gives each layout its own frame, the same on every run. The
        // unsigned arithmetic wraps by definition, and the top byte is used because the low bits
        // of such a generator repeat quickly.
        uint32_t state = nv;
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
        // The vector is passed by copy, so bytes stays available for working out the expected
        // values.
        Source(bytes, w, h, nv);
        const int32_t uAt = nv == kPixelFormatNV21 ? 1 : 0;
        for (uint32_t format : {kPixelFormatRGB565, kPixelFormatRGB888, kPixelFormatUnnamed24})
            for (int32_t s : {0, 1})
            {
                SmartPtr<SharedImage> out = Destination(KitSize{w >> s, h >> s}, KitSize{w >> s, h >> s}, format);
                ASSERT_EQ(Convert(*out, s == 1 ? kHalf : kFull), 1);
                for (int32_t y = 0; y < (h >> s); ++y)
                    for (int32_t x = 0; x < (w >> s); ++x)
                    {
                        int32_t luma = 0;
                        if (s == 0)
                            luma = bytes[static_cast<size_t>(y * w + x)];
                        else
                        {
                            // k walks the 2x2 block: k / 2 picks the row and k % 2 the column.
                            // Output pixel (5, 1) averages columns 10 and 11 of rows 2 and 3.
                            for (int32_t k = 0; k < 4; ++k)
                                luma += bytes[static_cast<size_t>((2 * y + k / 2) * w + 2 * x + k % 2)];
                            luma >>= 2;
                        }
                        // One chroma pair serves a 2x2 block of luma. At full size four pixels
                        // share it, while at half size each output pixel has its own. Full-size
                        // pixel (5, 3) uses row 1, pair 2, at byte 432 + 72 + 4 = 508.
                        const int32_t chromaRow = s == 0 ? y / 2 : y, pair = s == 0 ? x / 2 : x;
                        const uint8_t* c = bytes.data() + w * h + chromaRow * w + 2 * pair;
                        const int32_t u = c[uAt], v = c[1 - uAt], yt = product(luma, 16, 1.164f);
                        Rgb expected{clamp(yt + product(v, 128, 1.596f)),
                                     clamp(yt + product(v, 128, -0.813f) + product(u, 128, -0.391f)),
                                     clamp(yt + product(u, 128, 2.018f))};
                        if (format == kPixelFormatRGB565)
                            expected = Rgb{static_cast<uint8_t>(expected.r & 0xF8), static_cast<uint8_t>(expected.g & 0xFC),
                                           static_cast<uint8_t>(expected.b & 0xF8)};
                        const Rgb p = Pixel(*out, x, y);
                        ASSERT_EQ(p.r, expected.r) << std::hex << nv << " " << format << " s" << s << " " << x << "," << y;
                        ASSERT_EQ(p.g, expected.g) << std::hex << nv << " " << format << " s" << s << " " << x << "," << y;
                        ASSERT_EQ(p.b, expected.b) << std::hex << nv << " " << format << " s" << s << " " << x << "," << y;
                    }
            }
    }
}

TEST_F(CameraFrameConversion, HalfSizeTakesTheTruncatedBlockMean)
{
    auto luma = [](int32_t x, int32_t y) { return static_cast<uint8_t>((x * 7 + y * 13) & 255); };
    Source(orvex::test::NvFrame(640, 480, true, luma, 128, 128), 640, 480, kPixelFormatNV21);
    SmartPtr<SharedImage> colour = Destination(KitSize{320, 240}, KitSize{320, 240}, kPixelFormatRGB565);
    SmartPtr<SharedImage> grey = Destination(KitSize{320, 240}, KitSize{320, 240}, kPixelFormatGrayscale);
    ASSERT_EQ(Convert(*colour, kHalf), 1);
    ASSERT_EQ(Convert(*grey, kHalf), 1);
    for (int32_t y = 0; y < 240; ++y)
        for (int32_t x = 0; x < 320; ++x)
        {
            // The bytes are promoted to int, so the sum cannot overflow. The pattern wraps at 256,
            // which puts sharp steps inside some blocks: output (91, 0) averages 250, 1, 7 and 14
            // to 68. Grey stores 68 as it is, while colour scales it to 60, read back as red 56
            // and green 60.
            const int32_t mean =
                (luma(2 * x, 2 * y) + luma(2 * x + 1, 2 * y) + luma(2 * x, 2 * y + 1) + luma(2 * x + 1, 2 * y + 1)) >> 2;
            ASSERT_EQ(grey->pixels()[y * 320 + x], mean) << x << "," << y;
            // Neutral chroma: all three channels are clamp(yt[mean]).
            const int32_t yt = static_cast<int32_t>(static_cast<float>(mean - 16) * 1.164f);
            const uint8_t value = static_cast<uint8_t>(yt < 0 ? 0 : yt > 255 ? 255 : yt);
            const Rgb p = Pixel(*colour, x, y);
            ASSERT_EQ(p.r, value & 0xF8) << x << "," << y;
            ASSERT_EQ(p.g, value & 0xFC) << x << "," << y;
        }
}

TEST_F(CameraFrameConversion, CopiesFramesOfTheSameFamilyAtAnyScale)
{
    // Luma runs from 0 to 127 without repeats and U differs from V, so a shifted row or an
    // exchanged chroma pair would fail the byte comparison.
    std::vector<uint8_t> bytes = orvex::test::NvFrame(16, 8, true, [](int32_t x, int32_t y) {
        return static_cast<uint8_t>(x + 16 * y);
    }, 30, 200);
    Source(bytes, 16, 8, kPixelFormatNV21);
    SmartPtr<SharedImage> copy = Destination(KitSize{16, 8}, KitSize{16, 8}, kPixelFormatNV21);
    // The destination has the full frame size although the scale says half: a copy between equal
    // formats does not apply the scale.
    ASSERT_EQ(Convert(*copy, kHalf), 1);
    EXPECT_EQ(std::memcmp(copy->pixels(), bytes.data(), bytes.size()), 0);
    // Another family member is converted, not copied: NV21 into NV12 is unsupported here.
    SmartPtr<SharedImage> other = Destination(KitSize{16, 8}, KitSize{16, 8}, kPixelFormatNV12);
    EXPECT_EQ(Convert(*other, kFull), 0);
}

TEST_F(CameraFrameConversion, RefusalsLeaveTheDestinationUntouched)
{
    Source(orvex::test::NvFrame(16, 8, false, 100, 128, 128), 16, 8, kPixelFormatNV12);
    SmartPtr<SharedImage> rgba = Destination(KitSize{16, 8}, KitSize{16, 8}, kPixelFormatRGB8888);
    // Too narrow for the 16x8 frame at full size, but large enough for its 8x4 half size. The
    // later calls with kHalf therefore isolate the converter without init and the null frame as
    // the reasons for refusal.
    SmartPtr<SharedImage> small = Destination(KitSize{8, 8}, KitSize{8, 8}, kPixelFormatRGB565);
    SmartPtr<SharedImage> smallCopy = Destination(KitSize{16, 4}, KitSize{16, 4}, kPixelFormatNV12);
    EXPECT_EQ(Convert(*rgba, kFull), 0);
    EXPECT_EQ(Convert(*small, kFull), 0);
    EXPECT_EQ(Convert(*smallCopy, kFull), 0);
    YuvToRgbConverter empty;
    SharedImage* frame = source.get();
    EXPECT_EQ(convertCameraFrame(empty, frame, *small, kHalf, 0, 0, 0, 0, 0), 0);
    SharedImage* none = nullptr;
    EXPECT_EQ(convertCameraFrame(converter, none, *small, kHalf, 0, 0, 0, 0, 0), 0);
    for (const SharedImage* image : {rgba.get(), small.get(), smallCopy.get()})
        for (int64_t i = 0; i < static_cast<int64_t>(image->stride()) * image->paddedHeight(); ++i)
            ASSERT_EQ(image->pixels()[i], 0xEE);
}

TEST_F(CameraFrameConversion, RowsFollowThePitchAndTheOptions)
{
    // Width 10: not whole groups of four, finished pixel by pixel.
    auto luma = [](int32_t x, int32_t y) { return static_cast<uint8_t>(20 + 20 * x + y); };
    Source(orvex::test::NvFrame(10, 6, true, luma, 128, 128), 10, 6, kPixelFormatNV21);
    // A buffer wider than the image: rows 12 pixels apart, the padding untouched.
    SmartPtr<SharedImage> padded = Destination(KitSize{10, 6}, KitSize{12, 6}, kPixelFormatGrayscale);
    ASSERT_EQ(Convert(*padded, kFull), 1);
    for (int32_t y = 0; y < 6; ++y)
    {
        for (int32_t x = 0; x < 10; ++x)
            ASSERT_EQ(padded->pixels()[y * 12 + x], luma(x, y));
        EXPECT_EQ(padded->pixels()[y * 12 + 10], 0xEE);
    }
    // With neutral chroma the three channels are equal, so green alone stands for the brightness.
    auto grey = [&](const SharedImage& image, int32_t x, int32_t y) { return Pixel(image, x, y).g; };
    SmartPtr<SharedImage> plain = Destination(KitSize{10, 6}, KitSize{10, 6}, kPixelFormatRGB888);
    SmartPtr<SharedImage> swapped = Destination(KitSize{10, 6}, KitSize{10, 6}, kPixelFormatRGB888);
    SmartPtr<SharedImage> flipped = Destination(KitSize{10, 6}, KitSize{10, 6}, kPixelFormatRGB888);
    ASSERT_EQ(Convert(*plain, kFull), 1);
    ASSERT_EQ(Convert(*swapped, kFull, 1), 1);
    ASSERT_EQ(Convert(*flipped, kFull, 0, 1), 1);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 10; ++x)
        {
            // Pixels 2 and 3 of every whole group of four change places.
            const int32_t from = (x & 3) >= 2 && (x | 3) < 10 ? x ^ 1 : x;
            ASSERT_EQ(grey(*swapped, x, y), grey(*plain, from, y)) << x << "," << y;
            ASSERT_EQ(grey(*flipped, x, y), grey(*plain, x, 5 - y)) << x << "," << y;
        }
    // The swapped and flipped images are compared only with plain, so this ties plain itself to
    // the formula at its last pixel: 189 x 1.164 = 219.996, cut to 219.
    EXPECT_EQ(grey(*plain, 9, 5), static_cast<uint8_t>(static_cast<float>(luma(9, 5) - 16) * 1.164f));
}
}
