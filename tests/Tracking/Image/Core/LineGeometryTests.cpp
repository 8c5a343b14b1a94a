/*
 * Tests three steps of working with lines on a pixel grid: listing the pixels of a segment,
 * clipping a segment to a rectangle, and finding bright-to-dark steps along a list of offsets.
 * Expected points are written out by hand, which fixes how ties and fractions round as well as the
 * general shape. The functions return their results through arguments, so the tests also check
 * what happens to those on reuse and on rejection.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "Tracking/Image/Core/LineGeometry.h"

namespace
{
using namespace VRIX;

// Copies into a std::vector so that a whole list can be compared with the expected one in a single
// check.
std::vector<LinePoint> Listed(const KitVector<LinePoint>& points)
{
    return std::vector<LinePoint>(points.data(), points.data() + points.size());
}

TEST(KitLineGeometry, RasterisedSegmentsRunFromTheirStart)
{
    struct Case
    {
        int32_t x0, y0, x1, y1;
        std::vector<LinePoint> want;
    };
    // The second and third rows fix a tie: at x = 1 the line is at y = 0.5, and pixel (1, 0) is
    // wanted from both directions. In the steep row to (1, 3), x is 1/3 at y = 1 and 2/3 at y = 2,
    // which round to 0 and 1.
    const Case cases[] = {
        {3, 0, 0, 0, {{3, 0}, {2, 0}, {1, 0}, {0, 0}}},
        {0, 0, 2, 1, {{0, 0}, {1, 0}, {2, 1}}},
        {2, 1, 0, 0, {{2, 1}, {1, 0}, {0, 0}}},  // the same pixels reversed
        {5, 5, 5, 5, {{5, 5}}},
        {1, 3, 1, 0, {{1, 3}, {1, 2}, {1, 1}, {1, 0}}},
        {0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
        {0, 2, 2, 0, {{0, 2}, {1, 1}, {2, 0}}},
    };
    KitVector<LinePoint> points;
    for (const Case& c : cases)
    {
        RasterizeLine(c.x0, c.y0, c.x1, c.y1, points);
        EXPECT_EQ(Listed(points), c.want) << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
    }
    // Every step moves one pixel, a long line included; the list is emptied first.
    RasterizeLine(-70, 13, 110, -40, points);
    // The longer axis sets the length: x runs over 180 steps and y over 53, so there are 180 + 1
    // pixels with both ends.
    ASSERT_EQ(points.size(), 181u);
    EXPECT_EQ(points[0], (LinePoint{-70, 13}));
    EXPECT_EQ(points[180], (LinePoint{110, -40}));
    // A sum of 2 allows a diagonal step, one pixel in x and one in y.
    for (uint64_t i = 1; i < points.size(); ++i)
        EXPECT_LE(std::abs(points[i].x - points[i - 1].x) + std::abs(points[i].y - points[i - 1].y), 2);
}

TEST(KitLineGeometry, SegmentsClippedToTheRectangle)
{
    const int32_t rect[4] = {0, 10, 0, 5};  // xmin, xmax, ymin, ymax
    struct Case
    {
        const char* what;
        LinePoint p0, p1;
        bool inside;
        LinePoint q0, q1;
    };
    // In the row from above, the line meets y = 5 at x = 6.5. Measured from the end (8, 0) the
    // offset is -3 * 5 / 10 = -1.5, truncated to -1, which gives 7. In the last row the first end
    // moves to (0, 6), still above ymax, so the segment is rejected with that end already changed.
    const Case cases[] = {
        {"inside", {1, 1}, {9, 4}, true, {1, 1}, {9, 4}},
        {"left at both ends: untouched", {-5, 1}, {-1, 4}, false, {-5, 1}, {-1, 4}},
        {"across x", {-10, 2}, {20, 2}, true, {0, 2}, {10, 2}},
        {"through a corner region", {-2, -2}, {4, 4}, true, {0, 0}, {4, 4}},
        {"from above, truncating toward zero", {5, 10}, {8, 0}, true, {7, 5}, {8, 0}},
        {"passing by a corner: found after one move", {-3, 3}, {3, 9}, false, {0, 6}, {3, 9}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Clipping changes the points in place, so it works on copies of the constant case.
        LinePoint p0 = c.p0;
        LinePoint p1 = c.p1;
        EXPECT_EQ(clipSegmentToRect(rect, p0, p1), c.inside);
        EXPECT_EQ(p0, c.q0);
        EXPECT_EQ(p1, c.q1);
    }
}

TEST(KitLineGeometry, StepEdgesAlongALine)
{
    // One row: bright, bright, dark, dark, then bright again at the end.
    const uint8_t row[8] = {255, 255, 0, 0, 255, 255, 3, 0};
    KitVector<LinePoint> offsets;
    for (int32_t x = 0; x < 8; ++x)
        offsets.pushBack(LinePoint{x, 0});
    KitVector<LinePointF> results;
    findStepEdgesAlongLine(LinePoint{0, 0}, offsets, 2, row, 8, 1, results, 1.5f);
    // Pixels 0 to 3 give an edge at 1.5 and pixels 4 to 7 one at 5.5. The rise from dark to bright
    // between 3 and 4 is not reported.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FLOAT_EQ(results[0].x, 1.5f);
    EXPECT_FLOAT_EQ(results[1].x, 5.5f);
    EXPECT_FLOAT_EQ(results[1].y, 0.0f);

    // 201 is bright, 200 is not; 4 is dark, 5 is not.
    const uint8_t edges[4][4] = {{201, 201, 4, 4}, {200, 255, 0, 0}, {255, 255, 5, 0}, {255, 255, 0, 0}};
    const size_t found[4] = {1, 0, 0, 1};
    for (int i = 0; i < 4; ++i)
    {
        // Emptied here so that the size below counts the edges of this row alone. The offsets
        // still run to x = 7 while these rows are 4 wide, so the windows beyond x = 3 must drop
        // out.
        results.clear();
        findStepEdgesAlongLine(LinePoint{0, 0}, offsets, 2, edges[i], 4, 1, results, 0.0f);
        EXPECT_EQ(results.size(), found[i]) << i;
    }

    // Windows whose ends leave the image are skipped, and a line leaving it
    // between in-image ends reads nothing outside.
    results.clear();
    findStepEdgesAlongLine(LinePoint{-2, 0}, offsets, 2, row, 8, 1, results, 0.0f);
    EXPECT_EQ(results.size(), 1u);  // the window at x = 2..5 is out of step; x = 4..7 found
    // The first and last offsets lie in the one-row image but (1, 5) does not, so checking the
    // ends of a window is not enough.
    KitVector<LinePoint> bent;
    for (const LinePoint p : {LinePoint{0, 0}, LinePoint{1, 5}, LinePoint{2, 0}, LinePoint{3, 0}})
        bent.pushBack(p);
    results.clear();
    findStepEdgesAlongLine(LinePoint{0, 0}, bent, 2, row, 8, 1, results, 0.0f);
    EXPECT_EQ(results.size(), 0u);
}
}
