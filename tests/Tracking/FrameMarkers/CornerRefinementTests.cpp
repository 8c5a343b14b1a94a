// Corner refinement on drawn edges: the sub-pixel crossing of a square's
// sides in float and 16.16, the edge search's stepping and its crossing
// point, the line fit's candidates, the intensity of every format, and the
// corners it cannot refine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/FrameMarkers/CornerRefinement.h"
#include "Tracking/FrameMarkers/TrackerMain.h"

namespace
{
using namespace VRIX;
using namespace VRIX::FrameMarkers;

constexpr int32_t kOne = 65536;

// A dark rectangle [x0, x1] x [y0, y1] (30) on white (230), each pixel the
// area it covers (pixel (i, j) spans i +- 0.5, j +- 0.5).
SmartPtr<SharedImage> Rectangle(int32_t width, int32_t height, double x0, double y0, double x1, double y1)
{
    SmartPtr<SharedImage> image(SharedImage::create(KitSize{width, height}, kPixelFormatGrayscale, 1));
    for (int32_t j = 0; j < height; ++j)
        for (int32_t i = 0; i < width; ++i)
        {
            const double cx = std::max(0.0, std::min(i + 0.5, x1) - std::max(i - 0.5, x0));
            const double cy = std::max(0.0, std::min(j + 0.5, y1) - std::max(j - 0.5, y0));
            image->pixels()[static_cast<int64_t>(image->stride()) * j + i] =
                static_cast<uint8_t>(std::lround(230 - 200 * cx * cy));
        }
    return image;
}

TEST(CornerRefinement, TheCornersOfADrawnSquareInFloatAndFixedPoint)
{
    const double x0 = 20.3, y0 = 18.6, x1 = 44.7, y1 = 40.2;
    SmartPtr<SharedImage> image = Rectangle(64, 64, x0, y0, x1, y1);
    const double truth[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    // The contour's corners: the outermost dark pixels, clockwise.
    const int32_t corners[4][2] = {{21, 19}, {44, 19}, {44, 40}, {21, 40}};
    for (int k = 0; k < 4; ++k)
    {
        SCOPED_TRACE(k);
        const int32_t* c = corners[k];
        const int32_t* previous = corners[(k + 3) % 4];
        const int32_t* next = corners[(k + 1) % 4];
        float p[2] = {static_cast<float>(c[0]), static_cast<float>(c[1])};
        const float q[2] = {static_cast<float>(previous[0] - c[0]), static_cast<float>(previous[1] - c[1])};
        const float r[2] = {static_cast<float>(next[0] - c[0]), static_cast<float>(next[1] - c[1])};
        ASSERT_TRUE(refineCorner(p, q, r, *image, nullptr, 130));
        EXPECT_NEAR(p[0], truth[k][0], 0.1);
        EXPECT_NEAR(p[1], truth[k][1], 0.1);
    }
    int32_t refined[4][2];
    EXPECT_TRUE(refineQuadCornersFixed(corners, refined, *image, nullptr, 130));
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_NEAR(refined[k][0] / 65536.0, truth[k][0], 0.1) << k;
        EXPECT_NEAR(refined[k][1] / 65536.0, truth[k][1], 0.1) << k;
    }
}

TEST(CornerRefinement, CornersItCannotRefine)
{
    // Near the border a search step leaves the image; a short side has
    // under two samples; far from any edge no crossing comes in six steps.
    SmartPtr<SharedImage> image = Rectangle(64, 64, 0.3, 0.3, 30.5, 30.5);
    const float toPrevious[2] = {0, 29}, toNext[2] = {29, 0};
    float p[2] = {1, 1};
    EXPECT_FALSE(refineCorner(p, toPrevious, toNext, *image, nullptr, 130));
    EXPECT_EQ(p[0], 1);  // kept
    SmartPtr<SharedImage> open = Rectangle(64, 64, 10, 10, 50, 50);
    const float tiny[2] = {0, 2}, along[2] = {20, 0};
    float c[2] = {10, 10};
    EXPECT_FALSE(refineCorner(c, tiny, along, *open, nullptr, 130));
    float inside[2] = {30, 30};
    EXPECT_FALSE(refineCorner(inside, toPrevious, toNext, *open, nullptr, 130));
    // Two sides along one straight edge: their lines are parallel, which is
    // no corner. (Sides that cross far outside the 16.16 range fail too:
    // the fuzz seed nearly_parallel_sides_cross_far_away.)
    SmartPtr<SharedImage> slope(SharedImage::create(KitSize{64, 64}, kPixelFormatGrayscale, 1));
    for (int32_t j = 0; j < 64; ++j)
        for (int32_t i = 0; i < 64; ++i)
            slope->pixels()[slope->stride() * j + i] = j > 30 ? 30 : 230;
    float flat[2] = {32, 31};
    const float left[2] = {-24, 0}, right[2] = {24, 0};
    EXPECT_FALSE(refineCorner(flat, left, right, *slope, nullptr, 130));
    EXPECT_EQ(flat[0], 32);
    int32_t flatFixed[2] = {32 * kOne, 31 * kOne};
    const int32_t leftFixed[2] = {-24 * kOne, 0}, rightFixed[2] = {24 * kOne, 0};
    EXPECT_FALSE(refineCornerFixed(flatFixed, leftFixed, rightFixed, *slope, nullptr, 130));
    EXPECT_EQ(flatFixed[0], 32 * kOne);
    int32_t fixed[2] = {10 * kOne, 10 * kOne};
    const int32_t fixedTiny[2] = {0, 2 * kOne}, fixedAlong[2] = {20 * kOne, 0};
    EXPECT_FALSE(refineCornerFixed(fixed, fixedTiny, fixedAlong, *open, nullptr, 130));
}

TEST(CornerRefinement, TheEdgeSearchStepsToTheCrossing)
{
    // A vertical edge: columns up to 9 dark (30), from 10 on bright (230).
    SmartPtr<SharedImage> image = Rectangle(32, 32, -5, -5, 9.5, 40);
    const int32_t down[2] = {0, kOne}, right[2] = {kOne, 0}, left[2] = {-kOne, 0};
    int32_t edges[4][2];
    // From a dark sample it steps along the across direction until bright.
    const int32_t inDark[2] = {7 * kOne, 5 * kOne};
    ASSERT_TRUE(searchEdgeAlong(inDark, down, right, *image, nullptr, 130, edges, 4));
    for (int m = 0; m < 4; ++m)
    {
        EXPECT_NEAR(edges[m][0] / 65536.0, 9.5, 0.01) << m;
        EXPECT_NEAR(edges[m][1] / 65536.0, 6 + m, 0.01) << m;
    }
    // From a bright sample it steps back the other way until dark.
    const int32_t inBright[2] = {12 * kOne, 5 * kOne};
    ASSERT_TRUE(searchEdgeAlong(inBright, down, right, *image, nullptr, 130, edges, 2));
    EXPECT_NEAR(edges[0][0] / 65536.0, 9.5, 0.01);
    // At a threshold the bright side reaches exactly, the crossing is on
    // that sample itself.
    ASSERT_TRUE(searchEdgeAlong(inDark, down, right, *image, nullptr, 230, edges, 1));
    EXPECT_NEAR(edges[0][0] / 65536.0, 10, 0.01);
    // Six steps at most; out of the image fails.
    const int32_t farDark[2] = {2 * kOne, 5 * kOne};
    EXPECT_FALSE(searchEdgeAlong(farDark, down, right, *image, nullptr, 130, edges, 1));
    EXPECT_FALSE(searchEdgeAlong(inDark, down, left, *image, nullptr, 130, edges, 1));
    const int32_t last[2] = {7 * kOne, 30 * kOne};
    EXPECT_FALSE(searchEdgeAlong(last, down, right, *image, nullptr, 130, edges, 3));
}

TEST(CornerRefinement, LineFitsOfTwoAndOfManyPoints)
{
    int32_t line[3];
    // Two points: the line through them.
    const int32_t two[2][2] = {{0, 0}, {3 * kOne, 4 * kOne}};
    fitLineFixed(two, 2, line);
    EXPECT_NEAR(line[0] / 65536.0, -0.8, 1e-3);
    EXPECT_NEAR(line[1] / 65536.0, 0.6, 1e-3);
    EXPECT_NEAR(line[2] / 65536.0, 0, 1e-3);
    // Points on a vertical line: the scatter has no cross term, the
    // candidates are the axes, and x = 5 wins.
    const int32_t vertical[4][2] = {{5 * kOne, 0}, {5 * kOne, 3 * kOne}, {5 * kOne, 7 * kOne}, {5 * kOne, 9 * kOne}};
    fitLineFixed(vertical, 4, line);
    EXPECT_NEAR(std::fabs(line[0] / 65536.0), 1, 1e-3);
    EXPECT_NEAR(line[1] / 65536.0, 0, 1e-3);
    EXPECT_NEAR(-line[2] / static_cast<double>(line[0]), 5, 1e-3);
    // A slanted line y = 2x + 1 with small noise.
    const int32_t slanted[4][2] = {{0, kOne}, {kOne, 3 * kOne + 300}, {2 * kOne, 5 * kOne - 300}, {3 * kOne, 7 * kOne}};
    fitLineFixed(slanted, 4, line);
    const double a = line[0] / 65536.0, b = line[1] / 65536.0, c = line[2] / 65536.0;
    EXPECT_NEAR(-a / b, 2, 0.01);
    EXPECT_NEAR(-c / b, 1, 0.02);
}

TEST(CornerRefinement, TheIntensityOfEveryFormat)
{
    TrackerMain driver(nullptr);
    const uint8_t c0 = 16, c1 = 96, c2 = 200;
    const struct
    {
        uint32_t format;
        std::vector<uint8_t> pixel;
        int32_t intensity;
    } cases[] = {
        {kPixelFormatGrayscale, {c1}, c1},
        {kPixelFormatRGB888, {c0, c1, c2}, (2 * c0 + 5 * c1 + c2) >> 3},
        {kPixelFormatRGB8888, {c0, c1, c2, 255}, (2 * c0 + 5 * c1 + c2) >> 3},
        {kPixelFormatARGB8888, {255, c0, c1, c2}, (2 * c0 + 5 * c1 + c2) >> 3},
        {kPixelFormatUnnamed24, {c0, c1, c2}, (c0 + 5 * c1 + 2 * c2) >> 3},
        {kPixelFormatBGRA8888, {c0, c1, c2, 255}, (c0 + 5 * c1 + 2 * c2) >> 3},
        {kPixelFormatABGR8888, {255, c0, c1, c2}, (c0 + 5 * c1 + 2 * c2) >> 3},
        // RGB565 0xF800 (red alone): (16 x 31) >> 3.
        {kPixelFormatRGB565, {0x00, 0xF8}, (16 * 31) >> 3},
        {kPixelFormatNV21, {c1}, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(KitPixelFormatName(c.format));
        // A 3 x 3 image of the one pixel: interpolation gives it back.
        std::vector<uint8_t> bytes;
        for (int i = 0; i < 9; ++i)
            bytes.insert(bytes.end(), c.pixel.begin(), c.pixel.end());
        SmartPtr<SharedImage> image(new SharedImage());
        image->wrap(KitSize{3, 3}, c.format, bytes.data(), static_cast<int32_t>(3 * c.pixel.size()));
        const int32_t middle[2] = {kOne / 2, kOne / 2}, last[2] = {2 * kOne, kOne};
        EXPECT_EQ(sampleIntensityFixed(*image, middle, driver.conversionHelper()), c.intensity);
        EXPECT_EQ(sampleIntensityFixed(*image, last, driver.conversionHelper()), c.intensity);
    }
    // Bilinear between 0 and 200 at a quarter: 50; the last column is not blended.
    std::vector<uint8_t> ramp = {0, 200, 0, 0, 200, 0, 0, 200, 0};
    SmartPtr<SharedImage> image(new SharedImage());
    image->wrap(KitSize{3, 3}, kPixelFormatGrayscale, ramp.data(), 3);
    const int32_t quarter[2] = {kOne / 4, 0}, edge[2] = {2 * kOne + kOne / 2, 0};
    EXPECT_EQ(sampleIntensityFixed(*image, quarter, nullptr), 50);
    EXPECT_EQ(sampleIntensityFixed(*image, edge, nullptr), 0);
}
}
