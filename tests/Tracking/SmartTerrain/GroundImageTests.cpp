// Keyframe ground images and cell observations: the stored image split into
// Y, U and V planes per format, the ground images' geometry (8 pixels a cell
// and a 2-pixel margin, one scale on both axes), coverage, and the
// observations a projection appends.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "Tracking/SmartTerrain/Terrain/TerrainMap.h"
#include "tests/Tracking/SmartTerrain/TerrainFixtures.h"

namespace
{
using namespace VRIX;
using namespace orvex::test;

SmartPtr<SharedImage> Image(uint32_t format, int32_t w, int32_t h, KitSize padded, const uint8_t* bytes,
                            size_t count)
{
    SmartPtr<SharedImage> image(new SharedImage());
    EXPECT_TRUE(image->allocate(KitSize{w, h}, padded, format, 16));
    std::memcpy(image->pixels(), bytes, std::min<size_t>(count, image->buffer()->size()));
    return image;
}

TEST(GroundImages, SplitsNV12AndNV21ChromaPairsAndRGBByTheKitWeights)
{
    // 4 x 2 luma, then two chroma pairs.
    const uint8_t nv[12] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 200, 30, 40};
    ImageBuffer y, u, v;
    ASSERT_TRUE(SplitYUVPlanes(*Image(kPixelFormatNV12, 4, 2, {4, 2}, nv, 12), y, u, v));
    EXPECT_EQ(y.width(), 4);
    EXPECT_EQ(y.row(1)[3], 8);
    ASSERT_EQ(u.width(), 2);
    ASSERT_EQ(u.height(), 1);
    EXPECT_EQ(u.row(0)[0], 10);
    EXPECT_EQ(v.row(0)[0], 200);
    EXPECT_EQ(u.row(0)[1], 30);
    ASSERT_TRUE(SplitYUVPlanes(*Image(kPixelFormatNV21, 4, 2, {4, 2}, nv, 12), y, u, v));
    EXPECT_EQ(u.row(0)[0], 200);
    EXPECT_EQ(v.row(0)[0], 10);
    EXPECT_EQ(v.row(0)[1], 30);

    // White and black, in single precision and truncated; RGB565's white
    // widens to 255 first.
    const uint8_t rgb[16] = {255, 255, 255, 0, 0, 0, 0, 9, 255, 255, 255, 0, 0, 0, 0, 9};
    ASSERT_TRUE(SplitYUVPlanes(*Image(kPixelFormatRGB8888, 2, 2, {2, 2}, rgb, 16), y, u, v));
    EXPECT_EQ(y.row(0)[0], 255);
    EXPECT_EQ(y.row(0)[1], 0);
    EXPECT_EQ(u.row(0)[0], 128);
    EXPECT_EQ(v.row(0)[0], 127);
    const uint8_t black[8] = {0, 0, 0, 0, 255, 255, 255, 255};
    ASSERT_TRUE(SplitYUVPlanes(*Image(kPixelFormatRGB8888, 2, 1, {2, 1}, black, 8), y, u, v));
    EXPECT_EQ(y.row(0)[0], 0);
    EXPECT_EQ(u.row(0)[0], 127);
    EXPECT_EQ(v.row(0)[0], 127);
    const uint8_t white565[4] = {0xFF, 0xFF, 0x00, 0xF8};
    ASSERT_TRUE(SplitYUVPlanes(*Image(kPixelFormatRGB565, 2, 1, {2, 1}, white565, 4), y, u, v));
    EXPECT_EQ(y.row(0)[0], 255);
    EXPECT_EQ(y.row(0)[1], 76);  // pure red: 0.299 x 255
    EXPECT_EQ(u.row(0)[0], 128);

    // Any other format is refused, the planes untouched.
    EXPECT_FALSE(SplitYUVPlanes(*Image(kPixelFormatRGB888, 2, 1, {2, 1}, rgb, 6), y, u, v));
    EXPECT_FALSE(SplitYUVPlanes(*Image(kPixelFormatGrayscale, 2, 1, {2, 1}, rgb, 2), y, u, v));
    EXPECT_EQ(y.row(0)[1], 76);
}

// Odd sides: the chroma planes take one sample per started 2 x 2 block, so
// the last column and row get theirs; an NV12 image whose buffer is short of
// its rounded-up chroma is refused, like an unknown format.
TEST(GroundImages, OddSidesRoundTheChromaPlanesUpAndShortImagesAreRefused)
{
    // 5 x 3 RGB8888: chroma 3 x 2, its last sample from pixel (4, 2).
    uint8_t rgb[5 * 3 * 4] = {};
    rgb[(2 * 5 + 4) * 4 + 2] = 255;  // pure blue at (4, 2)
    ImageBuffer y, u, v;
    ASSERT_TRUE(SplitYUVPlanes(*Image(kPixelFormatRGB8888, 5, 3, {5, 3}, rgb, sizeof(rgb)), y, u, v));
    ASSERT_EQ(u.width(), 3);
    ASSERT_EQ(u.height(), 2);
    EXPECT_EQ(u.row(1)[2], 255);
    EXPECT_EQ(u.row(0)[0], 127);  // black
    // NV12 5 x 3 needs 15 + 2 x 3 x 2 = 27 bytes; an image allocated for its
    // size holds 5 x 12 / 8 x 3 = 21.
    std::vector<uint8_t> nv(27, 0);
    nv[25] = 77;  // the last pair's U
    EXPECT_FALSE(SplitYUVPlanes(*Image(kPixelFormatNV12, 5, 3, {5, 3}, nv.data(), nv.size()), y, u, v));
    ASSERT_TRUE(SplitYUVPlanes(*Image(kPixelFormatNV12, 5, 3, {6, 4}, nv.data(), nv.size()), y, u, v));
    EXPECT_EQ(u.width(), 3);
    EXPECT_EQ(u.row(1)[2], 77);
    // A row stride shorter than the pixels (a wrapped RGB8888 image) and an
    // image of no pixels are refused too.
    SmartPtr<SharedImage> wrapped(new SharedImage());
    wrapped->wrap(KitSize{5, 3}, kPixelFormatRGB8888, rgb, 12);
    EXPECT_FALSE(SplitYUVPlanes(*wrapped, y, u, v));
    SharedImage empty;
    EXPECT_FALSE(SplitYUVPlanes(empty, y, u, v));
}

// A camera 1 unit above the plane whose luma is its column (red channel,
// "RGB8888", so Y = 0.299 x column... nearly) : every covered ground pixel
// shows the camera pixel of its plane point. The ground images of cells
// minX..maxX, minY..maxY are (8 (maxX - minX) + 12) x (8 (maxY - minY) + 12)
// at cell size / 8 a pixel on both axes.
struct CellRectangle
{
    GridCell low, high;
    int32_t width, height;
};

class GroundGeometry : public ::testing::TestWithParam<CellRectangle>
{
};

TEST_P(GroundGeometry, GroundPixelsShowTheirPlanePoints)
{
    const CellRectangle r = GetParam();
    GridGeometry grid;
    grid.cellSize = 0.05f;
    grid.cellsPerUnit = 20.0f;
    TerrainMap map(&grid);
    DownwardView view;
    view.x0 = 0.05;
    view.y0 = 0.02;
    view.altitude = 1.0;
    view.width = 240;
    view.height = 160;
    view.focal = 200;
    // The camera column and row as green and blue, so the planes carry them.
    const SmartPtr<SnapshotKeyframe> keyframe =
        DownwardKeyframe(view, kPixelFormatRGB8888, [&](double x, double y, uint8_t rgb[3]) {
            rgb[0] = 0;
            rgb[1] = static_cast<uint8_t>(std::clamp((x - view.x0) * view.focal + 120.0, 0.0, 255.0));
            rgb[2] = 0;
            (void)y;
        });
    float transform[12];
    PlaneToCameraTransform(keyframe->pose.rotation, keyframe->pose.translation, kIdentityPose, transform);
    ASSERT_TRUE(map.warpKeyframeImages(*keyframe, transform, r.low, r.high));
    ASSERT_EQ(map.groundLuma.width(), r.width);
    ASSERT_EQ(map.groundLuma.height(), r.height);
    EXPECT_EQ(map.cellPixelOriginX, 6 - 8 * r.low.x);
    EXPECT_EQ(map.cellPixelOriginY, 6 - 8 * r.low.y);
    // Ground pixel (px, py) shows (mx + (px - W/2) s, my + (py - H/2) s):
    // its luma is 0.587 of the camera column there.
    const double s = grid.cellSize / 8.0;
    const double mx = grid.cellSize * (r.low.x + r.high.x + 1) / 2.0;
    int covered = 0;
    for (int32_t py = 0; py < r.height; ++py)
        for (int32_t px = 0; px < r.width; ++px)
        {
            const double x = mx + (px - r.width / 2) * s;
            const double column = (x - view.x0) * view.focal + 120.0;
            if (map.groundCoverage.row(py)[px] != 255)
                continue;
            ++covered;
            ASSERT_NEAR(map.groundLuma.row(py)[px], 0.587 * column, 1.5) << px << "," << py;
        }
    EXPECT_EQ(covered, r.width * r.height);
    // The centre pixel of cell (i, j) shows the middle of the square [i, i + 1) x cell size.
    const int32_t i = r.low.x;
    const double centreX = mx + (map.cellPixelOriginX + 8 * i - r.width / 2) * s;
    EXPECT_NEAR(centreX, (i + 0.5) * grid.cellSize, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Footprints, GroundGeometry,
                         ::testing::Values(CellRectangle{{0, 0}, {0, 0}, 12, 12}, CellRectangle{{0, 0}, {3, 1}, 36, 20},
                                           CellRectangle{{-2, 1}, {1, 3}, 36, 28}));

// Plane points that project outside the camera image (or onto its last
// column or row) are 0 in all four ground images; the projection then keeps
// only the observations of cells whose 9 x 9 window is covered and inside,
// resetting a list's count before its first observation.
TEST(GroundImages, UncoveredPixelsAreZeroAndOnlyCoveredWindowsVote)
{
    GridGeometry grid;
    grid.cellSize = 0.1f;
    grid.cellsPerUnit = 10.0f;
    TerrainMap map(&grid);
    map.setObservationParameters(1, 0.5f);
    GridCell low{-10, -10}, high{10, 10};
    ASSERT_TRUE(map.growGrid(low, high));
    // The camera sees x in [-0.8, 0.79] and y in [-0.6, 0.6]: cells 0..9 in
    // x reach past its right edge.
    DownwardView view;
    view.width = 160;
    view.height = 120;
    view.focal = 100;
    const SmartPtr<SnapshotKeyframe> keyframe =
        DownwardKeyframe(view, kPixelFormatNV12, [](double, double, uint8_t rgb[3]) { rgb[0] = rgb[1] = rgb[2] = 200; });
    KitAlignedVector<GridCell> cells;
    for (int32_t x = 0; x <= 9; ++x)
        cells.pushBack(GridCell{x, 0});
    const uint64_t first = grid.indexOf(0, 0), last = grid.indexOf(9, 0), kept = grid.indexOf(1, 0);
    map.cellObservations[first].rejections = 5;
    SmartPtr<CellObservation> earlier(new CellObservation());
    map.cellObservations[kept].append(earlier);
    map.cellObservations[kept].rejections = 2;
    map.projectKeyframe(*keyframe, kIdentityPose, cells, GridCell{0, 0}, GridCell{160, 120});
    ASSERT_EQ(map.groundLuma.width(), 8 * 9 + 12);
    // Ground column 6 + 8 x 8 = 70 shows x = 0.85: outside.
    for (const ImageBuffer* image : {&map.groundLuma, &map.groundU, &map.groundV, &map.groundCoverage})
        EXPECT_EQ(image->row(6)[6 + 8 * 8], 0);
    EXPECT_EQ(map.groundCoverage.row(6)[6], 255);
    EXPECT_GT(map.groundLuma.row(6)[6], 190);
    EXPECT_EQ(map.cellObservations[first].rejections, 0);
    EXPECT_EQ(map.cellObservations[first].size(), 1u);
    EXPECT_EQ(map.cellObservations[kept].rejections, 2);
    EXPECT_EQ(map.cellObservations[kept].size(), 2u);
    EXPECT_TRUE(map.cellObservations[last].empty());
    EXPECT_EQ(map.changed, 1);

    // Windows reaching past the right or bottom edge, or starting before the
    // image, are not valid; every corner still gets its observation.
    KitVector<GridCell> corners;
    corners.pushBack(GridCell{map.groundLuma.width() - 9, 0});
    corners.pushBack(GridCell{map.groundLuma.width() - 8, 0});
    corners.pushBack(GridCell{0, map.groundLuma.height() - 8});
    corners.pushBack(GridCell{-1, 2});
    KitVector<SmartPtr<CellObservation>> out;
    EXPECT_TRUE(map.evaluateCells(corners, out, 9));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[1]->valid, 0);
    EXPECT_EQ(out[2]->valid, 0);
    EXPECT_EQ(out[3]->valid, 0);
    KitVector<GridCell> none;
    EXPECT_TRUE(map.evaluateCells(none, out, 9));
    EXPECT_EQ(out.size(), 4u);
}

// A keyframe without a stored image, or with one of a format not split,
// warps nothing: its projection leaves the last keyframe's images, labels
// and votes as they were.
TEST(GroundImages, AKeyframeWhoseImagesCannotBeWarpedAddsNothing)
{
    GridGeometry grid;
    grid.cellSize = 0.1f;
    grid.cellsPerUnit = 10.0f;
    TerrainMap map(&grid);
    map.setObservationParameters(1, 0.5f);
    GridCell low{-3, -3}, high{3, 3};
    ASSERT_TRUE(map.growGrid(low, high));
    DownwardView view;
    const PlanePaint grey = [](double, double, uint8_t rgb[3]) { rgb[0] = rgb[1] = rgb[2] = 90; };
    KitAlignedVector<GridCell> cells;
    cells.pushBack(GridCell{0, 0});
    map.projectKeyframe(*DownwardKeyframe(view, kPixelFormatNV12, grey), kIdentityPose, cells, GridCell{0, 0},
                        GridCell{160, 120});
    ASSERT_EQ(map.cellObservations[grid.indexOf(0, 0)].size(), 1u);
    const uint8_t luma = map.groundLuma.row(6)[6];
    map.changed = 0;
    for (uint32_t format : {0u, static_cast<uint32_t>(kPixelFormatRGB888)})
    {
        const SmartPtr<SnapshotKeyframe> keyframe = DownwardKeyframe(view, format, grey);
        float transform[12];
        PlaneToCameraTransform(keyframe->pose.rotation, keyframe->pose.translation, kIdentityPose, transform);
        EXPECT_FALSE(map.warpKeyframeImages(*keyframe, transform, GridCell{0, 0}, GridCell{0, 0}));
        map.projectKeyframe(*keyframe, kIdentityPose, cells, GridCell{0, 0}, GridCell{160, 120});
    }
    EXPECT_EQ(map.cellObservations[grid.indexOf(0, 0)].size(), 1u);
    EXPECT_EQ(map.groundLuma.row(6)[6], luma);
    EXPECT_EQ(map.changed, 0);
}
}
