// Surface segmentation: labels from geometry (the margin ring on an untrained
// model, terrain cells of the surface's colour on a trained one), the
// learning schedule, the props' windows, masks and models, and the colour
// labels with their opening.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "Tracking/SmartTerrain/Terrain/TerrainMap.h"
#include "tests/Tracking/SmartTerrain/TerrainFixtures.h"

namespace
{
using namespace VRIX;
using namespace orvex::test;

constexpr uint8_t kRing[3] = {220, 120, 40};   // orange
constexpr uint8_t kInner[3] = {40, 90, 220};   // blue
constexpr uint8_t kOuter[3] = {60, 200, 70};   // green

void Put(uint8_t rgb[3], const uint8_t colour[3])
{
    for (int c = 0; c < 3; ++c)
        rgb[c] = colour[c];
}

// Cells of 0.1: the initial rectangle -1..1 with a margin of 1, the grid
// that margin (-2..2) or grown to the cell given; the camera 1 above the
// plane at (x0, 0) sees the whole grid unless told otherwise.
struct SegmentationFixture
{
    explicit SegmentationFixture(GridCell last = GridCell{2, 2})
    {
        grid.cellSize = 0.1f;
        grid.cellsPerUnit = 10.0f;
        map.setObservationParameters(1, 0.5f);
        start(last);
    }

    void start(GridCell last)
    {
        grid.width = grid.height = grid.originX = grid.originY = 0;
        map.setInitialArea(GridCell{-1, -1}, GridCell{1, 1}, 1);
        GridCell low{-2, -2};
        map.growGrid(low, last);
        map.occluderHeight = 0.0f;
    }

    // Ground images of the whole grid through a keyframe of the paint, then
    // the segmentation.
    void segment(const PlanePaint& paint, const DownwardView& view = DownwardView())
    {
        keyframe = DownwardKeyframe(view, kPixelFormatRGB8888, paint);
        PlaneToCameraTransform(keyframe->pose.rotation, keyframe->pose.translation, kIdentityPose, transform);
        const GridCell low{grid.originX, grid.originY}, high{grid.originX + grid.width - 1, grid.originY + grid.height - 1};
        ASSERT_TRUE(map.warpKeyframeImages(*keyframe, transform, low, high));
        map.segmentSurface(*keyframe, transform, GridCell{0, 0}, GridCell{view.width, view.height});
    }

    GridGeometry grid;
    TerrainMap map{&grid};
    SmartPtr<SnapshotKeyframe> keyframe;
    float transform[12];
};

// The cell of a plane point, as the ground images square it: [i, i + 1) x
// cell size.
int32_t SquareOf(double v, double cellSize)
{
    return static_cast<int32_t>(std::floor(v / cellSize + 1e-9));
}

// On an untrained model the first keyframe labels the covered pixels of the
// margin ring's cells (but the grid's last column and row) surface, and the
// model learns exactly them after one erosion: their count (the L of cells
// x = -2 and y = -2, x and y up to 1) decides the weight it takes.
TEST(SurfaceSegmentation, AnUntrainedModelLearnsTheMarginRingBeforeTheLastColumnAndRow)
{
    SegmentationFixture f;
    const double cs = 0.1;
    f.segment([&](double x, double y, uint8_t rgb[3]) {
        const int32_t i = SquareOf(x, cs), j = SquareOf(y, cs);
        Put(rgb, f.map.inRing(i, j) ? kRing : kInner);
    });
    const int32_t w = f.map.groundLuma.width(), h = f.map.groundLuma.height();
    ASSERT_EQ(w, 44);  // the grid is the margin: its last column and row are the ring's x = 2 and y = 2
    // The ring's labelled blocks, eroded once.
    std::vector<uint8_t> ring(static_cast<size_t>(w) * h, 0);
    for (int32_t j = -2; j <= 1; ++j)
        for (int32_t i = -2; i <= 1; ++i)
            if (f.map.inRing(i, j))
                for (int32_t v = 0; v < 8; ++v)
                    for (int32_t u = 0; u < 8; ++u)
                        ring[static_cast<size_t>(f.map.cellPixelOriginY + 8 * j - 4 + v) * w + f.map.cellPixelOriginX +
                             8 * i - 4 + u] = 1;
    int eroded = 0;
    for (int32_t v = 0; v < h; ++v)
        for (int32_t u = 0; u < w; ++u)
        {
            bool all = true;
            for (int32_t dv = -1; dv <= 1; ++dv)
                for (int32_t du = -1; du <= 1; ++du)
                {
                    const int32_t uu = u + du, vv = v + dv;
                    if (uu >= 0 && vv >= 0 && uu < w && vv < h)
                        all = all && ring[static_cast<size_t>(vv) * w + uu] != 0;
                }
            eroded += all;
        }
    ASSERT_GT(eroded, 200);
    const SurfaceColourModel& model = *f.map.colourModel;
    EXPECT_NEAR(model.surfaceWeight, 0.999f * eroded, 0.01f * eroded);
    EXPECT_EQ(model.trained, 1);
    EXPECT_FLOAT_EQ(model.surfaceRate, 0.6f);
    EXPECT_FLOAT_EQ(model.otherRate, 0.0f);
    // The colour labels: the ring's colour is surface (the last column's
    // too), the rest is not.
    EXPECT_EQ(f.map.labels.row(h / 2)[w - 4], 255);
    EXPECT_EQ(f.map.labels.row(h / 2)[w / 2], 0);
    EXPECT_EQ(f.map.labels.row(4)[4], 255);
}

// The terrain model learns at 0.9, 0.5, 0.4, 0.3, 0.2, 0.1 and about 1.5e-8
// on seven keyframes after a reset (single-precision steps of 0.1 from 0.6)
// and not on the eighth; the other histogram never.
TEST(SurfaceSegmentation, TheTerrainModelLearnsOnSevenKeyframesAfterAReset)
{
    SegmentationFixture f;
    const PlanePaint paint = [&](double x, double y, uint8_t rgb[3]) {
        Put(rgb, f.map.inRing(SquareOf(x, 0.1), SquareOf(y, 0.1)) ? kRing : kInner);
    };
    const float after[9] = {0.6f, 0.5f, 0.4f, 0.3f, 0.2f, 0.1f, 1.5e-8f, 0.0f, 0.0f};
    SurfaceColourModel& model = *f.map.colourModel;
    const KitVector<float> other = model.otherHistogram;
    for (int k = 0; k < 9; ++k)
    {
        model.surfaceWeight = -1.0f;  // a learning step sets it again
        f.segment(paint);
        EXPECT_NEAR(model.surfaceRate, after[k], 1e-6f) << k;
        EXPECT_EQ(model.surfaceWeight >= 0.0f, k < 7) << k;
        if (k == 6)
        {
            EXPECT_GT(model.surfaceRate, 0.0f);
        }
    }
    for (uint32_t b = 0; b < SurfaceColourModel::kBins; ++b)
        ASSERT_NEAR(model.otherHistogram[b], other[b], 1e-9) << b;
    // After a reset it starts again at 0.9.
    f.map.clear();
    f.start(GridCell{2, 2});
    f.segment(paint);
    EXPECT_FLOAT_EQ(model.surfaceRate, 0.6f);
}

// A flat prop on the plane beyond the margin: its window is its polygon
// widened by 5 pixels, its model learns its own colour against the window's
// rest, and its pixels end labelled 0 although the terrain model calls
// their colour surface.
TEST(SurfaceSegmentation, PropsGetWindowsMasksAndModelsAndTheirPixelsAreOther)
{
    SegmentationFixture f(GridCell{5, 5});
    TerrainProp prop;
    prop.box.centre[0] = prop.box.centre[1] = 0.45f;
    prop.box.halfExtents[0] = prop.box.halfExtents[1] = 0.05f;
    KitVector<TerrainProp> props;
    props.pushBack(prop);
    f.map.setProps(props);
    const PlanePaint paint = [&](double x, double y, uint8_t rgb[3]) {
        // The prop wears the ring's colour; the rest of its window is green.
        if (std::fabs(x - 0.45) < 0.05 && std::fabs(y - 0.45) < 0.05)
            Put(rgb, kRing);
        else if (std::fabs(x - 0.45) < 0.1125 && std::fabs(y - 0.45) < 0.1125)
            Put(rgb, kOuter);
        else
            Put(rgb, f.map.inRing(SquareOf(x, 0.1), SquareOf(y, 0.1)) ? kRing : kInner);
    };
    f.segment(paint);
    const TerrainProp& seen = f.map.props[0];
    // Ground pixel of a plane coordinate: (v - 0.2) / 0.0125 + 34 (cells -2..5,
    // 68 pixels a side): the prop's 0.4..0.5 at 50..58.
    EXPECT_NEAR(seen.imageWindow[0], 45, 1);
    EXPECT_NEAR(seen.imageWindow[1], 45, 1);
    EXPECT_NEAR(seen.imageWindow[2], 63, 1);
    EXPECT_NEAR(seen.imageWindow[3], 63, 1);
    EXPECT_EQ(seen.propMask.width(), seen.imageWindow[2] - seen.imageWindow[0]);
    EXPECT_EQ(seen.propLuma.width(), seen.propMask.width());
    EXPECT_TRUE(seen.colourModel.get() == prop.colourModel.get());  // shared with the prop given
    EXPECT_EQ(seen.colourModel->trained, 1);
    const int32_t cu = 54, cv = 54;
    EXPECT_EQ(seen.propMask.row(cv - seen.imageWindow[1])[cu - seen.imageWindow[0]], 255);
    EXPECT_EQ(seen.propMask.row(1)[1], 0);
    EXPECT_EQ(f.map.colourModel->classify(f.map.groundLuma.row(cv)[cu], f.map.groundU.row(cv)[cu],
                                          f.map.groundV.row(cv)[cu]),
              255);
    EXPECT_EQ(f.map.labels.row(cv)[cu], 0);
    // The ring keeps its surface label.
    EXPECT_EQ(f.map.labels.row(4)[4], 255);
}

// Ground pixels the camera does not see keep the geometric pass's label
// (128) through the opening, away from what it sees; box projections are
// cut to the footprint's pixel rectangle and are empty outside it or with
// fewer than three corners.
TEST(SurfaceSegmentation, UncoveredPixelsStayUndecidedAndBoxesAreCutToTheView)
{
    SegmentationFixture f(GridCell{5, 5});
    DownwardView view;
    view.x0 = -0.2;  // sees x from -0.6 to 0.19: the grid's right part not at all
    view.width = 80;
    f.segment([&](double x, double y, uint8_t rgb[3]) { Put(rgb, f.map.inRing(SquareOf(x, 0.1), SquareOf(y, 0.1)) ? kRing : kInner); },
              view);
    const int32_t w = f.map.groundLuma.width(), h = f.map.groundLuma.height();
    ASSERT_EQ(w, 68);
    EXPECT_EQ(f.map.groundCoverage.row(h / 2)[w - 3], 0);
    EXPECT_EQ(f.map.labels.row(h / 2)[w - 3], 128);
    EXPECT_EQ(f.map.groundCoverage.row(4)[4], 255);
    EXPECT_EQ(f.map.labels.row(4)[4], 255);
    const Vec3F far[4] = {{{5, 5, 0}}, {{6, 5, 0}}, {{6, 6, 0}}, {{5, 6, 0}}};
    EXPECT_TRUE(f.map.projectBoxHull(far, 4, *f.keyframe, f.transform, GridCell{0, 0}, GridCell{80, 120}).points.empty());
    const Vec3F line[3] = {{{0, 0, 0}}, {{0.1f, 0, 0}}, {{0.2f, 0, 0}}};
    EXPECT_TRUE(f.map.projectBoxHull(line, 3, *f.keyframe, f.transform, GridCell{0, 0}, GridCell{80, 120}).points.empty());
    // The square -0.1..0.1 spans camera columns 50..70: cut at 60 (x = 0).
    const Vec3F square[4] = {{{-0.1f, -0.1f, 0}}, {{0.1f, -0.1f, 0}}, {{0.1f, 0.1f, 0}}, {{-0.1f, 0.1f, 0}}};
    const Polygon2F hull = f.map.projectBoxHull(square, 4, *f.keyframe, f.transform, GridCell{0, 0}, GridCell{60, 120});
    ASSERT_EQ(hull.points.size(), 4u);
    EXPECT_FALSE(hull.counterClockwise);
    EXPECT_TRUE(ConvexPolygon::contains(hull, Vec2F{{14.0f, 18.0f}}));   // (-0.05, 0)
    EXPECT_FALSE(ConvexPolygon::contains(hull, Vec2F{{22.0f, 18.0f}}));  // (0.05, 0)
}
}
