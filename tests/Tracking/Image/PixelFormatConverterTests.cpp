// Keyframe colour images of every colour format the kit carries into the
// RGB565 the texture export reads (and RGB888): one known colour written by
// hand in each format's own byte layout, read back within the format's and
// RGB565's quantisation; padded rows; camera frames with their chroma order
// and packing; and the formats and requests that convert to nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Image/PixelFormatConverter.h"

namespace pixel_format_converter_tests
{
using namespace VRIX;

struct Rgb
{
    int r, g, b;
};

// An image of w x h pixels, each the given bytes, rows padded to paddedWidth.
SmartPtr<SharedImage> Filled(uint32_t format, const std::vector<uint8_t>& pixel, int32_t w, int32_t h,
                             int32_t paddedWidth)
{
    SmartPtr<SharedImage> image(new SharedImage());
    EXPECT_TRUE(image->allocate(KitSize{w, h}, KitSize{paddedWidth, h}, format, 16));
    std::memset(image->pixels(), 0x5A, size_t(image->stride()) * size_t(h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            std::memcpy(image->pixels() + y * image->stride() + x * pixel.size(), pixel.data(), pixel.size());
    return image;
}

Rgb Read565(const SharedImage& image, int32_t x, int32_t y)
{
    uint16_t word;
    std::memcpy(&word, image.pixels() + y * image.stride() + 2 * x, 2);
    return {int(word >> 11) * 255 / 31, int((word >> 5) & 63) * 255 / 63, int(word & 31) * 255 / 31};
}

void ExpectNear(const Rgb& expected, const Rgb& seen, int tolerance)
{
    EXPECT_LE(std::abs(expected.r - seen.r), tolerance) << "red " << seen.r;
    EXPECT_LE(std::abs(expected.g - seen.g), tolerance) << "green " << seen.g;
    EXPECT_LE(std::abs(expected.b - seen.b), tolerance) << "blue " << seen.b;
}

TEST(PixelFormatConverters, EveryColourFormatBecomesRGB565)
{
    // (200, 100, 50) in each layout; grey 100 for the grey image. 16-bit
    // words are little-endian, red in the top bits.
    const Rgb colour{200, 100, 50};
    const struct
    {
        uint32_t format;
        std::vector<uint8_t> pixel;
        Rgb expected;
        int tolerance;  // the source's quantisation on top of RGB565's
    } rows[] = {
        {kPixelFormatGrayscale, {100}, {100, 100, 100}, 8},
        {kPixelFormatRGB565, {0x26, 0xCB}, colour, 8},
        {kPixelFormatRGB888, {200, 100, 50}, colour, 8},
        {kPixelFormatUnnamed24, {50, 100, 200}, colour, 8},
        {kPixelFormatRGB8888, {200, 100, 50, 255}, colour, 8},
        {kPixelFormatBGRA8888, {50, 100, 200, 255}, colour, 8},
        {kPixelFormatARGB8888, {255, 200, 100, 50}, colour, 8},
        {kPixelFormatABGR8888, {255, 50, 100, 200}, colour, 8},
        {kPixelFormatRGB5551, {0x0D, 0xCB}, colour, 8},
        {kPixelFormatRGB4444, {0x3F, 0xC6}, colour, 16},
    };
    const PixelFormatConverter& converter = ProcessPixelFormatConverter();
    for (const auto& row : rows)
    {
        SCOPED_TRACE(KitPixelFormatName(row.format));
        EXPECT_TRUE(PixelFormatConverter::converts(row.format, kPixelFormatRGB565));
        // Odd width, rows padded past it: each row is read from its own start.
        SmartPtr<SharedImage> source = Filled(row.format, row.pixel, 5, 3, 8);
        SmartPtr<SharedImage> out = ConvertedToRGB565(converter, *source);
        ASSERT_TRUE(out);
        EXPECT_EQ(kPixelFormatRGB565, out->format());
        EXPECT_EQ(source->size(), out->size());
        ExpectNear(row.expected, Read565(*out, 0, 0), row.tolerance);
        ExpectNear(row.expected, Read565(*out, 4, 2), row.tolerance);
    }
    // The same colour as RGB888 keeps what the source holds.
    SmartPtr<SharedImage> bgra = Filled(kPixelFormatBGRA8888, {50, 100, 200, 7}, 2, 2, 2);
    SmartPtr<SharedImage> rgb(SharedImage::create(KitSize{2, 2}, kPixelFormatRGB888, 16));
    const float steps[2] = {1, 1};
    ASSERT_EQ(1, converter.convert(bgra.get(), *rgb, steps, 0, 0, 0, 0));
    EXPECT_EQ(0, std::memcmp(rgb->pixels() + rgb->stride() + 3, std::vector<uint8_t>{200, 100, 50}.data(), 3));
}

TEST(PixelFormatConverters, CameraFramesKeepTheirChromaOrderAndNeedPackedPlanes)
{
    // 4 x 2 frames of luma 120 and one chroma pair per 2 x 2 block: U = 90,
    // V = 200 (a red hue), stored U first in NV12 and V first in NV21.
    auto frame = [](uint32_t format, uint8_t first, uint8_t second, int32_t paddedWidth) {
        SmartPtr<SharedImage> image(new SharedImage());
        EXPECT_TRUE(image->allocate(KitSize{4, 2}, KitSize{paddedWidth, 2}, format, 16));
        std::memset(image->pixels(), 120, size_t(paddedWidth) * 2);
        for (int i = 0; i < 4; i += 2)
        {
            image->pixels()[paddedWidth * 2 + i] = first;
            image->pixels()[paddedWidth * 2 + i + 1] = second;
        }
        return image;
    };
    const PixelFormatConverter& converter = ProcessPixelFormatConverter();
    SmartPtr<SharedImage> nv12 = ConvertedToRGB565(converter, *frame(kPixelFormatNV12, 90, 200, 4));
    SmartPtr<SharedImage> nv21 = ConvertedToRGB565(converter, *frame(kPixelFormatNV21, 200, 90, 4));
    ASSERT_TRUE(nv12);
    ASSERT_TRUE(nv21);
    const Rgb a = Read565(*nv12, 3, 1), b = Read565(*nv21, 3, 1);
    EXPECT_GT(a.r, a.b + 60) << "V above U reads red";
    ExpectNear(a, b, 0);
    EXPECT_FALSE(ConvertedToRGB565(converter, *frame(kPixelFormatNV12, 90, 200, 8)))
        << "padded luma rows are not the packed planes the tables read";
}

TEST(PixelFormatConverters, WhatCannotBeConvertedLeavesTheDestinationAlone)
{
    const PixelFormatConverter& converter = ProcessPixelFormatConverter();
    for (uint32_t format : {uint32_t(kPixelFormatNone), uint32_t(kPixelFormatIndexed),
                            uint32_t(kPixelFormatDepthFloat), uint32_t(kPixelFormatDepthUShort), 0x12345678u})
    {
        SCOPED_TRACE(format);
        EXPECT_FALSE(PixelFormatConverter::converts(format, kPixelFormatRGB565));
        SmartPtr<SharedImage> source(new SharedImage());
        std::vector<uint8_t> bytes(64, 1);
        source->wrap(KitSize{2, 2}, format, bytes.data(), 8);
        EXPECT_FALSE(ConvertedToRGB565(converter, *source));
    }
    SmartPtr<SharedImage> rgb = Filled(kPixelFormatRGB888, {1, 2, 3}, 2, 2, 2);
    SmartPtr<SharedImage> out = Filled(kPixelFormatRGB565, {0xEE, 0xEE}, 2, 2, 2);
    SmartPtr<SharedImage> small = Filled(kPixelFormatRGB565, {0xEE, 0xEE}, 1, 2, 1);
    SmartPtr<SharedImage> grey = Filled(kPixelFormatGrayscale, {0xEE}, 2, 2, 2);
    const float full[2] = {1, 1}, half[2] = {0.5f, 0.5f};
    EXPECT_EQ(0, converter.convert(rgb.get(), *out, half, 0, 0, 0, 0)) << "packed formats at their own size only";
    EXPECT_EQ(0, converter.convert(rgb.get(), *out, full, 0, 1, 0, 0)) << "no margins";
    EXPECT_EQ(0, converter.convert(rgb.get(), *out, full, 0, 0, 0, 1)) << "no flip";
    EXPECT_EQ(0, converter.convert(rgb.get(), *small, full, 0, 0, 0, 0)) << "sizes differ";
    EXPECT_EQ(0, converter.convert(rgb.get(), *grey, full, 0, 0, 0, 0)) << "grey is no destination of colour";
    SharedImage* none = nullptr;
    EXPECT_EQ(0, converter.convert(none, *out, full, 0, 0, 0, 0));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(0xEE, out->pixels()[i]);
}
}
