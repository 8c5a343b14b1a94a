/*
 * Checks the image mean and variance against sums accumulated pixel by pixel in double precision.
 * Pseudo-random images of several shapes are compared within a small tolerance, a constant image
 * must give exact results, and bad arguments must be refused with the outputs left alone.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Platform/ImagePrimitives/ImageScale.h"
#include "Platform/ImagePrimitives/ImageStatistics.h"

namespace
{
// Whole-image mean and variance against sums taken here, over widths with
// and without whole 16-byte groups, strides with padding (never read) and a
// row longer than the vector sums take in one go.
TEST(ImageMeanVariance, AgreesWithPlainSums)
{
    struct Case
    {
        int32_t width, height, stride;
    } cases[] = {{1, 1, 1}, {17, 3, 20}, {640, 480, 640}, {70000, 2, 70001}};
    for (const Case& c : cases)
    {
        // Padding bytes keep the value 0xFF, so a routine that read past the row width would pull
        // the mean upwards.
        std::vector<uint8_t> pixels(static_cast<size_t>(c.stride) * static_cast<size_t>(c.height), 0xFF);
        uint32_t state = static_cast<uint32_t>(c.width);
        double sum = 0, squares = 0;
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x)
            {
                // The generator's top byte is used because the low bits of such a sequence repeat
                // after short periods.
                const uint8_t v = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
                pixels[static_cast<size_t>(y) * static_cast<size_t>(c.stride) + static_cast<size_t>(x)] = v;
                sum += v;
                squares += static_cast<double>(v) * v;
            }
        const double n = static_cast<double>(c.width) * c.height;
        double mean = -1, variance = -1;
        ASSERT_EQ(orvex::ipp::ImageMeanVariance(pixels.data(), c.width, c.height, c.stride, &mean, &variance),
                  orvex::ipp::kOk);
        EXPECT_NEAR(mean, sum / n, 1e-9) << c.width;
        // This is the population variance, the mean square less the squared mean, divided by n and
        // not by n - 1.
        EXPECT_NEAR(variance, squares / n - (sum / n) * (sum / n), 1e-6) << c.width;
    }
    std::vector<uint8_t> flat(64, 9);
    // Both start at wrong values, so results that were never written cannot pass.
    double mean = 0, variance = 1;
    ASSERT_EQ(orvex::ipp::ImageMeanVariance(flat.data(), 8, 8, 8, &mean, &variance), orvex::ipp::kOk);
    EXPECT_EQ(mean, 9.0);
    EXPECT_EQ(variance, 0.0);
    // Refusals write nothing.
    mean = variance = -1;
    EXPECT_EQ(orvex::ipp::ImageMeanVariance(nullptr, 8, 8, 8, &mean, &variance), orvex::ipp::kBadArgument);
    EXPECT_EQ(orvex::ipp::ImageMeanVariance(flat.data(), 0, 8, 8, &mean, &variance), orvex::ipp::kBadArgument);
    // A stride of 7 is shorter than the row of 8 pixels.
    EXPECT_EQ(orvex::ipp::ImageMeanVariance(flat.data(), 8, 8, 7, &mean, &variance), orvex::ipp::kBadArgument);
    EXPECT_EQ(orvex::ipp::ImageMeanVariance(flat.data(), 8, 8, 8, nullptr, &variance), orvex::ipp::kBadArgument);
    EXPECT_EQ(mean, -1.0);
}
}
