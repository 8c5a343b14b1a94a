/*
 * Compares the 3 x 3 minimum, maximum and Gaussian filters with direct scans of each
 * neighbourhood, and solves an affine matrix from three point pairs. The filters treat the border
 * differently: the extremes ignore neighbours outside the image, while the Gaussian repeats the
 * edge pixels. Images have padded rows, so reads or writes beyond the width can show up in the
 * results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Platform/ImagePrimitives/MorphologyFilters.h"


// The 3 x 3 minimum and maximum against a direct neighbourhood scan, on an
// image whose stride exceeds its width; the border cuts the neighbourhood.
TEST(MorphologyFilters, MatchNeighbourhoodExtremesCutAtTheBorder)
{
    const int32_t w = 7, h = 5, stride = 9;
    // The padding value 77 lies inside the range of the pixel values, so a filter reading it could
    // change an extreme in the last column.
    std::vector<uint8_t> src(stride * h, 77), dst(stride * h, 1);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            src[y * stride + x] = static_cast<uint8_t>((x * 37 + y * 91) % 251);
    for (bool minimum : {true, false})
    {
        ASSERT_EQ((minimum ? orvex::ipp::MinFilter3x3 : orvex::ipp::MaxFilter3x3)(src.data(), w, h, stride, dst.data(), stride), orvex::ipp::kOk);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
            {
                // 255 and 0 are the neutral starts for a minimum and a maximum; the pixel itself
                // is always inside, so they never survive by lack of neighbours.
                int32_t want = minimum ? 255 : 0;
                for (int32_t yy = y - 1; yy <= y + 1; ++yy)
                    for (int32_t xx = x - 1; xx <= x + 1; ++xx)
                        if (yy >= 0 && yy < h && xx >= 0 && xx < w)
                            want = minimum ? std::min<int32_t>(want, src[yy * stride + xx])
                                           : std::max<int32_t>(want, src[yy * stride + xx]);
                ASSERT_EQ(dst[y * stride + x], want) << x << "," << y;
            }
        EXPECT_EQ(dst[w], 1);  // the padding is not written
    }
    // Refusals write nothing.
    EXPECT_EQ(orvex::ipp::MinFilter3x3(nullptr, w, h, stride, dst.data(), stride), orvex::ipp::kBadArgument);
    EXPECT_EQ(orvex::ipp::MinFilter3x3(src.data(), 0, h, stride, dst.data(), stride), orvex::ipp::kBadArgument);
    EXPECT_EQ(orvex::ipp::MaxFilter3x3(src.data(), w, h, w - 1, dst.data(), stride), orvex::ipp::kBadArgument);
    // The destination begins 3 bytes into the source, so writing a row would destroy pixels still
    // to be read.
    EXPECT_EQ(orvex::ipp::MaxFilter3x3(src.data(), w, h, stride, src.data() + 3, stride), orvex::ipp::kBadArgument);  // overlapping
}

TEST(MorphologyFilters, AffineFromThreePointPairs)
{
    // The points are x, y pairs. The map is x' = 2x + 1 and y' = 3y + 1: (4, 0) goes to (9, 1) and
    // (0, 2) to (1, 7), which gives the two matrix rows 2 0 1 and 0 3 1.
    const float from[6] = {0, 0, 4, 0, 0, 2}, to[6] = {1, 1, 9, 1, 1, 7};
    float m[6];
    ASSERT_EQ(orvex::ipp::AffineFromThreePoints(from, to, m), orvex::ipp::kOk);
    const float expected[6] = {2, 0, 1, 0, 3, 1};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(m[i], expected[i], 1e-6);
    // Points on one line span no triangle, so they do not determine a unique affine map.
    const float collinear[6] = {0, 0, 1, 1, 2, 2}, nan[6] = {0, 0, 1, 0, 0, __builtin_nanf("")};
    EXPECT_EQ(orvex::ipp::AffineFromThreePoints(collinear, to, m), orvex::ipp::kBadArgument);
    EXPECT_EQ(orvex::ipp::AffineFromThreePoints(nan, to, m), orvex::ipp::kBadArgument);
    EXPECT_EQ(orvex::ipp::AffineFromThreePoints(from, to, nullptr), orvex::ipp::kBadArgument);
}

// The 3 x 3 Gaussian against the weighted sum with the border repeated; a
// flat image stays flat and a single bright pixel spreads 4:2:1.
TEST(MorphologyFilters, GaussianRepeatsTheBorderAndRounds)
{
    const int32_t w = 6, h = 4, stride = 8;
    std::vector<uint8_t> src(stride * h, 0), dst(stride * h, 1);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            src[y * stride + x] = static_cast<uint8_t>((x * 53 + y * 29) % 256);
    ASSERT_EQ(orvex::ipp::GaussianFilter3x3(src.data(), w, h, stride, dst.data(), stride), orvex::ipp::kOk);
    // Clamping the coordinates repeats the nearest edge pixel, so (-1, 2) reads (0, 2).
    auto at = [&](int32_t x, int32_t y) {
        return static_cast<int32_t>(src[std::clamp(y, 0, h - 1) * stride + std::clamp(x, 0, w - 1)]);
    };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            // The weights 1 2 1 on each axis multiply to a total of 16, and adding 8 before the
            // division rounds to the nearest level.
            int32_t sum = 0;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx)
                    sum += (dx == 0 ? 2 : 1) * (dy == 0 ? 2 : 1) * at(x + dx, y + dy);
            ASSERT_EQ(dst[y * stride + x], (sum + 8) / 16) << x << "," << y;
        }
    // Column w of the first row is padding and must keep its fill value.
    EXPECT_EQ(dst[w], 1);
    std::vector<uint8_t> dot(stride * h, 0);
    dot[2 * stride + 2] = 160;
    ASSERT_EQ(orvex::ipp::GaussianFilter3x3(dot.data(), w, h, stride, dst.data(), stride), orvex::ipp::kOk);
    // The centre weight gives 160 * 4 / 16 = 40, a side neighbour 160 * 2 / 16 = 20 and a diagonal
    // one 10.
    EXPECT_EQ(dst[2 * stride + 2], 40);
    EXPECT_EQ(dst[2 * stride + 3], 20);
    EXPECT_EQ(dst[1 * stride + 1], 10);
    EXPECT_EQ(orvex::ipp::GaussianFilter3x3(src.data(), w, h, stride, src.data() + 1, stride), orvex::ipp::kBadArgument);
}
