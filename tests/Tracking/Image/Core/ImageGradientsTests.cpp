#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Tracking/Image/Core/ImageGradients.h"

using namespace VRIX;

// The mean over (width - 1) x (height - 1) pixels, truncated, with the rows
// a stride apart (the padding is never read into the sum).
TEST(ImageGradients, MeanAbsoluteGradientOverTheInnerPixels)
{
    // 3 x 3 in a stride of 5: a ramp of 10 per column, 1 per row; the pad
    // bytes are 255.
    std::vector<uint8_t> block(15, 255);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            block[size_t(y * 5 + x)] = uint8_t(10 * x + y);
    EXPECT_EQ(MeanAbsoluteGradient(block.data(), 3, 3, 5), 11u);
    // One pixel: |3 - 0| + |4 - 0|.
    const uint8_t steps[4] = {0, 3, 4, 0};
    EXPECT_EQ(MeanAbsoluteGradient(steps, 2, 2, 2), 7u);
    // One column or row: no pixel has both neighbours.
    EXPECT_EQ(MeanAbsoluteGradient(block.data(), 1, 3, 5), 0u);
    EXPECT_EQ(MeanAbsoluteGradient(block.data(), 3, 1, 5), 0u);
    EXPECT_EQ(MeanAbsoluteGradient(nullptr, 3, 3, 5), 0u);
    // The largest differences do not overflow.
    std::vector<uint8_t> checker(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            checker[size_t(y * 64 + x)] = ((x + y) % 2) != 0 ? 255 : 0;
    EXPECT_EQ(MeanAbsoluteGradient(checker.data(), 64, 64, 64), 510u);
}
