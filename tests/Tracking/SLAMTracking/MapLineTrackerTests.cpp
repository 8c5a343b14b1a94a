// The controller's map-line edge search on drawn step edges seen by the
// 640 x 480 test camera from the identity pose (a world point at depth 1
// lands on pixel 500 x + 320, 500 y + 240): where it samples, which edges it
// takes, when it gives up; the robust line fit, the score sort, and the
// controller's frame records, cost matrix and tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/SensorFusion/ImagePyramid.h"
#include "Tracking/SLAMTracking/ControllerRecords.h"
#include "Tracking/SLAMTracking/MapTracking/MapLineTracker.h"
#include "Tracking/SLAMTracking/RelocaliserEngineAdapter.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"

using namespace VRIX;

namespace
{
const float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
constexpr int32_t kWidth = 640, kHeight = 480;

CameraCalibration TestCamera()
{
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters({640, 480}, {500, 500}, {320, 240}, none);
    return camera;
}

// A map line between two pixels (at depth 1) whose latest sighting has the
// given normal.
ControllerMapLine LineBetween(float u1, float v1, float u2, float v2, float nx = 0, float ny = 1)
{
    ControllerMapLine line;
    line.start[0] = (u1 - 320) / 500;
    line.start[1] = (v1 - 240) / 500;
    line.start[2] = 1;
    line.end[0] = (u2 - 320) / 500;
    line.end[1] = (v2 - 240) / 500;
    line.end[2] = 1;
    SmartPtr<LineSegment2D> sighting(new LineSegment2D());
    sighting->normalX = nx;
    sighting->normalY = ny;
    line.observations.pushBack(sighting);
    return line;
}

// Grey 50 above the row edge (rows < edge) and 200 from it on, in the columns
// [0, columns); 50 elsewhere.
ImageBuffer StepImage(int32_t edge, int32_t columns = kWidth)
{
    ImageBuffer image;
    image.createFilled(KitSize{kWidth, kHeight}, 50);
    for (int32_t y = std::max(edge, 0); y < kHeight; ++y)
        std::fill(image.row(y), image.row(y) + std::min(columns, kWidth), uint8_t(200));
    return image;
}

struct Search
{
    MapLineTracker tracker;
    ImageBuffer16 debug;
    Search()
    {
        tracker.setCalibration(TestCamera());
        debug.createFilled(KitSize{kWidth, kHeight}, 0);
    }
    bool run(const ControllerMapLine& line, const ImageBuffer& image, LineSegment2D& out, int32_t halfLength = 3)
    {
        return tracker.searchEdge(line, kIdentity, image, halfLength, 5, 100, out, 0.86f, &debug);
    }
    // The columns of row y the search looked at.
    int32_t visitedColumns(int32_t y) const
    {
        int32_t n = 0;
        for (int32_t x = 0; x < kWidth; ++x)
            n += debug.row(y)[x] != 0;
        return n;
    }
};
}

TEST(MapLineTracker, FindsABrighteningEdgeAndMovesTheEndsOntoIt)
{
    Search search;
    // Rows up to 240 dark, from 241 bright: the central difference peaks
    // equally at rows 240 and 241, and the parabola puts the edge between.
    const ImageBuffer image = StepImage(241);
    LineSegment2D out;
    ASSERT_TRUE(search.run(LineBetween(100, 239, 500, 241), image, out));
    EXPECT_EQ(out.tracked, 1);
    EXPECT_EQ(out.score, 100);
    EXPECT_NEAR(out.normalX, 0.0f, 1e-4f);
    EXPECT_NEAR(out.normalY, 1.0f, 1e-4f);
    EXPECT_NEAR(out.y0, 240.5f, 1e-3f);
    EXPECT_NEAR(out.y1, 240.5f, 1e-3f);
    EXPECT_NEAR(out.x0, 100.0f, 0.05f);
    EXPECT_NEAR(out.x1, 500.0f, 0.05f);
    EXPECT_NEAR(out.length, 400.0f, 0.1f);
    EXPECT_NEAR(out.directionX, 1.0f, 1e-4f);
    EXPECT_NEAR(std::fabs(out.lineA * 300 + out.lineB * 240.5f + out.lineC), 0.0f, 1e-2f);
    // The fit drawn over the edge points, the pixels above them visited.
    EXPECT_EQ(search.debug.row(240)[300], MapLineTracker::kFitMark);
    EXPECT_EQ(search.debug.row(237)[100], MapLineTracker::kVisitedMark);
}

TEST(MapLineTracker, SamplesAboutAHundredPositionsAtLeastTwoPixelsApart)
{
    // A flat image has no edge: the search fails after visiting its
    // positions, each marked in the debug image down the 7 offsets.
    struct Case
    {
        float length;
        int32_t positions;
    };
    for (const Case& c : {Case{30, 15}, Case{400, 100}, Case{1, 0}})
    {
        Search search;
        ImageBuffer flat;
        flat.createFilled(KitSize{kWidth, kHeight}, 90);
        LineSegment2D out;
        // Half a pixel in, the fixed-point step's rounding stays inside
        // each pixel.
        EXPECT_FALSE(search.run(LineBetween(100.5f, 240, 100.5f + c.length, 240), flat, out));
        EXPECT_EQ(search.visitedColumns(240), c.positions) << c.length;
        EXPECT_EQ(search.visitedColumns(237), c.positions) << c.length;
        EXPECT_EQ(search.visitedColumns(236), 0) << c.length;
        if (c.positions == 15)
        {
            for (int32_t q = 0; q < 15; ++q)
                EXPECT_EQ(search.debug.row(240)[100 + 2 * q], MapLineTracker::kVisitedMark) << q;
        }
    }
}

TEST(MapLineTracker, TakesOnlyEdgesThatBrightenAlongTheSightingsNormal)
{
    const ImageBuffer image = StepImage(241);
    struct Case
    {
        float nx, ny;
        bool found;
    };
    const float s25 = std::sin(25 * 3.14159265f / 180), c25 = std::cos(25 * 3.14159265f / 180);
    const float s35 = std::sin(35 * 3.14159265f / 180), c35 = std::cos(35 * 3.14159265f / 180);
    for (const Case& c : {Case{0, 1, true},
                          Case{0, -1, false},      // darkening along n
                          Case{s25, c25, true},    // fitted normal within arccos 0.86
                          Case{s35, c35, false}})  // beyond it
    {
        Search search;
        LineSegment2D out;
        EXPECT_EQ(search.run(LineBetween(100, 240, 500, 240, c.nx, c.ny), image, out), c.found) << c.nx << " " << c.ny;
        EXPECT_EQ(out.tracked, c.found ? 1 : 0);
        if (c.found)
        {
            EXPECT_NEAR(out.normalY, 1.0f, 1e-3f);  // the fitted normal, turned towards n
            EXPECT_NEAR(out.y0, 240.5f, 0.2f);
        }
    }
}

TEST(MapLineTracker, NeedsThreePixelsAcrossTheLineAtTheBorder)
{
    // The bright rows begin 2 rows above the bottom; searching along +y the
    // offsets stop at the first row below the image: a line on the last row
    // + 1 sees 3 rows (edge found), one further down 2 (none).
    const ImageBuffer image = StepImage(kHeight - 2);
    struct Case
    {
        float row;
        bool found;
    };
    for (const Case& c : {Case{kHeight, true}, Case{kHeight + 1, false}})
    {
        Search search;
        LineSegment2D out;
        EXPECT_EQ(search.run(LineBetween(100, c.row, 500, c.row), image, out), c.found) << c.row;
        if (c.found)
        {
            EXPECT_NEAR(out.y0, kHeight - 2, 1e-3f);
        }
    }
}

TEST(MapLineTracker, NeedsEdgesAtMoreThanAQuarterOfThePositions)
{
    // 100 positions about 4 pixels apart from column 100; the step edge
    // spans the first m of them.
    for (int32_t m : {25, 26})
    {
        Search search;
        const ImageBuffer image = StepImage(241, 100 + 4 * m - 2);
        LineSegment2D out;
        EXPECT_EQ(search.run(LineBetween(100, 240, 500, 240), image, out), m == 26) << m;
        if (m == 26)
        {
            EXPECT_EQ(out.score, 26);
        }
        else
        {
            // The edge points were found (red) and then not enough.
            EXPECT_EQ(search.debug.row(240)[100], MapLineTracker::kEdgeMark);
        }
    }
}

TEST(MapLineTracker, RefusesAScatteredFitAndLinesItCannotPlace)
{
    Search search;
    LineSegment2D out;
    out.x0 = 7;
    out.tracked = 0;
    // Edge rows alternating 12 apart every other position (half length 10
    // reaches both): the fit's residual is about 6 pixels.
    ImageBuffer zigzag;
    zigzag.createFilled(KitSize{kWidth, kHeight}, 50);
    for (int32_t x = 0; x < kWidth; ++x)
        for (int32_t y = (x / 4) % 2 == 0 ? 234 : 246; y < kHeight; ++y)
            zigzag.row(y)[x] = 200;
    EXPECT_FALSE(search.run(LineBetween(100, 240, 500, 240), zigzag, out, 10));
    LineSegment2D straight;
    EXPECT_TRUE(search.run(LineBetween(100, 240, 500, 240), StepImage(241), straight, 10));

    const ImageBuffer image = StepImage(241);
    ControllerMapLine unseen = LineBetween(100, 240, 500, 240);
    unseen.observations[0] = nullptr;
    // 2^16 + 400 pixels long: in 32-bit 16.16 the length would wrap to 400
    // and the edge be found along the first 400 pixels.
    ControllerMapLine far = LineBetween(100, 240, 100 + 65536 + 400, 240);
    ControllerMapLine wide = LineBetween(-16390, 240, 16390, 240);
    ControllerMapLine onCameraPlane = LineBetween(100, 240, 500, 240);
    onCameraPlane.end[2] = 0;
    for (const ControllerMapLine* line : {&unseen, &far, &wide, &onCameraPlane})
    {
        EXPECT_FALSE(search.run(*line, image, out));
        EXPECT_EQ(out.tracked, 0);
        EXPECT_EQ(out.x0, 7);
    }
    // The latest sighting that is there decides the direction.
    ControllerMapLine older = LineBetween(100, 240, 500, 240, 0, 1);
    SmartPtr<LineSegment2D> latest(new LineSegment2D());
    latest->normalY = -1;
    older.observations.pushBack(latest);
    older.observations.pushBack(SmartPtr<LineSegment2D>());
    EXPECT_FALSE(search.run(older, image, out));
    latest->normalY = 1;
    EXPECT_TRUE(search.run(older, image, out));
}

TEST(MapLineFit, FitsThroughStrayPointsAndNeedsFive)
{
    KitVector<LinePointF> points;
    float line[3] = {9, 9, 9};
    const float direction[2] = {-1, -2};
    for (int32_t i = 0; i < 4; ++i)
        points.pushBack(LinePointF{float(i), 2.0f * i + 1});
    EXPECT_EQ(fitLine2D(points, direction, 3, line), kNoFit);
    EXPECT_EQ(line[0], 9);
    for (int32_t i = 4; i < 20; ++i)
        points.pushBack(LinePointF{float(i), 2.0f * i + 1 + (i % 2 == 0 ? 0.1f : -0.1f)});
    points.pushBack(LinePointF{10, 60});  // 20 pixels off
    const float residual = fitLine2D(points, direction, 3, line);
    EXPECT_LT(residual, 1.0f);
    // y = 2x + 1 is 2x - y + 1 = 0; the direction (b, -a) follows (-1, -2).
    const float k = line[0] / 2;
    EXPECT_NEAR(line[1], -k, 0.02f);
    EXPECT_NEAR(line[2], k, 0.1f);
    EXPECT_GT(line[1] * direction[0] - line[0] * direction[1], 0.0f);
    EXPECT_NEAR(std::hypot(line[0], line[1]), 1.0f, 1e-5f);

    KitVector<LinePointF> same;
    for (int32_t i = 0; i < 6; ++i)
        same.pushBack(LinePointF{3, 3});
    EXPECT_EQ(fitLine2D(same, direction, 3, line), kNoFit);
}

TEST(MapLineSort, OrdersByScoreLargestFirst)
{
    auto sorted = [](const std::vector<int32_t>& scores) {
        KitVector<SmartPtr<LineSegment2D>> lines;
        for (int32_t s : scores)
        {
            SmartPtr<LineSegment2D> line(new LineSegment2D());
            line->score = s;
            lines.pushBack(line);
        }
        sortLinesByScore(lines.data(), lines.size());
        std::vector<int32_t> out;
        for (const SmartPtr<LineSegment2D>& line : lines)
            out.push_back(line->score);
        return out;
    };
    EXPECT_EQ(sorted({5, 9, 9, 1}), (std::vector<int32_t>{9, 9, 5, 1}));
    EXPECT_EQ(sorted({}), std::vector<int32_t>{});
    EXPECT_EQ(sorted({3}), std::vector<int32_t>{3});
    std::mt19937 random(5);
    std::vector<int32_t> many(5000);
    for (int32_t& s : many)
        s = int32_t(random() % 50);
    std::vector<int32_t> expected = many;
    std::sort(expected.begin(), expected.end(), std::greater<int32_t>());
    EXPECT_EQ(sorted(many), expected);
    // Already in order, and the reverse (the deepest splits).
    std::vector<int32_t> rising(3000);
    for (int32_t i = 0; i < 3000; ++i)
        rising[i] = i;
    std::vector<int32_t> falling(rising.rbegin(), rising.rend());
    EXPECT_EQ(sorted(rising), falling);
    EXPECT_EQ(sorted(falling), falling);
}

TEST(SLAMControllerLines, SearchesEveryLineInEveryPosedImageBestFirst)
{
    SLAMController controller;
    controller.setCalibration(TestCamera());
    // Two lines: one along the whole edge, one along a third of it.
    controller.mapLines().pushBack(LineBetween(100, 240, 500, 240));
    controller.mapLines().pushBack(LineBetween(100, 240, 240, 240));
    SmartPtr<ControllerFrame> frame(new ControllerFrame());
    const ImageBuffer image = StepImage(241);
    frame->image = SharedImage::create(KitSize{kWidth, kHeight}, kPixelFormatGrayscale, 16);
    for (int32_t y = 0; y < kHeight; ++y)
        std::copy(image.row(y), image.row(y) + kWidth, frame->image->pixels() + y * kWidth);
    std::copy(kIdentity, kIdentity + 12, frame->pose);
    controller.frameImages().pushBack(FrameImageRecord(frame.get()));
    KitVector<SmartPtr<SharedImage>> unposed;
    unposed.pushBack(frame->image);
    controller.frameImages().pushBack(FrameImageRecord(unposed));
    KitVector<SmartPtr<LineSegment2D>> found;
    ASSERT_EQ(controller.trackMapLines(found), 2u);
    EXPECT_EQ(found[0]->score, 100);
    EXPECT_EQ(found[1]->score, 70);
}

TEST(FrameImageRecords, ViewTheirImageUntilCopied)
{
    SmartPtr<SharedImage> image(SharedImage::create(KitSize{8, 4}, kPixelFormatGrayscale, 16));
    for (int32_t i = 0; i < 32; ++i)
        image->pixels()[i] = uint8_t(i);
    KitVector<SmartPtr<SharedImage>> list;
    list.pushBack(image);
    FrameImageRecord fromList(list);
    EXPECT_EQ(fromList.kind, 0);
    EXPECT_FALSE(fromList.hasPose);
    EXPECT_EQ(fromList.image.pixels(), image->pixels());
    EXPECT_FALSE(fromList.image.ownsPixels());
    EXPECT_EQ(fromList.image.stride(), 8);
    EXPECT_EQ(fromList.image.format(), 0x10001101u);
    EXPECT_EQ(fromList.images.size(), 1u);

    // A padded image is viewed with its own row stride.
    uint8_t padded[16 * 4] = {};
    padded[16] = 77;
    SmartPtr<SharedImage> wrapped(new SharedImage());
    wrapped->wrap(KitSize{8, 4}, kPixelFormatGrayscale, padded, 16);
    KitVector<SmartPtr<SharedImage>> paddedList;
    paddedList.pushBack(wrapped);
    const FrameImageRecord fromPadded(paddedList);
    EXPECT_EQ(fromPadded.image.width(), 8);
    EXPECT_EQ(fromPadded.image.row(1)[0], 77);

    SmartPtr<ControllerFrame> frame(new ControllerFrame());
    frame->image = image;
    frame->pose[9] = 2.5f;
    fromList.setFrame(frame.get());
    EXPECT_EQ(fromList.kind, FrameImageRecord::kFromCameraFrame);
    EXPECT_TRUE(fromList.hasPose);
    EXPECT_EQ(fromList.pose[9], 2.5f);
    EXPECT_TRUE(fromList.images.empty());
    EXPECT_EQ(fromList.source.get(), frame.get());
    fromList.setImages(list);
    EXPECT_EQ(fromList.source.get(), nullptr);

    // Growing a record vector copies the records; the copies own aligned
    // copies of the pixels. resize makes empty, unposed records.
    KitVector<FrameImageRecord> records;
    for (int32_t i = 0; i < 17; ++i)
        records.pushBack(FrameImageRecord(frame.get()));
    EXPECT_EQ(records.capacity(), 32u);
    const FrameImageRecord& copied = records[0];
    EXPECT_TRUE(copied.image.ownsPixels());
    EXPECT_NE(copied.image.pixels(), image->pixels());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(copied.image.pixels()) % 16, 0u);
    EXPECT_EQ(copied.image.row(3)[7], 31);
    EXPECT_EQ(copied.source.get(), frame.get());
    records.resize(20);
    EXPECT_EQ(records[19].image.pixels(), nullptr);
    EXPECT_FALSE(records[19].hasPose);
    EXPECT_EQ(records[19].pose[0], 1.0f);
    EXPECT_EQ(records[19].pose[9], 0.0f);
}

TEST(ControllerTables, KeyedValuesInsertInPlaceAndImagesFill)
{
    KitVector<ControllerKeyedValue> table;
    for (uint16_t key = 0; key < 40; ++key)
    {
        const uint16_t stored = uint16_t(39 - key);  // every insert at the front
        table.insertAt(0, ControllerKeyedValue{stored, uint64_t(stored) * 10});
        EXPECT_EQ(table.capacity(), (table.size() + 15) / 16 * 16);
    }
    for (uint16_t i = 0; i < 40; ++i)
        EXPECT_EQ(table[i].key, i);
    EXPECT_EQ(table[39].value, 390u);

    ImageBuffer16 debug;
    ASSERT_TRUE(debug.createFilled(KitSize{5, 3}, 0xF800));
    EXPECT_EQ(debug.format(), 0x10001102u);
    EXPECT_EQ(debug.view().pixels, debug.pixels());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(debug.pixels()) % 16, 0u);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x)
            EXPECT_EQ(debug.row(y)[x], 0xF800);
    EXPECT_FALSE(debug.createFilled(KitSize{-1, 3}, 0));
}

TEST(ControllerCostMatrix, StartsUnknownAndKeepsItsCells)
{
    ControllerCostMatrix matrix(3, 0.5f, 2.0f);
    EXPECT_EQ(matrix.size(), 3);
    EXPECT_EQ(matrix.current(), -1);
    float a, b;
    matrix.parameters(a, b);
    EXPECT_EQ(a, 0.5f);
    EXPECT_EQ(b, 2.0f);
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t c = 0; c < 4; ++c)
            EXPECT_EQ(matrix.cost(r, c), ControllerCostMatrix::kUnknown);
    matrix.setCost(3, 2, 1.5f);
    matrix.setCost(4, 0, 9.0f);   // outside: ignored
    matrix.setCost(0, -1, 9.0f);
    EXPECT_EQ(matrix.cost(3, 2), 1.5f);
    EXPECT_EQ(matrix.cost(4, 0), ControllerCostMatrix::kUnknown);
    EXPECT_TRUE(matrix.reset(3));
    EXPECT_EQ(matrix.cost(3, 2), ControllerCostMatrix::kUnknown);
    EXPECT_TRUE(matrix.reset(6));
    matrix.setCost(6, 6, 2.0f);
    EXPECT_EQ(matrix.cost(6, 6), 2.0f);
    EXPECT_FALSE(matrix.reset(-1));
    EXPECT_EQ(matrix.size(), 6);
}

namespace
{
ImagePyramid SmallPyramid()
{
    ImageBuffer image;
    image.createFilled(KitSize{64, 48}, 100);
    ImagePyramid pyramid(3);
    pyramid.build(image, true, 16);
    return pyramid;
}
}

TEST(RelocaliserEngineAdapter, ForwardsTheEntryOperations)
{
    RelocaliserEngineAdapter adapter(nullptr);
    const MapHandle handle = 0x00010005;
    EXPECT_EQ(adapter.entryName(handle), KitString("SLAMMap"));
    EXPECT_EQ(adapter.entryLabel(handle), KitString(""));
    EXPECT_FALSE(adapter.resetEntry(handle));
    ASSERT_TRUE(adapter.addEntry(handle, 7, KitString("room")));
    EXPECT_FALSE(adapter.addEntry(handle, 7, KitString("again")));
    EXPECT_EQ(adapter.entryCount(), 1u);
    EXPECT_EQ(adapter.entryName(handle), KitString("room"));
    EXPECT_FALSE(adapter.entryHasData(handle));
    ASSERT_TRUE(adapter.updateEntry(handle));
    EXPECT_TRUE(adapter.entryHasData(handle));
    KitVector<TaggedByteArray> active;
    adapter.collectStatistics(active);
    EXPECT_EQ(active.size(), 1u);
    EXPECT_FALSE(adapter.removeEntry(handle));  // active entries stay
    EXPECT_GE(adapter.linkEntry(handle, 5), 0);
    EXPECT_EQ(adapter.linkEntry(0x00020009, 5), -1);
    adapter.unlinkEntry(handle, 5);
    EXPECT_TRUE(adapter.releaseEntryData(handle));
    EXPECT_FALSE(adapter.entryHasData(handle));
    EXPECT_TRUE(adapter.resetEntry(handle));
    EXPECT_TRUE(adapter.removeEntry(handle));
    EXPECT_EQ(adapter.entryCount(), 0u);
    EXPECT_TRUE(adapter.results().empty());
}

TEST(RelocaliserEngineAdapter, HandsNoFrameOnWhileRelocalisationIsOff)
{
    // An engine without a camera model refuses a frame; an adapter switched
    // off answers 1 without asking it.
    SmartPtr<SlamContext> owner(new SlamContext("g"));
    RelocaliserEngineAdapter adapter(owner.get());
    const ImagePyramid pyramid = SmallPyramid();
    EXPECT_FALSE(adapter.processFrame(pyramid));
    owner->configuration().relocalisation.enabled = 0;
    EXPECT_TRUE(adapter.processFrame(pyramid));
    EXPECT_TRUE(adapter.results().empty());

    // The Relocator's adapter reads its group's switch once it joins.
    SmartPtr<NodeGraph> graph(NodeGraph::create());
    configureDefaultSLAMGroup(graph.get(), nullptr, true);
    SmartPtr<Relocator> node(new Relocator());
    EXPECT_FALSE(node->adapter().processFrame(pyramid));
    ASSERT_TRUE(node->attachToGraph(graph.get(), "default"));
    ASSERT_NE(node->configurationHolder(), nullptr);
    node->configurationHolder()->configuration().relocalisation.enabled = 0;
    EXPECT_TRUE(node->adapter().processFrame(pyramid));
}

TEST(RelocaliserEngineAdapter, CopiesTheCameraModelIntoItselfAndTheEngine)
{
    RelocaliserEngineAdapter adapter(nullptr);
    CameraCalibration camera;
    const float coefficients[8] = {0.9f, 0, 0, 0, 0, 0, 0, 0};
    camera.setParameters({640, 480}, {510, 505}, {318, 242}, coefficients);
    camera.model = kDistortionFieldOfView;
    camera.buildLookupTables();
    ASSERT_FALSE(camera.distortTable.empty());
    adapter.setCameraModel(camera);
    const CameraCalibration engine = adapter.engine().calibration();
    for (const CameraCalibration* model : {&adapter.cameraModel(), &engine})
    {
        EXPECT_EQ(model->focalX, 510.0f);
        EXPECT_EQ(model->principalY, 242.0f);
        EXPECT_EQ(model->model, kDistortionFieldOfView);
        ASSERT_EQ(model->distortTable.size(), camera.distortTable.size());
        EXPECT_TRUE(std::equal(camera.distortTable.begin(), camera.distortTable.end(), model->distortTable.begin()));
        EXPECT_TRUE(std::equal(camera.undistortTable, camera.undistortTable + CameraCalibration::kTableSize,
                               model->undistortTable));
    }
}
