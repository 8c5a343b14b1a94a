// Fiducial detection on binary images drawn here: a square's outline traced
// once into a clockwise quadrilateral, light holes and shapes that are not
// quadrilaterals passed over, the size and area limits, the image border,
// where a scan row's traces start, the 2,038-point cut, and the list's
// removals.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>
#include <cstring>
#include <functional>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/FrameMarkers/FiducialDetector.h"
#include "Tracking/FrameMarkers/TrackerMain.h"

namespace
{
using namespace VRIX;
using namespace VRIX::FrameMarkers;

// A white binary image with dark pixels where the shape says so.
SmartPtr<SharedImage> Binary(int32_t width, int32_t height, const std::function<bool(int32_t, int32_t)>& dark)
{
    SmartPtr<SharedImage> image(SharedImage::create(KitSize{width, height}, kPixelFormatGrayscale, 1));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            image->pixels()[static_cast<int64_t>(image->stride()) * y + x] = dark(x, y) ? 0 : 255;
    return image;
}

std::function<bool(int32_t, int32_t)> Box(int32_t x0, int32_t y0, int32_t w, int32_t h)
{
    return [=](int32_t x, int32_t y) { return x >= x0 && x < x0 + w && y >= y0 && y < y0 + h; };
}

class Fiducials : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(driver.registerFeature(detector)); }
    size_t Count(int32_t width, int32_t height, const std::function<bool(int32_t, int32_t)>& dark)
    {
        SmartPtr<SharedImage> image = Binary(width, height, dark);
        EXPECT_TRUE(detector->detect(image.get()));
        return detector->getFiducials().size();
    }
    TrackerMain driver{nullptr};
    FiducialDetectorRect* detector = new FiducialDetectorRect();
};

TEST_F(Fiducials, ASquareIsOneClockwiseQuadrilateralAndItsHoleNone)
{
    // 24 x 24 with its top row on a scan row, and a 16 x 16 light hole.
    const auto square = Box(20, 8, 24, 24), hole = Box(24, 12, 16, 16);
    for (bool holed : {false, true})
    {
        SCOPED_TRACE(holed);
        SmartPtr<SharedImage> image =
            Binary(64, 48, [&](int32_t x, int32_t y) { return square(x, y) && !(holed && hole(x, y)); });
        ASSERT_TRUE(detector->detect(image.get()));
        ASSERT_EQ(detector->getFiducials().size(), 1u);
        const Fiducial& f = *detector->getFiducials()[0];
        EXPECT_EQ(f.area, 529);
        EXPECT_EQ(f.pointCount, 48u);
        EXPECT_EQ(f.lastIndex, 47);
        EXPECT_NEAR(f.centreX / 65536.0, 31.5, 0.05);
        EXPECT_NEAR(f.centreY / 65536.0, 19.5, 0.05);
        // Ascending indices; the corners are the square's, clockwise in the image.
        for (int k = 0; k < 3; ++k)
            EXPECT_LT(f.corners[k], f.corners[k + 1]);
        double shoelace = 0;
        for (int k = 0; k < 4; ++k)
        {
            const int32_t* p = f.points + 2 * f.corners[k];
            const int32_t* q = f.points + 2 * f.corners[(k + 1) % 4];
            EXPECT_TRUE((p[0] == 20 || p[0] == 43) && (p[1] == 8 || p[1] == 31)) << p[0] << "," << p[1];
            shoelace += static_cast<double>(p[0]) * q[1] - static_cast<double>(q[0]) * p[1];
        }
        EXPECT_EQ(shoelace / 2, 529);
        // The traced pixels are marked in the image.
        EXPECT_EQ(image->pixels()[8 * image->stride() + 20], 1);
    }
}

TEST_F(Fiducials, SizeAreaAndShapeLimits)
{
    const struct
    {
        const char* what;
        std::function<bool(int32_t, int32_t)> shape;
        size_t fiducials;
    } cases[] = {
        {"9 wide", Box(20, 8, 9, 30), 0},
        {"10 wide", Box(20, 8, 10, 30), 1},
        {"area 99 (12 x 10)", Box(20, 8, 12, 10), 0},
        {"area 100 (11 x 11)", Box(20, 8, 11, 11), 1},
        {"a triangle", [](int32_t x, int32_t y) { return y >= 8 && y < 48 && x >= 10 && x - 10 <= (y - 8); }, 0},
        {"a pentagon",
         [](int32_t x, int32_t y) {
             const double dx = x - 32, dy = y - 30;
             const double angle = std::atan2(dy, dx), r = std::hypot(dx, dy);
             const double sector = 2 * M_PI / 5;
             const double within = std::fmod(angle + 2 * M_PI + sector / 2, sector) - sector / 2;
             return r * std::cos(within) <= 18 * std::cos(sector / 2);
         },
         0},
        // The image's border: column 1, the last column, rows 0 and 1, the last row.
        {"at column 1", Box(1, 8, 20, 20), 0},
        {"at the last column", Box(44, 8, 20, 20), 0},
        {"from row 0", Box(20, 0, 20, 20), 0},
        {"from row 1", Box(20, 1, 20, 20), 0},
        {"to the last row", Box(20, 28, 20, 20), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Count(64, 48, c.shape), c.fiducials) << c.what;
}

TEST_F(Fiducials, TracesStartWhereverWhiteGivesWayToDarkOnAScanRow)
{
    // A row is read 64 pixels at a time, eight to a word, the rest one by
    // one: starts on each side of those edges, in the one-by-one tail of a
    // 157-wide row, and a dark run that opens the row (never a start).
    const struct
    {
        int32_t x, w;
        size_t fiducials;
        uint8_t startAfter;
    } cases[] = {
        {7, 20, 1, 1},   {8, 20, 1, 1},  {63, 20, 1, 1}, {64, 20, 1, 1},
        {65, 20, 1, 1},  {128, 20, 1, 1}, {152, 3, 0, 1}, {154, 2, 0, 1},
        {0, 20, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.x);
        SmartPtr<SharedImage> image = Binary(157, 48, Box(c.x, 8, c.w, c.w));
        ASSERT_TRUE(detector->detect(image.get()));
        EXPECT_EQ(detector->getFiducials().size(), c.fiducials);
        EXPECT_EQ(image->pixels()[8 * image->stride() + c.x], c.startAfter);
    }
}

TEST_F(Fiducials, AWideBoxIsOneQuadrilateralAtItsCornersAndAStartOffTheImageTracesNothing)
{
    // Rows walked further than one read of the row's white pixels goes, and
    // boxes that reach the image's last column or row (never closed).
    const struct
    {
        int32_t x, w, h;
        size_t fiducials;
    } cases[] = {
        {3, 56, 12, 1}, {3, 57, 12, 1}, {5, 58, 12, 1}, {9, 120, 12, 1}, {2, 190, 30, 1},
        {10, 190, 12, 0}, {10, 40, 40, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.w);
        SmartPtr<SharedImage> image = Binary(200, 48, Box(c.x, 8, c.w, c.h));
        ASSERT_TRUE(detector->detect(image.get()));
        ASSERT_EQ(detector->getFiducials().size(), c.fiducials);
        if (c.fiducials == 0)
            continue;
        const Fiducial* f = detector->getFiducials()[0];
        int32_t minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN;
        for (int k = 0; k < 4; ++k)
        {
            minX = std::min(minX, f->points[2 * f->corners[k]]);
            maxX = std::max(maxX, f->points[2 * f->corners[k]]);
            minY = std::min(minY, f->points[2 * f->corners[k] + 1]);
            maxY = std::max(maxY, f->points[2 * f->corners[k] + 1]);
        }
        EXPECT_EQ(minX, c.x);
        EXPECT_EQ(maxX, c.x + c.w - 1);
        EXPECT_EQ(minY, 8);
        EXPECT_EQ(maxY, 8 + c.h - 1);
    }
    SmartPtr<SharedImage> image = Binary(20, 20, Box(0, 0, 20, 20));
    for (const auto& at : {std::pair{-1, 0}, std::pair{20, 0}, std::pair{0, 20}, std::pair{0, -1}})
        EXPECT_FALSE(detector->traceContour(image->pixels(), 20, 20, at.first, at.second));
    EXPECT_EQ(image->pixels()[0], 0);
}

TEST_F(Fiducials, ALongBoundaryIsCutAndStillClassified)
{
    // 1,100 rows of a 20-wide bar: two points a row, far past 2,038.
    SmartPtr<SharedImage> image = Binary(40, 1200, Box(10, 8, 20, 1100));
    ASSERT_TRUE(detector->detect(image.get()));
    EXPECT_EQ(detector->contour().count, Contour::kLimit);
    for (const Fiducial* f : detector->getFiducials())
        EXPECT_EQ(f->pointCount, Contour::kLimit);
}

TEST_F(Fiducials, RemovalsKeepTheOrder)
{
    SmartPtr<SharedImage> image =
        Binary(160, 48, [](int32_t x, int32_t y) { return Box(10, 8, 20, 20)(x, y) || Box(60, 8, 20, 20)(x, y) ||
                                                          Box(110, 8, 20, 20)(x, y); });
    ASSERT_TRUE(detector->detect(image.get()));
    KitVector<Fiducial*>& list = detector->getFiducials();
    ASSERT_EQ(list.size(), 3u);
    Fiducial* first = list[0];
    Fiducial* second = list[1];
    Fiducial* third = list[2];
    EXPECT_TRUE(detector->removeFiducial(second));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], first);
    EXPECT_EQ(list[1], third);
    EXPECT_FALSE(detector->removeFiducial(second));
    EXPECT_FALSE(detector->removeFiducial(nullptr));
    // No image: false, and the list stays.
    EXPECT_FALSE(detector->detect(nullptr));
    EXPECT_EQ(list.size(), 2u);
}
}
