/*
 * Checks a byte dot product and a 13 by 13 separable 16-bit filter against values worked out in
 * the test itself. The dot product is compared with length times both constants. The filter is
 * compared with the product of two Q15 kernel weights, first on one bright pixel and then on a
 * constant image. Both tests end with arguments that must be refused with kBadArgument.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Platform/ImagePrimitives/ImageScale.h"
#include "Platform/ImagePrimitives/RowCorrelation.h"

namespace
{
using namespace orvex::ipp;

TEST(RowCorrelation, DotProductsAreExactPastThirtyTwoBits)
{
    struct Case
    {
        // 70000 * 255 * 255 = 4551750000 is past 4294967295, so a 32-bit sum would wrap.
        int32_t length;
        uint8_t a, b;
    } cases[] = {{0, 7, 9}, {1, 255, 255}, {17, 3, 200}, {70000, 255, 255}};
    for (const Case& c : cases)
    {
        // The extra element keeps data() usable for length 0, where the starting 1 must be
        // overwritten with 0.
        const std::vector<uint8_t> a(static_cast<size_t>(c.length) + 1, c.a), b(static_cast<size_t>(c.length) + 1, c.b);
        uint64_t result = 1;
        ASSERT_EQ(DotProductU8(a.data(), b.data(), c.length, &result), kOk);
        EXPECT_EQ(result, static_cast<uint64_t>(c.length) * c.a * c.b) << c.length;
    }
    uint64_t result = 5;
    const uint8_t row[2] = {1, 2};
    EXPECT_EQ(DotProductU8(nullptr, row, 2, &result), kBadArgument);
    EXPECT_EQ(DotProductU8(row, row, -1, &result), kBadArgument);
    EXPECT_EQ(result, 5u);
}

// An impulse spreads as the outer product of the kernel; a constant image
// keeps (nearly) its level where the kernel sums to one in Q15.
TEST(RowCorrelation, TheSeparableFilterSpreadsAnImpulseByTheKernel)
{
    const int16_t kernel[13] = {294, 708, 1454, 2545, 3797, 4827, 5229, 4827, 3797, 2545, 1454, 708, 294};
    const int32_t width = 9, height = 7, stride = width + 12 + 3;
    // The filter reads six pixels beyond each edge, so origin sits six rows and six columns in.
    std::vector<int16_t> source(static_cast<size_t>(stride) * (height + 12), 0), scratch(width * (height + 12));
    std::vector<int16_t> out(static_cast<size_t>(width) * height, -1);
    int16_t* origin = source.data() + 6 * stride + 6;
    origin[3 * stride + 4] = 20000;
    ASSERT_EQ(CorrelateSeparable13(origin, stride, out.data(), width, width, height, kernel, scratch.data()), kOk);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            // The peak at x = 4, y = 3 is 20000 * 5229 * 5229 / 2^30, about 509.
            const double expected = 20000.0 * kernel[6 + x - 4] * kernel[6 + y - 3] / 32768.0 / 32768.0;
            EXPECT_NEAR(out[static_cast<size_t>(y) * width + x], expected, 1.0) << x << "," << y;
        }

    std::fill(source.begin(), source.end(), int16_t{200});
    ASSERT_EQ(CorrelateSeparable13(origin, stride, out.data(), width, width, height, kernel, scratch.data()), kOk);
    // The weights add up to 32479, so 200 comes out near 196.5.
    for (int16_t value : out)
        EXPECT_NEAR(value, 200 * (32479.0 / 32768.0) * (32479.0 / 32768.0), 1.0);

    // A stride of width + 11 cannot hold a row with its two borders of six.
    EXPECT_EQ(CorrelateSeparable13(origin, width + 11, out.data(), width, width, height, kernel, scratch.data()),
              kBadArgument);
    EXPECT_EQ(CorrelateSeparable13(origin, stride, out.data(), width, width, height, kernel, nullptr), kBadArgument);
    EXPECT_EQ(CorrelateSeparable13(origin, stride, out.data(), width, 0, height, kernel, scratch.data()), kBadArgument);
}
}
