#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Platform/ImagePrimitives/MorphologyFilters.h"
#include "Platform/ImagePrimitives/PerspectiveWarp.h"

namespace
{
// The bilinear blend at a source position, in double precision, or -1
// where the warp answers 0 (outside the first width - 1 columns and height
// - 1 rows).
double Reference(const std::vector<uint8_t>& source, int32_t w, int32_t h, int32_t stride, double x, double y)
{
    if (!(x >= 0 && y >= 0 && x < w - 1 && y < h - 1))
        return -1;
    const int32_t ix = static_cast<int32_t>(x), iy = static_cast<int32_t>(y);
    const double ax = x - ix, ay = y - iy;
    auto at = [&](int32_t cx, int32_t cy) { return static_cast<double>(source[cy * stride + cx]); };
    return (at(ix, iy) * (1 - ax) + at(ix + 1, iy) * ax) * (1 - ay) + (at(ix, iy + 1) * (1 - ax) + at(ix + 1, iy + 1) * ax) * ay;
}
}

// A perspective matrix against the blend at each pixel's mapped position:
// within one level of the double-precision blend (the warp truncates),
// exactly 0 outside, also on the last column and row; strides of 0 mean
// packed rows; refusals write nothing.
TEST(GroundImagePrimitives, BlendsAtTheMappedPositionAndZeroesOutside)
{
    const int32_t sw = 23, sh = 17, sourceStride = 29, w = 31, h = 19, stride = 35;
    std::vector<uint8_t> source(sourceStride * sh, 9), out(stride * h, 77);
    for (int32_t y = 0; y < sh; ++y)
        for (int32_t x = 0; x < sw; ++x)
            source[y * sourceStride + x] = static_cast<uint8_t>((x * 37 + y * 53 + x * y) % 251);
    const float matrix[9] = {0.8f, 0.1f, -2.0f, -0.05f, 0.9f, -1.0f, 0.002f, 0.004f, 1.0f};
    ASSERT_EQ(orvex::ipp::WarpPerspectiveBilinear(source.data(), sw, sh, sourceStride, out.data(), w, h, stride, matrix),
              orvex::ipp::kOk);
    int inside = 0, outside = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            const double q = matrix[6] * x + matrix[7] * y + matrix[8];
            const double want = Reference(source, sw, sh, sourceStride, (matrix[0] * x + matrix[1] * y + matrix[2]) / q,
                                          (matrix[3] * x + matrix[4] * y + matrix[5]) / q);
            const uint8_t got = out[y * stride + x];
            if (want < 0)
            {
                ASSERT_EQ(got, 0) << x << "," << y;
                ++outside;
            }
            else
            {
                ASSERT_NEAR(got, want, 1.0) << x << "," << y;
                ++inside;
            }
        }
    EXPECT_GT(inside, 200);
    EXPECT_GT(outside, 50);
    EXPECT_EQ(out[w], 77);  // the padding is not written

    // The identity reproduces the image but its last column and row; stride 0
    // packs the rows.
    std::vector<uint8_t> packed(sw * sh);
    for (int32_t y = 0; y < sh; ++y)
        std::memcpy(&packed[y * sw], &source[y * sourceStride], sw);
    std::vector<uint8_t> copy(sw * sh, 5);
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    ASSERT_EQ(orvex::ipp::WarpPerspectiveBilinear(packed.data(), sw, sh, 0, copy.data(), sw, sh, 0, identity),
              orvex::ipp::kOk);
    for (int32_t y = 0; y < sh; ++y)
        for (int32_t x = 0; x < sw; ++x)
            ASSERT_EQ(copy[y * sw + x], x == sw - 1 || y == sh - 1 ? 0 : packed[y * sw + x]) << x << "," << y;

    // A position past every integer (a far or degenerate mapping) is 0, not
    // a conversion; a matrix that is not finite, null planes, small strides
    // and overlapping planes are refused.
    const float far[9] = {0, 0, 3e38f, 0, 0, 3e38f, 0, 0, 1e-30f};
    ASSERT_EQ(orvex::ipp::WarpPerspectiveBilinear(packed.data(), sw, sh, 0, copy.data(), sw, sh, 0, far), orvex::ipp::kOk);
    EXPECT_EQ(copy, std::vector<uint8_t>(sw * sh, 0));
    const float bad[9] = {1, 0, 0, 0, 1, 0, 0, 0, NAN};
    std::fill(copy.begin(), copy.end(), 5);
    EXPECT_EQ(orvex::ipp::WarpPerspectiveBilinear(packed.data(), sw, sh, 0, copy.data(), sw, sh, 0, bad), orvex::ipp::kBadArgument);
    EXPECT_EQ(orvex::ipp::WarpPerspectiveBilinear(nullptr, sw, sh, 0, copy.data(), sw, sh, 0, identity), orvex::ipp::kBadArgument);
    EXPECT_EQ(orvex::ipp::WarpPerspectiveBilinear(packed.data(), sw, sh, sw - 1, copy.data(), sw, sh, 0, identity),
              orvex::ipp::kBadArgument);
    EXPECT_EQ(orvex::ipp::WarpPerspectiveBilinear(packed.data(), sw, sh, 0, packed.data() + 4, sw, 2, 0, identity),
              orvex::ipp::kBadArgument);
    EXPECT_EQ(orvex::ipp::WarpPerspectiveBilinear(packed.data(), 0, sh, 0, copy.data(), sw, sh, 0, identity),
              orvex::ipp::kBadArgument);
    EXPECT_EQ(copy, std::vector<uint8_t>(sw * sh, 5));
}

// Every 16-bit value widens by repeating its channels' top bits: 0 stays
// 0, the top value is 255, and the fourth byte is 255; strides are kept.
TEST(GroundImagePrimitives, RGB565WidensByBitReplication)
{
    const int32_t w = 3, h = 2, sourceStride = 8, stride = 16;
    const uint16_t values[6] = {0x0000, 0xFFFF, 0xF800, 0x07E0, 0x001F, 0x8410};
    std::vector<uint8_t> source(sourceStride * h, 0xAB), out(stride * h, 1);
    for (int32_t i = 0; i < 6; ++i)
        std::memcpy(&source[(i / w) * sourceStride + 2 * (i % w)], &values[i], 2);
    ASSERT_EQ(orvex::ipp::ConvertRGB565ToRGB8888(source.data(), w, h, sourceStride, out.data(), stride), orvex::ipp::kOk);
    const uint8_t want[6][4] = {{0, 0, 0, 255},     {255, 255, 255, 255}, {255, 0, 0, 255},
                                {0, 255, 0, 255},   {0, 0, 255, 255},     {132, 130, 132, 255}};
    for (int32_t i = 0; i < 6; ++i)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(out[(i / w) * stride + 4 * (i % w) + c], want[i][c]) << i << " " << c;
    EXPECT_EQ(out[4 * w], 1);
    EXPECT_EQ(orvex::ipp::ConvertRGB565ToRGB8888(source.data(), w, h, 2 * w - 1, out.data(), stride), orvex::ipp::kBadArgument);
    EXPECT_EQ(orvex::ipp::ConvertRGB565ToRGB8888(source.data(), w, h, 0, nullptr, 0), orvex::ipp::kBadArgument);
}

// Erosion and dilation are the 3 x 3 minimum and maximum, a stride of 0
// meaning the width.
TEST(GroundImagePrimitives, ErodeAndDilateTakeStrideZeroAsTheWidth)
{
    const int32_t w = 6, h = 5;
    std::vector<uint8_t> image(w * h, 255), eroded(w * h), dilated(w * h), minimum(w * h), maximum(w * h);
    image[2 * w + 3] = 0;
    image[0] = 7;
    ASSERT_EQ(orvex::ipp::Erode3x3(image.data(), w, h, 0, eroded.data(), 0), orvex::ipp::kOk);
    ASSERT_EQ(orvex::ipp::Dilate3x3(image.data(), w, h, 0, dilated.data(), 0), orvex::ipp::kOk);
    ASSERT_EQ(orvex::ipp::MinFilter3x3(image.data(), w, h, w, minimum.data(), w), orvex::ipp::kOk);
    ASSERT_EQ(orvex::ipp::MaxFilter3x3(image.data(), w, h, w, maximum.data(), w), orvex::ipp::kOk);
    EXPECT_EQ(eroded, minimum);
    EXPECT_EQ(dilated, maximum);
    EXPECT_EQ(eroded[1 * w + 2], 0);
    EXPECT_EQ(eroded[1 * w + 1], 7);
    EXPECT_EQ(dilated[0], 255);
}
