// A target's edgels: detection in small drawn textures (cells, parallel
// edges, thin lines, the per-cell limit), the extraction into a contour
// model (placement, thinning cap, bounds), the profile lines, and the edgel
// set's conversion, bounds, orientation classes and rescaling.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <vector>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/NaturalFeatureTracker/TargetEdgels.h"

namespace VRIX::NaturalFeatures
{
namespace
{
// A texture drawn from a function of the pixel position.
struct EdgelTexture
{
    // Calls the function row by row with x running fastest. The order matters to a stateful
    // function such as the noise generator below, whose values depend on the sequence of calls.
    EdgelTexture(int32_t w, int32_t h, const std::function<int(int, int)>& value)
        : width(w), height(h), pixels(static_cast<size_t>(w) * static_cast<size_t>(h))
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                pixels[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(value(x, y));
    }
    ImageBuffer image() const
    {
        // The stride equals the width, so rows are packed. The const_cast is there because
        // ImageBuffer is built from a non-const pointer. The pixels belong to this texture, so
        // keep it alive while the image is in use.
        return ImageBuffer(const_cast<uint8_t*>(pixels.data()), KitSize{width, height}, width);
    }

    int32_t width, height;
    std::vector<uint8_t> pixels;
};

// Columns of a vertical profile: one-pixel ramps between flat runs, so each
// edge has a single strongest column.
EdgelTexture ColumnProfile(int32_t w, int32_t h, const std::function<int(int)>& profile)
{
    // Capturing by reference is enough here because the constructor calls the lambda before it
    // returns and keeps no copy of it.
    return EdgelTexture(w, h, [&](int x, int) { return profile(x); });
}

// Two rising edges (0 -> 100 -> 200) at 20 and 20 + gap.
EdgelTexture Staircase(int gap)
{
    // The halfway values 50 and 150 give each edge one peak. Around x = 20 the right minus left
    // differences are 50, 100 and 50 at columns 19, 20 and 21, so column 20 wins without a tie.
    return ColumnProfile(48, 48, [gap](int x) {
        if (x < 20)
            return 0;
        if (x == 20)
            return 50;
        if (x < 20 + gap)
            return 100;
        return x == 20 + gap ? 150 : 200;
    });
}

// Collapses the rows: a vertical edge gives edgels in many rows at one x, and the tests compare
// just the distinct columns.
std::set<int> ColumnsOf(const KitVector<Edgel>& edgels)
{
    std::set<int> columns;
    for (const Edgel& e : edgels)
        columns.insert(static_cast<int>(e.x));
    return columns;
}

TargetEdgel MakePlanarEdgel(float px, float py, float qx, float qy)
{
    // Value-initialisation zeroes the rest, so P and Q lie at z = 0 and a test can tilt the edgel
    // by setting a single z.
    TargetEdgel e{};
    e.P[0] = px;
    e.P[1] = py;
    e.Q[0] = qx;
    e.Q[1] = qy;
    e.axisU[0] = 0.01f;
    e.axisV[1] = 0.01f;
    e.normal[2] = 1;
    return e;
}
}

TEST(TargetEdgels, DetectionKeepsEdgesThatNoParallelNeighbourCompetesWith)
{
    struct Case
    {
        const char* name;
        EdgelTexture texture;
        std::set<int> columns;  // of the edgels found
    };
    // The order counts: the thin line is picked again as cases[2] after the loop.
    const Case cases[] = {
        {"parallel edges 5 apart drop each other", Staircase(5), {}},
        {"parallel edges 11 apart both stay", Staircase(11), {20, 31}},
        {"a thin line: opposite gradients 4 apart",
         ColumnProfile(48, 48, [](int x) { return x < 20 ? 0 : x == 20 ? 50 : x < 24 ? 100 : x == 24 ? 50 : 0; }),
         {20, 24}},
        {"a uniform texture", ColumnProfile(48, 48, [](int) { return 90; }), {}},
    };
    for (const Case& c : cases)
    {
        KitVector<Edgel> edgels;
        // 27000 is the strength an edgel must exceed and 10 the most that one cell may give. A
        // full step of 100 gives gx = 4 * 100 = 400 and strength 160000, far above the threshold.
        const uint64_t count = detectEdgels(c.texture.image(), edgels, 27000, 10, 9);
        EXPECT_EQ(count, edgels.size()) << c.name;
        EXPECT_EQ(ColumnsOf(edgels), c.columns) << c.name;
        for (const Edgel& e : edgels)
        {
            // Exact comparison works because the rows are identical: the vertical differences
            // cancel to zero, which leaves the strength as the square of gx alone.
            EXPECT_EQ(e.gy, 0.0f) << c.name;
            EXPECT_EQ(e.strength, e.gx * e.gx) << c.name;
            EXPECT_EQ(e.slope, 0.0f) << c.name;
            // Cells of 8 pixels start 8 pixels in from the border, so in 48 rows they cover y = 8
            // to 39.
            EXPECT_TRUE(e.y >= 8 && e.y < 40) << c.name;
        }
    }
    // The thin line's second edge falls: its gradient points the other way.
    KitVector<Edgel> line;
    detectEdgels(cases[2].texture.image(), line, 27000, 10, 9);
    // At x = 20 the difference is 100 - 0, at x = 24 it is 0 - 100. Strengths are equal, so just
    // the sign of gx tells the two edges apart.
    for (const Edgel& e : line)
        EXPECT_EQ(e.gx > 0, e.x == 20.0f);
}

TEST(TargetEdgels, DetectionCellsAndTooSmallImages)
{
    // One cell at (8, 8) in a 24 x 24 texture: every edgel lies in it.
    const EdgelTexture single = ColumnProfile(24, 24, [](int x) { return x < 12 ? 0 : x == 12 ? 50 : 100; });
    KitVector<Edgel> edgels;
    // 24 is the smallest size that works: an 8-pixel border, one 8-pixel cell and another 8-pixel
    // border.
    EXPECT_GT(detectEdgels(single.image(), edgels, 27000, 10, 9), 0u);
    for (const Edgel& e : edgels)
    {
        EXPECT_EQ(e.x, 12.0f);
        EXPECT_TRUE(e.y >= 8 && e.y < 16) << e.y;
    }
    // 23 pixels wide or high: nothing, and the list emptied.
    for (const KitSize size : {KitSize{23, 24}, KitSize{24, 23}})
    {
        // The edge at x = 12 is as strong as in the 24-pixel texture, so an empty result can come
        // from the size alone.
        const EdgelTexture small = ColumnProfile(size.width, size.height, [](int x) {
            return x < 12 ? 0 : x == 12 ? 50 : 100;
        });
        KitVector<Edgel> out;
        // A stale entry put in beforehand shows that the early return for a small image also
        // clears the caller's list.
        out.pushBack(Edgel(1, 2, 3, 4, 5));
        EXPECT_EQ(detectEdgels(small.image(), out, 27000, 10, 9), 0u) << size.width << "x" << size.height;
        EXPECT_TRUE(out.empty());
    }
    // A candidate exactly at the threshold is found but not kept.
    KitVector<Edgel> atThreshold;
    // The edge has gx = 4 * (100 - 0) = 400, so its strength is exactly 160000. The comparison
    // with the threshold is therefore strict.
    EXPECT_EQ(detectEdgels(single.image(), atThreshold, 160000, 10, 9), 0u);
}

// Both edges fall in the cells spanning x = 16 to 23. They are 4 apart but point in opposite
// directions, so neither suppresses the other and the per-cell limit has to choose.
TEST(TargetEdgels, ACrowdedCellKeepsItsStrongest)
{
    // Per cell of column 16: two candidates on a strong rising edge (x = 17,
    // strength 160000) and two on a weaker falling one (x = 21, 57600).
    const EdgelTexture texture =
        ColumnProfile(48, 48, [](int x) { return x < 17 ? 0 : x == 17 ? 50 : x < 21 ? 100 : x == 21 ? 70 : 40; });
    KitVector<Edgel> all, strongest;
    // The limit of 10 is above the 2 + 2 = 4 candidates of a cell, so nothing is cut. With a limit
    // of 2 each such cell gives half as many, hence the factor 2 in the comparison below.
    const uint64_t every = detectEdgels(texture.image(), all, 27000, 10, 9);
    EXPECT_EQ(ColumnsOf(all), (std::set<int>{17, 21}));
    // A cell under the limit gives every survivor; over it, the strongest.
    EXPECT_EQ(detectEdgels(texture.image(), strongest, 27000, 2, 9) * 2, every);
    // The weaker edge has gx = 4 * (40 - 100) = -240 and strength 57600. Ranking goes by strength,
    // so x = 21 loses both its places to x = 17.
    EXPECT_EQ(ColumnsOf(strongest), (std::set<int>{17}));
    for (const Edgel& e : strongest)
        EXPECT_EQ(e.strength, 160000.0f);
}

TEST(TargetEdgels, ExtractionPlacesRefinedEdgelsOnTheTargetPlane)
{
    const EdgelTexture texture = ColumnProfile(64, 48, [](int x) { return x < 30 ? 20 : x == 30 ? 90 : 160; });
    const LineProfileTable profiles;
    // 0.64 / 64 and 0.48 / 48 both give 0.01 target units a pixel, the factor behind the expected
    // numbers below.
    const float targetSize[2] = {0.64f, 0.48f};
    const int32_t imageSize[2] = {64, 48};
    ContourModel model;
    for (int pass = 0; pass < 2; ++pass)  // a second run replaces the first
        ASSERT_TRUE(extractTargetEdgels(profiles, texture.image(), targetSize, imageSize, model, 0, 9));
    const uint64_t n = model.modelEdgels.size();
    ASSERT_GT(n, 0u);
    // Each model edgel becomes one open polyline with a single segment, so the same index i
    // addresses the edgel, its polyline and its segment.
    EXPECT_EQ(model.polylines.size(), n);
    EXPECT_EQ(model.segmentCount(), n);
    EXPECT_FLOAT_EQ(model.scaleX, 0.01f);
    EXPECT_FLOAT_EQ(model.scaleY, 0.01f);
    // The last argument is a range in pixels, stored in target units: 9 * 0.01 = 0.09.
    EXPECT_FLOAT_EQ(model.searchRange, 0.09f);
    float total = 0, minY = 1e9f, maxY = -1e9f;
    for (uint64_t i = 0; i < n; ++i)
    {
        const ModelEdgel& m = model.modelEdgels[i];
        // The ramp 20, 90, 160 is symmetric about column 30, so the subpixel refinement should
        // hardly move the edgel from there.
        EXPECT_NEAR(m.x, 30.0f, 0.3f);
        EXPECT_NEAR(m.normal.x, 1.0f, 1e-3f);
        EXPECT_EQ(m.normal.z, 0.0f);
        // Centre (31.5, 23.5), y up.
        EXPECT_NEAR(m.P.x, 0.01f * (m.x - 31.5f), 1e-6f);
        EXPECT_NEAR(m.P.y, 0.01f * (23.5f - m.y), 1e-6f);
        // Q a tenth of a pixel along the edge, O nine pixels along the normal.
        EXPECT_NEAR(m.Q.x - m.P.x, 0.001f * m.normal.y, 1e-6f);
        EXPECT_NEAR(m.Q.y - m.P.y, 0.001f * m.normal.x, 1e-6f);
        EXPECT_NEAR(m.O.x - m.P.x, 0.09f * m.normal.x, 1e-5f);
        EXPECT_NEAR(m.O.y - m.P.y, -0.09f * m.normal.y, 1e-5f);
        const ContourPolyline& polyline = model.polylines[i];
        ASSERT_EQ(polyline.points.size(), 2u);
        EXPECT_EQ(polyline.closed, 0);
        ASSERT_EQ(polyline.segmentLengths.size(), 1u);
        EXPECT_NEAR(polyline.segmentLengths[0], 0.001f, 1e-6f);
        EXPECT_EQ(polyline.totalLength, polyline.segmentLengths[0]);
        total += polyline.totalLength;
        Point3 a, b;
        float length = 0;
        // getSegment refuses a segment of zero length, so this also checks that the short step
        // from P to Q was recorded as a real length.
        ASSERT_TRUE(model.getSegment(i, a, b, length));
        EXPECT_EQ(a.y, m.P.y);
        EXPECT_EQ(b.y, m.Q.y);
        minY = std::min({minY, m.P.y, m.Q.y});
        maxY = std::max({maxY, m.P.y, m.Q.y});
    }
    EXPECT_NEAR(model.totalContourLength(), total, 1e-5f);
    ASSERT_EQ(model.boundsValid, 1);
    // Corner 0 is the low end and corner 1 the high end of the left side. The minimum and maximum
    // must take in Q as well as P, since Q reaches slightly past the last P.
    EXPECT_EQ(model.corners[0].y, minY);
    EXPECT_EQ(model.corners[1].y, maxY);
    // The edgels share nearly one column, so the box may have almost no width. Equality is allowed
    // for that reason.
    EXPECT_LE(model.corners[0].x, model.corners[3].x);

    // Nothing found: no polylines, no length, bounds invalid; still true.
    for (const EdgelTexture& empty : {ColumnProfile(64, 48, [](int) { return 128; }),
                                 ColumnProfile(23, 48, [](int x) { return x < 12 ? 0 : 200; })})
    {
        const int32_t size[2] = {empty.width, empty.height};
        // The model still holds the results of the run before, so the empty lists and the invalid
        // bounds show that they were cleared.
        ASSERT_TRUE(extractTargetEdgels(profiles, empty.image(), targetSize, size, model, 0, 9));
        EXPECT_TRUE(model.polylines.empty());
        EXPECT_TRUE(model.modelEdgels.empty());
        EXPECT_EQ(model.segmentCount(), 0u);
        EXPECT_EQ(model.totalContourLength(), 0.0f);
        EXPECT_EQ(model.boundsValid, 0);
    }
    // No positive range: no search range.
    ASSERT_TRUE(extractTargetEdgels(profiles, texture.image(), targetSize, imageSize, model, 0, 0));
    // -1 marks a model without a search range, which keeps it distinct from a computed range.
    EXPECT_EQ(model.searchRange, -1.0f);
}

// The cap is 640 * 480 / 25 = 12288 edgels.
TEST(TargetEdgels, ALargeTextureKeepsOneEdgelPer25PixelsEvenlySpread)
{
    // Stripes of period 10: every 5 pixels an edge, alternating in direction.
    const EdgelTexture stripes = ColumnProfile(640, 480, [](int x) {
        // Edges lie at p = 4 (rising) and p = 9 (falling). Neighbours 5 apart have opposite
        // gradients, so they don't drop each other as the parallel edges of Staircase(5) do.
        const int p = x % 10;
        return p < 4 ? 0 : p == 4 ? 50 : p < 9 ? 100 : 50;
    });
    KitVector<Edgel> found;
    const uint64_t detected = detectEdgels(stripes.image(), found, 27000, 10, 9);
    // Without more detections than the cap there would be no thinning and the index check below
    // would prove nothing.
    ASSERT_GT(detected, 12288u);
    const LineProfileTable profiles;
    const float targetSize[2] = {0.64f, 0.48f};
    const int32_t imageSize[2] = {640, 480};
    ContourModel model;
    ASSERT_TRUE(extractTargetEdgels(profiles, stripes.image(), targetSize, imageSize, model, 0, 9));
    ASSERT_EQ(model.modelEdgels.size(), 12288u);
    // The stride is a fraction above 1. Edgel j comes from index floor(j * stride), so the kept
    // ones run through the whole list instead of being its first 12288.
    const float stride = static_cast<float>(detected) / 12288.0f;
    for (const uint64_t j : {uint64_t{0}, uint64_t{1}, uint64_t{5000}, uint64_t{12287}})
    {
        // This repeats the index arithmetic in float, since another precision could round to a
        // neighbouring index. It holds as long as the extraction detects the same list in the same
        // order.
        const Edgel& source = found[static_cast<uint64_t>(static_cast<float>(j) * stride)];
        // The tolerances are tight enough to identify the source: edges are 5 columns apart and
        // rows 1 apart, while refinement moves an edgel by less than that.
        EXPECT_NEAR(model.modelEdgels[j].x, source.x, 1.0f) << j;
        EXPECT_NEAR(model.modelEdgels[j].y, source.y, 0.2f) << j;
    }
}

TEST(TargetEdgels, NoisyTexturesOfOddSizesAndPaddedRows)
{
    // Edgels stay inside the cells' area, the cap holds, and a view whose
    // rows are further apart than its width finds the same edgels.
    uint32_t state = 12345;
    // A linear congruential generator: unsigned overflow wraps by definition, and the top byte
    // gives a value from 0 to 255. The state is shared by reference, so each size continues the
    // sequence, and the fixed seed repeats it on each run.
    auto noise = [&state](int, int) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>(state >> 24);
    };
    const LineProfileTable profiles;
    // 24 x 24 holds exactly one cell. The others leave a remainder: 25 - 16 = 9 columns hold one
    // cell and one spare column.
    for (const KitSize size : {KitSize{24, 24}, KitSize{25, 31}, KitSize{24, 100}, KitSize{97, 41}})
    {
        const EdgelTexture texture(size.width, size.height, noise);
        KitVector<Edgel> packed;
        detectEdgels(texture.image(), packed, 27000, 10, 9);
        // Rows are two widths apart and the gap is filled with 7. Code that used the width as the
        // stride would read the filler and find other edgels.
        std::vector<uint8_t> padded(static_cast<size_t>(2 * size.width) * size.height, 7);
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x)
                padded[static_cast<size_t>(y) * 2 * size.width + x] =
                    texture.pixels[static_cast<size_t>(y) * size.width + x];
        const ImageBuffer view(padded.data(), size, 2 * size.width);
        KitVector<Edgel> strided;
        detectEdgels(view, strided, 27000, 10, 9);
        // Must stop the test on a mismatch, because the loop below indexes both lists with one
        // counter.
        ASSERT_EQ(strided.size(), packed.size()) << size.width << "x" << size.height;
        EXPECT_GT(packed.size(), 0u) << size.width << "x" << size.height;
        for (uint64_t i = 0; i < packed.size(); ++i)
        {
            EXPECT_TRUE(strided[i].x == packed[i].x && strided[i].y == packed[i].y && strided[i].gx == packed[i].gx);
            EXPECT_TRUE(packed[i].x >= 8 && packed[i].y >= 8 && packed[i].x < size.width - 8 &&
                        packed[i].y < size.height - 8);
        }
        const float targetSize[2] = {1, 1};
        const int32_t imageSize[2] = {size.width, size.height};
        ContourModel model;
        ASSERT_TRUE(extractTargetEdgels(profiles, view, targetSize, imageSize, model, 0, 9));
        // Integer division rounds the cap down: 24 * 24 / 25 gives 23.
        EXPECT_LE(model.modelEdgels.size(), static_cast<uint64_t>(size.width * size.height / 25));
        // Bounds need at least four points and each polyline has two, so two polylines are the
        // minimum.
        EXPECT_EQ(model.boundsValid != 0, model.polylines.size() >= 2);
        // With a target of 1 x 1 centred on the origin, half a unit each way is the edge of the
        // texture.
        for (const ModelEdgel& m : model.modelEdgels)
            EXPECT_TRUE(std::fabs(m.P.x) <= 0.5f && std::fabs(m.P.y) <= 0.5f);
    }
}

// The table has one line per degree. Sample k of the default seven sits at offset k - 3 pixels
// along its direction, so sample 3 is the centre.
TEST(TargetEdgels, ProfileLines)
{
    const LineProfileTable table;
    ASSERT_EQ(table.size(), 180u);
    for (uint64_t k = 0; k < 180; ++k)
        ASSERT_EQ(table.line(k).size(), 7u);
    struct Case
    {
        uint64_t line, sample;
        float x, y;
    };
    const Case cases[] = {{0, 3, 0, 0}, {0, 6, 3, 0}, {0, 0, -3, 0}, {45, 4, 0.70710678f, 0.70710678f},
                          {90, 5, 0, 2}, {135, 2, 0.70710678f, -0.70710678f}};
    for (const Case& c : cases)
    {
        const ProfileSample& s = table.line(c.line)[c.sample];
        EXPECT_NEAR(s.x, c.x, 1e-5f) << c.line << "/" << c.sample;
        EXPECT_NEAR(s.y, c.y, 1e-5f) << c.line << "/" << c.sample;
        // The cell index is rounded down, not towards zero: -0.7071 belongs to cell -1. Truncation
        // would give 0 and a negative fraction for the weights.
        EXPECT_EQ(s.ix, static_cast<int32_t>(std::floor(s.x)));
        EXPECT_EQ(s.iy, static_cast<int32_t>(std::floor(s.y)));
        // The four bilinear weights share out one pixel's worth, so a sample in a uniform area
        // returns that area's value.
        EXPECT_NEAR(s.w00 + s.w10 + s.w01 + s.w11, 1.0f, 1e-5f);
    }
    const ProfileSample& diagonal = table.line(45)[4];
    // At (0.7071, 0.7071) the far pixel gets 0.7071 * 0.7071 = 0.5 and the near one 0.2929 *
    // 0.2929, about 0.086.
    EXPECT_NEAR(diagonal.w11, 0.5f, 1e-5f);
    EXPECT_NEAR(diagonal.w00, (1 - 0.70710678f) * (1 - 0.70710678f), 1e-5f);

    LineProfileTable other;
    // Length 2 with 4 steps to each side gives 2 * 4 + 1 = 9 samples, 2 / 4 = 0.5 apart. Sample 5
    // is one step past the centre.
    other.build(2.0f, 4);  // nine samples half a pixel apart
    ASSERT_EQ(other.line(0).size(), 9u);
    EXPECT_NEAR(other.line(0)[5].x, 0.5f, 1e-6f);
    EXPECT_EQ(other.directionTables().samplesPerDirection, 9);
    // A negative length still sizes the lines, 2 * 2 + 1 = 5 samples, and replaces the values of
    // the build before with zeros.
    other.build(-1.0f, 2);  // zeroed
    ASSERT_EQ(other.line(17).size(), 5u);
    for (const ProfileSample& s : other.line(17))
        EXPECT_TRUE(s.x == 0 && s.y == 0 && s.w00 == 0 && s.w11 == 0 && s.ix == 0);
}

TEST(TargetEdgels, RectanglesAndContourModels)
{
    struct RectCase
    {
        IntRect a, b;
        bool result;
        IntRect expected;  // when result
    };
    // Right and bottom ends are exclusive. The first pair overlaps in x from 5 to 10 and in y from
    // 3 to 7, giving 5 x 4, while rectangles that merely touch at x = 10 share nothing.
    const RectCase rects[] = {
        {{0, 0, 10, 10}, {5, 3, 10, 4}, true, {5, 3, 5, 4}},
        {{0, 0, 10, 10}, {10, 0, 5, 5}, false, {}},   // touching in x
        {{0, 0, 10, 10}, {2, 12, 3, 3}, false, {}},   // apart in y
        {{8, 8, 8, 8}, {8, 8, 24, 24}, true, {8, 8, 8, 8}},
    };
    for (const RectCase& c : rects)
    {
        IntRect r = c.a;
        EXPECT_EQ(r.intersect(c.b), c.result);
        // After a failed intersection the contents of r are left unchecked, so callers should not
        // rely on them.
        if (c.result)
        {
            EXPECT_TRUE(r.x == c.expected.x && r.y == c.expected.y && r.width == c.expected.width &&
                        r.height == c.expected.height);
        }
    }

    ContourModel model;
    EXPECT_FALSE(model.updateBounds(true));
    ContourPolyline square;
    for (const Point3 p : {Point3{0, 0, 1}, Point3{0, 2, 1}, Point3{3, 2, 1}, Point3{3, 0, 1}})
        square.points.pushBack(p);
    // The lengths are entered by hand, one per side. The last, for the closing side, is
    // deliberately 0 although its ends are 3 apart, to show that the stored length decides.
    for (const float length : {2.0f, 3.0f, 2.0f, 0.0f})
        square.segmentLengths.pushBack(length);
    square.closed = 1;
    model.polylines.pushBack(square);
    ContourPolyline open;
    open.points.pushBack(Point3{5, 5, 1});
    open.points.pushBack(Point3{6, 5, 2});
    open.segmentLengths.pushBack(1.0f);
    model.polylines.pushBack(open);
    // Segment numbers run through the polylines in order, so the index is built after both have
    // been added. The zero-length side is counted too and keeps its number, 3.
    model.buildSegmentIndex();
    ASSERT_EQ(model.segmentCount(), 5u);  // four of the closed square, one
    Point3 a, b;
    float length = 0;
    ASSERT_TRUE(model.getSegment(2, a, b, length));
    EXPECT_TRUE(a.x == 3 && a.y == 2 && b.x == 3 && b.y == 0 && length == 2.0f);
    EXPECT_FALSE(model.getSegment(3, a, b, length));  // zero length
    ASSERT_TRUE(model.getSegment(4, a, b, length));
    EXPECT_TRUE(a.x == 5 && b.x == 6);
    EXPECT_FALSE(model.getSegment(5, a, b, length));
    // Changing a stored length takes effect without rebuilding the index.
    model.polylines[0].segmentLengths[3] = 1.0f;
    ASSERT_TRUE(model.getSegment(3, a, b, length));  // the closing segment ends at point 0
    EXPECT_TRUE(a.x == 3 && a.y == 0 && b.x == 0 && b.y == 0);

    // The first quad as it is; otherwise one plane is needed.
    ASSERT_TRUE(model.updateBounds(true));
    EXPECT_EQ(model.corners[2].x, 3.0f);
    // With false, the points of all polylines are used and must share one z. The failure also
    // withdraws the bounds that were valid a moment ago.
    EXPECT_FALSE(model.updateBounds(false));  // (6, 5) lies at z 2
    EXPECT_EQ(model.boundsValid, 0);
    model.polylines[1].points[1].z = 1;
    ASSERT_TRUE(model.updateBounds(false));
    // The box spans both polylines, x from 0 to 6 and y from 0 to 5, in the order low left, high
    // left, high right, low right.
    EXPECT_TRUE(model.corners[0].x == 0 && model.corners[0].y == 0 && model.corners[1].y == 5 &&
                model.corners[2].x == 6 && model.corners[3].y == 0 && model.corners[3].z == 1);
    // The tests rely on KitVector's reserve cutting a list that is longer than the given count,
    // unlike std::vector. One polyline with three points remains.
    model.polylines.reserve(1);
    model.polylines[0].points.reserve(3);
    EXPECT_FALSE(model.updateBounds(false));  // fewer than four points
}

TEST(TargetEdgels, ModelEdgelsBecomePlanarTargetEdgels)
{
    ContourModel model;
    model.modelEdgels.resize(2);
    model.modelEdgels[0].P = Point3{0, 0, 0};
    model.modelEdgels[0].Q = Point3{0, 0.001f, 0};
    model.modelEdgels[0].x = 31.5f;
    model.modelEdgels[0].y = 23.5f;
    // Matches its pixel: 51.5 is 20 right of the centre and 33.5 is 10 below it, so P = (0.2,
    // -0.1) at 0.01 a pixel.
    model.modelEdgels[1].P = Point3{0.2f, -0.1f, 0};
    model.modelEdgels[1].Q = Point3{0.2f, -0.099f, 0};
    model.modelEdgels[1].x = 51.5f;
    model.modelEdgels[1].y = 33.5f;
    const float imageSize[2] = {64, 48}, targetSize[2] = {0.64f, 0.48f}, flat[2] = {0.64f, 0};

    TargetEdgelList out;
    // A zero size in either the target or the image is refused, whereas a model without edgels is
    // a success with an empty result.
    EXPECT_FALSE(modelEdgelsToTargetEdgels(imageSize, flat, model, out, nullptr));
    const float noImage[2] = {0, 48};
    EXPECT_FALSE(modelEdgelsToTargetEdgels(noImage, targetSize, model, out, nullptr));
    ContourModel none;
    EXPECT_TRUE(modelEdgelsToTargetEdgels(imageSize, targetSize, none, out, nullptr));
    EXPECT_TRUE(out.empty());

    ASSERT_TRUE(modelEdgelsToTargetEdgels(imageSize, targetSize, model, out, nullptr));
    ASSERT_EQ(out.size(), 2u);  // sized to the model
    const TargetEdgel& e = out[1];
    EXPECT_TRUE(e.u == 51.5f && e.v == 33.5f);
    EXPECT_TRUE(e.P[0] == 0.2f && e.P[1] == -0.1f && e.Q[1] == -0.099f);
    // The axes are the target step for one pixel, 0.64 / 64 and 0.48 / 48.
    EXPECT_TRUE(e.axisU[0] == 0.01f && e.axisU[1] == 0 && e.axisV[1] == 0.01f && e.axisV[0] == 0);
    EXPECT_TRUE(e.normal[0] == 0 && e.normal[1] == 0 && e.normal[2] == 1);

    // A calibration without distortion changes nothing; radial distortion
    // about the image centre leaves the centre and moves the others inwards.
    const float noCoefficients[8] = {};
    const float radial[8] = {0.2f};
    for (const float* coefficients : {noCoefficients, radial})
    {
        CameraCalibration calibration;
        calibration.setParameters(Vec2{64, 48}, Vec2{40, 40}, Vec2{31.5f, 23.5f}, coefficients);
        TargetEdgelList corrected;
        ASSERT_TRUE(modelEdgelsToTargetEdgels(imageSize, targetSize, model, corrected, &calibration));
        EXPECT_NEAR(corrected[0].P[0], 0.0f, 1e-6f);
        EXPECT_NEAR(corrected[0].P[1], 0.0f, 1e-6f);
        const float before = std::hypot(out[1].P[0], out[1].P[1]);
        const float after = std::hypot(corrected[1].P[0], corrected[1].P[1]);
        // Compares addresses, not contents: it tells which of the two arrays this pass uses.
        if (coefficients == noCoefficients)
        {
            for (int k = 0; k < 3; ++k)
            {
                EXPECT_NEAR(corrected[1].P[k], out[1].P[k], 1e-6f);
                EXPECT_NEAR(corrected[1].Q[k], out[1].Q[k], 1e-6f);
            }
        }
        else
        {
            EXPECT_GT(std::fabs(after - before), 1e-4f);
            // Along the same ray from the centre, and distorting the
            // corrected pixel gives the texture pixel back.
            EXPECT_NEAR(corrected[1].P[0] * out[1].P[1], corrected[1].P[1] * out[1].P[0], 1e-6f);
            // Turns the corrected point back into a pixel and then into normalised coordinates,
            // the form distort works on. The y term is subtracted because target y is up and pixel
            // y is down.
            const Vec2 undistorted{(31.5f + corrected[1].P[0] / 0.01f - 31.5f) / 40.0f,
                                   (23.5f - corrected[1].P[1] / 0.01f - 23.5f) / 40.0f};
            const Vec2 distorted = calibration.distort(undistorted);
            EXPECT_NEAR(distorted.x * 40.0f + 31.5f, 51.5f, 1e-2f);
            EXPECT_NEAR(distorted.y * 40.0f + 23.5f, 33.5f, 1e-2f);
        }
        EXPECT_EQ(corrected[1].P[2], 0.0f);
    }
}

TEST(TargetEdgels, EdgelSetBoundsAndOrientationClasses)
{
    EdgelSet set(KitString("t"), 0.2f, 0.1f);
    EXPECT_FALSE(set.updateBounds());
    TargetEdgelList list;
    struct Normal
    {
        float nx, ny;
        uint64_t orientation;
    };
    // (0.8, 0.6) and (0.6, 0.8) lie on either side of 45 degrees and fall in different classes.
    // The last normal has no direction in the plane and shares the class of (1, 0).
    const Normal normals[] = {{-0.6f, 0.8f, 0}, {0.8f, 0.6f, 2}, {0.6f, 0.8f, 3}, {1, 0, 1}, {0, 0, 1}};
    for (const Normal& n : normals)
    {
        // P.x grows by 0.01 per edgel from 0 to 0.04 while Q stays at (0.05, 0.03). The box
        // therefore runs from (0, -0.02) to (0.05, 0.03), with its right and top sides set by Q
        // alone.
        TargetEdgel e = MakePlanarEdgel(0.01f * static_cast<float>(list.size()), -0.02f, 0.05f, 0.03f);
        e.normal[0] = n.nx;
        e.normal[1] = n.ny;
        // Keeps each normal at unit length: z is 1 just for the entry with no part in the plane.
        e.normal[2] = n.nx == 0 ? 1.0f : 0.0f;
        list.pushBack(e);
    }
    set.setEdgels(list);
    EXPECT_EQ(set.base.size(), 5u);
    EXPECT_EQ(set.working.size(), 5u);
    ASSERT_EQ(set.classes.size(), 5u);
    for (uint64_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(set.classes[i].orientation, normals[i].orientation) << i;
        EXPECT_EQ(set.classes[i].state, 0u);
    }
    ASSERT_EQ(set.boundsValid, 1);
    const float expected[4][2] = {{0, -0.02f}, {0, 0.03f}, {0.05f, 0.03f}, {0.05f, -0.02f}};
    for (int c = 0; c < 4; ++c)
    {
        EXPECT_TRUE(set.corners[c].x == expected[c][0] && set.corners[c].y == expected[c][1]) << c;
        EXPECT_EQ(set.boundCorners[c].x, set.corners[c].x);
    }
    ASSERT_EQ(set.buckets.size(), EdgelSet::kBuckets);

    // Buckets the selection filled keep their contents through a new list;
    // an empty list empties both lists and leaves the rest.
    set.buckets[440].pushBack(7);
    set.setEdgels(list);
    EXPECT_EQ(set.buckets[440].size(), 1u);
    set.setEdgels(TargetEdgelList());
    EXPECT_TRUE(set.working.empty() && set.base.empty());
    // Bounds and classes still describe the list before, so after an empty list neither shows how
    // many edgels the set has.
    EXPECT_EQ(set.boundsValid, 1);
    EXPECT_EQ(set.classes.size(), 5u);
    EXPECT_EQ(set.buckets[440].size(), 1u);

    // Off one plane: P at z 0, Q at z 0.5.
    TargetEdgelList tilted;
    tilted.pushBack(MakePlanarEdgel(0, 0, 0.01f, 0));
    tilted[0].Q[2] = 0.5f;
    // The bounds were valid until here, so this also shows that a list off one plane resets the
    // flag.
    set.setEdgels(tilted);
    EXPECT_EQ(set.boundsValid, 0);
}

TEST(TargetEdgels, RescalingScalesTheBaseEdgelsAndFollowsThePartPose)
{
    EdgelSet set(KitString("t"), 0.2f, 0.1f);
    TargetEdgelList list;
    list.pushBack(MakePlanarEdgel(0.05f, 0.02f, 0.05f, 0.021f));
    list.pushBack(MakePlanarEdgel(-0.1f, -0.05f, -0.1f, -0.049f));
    set.setEdgels(list);
    // The factor on each axis is new size over current size: 0.4 / 0.2 = 2 in x and 0.1 / 0.1 = 1
    // in y, which is why the y values below are compared exactly.
    const float doubled[2] = {0.4f, 0.1f};
    ASSERT_TRUE(set.rescale(doubled));
    // The new size is stored, since the next rescale takes its factors relative to it.
    EXPECT_EQ(set.width, 0.4f);
    for (uint64_t i = 0; i < 2; ++i)
    {
        const TargetEdgel& b = set.base[i];
        EXPECT_FLOAT_EQ(b.P[0], 2 * list[i].P[0]);
        EXPECT_FLOAT_EQ(b.Q[0], 2 * list[i].Q[0]);
        EXPECT_FLOAT_EQ(b.axisU[0], 0.02f);
        EXPECT_EQ(b.P[1], list[i].P[1]);
        EXPECT_EQ(b.Q[1], list[i].Q[1]);
        EXPECT_EQ(b.axisV[1], list[i].axisV[1]);
        EXPECT_EQ(b.P[2], list[i].P[2]);
        EXPECT_EQ(set.working[i].P[0], b.P[0]);  // no part pose: a copy
    }
    // The bounds follow the rescaled edgels.
    ASSERT_EQ(set.boundsValid, 1);
    EXPECT_FLOAT_EQ(set.corners[0].x, -0.2f);
    EXPECT_FLOAT_EQ(set.corners[2].x, 0.1f);

    // With a part pose the working edgels are the base ones carried through it.
    const float pose[12] = {0, -1, 0, 1, 0, 0, 0, 0, 1, 1, 2, 3};
    set.applyPartPose(pose);
    // Now 0.2 / 0.4 = 0.5 in x and 0.2 / 0.1 = 2 in y. Base edgel 0 becomes (0.05, 0.04), and the
    // pose carries it to (0.96, 2.05, 3).
    const float back[2] = {0.2f, 0.2f};
    ASSERT_TRUE(set.rescale(back));
    const TargetEdgel& b = set.base[0];
    const TargetEdgel& w = set.working[0];
    EXPECT_FLOAT_EQ(b.P[1], 0.04f);
    EXPECT_FLOAT_EQ(w.P[0], -b.P[1] + 1);
    EXPECT_FLOAT_EQ(w.P[1], b.P[0] + 2);
    EXPECT_FLOAT_EQ(w.P[2], 3);
    // Axes and normals are directions, so they take the rotation without the translation: the u
    // axis turns from x to y.
    EXPECT_FLOAT_EQ(w.axisU[1], b.axisU[0]);
    EXPECT_FLOAT_EQ(w.normal[2], 1);

    EdgelSet flat(KitString("flat"), 0.2f, 0);
    // A height of 0 leaves no ratio to scale by, so the call fails.
    EXPECT_FALSE(flat.rescale(back));
}
}

namespace VRIX::NaturalFeatures
{
namespace
{
// Target units to pixels: 100 pixels a unit, the origin at (100, 200), y down.
class OrthographicLevel : public ContourProjection
{
public:
    Point3 cameraCentre() const override { return Point3{0, 0, 5}; }
    // Ignores z and never fails, so samples can be lost just to the image limits or to a sub-test.
    // The point (1, 1) lands on pixel (200, 100).
    bool project(const Point3& p, float& x, float& y) const override
    {
        x = 100 + 100 * p.x;
        y = 200 - 100 * p.y;
        return true;
    }
};

class RejectRightOf : public ContourSampleTest
{
public:
    explicit RejectRightOf(float limit) : m_Limit(limit) {}
    // True means the sample is dropped. The comparison is strict, so a point exactly at the limit
    // stays.
    bool test(const Point3&, const Point3& p) const override { return p.x > m_Limit; }

private:
    float m_Limit;
};
}

TEST(TargetEdgels, SamplingAContourAndSelectingAcrossOrientations)
{
    ContourModel model;
    ContourPolyline square;
    for (const Point3 p : {Point3{0, 0, 0}, Point3{0, 1, 0}, Point3{1, 1, 0}, Point3{1, 0, 0}})
        square.points.pushBack(p);
    for (int s = 0; s < 4; ++s)
        square.segmentLengths.pushBack(1.0f);
    square.totalLength = 4;
    square.closed = 1;
    model.polylines.pushBack(square);
    // The lengths are set by hand here. The spacing follows from them: 4 units for 40 samples is
    // 0.1.
    model.totalLength = 4;
    model.buildSegmentIndex();
    const OrthographicLevel camera;

    ASSERT_TRUE(model.sampleSegments(camera, KitSize{300, 300}, 40, 10));
    EXPECT_EQ(model.samples.size(), 40u);  // a tenth of a unit apart
    EXPECT_EQ(model.spacingFactor, 1.0f);
    const ContourSample& first = model.samples[0];  // on the left side, going up
    // Samples sit in the middle of their steps, so the first is half a spacing, 0.05, from the
    // corner.
    EXPECT_NEAR(first.point.y, 0.05f, 1e-6f);
    EXPECT_NEAR(first.x, 100.0f, 1e-4f);
    EXPECT_EQ(first.reference.y, 2.0f);
    EXPECT_NEAR(first.normal[0], 1.0f, 1e-6f);
    EXPECT_NEAR(first.normal[1], 0.0f, 1e-6f);

    // Rejected by a sub-test or outside the image less the margin: the
    // spacing factor becomes the kept share.
    model.addTest(new RejectRightOf(0.5f));
    // The left side keeps 10, top and bottom 5 each and the right side none: 20 of 40 makes the
    // factor 0.5.
    ASSERT_TRUE(model.sampleSegments(camera, KitSize{300, 300}, 40, 10));
    EXPECT_EQ(model.samples.size(), 20u);
    EXPECT_FLOAT_EQ(model.spacingFactor, 0.5f);
    // The factor carries over between calls: spacing 0.1 * 0.5 = 0.05 gives 80 candidates, of
    // which half pass, so the wanted 40 are reached.
    ASSERT_TRUE(model.sampleSegments(camera, KitSize{300, 300}, 40, 10));  // twice as dense
    EXPECT_EQ(model.samples.size(), 40u);
    model.clearTests();
    model.polylines.pushBack(square);  // clearTests of a model dropped them
    // Undo the state of the calls before, or the old factor would make the next sampling denser
    // and the old segment references would remain in the index.
    model.spacingFactor = 1;
    model.segmentRefs.reserve(0);
    model.buildSegmentIndex();
    // 210 less the margin of 10 puts the limit at x = 200, which is exclusive, so the right side
    // drops out and 30 / 40 = 0.75 remain.
    ASSERT_TRUE(model.sampleSegments(camera, KitSize{210, 300}, 40, 10));
    EXPECT_EQ(model.samples.size(), 30u);  // the right side lies at x 200
    EXPECT_FLOAT_EQ(model.spacingFactor, 0.75f);
    model.spacingFactor = 0.1f;
    // A margin of 150 on both sides of 300 pixels leaves no room. The kept share is 0, and the
    // lower limit of 0.2 stops the next spacing from shrinking to nothing.
    model.sampleSegments(camera, KitSize{300, 300}, 40, 150);
    EXPECT_TRUE(model.samples.empty());
    EXPECT_FLOAT_EQ(model.spacingFactor, 0.2f);  // at least 0.2

    // Normals (1, 0), (0, -1), (-1, 0), (0, 1): three classes of ten; nine
    // marks go three to each.
    model.spacingFactor = 1;
    ASSERT_TRUE(model.sampleSegments(camera, KitSize{300, 300}, 40, 10));
    model.selectSamples(9);
    EXPECT_EQ(model.selectedCount, 9);
    int perSide[4] = {};
    // Samples follow the order of the segments, ten to a side, so i / 10 is the side: left, top,
    // right, bottom.
    for (uint64_t i = 0; i < model.samples.size(); ++i)
        perSide[i / 10] += model.selection[i];
    EXPECT_EQ(perSide[0] + perSide[2], 3);  // the two vertical sides share a class
    EXPECT_EQ(perSide[1], 3);
    EXPECT_EQ(perSide[3], 3);
    // Asking for more marks than there are samples selects them all, and asking for 0 afterwards
    // leaves a count of 0.
    model.selectSamples(100);
    EXPECT_EQ(model.selectedCount, 40);
    model.selectSamples(0);
    EXPECT_EQ(model.selectedCount, 0);
}
}
