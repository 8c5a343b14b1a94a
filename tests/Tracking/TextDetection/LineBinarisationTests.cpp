/*
 * Tests the pixel steps that turn a grey text line into a black-and-white mask: region filling,
 * border clearing, statistics, strip thresholding, edges and mask cleaning. The images are small
 * and drawn by hand, so the expected numbers can be worked out on paper. Several of the functions
 * change their image in place, so a test restores pixels or works on a copy before it calls the
 * next one. The flood fill is also held against a separate, simpler labelling of the same region.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Tracking/TextDetection/Engine/LineBinarisation.h"

using namespace VRIX;

namespace
{
ByteImage Filled(int32_t width, int32_t height, uint8_t value)
{
    ByteImage image;
    ByteImage::create(image, width, height);
    image.fill(value);
    return image;
}

// The region's pixels by a plain breadth-first labelling: the fill's peer.
int32_t RegionSize(const ByteImage& image, int32_t x, int32_t y, bool eight)
{
    // The queue is never popped: index i walks along it while it grows, so its final size is the
    // region's pixel count. A pixel is marked seen when it is queued, not when it is visited, or
    // two neighbours could both add it and the count would come out too high.
    const uint8_t v = image.row(y)[x];
    std::vector<uint8_t> seen(static_cast<size_t>(image.width) * image.height, 0);
    std::vector<std::pair<int32_t, int32_t>> queue{{x, y}};
    seen[static_cast<size_t>(y) * image.width + x] = 1;
    for (size_t i = 0; i < queue.size(); ++i)
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx)
            {
                // The centre is skipped in both modes and the four diagonals only in 4-connected
                // mode: dx 1, dy 1 is dropped there while dx 1, dy 0 stays.
                if ((dx == 0 && dy == 0) || (!eight && dx != 0 && dy != 0))
                    continue;
                const int32_t nx = queue[i].first + dx, ny = queue[i].second + dy;
                if (nx < 0 || ny < 0 || nx >= image.width || ny >= image.height ||
                    seen[static_cast<size_t>(ny) * image.width + nx] || image.row(ny)[nx] != v)
                    continue;
                seen[static_cast<size_t>(ny) * image.width + nx] = 1;
                // Growing the vector may move its storage, which is why the loop reads queue[i] by
                // index and holds no reference or iterator across this call.
                queue.emplace_back(nx, ny);
            }
    return static_cast<int32_t>(queue.size());
}
}

TEST(TextFloodFill, FillsFourOrEightConnectedRegions)
{
    ByteImage image = Filled(6, 6, 0);
    image.row(1)[1] = image.row(2)[2] = 9;  // diagonal neighbours
    ByteImage scratch;
    FillStats stats;
    ASSERT_TRUE(FloodFillRegion(image, 1, 1, 50, &stats, 4, scratch));
    EXPECT_EQ(stats.count, 1);
    EXPECT_EQ(stats.width, 1);
    EXPECT_EQ(stats.height, 1);
    // The mean is that of the level found, 9, not of the 50 just written.
    EXPECT_EQ(stats.mean, 9);
    EXPECT_EQ(image.row(2)[2], 9);
    // The first fill left 50 here, so the seed goes back to 9 to match its diagonal neighbour
    // again.
    image.row(1)[1] = 9;
    ASSERT_TRUE(FloodFillRegion(image, 1, 1, 50, &stats, 8, scratch));
    EXPECT_EQ(stats.count, 2);
    EXPECT_EQ(image.row(2)[2], 50);
    // Column 6 is one past the end of a 6-wide image; such a seed is refused with false.
    EXPECT_FALSE(FloodFillRegion(image, 6, 0, 1, &stats, 4, scratch));
}

// A comb whose every tooth opens a span: the Part's ring of 2 x max(w, h)
// spans dropped some and left the region half filled.
TEST(TextFloodFill, CompletesRegionsOfManySpans)
{
    // The odd width puts a tooth on the last column too. The region has 201 pixels in the top row,
    // 101 teeth of 39 and 19 rows of 50 rungs: 201 + 3939 + 950 = 5090. It hangs together without
    // diagonals, so both modes must find the same count.
    const int32_t w = 201, h = 40;
    ByteImage image = Filled(w, h, 0);
    for (int32_t x = 0; x < w; ++x)
        image.row(0)[x] = 7;
    for (int32_t x = 0; x < w; x += 2)
        for (int32_t y = 1; y < h; ++y)
            image.row(y)[x] = 7;
    // Every other tooth also has a rung on each row, nested spans in turn.
    for (int32_t y = 2; y < h; y += 2)
        for (int32_t x = 0; x + 2 < w; x += 4)
            image.row(y)[x + 1] = 7;
    for (bool eight : {false, true})
    {
        ByteImage copy(image), scratch;
        const int32_t expected = RegionSize(copy, 0, 0, eight);
        FillStats stats;
        ASSERT_TRUE(FloodFillRegion(copy, 0, 0, 200, &stats, eight ? 8 : 4, scratch));
        EXPECT_EQ(stats.count, expected);
        EXPECT_EQ(stats.width, w);
        EXPECT_EQ(stats.height, h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                ASSERT_NE(copy.row(y)[x], 7) << x << "," << y;
    }
}

TEST(TextBorderRegions, ClearOnlyTheChosenSides)
{
    ByteImage image = Filled(8, 8, 0);
    image.row(0)[3] = image.row(1)[3] = 224;  // touches the top
    image.row(4)[4] = 224;                   // inside
    image.row(7)[0] = 224;                   // bottom-left corner
    // The copy must own its pixels: the clearing below works on it, and image still needs its
    // border ink for FillBorderRegions.
    ByteImage copy(image);
    ClearBorderRegions(copy, 224, 4);  // bottom only
    EXPECT_EQ(copy.row(1)[3], 224);
    EXPECT_EQ(copy.row(7)[0], 0);
    ClearBorderRegions(copy, 224, 8);
    EXPECT_EQ(copy.row(1)[3], 0);
    EXPECT_EQ(copy.row(4)[4], 224);
    FillBorderRegions(image, 224, 100);
    EXPECT_EQ(image.row(1)[3], 100);
    EXPECT_EQ(image.row(7)[0], 100);
    EXPECT_EQ(image.row(4)[4], 224);
    InvertImage(image);
    // 255 - 224 = 31.
    EXPECT_EQ(image.row(4)[4], 31);
}

TEST(TextLineStatistics, OtsuComplexityAndClasses)
{
    // Levels 50 and 200 in equal numbers, and zeros that do not count.
    std::vector<uint8_t> patch(48, 0);
    for (size_t i = 0; i < 40; ++i)
        patch[i] = i < 20 ? 50 : 200;
    // A threshold anywhere from 50 to 199 parts the two levels equally well; the lowest is
    // expected, so a pixel equal to the threshold belongs to the darker class.
    EXPECT_EQ(OtsuThresholdNonZero(patch.data(), 8, 6, 8), 50);
    const std::vector<uint8_t> none(16, 0);
    EXPECT_EQ(OtsuThresholdNonZero(none.data(), 4, 4, 4), 0);

    ByteImage flat = Filled(10, 10, 77);
    int32_t histogram[256] = {};
    // Starting at -1 shows that the entropy is written even when the call returns false for a
    // single level.
    float entropy = -1;
    EXPECT_FALSE(HistogramComplexity(flat, entropy, histogram));
    EXPECT_EQ(entropy, 0);
    EXPECT_EQ(histogram[77], 100);
    // Every level once: 8 bits of entropy.
    ByteImage ramp = Filled(255, 1, 0);
    // Levels 1 to 255 appear once each and 0 is left out, so the entropy is log2(255), about 7.994
    // bits.
    for (int32_t x = 0; x < 255; ++x)
        ramp.row(0)[x] = static_cast<uint8_t>(x + 1);
    int32_t rampHistogram[256] = {};
    EXPECT_TRUE(HistogramComplexity(ramp, entropy, rampHistogram));
    EXPECT_NEAR(entropy, std::log2(255.0), 1e-3);

    ByteImage grey = Filled(4, 1, 0), mask = Filled(4, 1, 0);
    const uint8_t g[4] = {10, 20, 100, 0};
    std::memcpy(grey.row(0), g, 4);
    mask.row(0)[0] = mask.row(0)[1] = 1;
    float m1, m0, v1, v0;
    // Under the mask, 10 and 20 give mean 15 and variance (25 + 25) / 2 = 25, divided by the count
    // and not by one less. Outside it the 0 is not counted, or the mean would be 50 instead of
    // 100.
    ClassStatistics(grey, mask, m1, m0, v1, v0);
    EXPECT_FLOAT_EQ(m1, 15);
    EXPECT_FLOAT_EQ(v1, 25);
    EXPECT_FLOAT_EQ(m0, 100);
    EXPECT_FLOAT_EQ(v0, 0);
}

TEST(TextLineStatistics, StripThresholdSettlesWithEveryPixelBinary)
{
    ByteImage grey = Filled(20, 10, 200), out = Filled(20, 10, 9);
    for (int32_t y = 3; y < 7; ++y)
        for (int32_t x = 5; x < 9; ++x)
            grey.row(y)[x] = 30;
    grey.row(0)[0] = 0;  // no data
    float background = 180, text = 60;
    // Both means go in as first guesses and come back settled. The zero at the corner joins
    // neither class: counted as text it would pull that mean from 30 to about 28.2. It still gets
    // an output of 0, and the 9s in out would expose a pixel left unwritten.
    const int32_t rounds = StripThreshold(grey, TextRect{0, 0, 20, 10}, background, text, out, 1.0f);
    EXPECT_GE(rounds, 1);
    EXPECT_LE(rounds, 64);
    EXPECT_FLOAT_EQ(text, 30);
    EXPECT_FLOAT_EQ(background, 200);
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 20; ++x)
            EXPECT_EQ(out.row(y)[x], (y >= 3 && y < 7 && x >= 5 && x < 9) ? 255 : 0);
    // One class only: the empty one keeps its mean and the loop ends.
    ByteImage same = Filled(6, 6, 120);
    // 120 lies nearer to 50 than to 200, so the background class stays empty and keeps 200.
    float b = 200, t = 50;
    EXPECT_LE(StripThreshold(same, TextRect{0, 0, 6, 6}, b, t, out, 1.0f), 64);
    EXPECT_FLOAT_EQ(b, 200);
}

TEST(TextEdgeImage, ScalesSobelEnergyToTheStrongestEdge)
{
    ByteImage grey = Filled(8, 6, 10);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 4; x < 8; ++x)
            grey.row(y)[x] = 110;
    ByteImage edge;
    ASSERT_TRUE(EdgeImage(grey, edge));
    // The step lies between columns 3 and 4, and the three-wide Sobel window sees it equally from
    // both, so both hold the maximum. Column 1 sees only columns 0 to 2, which are level.
    EXPECT_EQ(edge.row(2)[3], 255);
    EXPECT_EQ(edge.row(2)[4], 255);
    EXPECT_EQ(edge.row(2)[1], 0);
    EXPECT_EQ(edge.row(0)[3], 0);  // the outermost rows have no gradient
    ByteImage flat = Filled(5, 5, 42);
    // A flat image has no strongest edge to scale by; the call must still succeed and give 0.
    ASSERT_TRUE(EdgeImage(flat, edge));
    EXPECT_EQ(edge.row(2)[2], 0);
}

// Ink outside the regions that touches the border goes; a larger region
// high in the line reports its top row.
TEST(TextCleanMask, RemovesBorderInkOutsideTheRegions)
{
    ByteImage binary = Filled(30, 20, 0), regions = Filled(30, 20, 0);
    for (int32_t y = 0; y < 6; ++y)
        binary.row(y)[0] = binary.row(y)[1] = 255;  // touches the left edge, no region
    for (int32_t y = 8; y < 14; ++y)
        for (int32_t x = 10; x < 14; ++x)
            binary.row(y)[x] = regions.row(y)[x] = 255;
    // The 5 passed in comes back although the border ink began at row 0: ink that is removed does
    // not move the reported row.
    EXPECT_EQ(CleanTextMask(regions, binary, 5), 5);
    EXPECT_EQ(binary.row(2)[0], 0);
    EXPECT_EQ(binary.row(10)[11], 255);
    // Ink not in a region but clear of the border, 4 x 4 and starting at row 2.
    ByteImage high = Filled(30, 20, 0);
    for (int32_t y = 2; y < 6; ++y)
        for (int32_t x = 20; x < 24; ++x)
            high.row(y)[x] = 255;
    EXPECT_EQ(CleanTextMask(regions, high, 5), 2);
    // Only 0 and 255 may remain; another level would be a working mark left in the mask.
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 30; ++x)
            ASSERT_TRUE(high.row(y)[x] == 0 || high.row(y)[x] == 255);
}
