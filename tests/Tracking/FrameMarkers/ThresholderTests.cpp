// Adaptive thresholding: the tile grid, a tile's threshold from its
// histogram, the corner grid with its clamped extrapolation, the mean
// threshold, the grey conversion of every format (rows at their stride),
// and the images it cannot threshold.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/FrameMarkers/Thresholder.h"
#include "Tracking/FrameMarkers/TrackerMain.h"
#include "tests/support/MarkerFrames.h"

namespace
{
using namespace VRIX;
using namespace VRIX::FrameMarkers;

SmartPtr<SharedImage> Grey(int32_t width, int32_t height, uint8_t value)
{
    SmartPtr<SharedImage> image(SharedImage::create(KitSize{width, height}, kPixelFormatGrayscale, 16));
    for (int32_t y = 0; y < height; ++y)
        std::memset(image->pixels() + static_cast<int64_t>(image->stride()) * y, value, static_cast<size_t>(width));
    return image;
}

uint8_t At(const SharedImage& image, int32_t x, int32_t y)
{
    return image.pixels()[static_cast<int64_t>(image.stride()) * y + x];
}

class Thresholding : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(driver.registerFeature(stage)); }
    TrackerMain driver{nullptr};
    ThresholderNonUniform* stage = new ThresholderNonUniform();
};

TEST_F(Thresholding, UniformTilesKeepTheirValueAndBinariseToBlack)
{
    EXPECT_EQ(stage->getMeanThreshold(), 100);  // before the first frame
    EXPECT_TRUE(stage->hasMeanThreshold());
    const struct
    {
        uint8_t value;
        int32_t mean;
    } cases[] = {{90, 90}, {51, 51}, {199, 199}, {50, 127}, {200, 127}, {0, 127}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.value));
        SmartPtr<SharedImage> image = Grey(640, 480, c.value);
        ASSERT_TRUE(stage->threshold(image.get()));
        EXPECT_EQ(stage->getMeanThreshold(), c.mean);
        const SharedImage& binary = *stage->getBinaryImage();
        const SharedImage& thresholds = *stage->getThresholdImage();
        bool allBlack = true, allValue = true;
        for (int32_t y = 0; y < 480; ++y)
            for (int32_t x = 0; x < 640; ++x)
            {
                allBlack = allBlack && At(binary, x, y) == 0;
                allValue = allValue && At(thresholds, x, y) == c.value;
            }
        EXPECT_TRUE(allBlack);
        EXPECT_TRUE(allValue);
    }
}

TEST_F(Thresholding, TileThresholdsFromTheirHistograms)
{
    // Half dark (20), half bright (220): the mean of the two windows.
    SmartPtr<SharedImage> image = Grey(40, 40, 20);
    for (int32_t y = 20; y < 40; ++y)
        std::memset(image->pixels() + static_cast<int64_t>(image->stride()) * y, 220, 40);
    EXPECT_EQ(ThresholderNonUniform::tileThreshold(*image, 0, 0, 40, 40, 0.075f), 120);
    // A tile of one value.
    EXPECT_EQ(ThresholderNonUniform::tileThreshold(*image, 0, 0, 40, 20, 0.075f), 20);
    // Empty tiles and images that are not grey.
    EXPECT_EQ(ThresholderNonUniform::tileThreshold(*image, 5, 5, 5, 10, 0.075f), -1);
    EXPECT_EQ(ThresholderNonUniform::tileThreshold(*image, 5, 5, 10, 5, 0.075f), -1);
    SmartPtr<SharedImage> colour(SharedImage::create(KitSize{40, 40}, kPixelFormatRGB888, 16));
    EXPECT_EQ(ThresholderNonUniform::tileThreshold(*colour, 0, 0, 40, 40, 0.075f), -1);

    // Binarising a tile from its corners: only pixels above the
    // interpolated threshold become white, and the thresholds are kept.
    SmartPtr<SharedImage> ramp = Grey(40, 40, 0);
    SmartPtr<SharedImage> out = Grey(40, 40, 0);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 40; ++x)
            ramp->pixels()[static_cast<int64_t>(ramp->stride()) * y + x] = 100;
    const int32_t corners[4] = {80, 120, 80, 120};  // rising left to right
    EXPECT_EQ(ThresholderNonUniform::binariseTile(*ramp, 0, 0, 40, 40, corners, *out), 1);
    EXPECT_EQ(At(*out, 0, 0), 80);
    EXPECT_NEAR(At(*out, 39, 39), 119, 1);
    EXPECT_EQ(At(*ramp, 0, 10), 255);  // 100 > 80
    EXPECT_EQ(At(*ramp, 39, 10), 0);   // 100 < 119
    EXPECT_EQ(ThresholderNonUniform::binariseTile(*ramp, 0, 0, 0, 40, corners, *out), -1);
}

// The grid: 40 x 40 tiles at 640 x 480; at 642 x 485 the last column is 42
// wide and the last row 45 high. A bright tile among dark ones spreads its
// threshold to its corners, extrapolated and clamped at the border.
TEST_F(Thresholding, TheTileGridAndItsCornerValues)
{
    const struct
    {
        int32_t width, height, lastWidth, lastHeight;
    } grids[] = {{640, 480, 40, 40}, {642, 485, 42, 45}};
    for (const auto& g : grids)
    {
        SCOPED_TRACE(g.width);
        SmartPtr<SharedImage> image = Grey(g.width, g.height, 60);
        // The last tile (bottom right) alone at 100.
        for (int32_t y = g.height - g.lastHeight; y < g.height; ++y)
            for (int32_t x = g.width - g.lastWidth; x < g.width; ++x)
                image->pixels()[static_cast<int64_t>(image->stride()) * y + x] = 100;
        ASSERT_TRUE(stage->threshold(image.get()));
        const SharedImage& thresholds = *stage->getThresholdImage();
        // The grid corner outside the image: R = 100 + (100 - 60) / 2 = 120
        // along the row, then 120 + (120 - 60) / 2 = 150 down the column;
        // the tile's other corners 70, 90 and 90. The last pixel, a pixel
        // short of that corner on both axes, interpolates to about 147.
        EXPECT_NEAR(At(thresholds, g.width - 1, g.height - 1), 147, 2);
        // Just outside the last tile the threshold falls back toward 60.
        EXPECT_EQ(At(thresholds, 0, 0), 60);
        EXPECT_EQ(stage->getMeanThreshold(), (60 * 191 + 100) / 192);
    }
    // Clamped: tile thresholds 250 and 200 side by side give 255 outside.
    SmartPtr<SharedImage> image = Grey(640, 480, 200);
    for (int32_t y = 0; y < 480; ++y)
        std::memset(image->pixels() + static_cast<int64_t>(image->stride()) * y, 250, 40);
    ASSERT_TRUE(stage->threshold(image.get()));
    EXPECT_EQ(At(*stage->getThresholdImage(), 0, 200), 255);
}

TEST_F(Thresholding, ImagesItCannotThreshold)
{
    EXPECT_FALSE(stage->threshold(nullptr));
    // Narrower than 16 columns: tiles of no width; the grey copy is left.
    SmartPtr<SharedImage> narrow = Grey(15, 480, 77);
    EXPECT_FALSE(stage->threshold(narrow.get()));
    EXPECT_EQ(At(*stage->getBinaryImage(), 3, 3), 77);
    // NV21 is not converted, and thresholding still runs (on the previous
    // grey contents of an image of that size).
    SmartPtr<SharedImage> first = Grey(64, 48, 90);
    ASSERT_TRUE(stage->threshold(first.get()));
    std::vector<uint8_t> nv21(64 * 48 * 3 / 2, 200);
    SmartPtr<SharedImage> frame(new SharedImage());
    frame->wrap(KitSize{64, 48}, kPixelFormatNV21, nv21.data(), 64);
    EXPECT_TRUE(stage->threshold(frame.get()));
    EXPECT_EQ(At(*stage->getBinaryImage(), 10, 10), 0);  // the previous frame's binary, all below itself
}

// Every format the thresholder reads gives the same grey image, also with
// padded rows (read at the source's stride: a wrapped image with padding
// came out sheared).
TEST_F(Thresholding, EveryFormatConvertsToTheSameGreyRowByRow)
{
    orvex::test::GreyFrame frame;
    frame.width = 37;  // not a multiple of 16: the tail is converted too
    frame.height = 9;
    for (int32_t i = 0; i < frame.width * frame.height; ++i)
        frame.pixels.push_back(static_cast<uint8_t>((i * 37) % 251));
    for (uint32_t format : orvex::test::MarkerPixelFormats())
        for (int32_t padding : {0, 12})
        {
            SCOPED_TRACE(::testing::Message() << KitPixelFormatName(format) << " padding " << padding);
            int32_t stride = 0;
            std::vector<uint8_t> bytes = orvex::test::InPixelFormat(frame, format, padding, stride);
            SmartPtr<SharedImage> source(new SharedImage());
            source->wrap(KitSize{frame.width, frame.height}, format, bytes.data(), stride);
            SmartPtr<SharedImage> grey = Grey(frame.width, frame.height, 0);
            ASSERT_TRUE(ThresholderNonUniform::convertToGrey(driver.conversionHelper(), *source, *grey));
            int32_t wrong = 0;
            for (int32_t y = 0; y < frame.height; ++y)
                for (int32_t x = 0; x < frame.width; ++x)
                {
                    const int32_t g = frame.pixels[static_cast<size_t>(y) * frame.width + x];
                    // RGB565 keeps 5 and 6 bits of each channel.
                    const int32_t tolerance = format == kPixelFormatRGB565 ? 7 : 0;
                    wrong += std::abs(At(*grey, x, y) - g) > tolerance ? 1 : 0;
                }
            EXPECT_EQ(wrong, 0);
        }
    // Another size or an unknown format converts nothing.
    SmartPtr<SharedImage> small = Grey(8, 8, 1), other = Grey(9, 8, 2);
    EXPECT_FALSE(ThresholderNonUniform::convertToGrey(driver.conversionHelper(), *small, *other));
    EXPECT_EQ(At(*other, 0, 0), 2);
    std::vector<uint8_t> depth(8 * 8 * 4);
    SmartPtr<SharedImage> unknown(new SharedImage());
    unknown->wrap(KitSize{8, 8}, kPixelFormatDepthFloat, depth.data(), 32);
    SmartPtr<SharedImage> target = Grey(8, 8, 3);
    EXPECT_FALSE(ThresholderNonUniform::convertToGrey(driver.conversionHelper(), *unknown, *target));
    // The RGB565 table needs the driver's helper.
    int32_t stride = 0;
    orvex::test::GreyFrame one;
    one.width = one.height = 8;
    one.pixels.assign(64, 128);
    std::vector<uint8_t> packed = orvex::test::InPixelFormat(one, kPixelFormatRGB565, 0, stride);
    SmartPtr<SharedImage> rgb565(new SharedImage());
    rgb565->wrap(KitSize{8, 8}, kPixelFormatRGB565, packed.data(), stride);
    EXPECT_FALSE(ThresholderNonUniform::convertToGrey(nullptr, *rgb565, *target));
}
}
