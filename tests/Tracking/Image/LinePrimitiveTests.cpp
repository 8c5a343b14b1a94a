/*
 * Checks the line detection primitives on tiny images whose results can be worked out by hand:
 * Sobel gradients against an explicit kernel sum, then thresholding, bilinear resizing and masked
 * filling against literal rows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "Platform/ImagePrimitives/LinePrimitives.h"

TEST(LinePrimitives, SobelMatchesTheKernelsAndLeavesTheBorderZero)
{
    const int32_t w = 6, h = 5;
    std::vector<uint8_t> image(w * h);
    for (int32_t i = 0; i < w * h; ++i)
        image[i] = static_cast<uint8_t>((i * 53) % 256);
    // The fill of 99 shows that the border zeros are really written and not left over.
    std::vector<int16_t> dx(w * h, 99), dy(w * h, 99);
    ASSERT_EQ(orvex::ipp::SobelGradients3x3(image.data(), w, h, w, dx.data(), dy.data(), w), orvex::ipp::kOk);
    const int kx[3][3] = {{-1, 0, 1}, {-2, 0, 2}, {-1, 0, 1}};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            int gx = 0, gy = 0;
            if (y > 0 && x > 0 && y < h - 1 && x < w - 1)
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i)
                    {
                        gx += kx[j + 1][i + 1] * image[(y + j) * w + x + i];
                        // Swapping the indices transposes the horizontal kernel into the vertical
                        // one, so a single table serves both gradients.
                        gy += kx[i + 1][j + 1] * image[(y + j) * w + x + i];
                    }
            EXPECT_EQ(dx[y * w + x], gx);
            EXPECT_EQ(dy[y * w + x], gy);
        }
    EXPECT_EQ(orvex::ipp::SobelGradients3x3(image.data(), w, h, w - 1, dx.data(), dy.data(), w),
              orvex::ipp::kBadArgument);
}

TEST(LinePrimitives, ThresholdResizeAndMaskedSet)
{
    std::vector<uint8_t> row{10, 126, 127, 200};
    // Source and destination are the same row, so this also covers working in place. The bound is
    // inclusive: 126 at threshold 126 becomes 255.
    ASSERT_EQ(orvex::ipp::ThresholdBinary(row.data(), 4, 1, 4, row.data(), 4, 126), orvex::ipp::kOk);
    EXPECT_EQ(row, (std::vector<uint8_t>{0, 255, 255, 255}));

    // Upscaling a 2 x 1 step by 2: the centres keep their levels, the middle interpolates.
    const std::vector<uint8_t> step{0, 200};
    std::vector<uint8_t> wide(4);
    ASSERT_EQ(orvex::ipp::ResizeBilinear(step.data(), 2, 1, 2, wide.data(), 4, 1, 4), orvex::ipp::kOk);
    // Pixel centres are aligned, so output i samples (i + 0.5) / 2 - 0.5, that is -0.25, 0.25,
    // 0.75 and 1.25. The outer two clamp to the ends and the inner two give 50 and 150.
    EXPECT_EQ(wide, (std::vector<uint8_t>{0, 50, 150, 200}));
    std::vector<uint8_t> same(4);
    const std::vector<uint8_t> four{1, 2, 3, 4};
    orvex::ipp::ResizeBilinear(four.data(), 4, 1, 4, same.data(), 4, 1, 4);
    EXPECT_EQ(same, four);
    EXPECT_EQ(orvex::ipp::ResizeBilinear(step.data(), 2, 1, 2, nullptr, 4, 1, 4), orvex::ipp::kBadArgument);

    std::vector<uint8_t> image(4, 5);
    // Any non-zero mask value selects a pixel, 9 as well as 1.
    const std::vector<uint8_t> mask{0, 1, 0, 9};
    ASSERT_EQ(orvex::ipp::SetMasked(image.data(), 4, 1, 4, mask.data(), 4, 77), orvex::ipp::kOk);
    EXPECT_EQ(image, (std::vector<uint8_t>{5, 77, 5, 77}));
}
