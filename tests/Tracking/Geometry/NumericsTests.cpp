// The natural-feature tracker's numerics: pose differences and the
// constant-velocity estimate, rotations and quaternions, the fixed-point
// reciprocal, patches, clipping and scan conversion, robust residuals,
// edgels and the camera-pose model.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Geometry/CameraPoseModel.h"
#include "Tracking/Geometry/Edgels.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Geometry/ReprojectionResiduals.h"
#include "Tracking/Geometry/TrackingGeometry.h"
#include "tests/support/EdgelTables.h"
#include "tests/support/KitImageFixtures.h"
#include "tests/support/TestFolders.h"

namespace VRIX
{
namespace
{
constexpr float kPi = 3.14159265f;

void RotationZ(float angle, float r[9])
{
    const float c = std::cos(angle), s = std::sin(angle);
    const float m[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i)
        r[i] = m[i];
}

void ExpectOrthonormalRows(const float r[9])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            const float dot = r[3 * i] * r[3 * j] + r[3 * i + 1] * r[3 * j + 1] + r[3 * i + 2] * r[3 * j + 2];
            EXPECT_NEAR(i == j ? 1.0f : 0.0f, dot, 1e-5f) << i << "," << j;
        }
}

// A grey image of the function's values (rounded), 16-byte aligned rows.
template<class F>
ImageBuffer MakeImage(int width, int height, F value)
{
    ImageBuffer image;
    image.resize(KitSize{width, height});
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const double v = value(x, y);
            image.row(y)[x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v));
        }
    return image;
}
}

// ---- pose differences and the constant-velocity estimate

TEST(PoseMath, PoseDifferenceMeasuresRotationAndRelativeTranslation)
{
    float a[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3};
    float b[12];
    float translation = -1, rotation = -1;
    EXPECT_FLOAT_EQ(0.0f, PoseDifference(a, a, translation, rotation));
    EXPECT_FLOAT_EQ(0.0f, translation);

    // A quarter turn about z, same translation.
    RotationZ(kPi / 2, b);
    b[9] = 1, b[10] = 2, b[11] = 3;
    EXPECT_NEAR(0.5f, PoseDifference(a, b, translation, rotation), 1e-5f);
    EXPECT_NEAR(0.5f, rotation, 1e-5f);
    EXPECT_FLOAT_EQ(0.0f, translation);

    // t_a = (0, 0, 2), t_b = 0: the change over |t_a|.
    const float c[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 2};
    const float d[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    PoseDifference(c, d, translation, rotation);
    EXPECT_FLOAT_EQ(1.0f, translation);
    PoseDifference(d, d, translation, rotation);
    EXPECT_FLOAT_EQ(0.0f, translation);
}

TEST(PoseMath, VelocityIsSmoothedFromTheStepsAndPredictsForward)
{
    VelocityState state;
    double pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 5};
    ConstantVelocityUpdate(state, pose);
    EXPECT_FALSE(state.first);
    for (double v : state.velocity)
        EXPECT_EQ(0.0, v);
    ConstantVelocityUpdate(state, pose);  // no motion keeps it 0
    for (double v : state.velocity)
        EXPECT_EQ(0.0, v);

    // Damping 1, a constant step of 0.1 in x: 0.7 s, then 0.91 s.
    pose[9] = 0.1;
    ConstantVelocityUpdate(state, pose);
    EXPECT_NEAR(0.07, state.velocity[0], 1e-7);
    pose[9] = 0.2;
    ConstantVelocityUpdate(state, pose);
    EXPECT_NEAR(0.091, state.velocity[0], 1e-7);

    // A turn about z by 0.1 a step gives a positive z rotation rate, and the
    // prediction turns further the same way.
    VelocityState turning;
    turning.damping = 0.9;
    for (int step = 0; step < 3; ++step)
    {
        const double angle = 0.1 * step;
        const double r[12] = {std::cos(angle), -std::sin(angle), 0, std::sin(angle), std::cos(angle), 0, 0, 0, 1,
                              0, 0, 1};
        ConstantVelocityUpdate(turning, r);
    }
    const double expectedRate = 0.9 * (0.7f * 0.1 + 0.3f * (0.9 * 0.7f * 0.1));
    EXPECT_NEAR(expectedRate, turning.velocity[5], 1e-6);
    EXPECT_NEAR(0.0, turning.velocity[0], 1e-9);
    double predicted[12];
    ConstantVelocityPredict(turning, predicted);
    EXPECT_NEAR(0.2 + expectedRate, std::atan2(predicted[3], predicted[0]), 1e-6);
    EXPECT_NEAR(1.0, predicted[11], 1e-12);

    // Without velocity the prediction is the last pose.
    VelocityState still;
    ConstantVelocityUpdate(still, pose);
    ConstantVelocityPredict(still, predicted);
    for (int i = 0; i < 12; ++i)
        EXPECT_DOUBLE_EQ(pose[i], predicted[i]);
    still.reset();
    EXPECT_TRUE(still.first);
}

// The adjugate inverse of a 4 x 4 matrix: its product with the matrix is
// the identity, in place as well; a singular matrix or one holding NaN is
// refused with the output untouched.
TEST(PoseMath, InvertMatrix4x4ByTheAdjugate)
{
    const float a[16] = {2, 0.5f, -1, 3, 0, 1.5f, 2, -1, 1, 0, 3, 0.5f, 0.2f, -0.3f, 0.1f, 1};
    float inverse[16];
    ASSERT_TRUE(InvertMatrix4x4(a, inverse));
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            double sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += double(a[4 * r + k]) * inverse[4 * k + c];
            EXPECT_NEAR(sum, r == c ? 1.0 : 0.0, 1e-5) << r << c;
        }
    float same[16];
    std::copy(a, a + 16, same);
    ASSERT_TRUE(InvertMatrix4x4(same, same));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(same[i], inverse[i]) << i;

    float singular[16];
    std::copy(a, a + 16, singular);
    for (int c = 0; c < 4; ++c)
        singular[12 + c] = singular[c] + singular[4 + c];
    float out[16] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_FALSE(InvertMatrix4x4(singular, out));
    float withNan[16];
    std::copy(a, a + 16, withNan);
    withNan[5] = NAN;
    EXPECT_FALSE(InvertMatrix4x4(withNan, out));
    for (float v : out)
        EXPECT_EQ(v, 7.0f);
}

TEST(PoseMath, AxisAngleRotationsQuaternionsAndOrthonormalisation)
{
    struct Case
    {
        float x, y, z;
        float angle;
    };
    // Coordinate axes of either sense, a unit axis, a longer one (normalised).
    const Case cases[] = {{0, 0, -1, 0.5f}, {1, 0, 0, 0.3f}, {0, -2, 0, 0.4f}, {0.6f, 0, 0.8f, 1.2f},
                          {1.2f, 0, 1.6f, 1.2f}};
    for (const Case& c : cases)
    {
        float r[9];
        AxisAngleToRotation(c.x, c.y, c.z, c.angle, r);
        ExpectOrthonormalRows(r);
        float axis[3], angle = 0;
        RotationToAxisAngle(r, axis, angle);
        const float length = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
        EXPECT_NEAR(c.angle, angle, 1e-5f) << c.x << " " << c.y << " " << c.z;
        EXPECT_NEAR(c.x / length, axis[0], 1e-5f);
        EXPECT_NEAR(c.y / length, axis[1], 1e-5f);
        EXPECT_NEAR(c.z / length, axis[2], 1e-5f);
    }
    // (0, 0, -1) by theta is the turn about z by -theta.
    float r[9], expected[9];
    AxisAngleToRotation(0, 0, -1, 0.5f, r);
    RotationZ(-0.5f, expected);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(expected[i], r[i], 1e-6f);
    AxisAngleToRotation(0, 0, 0, 1.0f, r);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(i % 4 == 0 ? 1.0f : 0.0f, r[i]);

    // i j = k, j i = -k; the output may be an input.
    float i[4] = {1, 0, 0, 0};
    const float j[4] = {0, 1, 0, 0};
    float k[4];
    QuaternionProduct(i, j, k);
    EXPECT_EQ(1.0f, k[2]);
    QuaternionProduct(j, i, k);
    EXPECT_EQ(-1.0f, k[2]);
    QuaternionProduct(i, j, i);
    EXPECT_EQ(0.0f, i[0]);
    EXPECT_EQ(1.0f, i[2]);
    EXPECT_EQ(0.0f, i[3]);

    // A sheared matrix: rows made orthonormal, the first keeps its direction.
    float m[9] = {2, 0, 0, 1, 1, 0, 1, 1, 3};
    OrthonormalizeRotation(m);
    ExpectOrthonormalRows(m);
    EXPECT_FLOAT_EQ(1.0f, m[0]);
    EXPECT_FLOAT_EQ(1.0f, m[4]);
    EXPECT_FLOAT_EQ(1.0f, m[8]);
}

TEST(FixedPoint, ReciprocalInSixteenSixteen)
{
    EXPECT_EQ(INT_MAX, FixedReciprocal(0));
    EXPECT_EQ(21845, FixedReciprocal(196608));   // 1 / 3
    EXPECT_EQ(-32768, FixedReciprocal(-131072));  // 1 / -2
    EXPECT_EQ(65536, FixedReciprocal(65536));
    EXPECT_EQ(131072, FixedReciprocal(32768));
    EXPECT_EQ(INT_MAX, FixedReciprocal(1));  // 65536.0 does not fit: saturated
    for (int32_t a = 65536; a < (200 << 16); a += 9973)
    {
        const double exact = 65536.0 * 65536.0 / a;
        EXPECT_NEAR(exact, FixedReciprocal(a), exact * 1e-3 + 1.0) << a;
    }
}

// ---- patches, clipping, scan conversion

TEST(TrackingGeometry, PatchesAreBilinearAndStayInside)
{
    const ImageBuffer image = MakeImage(32, 24, [](int x, int y) { return 3 * x + 7 * y; });
    const int32_t identity[4] = {65536, 0, 0, 65536};
    WarpedPatch patch;
    patch.flags = 0xAA;
    // A quarter and a half pixel past (10, 9): exact in 1/256 steps.
    ASSERT_TRUE(SampleWarpedPatch(image, 10 * 65536 + 16384, 9 * 65536 + 32768, identity, patch, 0));
    EXPECT_EQ(0, patch.flags);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
        {
            const int x = 6 + j, y = 5 + i;
            const int top = 3 * x + 7 * y + ((64 * 3) >> 8);
            const int bottom = 3 * x + 7 * (y + 1) + ((64 * 3) >> 8);
            EXPECT_EQ(static_cast<uint8_t>(top + ((128 * (bottom - top)) >> 8)), patch.pixels[8 * i + j]);
        }

    struct Case
    {
        int32_t x, y;
        int32_t steps[4];
        bool inside;
    };
    const Case cases[] = {
        {4 * 65536, 4 * 65536, {65536, 0, 0, 65536}, true},    // first corner at (0, 0)
        {4 * 65536 - 1, 4 * 65536, {65536, 0, 0, 65536}, false},  // just left of it
        {28 * 65536, 10 * 65536, {65536, 0, 0, 65536}, false},  // last corner on the last column
        {28 * 65536 - 1, 10 * 65536, {65536, 0, 0, 65536}, true},
        {10 * 65536, 20 * 65536, {65536, 0, 0, 65536}, false},  // on the last row
        {16 * 65536, 12 * 65536, {0, -196608, 196608, 0}, true},  // turned, tripled
        {16 * 65536, 12 * 65536, {0, -262144, 262144, 0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.inside, SampleWarpedPatch(image, c.x, c.y, c.steps, patch, 0)) << c.x << "," << c.y;

    // A mask with a hole under one corner.
    ImageBuffer mask = MakeImage(32, 24, [](int, int) { return 255; });
    EXPECT_TRUE(SampleWarpedPatch(mask, 10 * 65536, 10 * 65536, identity, patch, kPatchMaskImage));
    mask.row(13)[13] = 0;
    EXPECT_FALSE(SampleWarpedPatch(mask, 10 * 65536, 10 * 65536, identity, patch, kPatchMaskImage));
    EXPECT_TRUE(SampleWarpedPatch(mask, 10 * 65536, 10 * 65536, identity, patch, 0));
}

// The row-at-a-time patch against the per-sample reference: every answer and
// every pixel, over extreme pixel values, padded rows, fractional starts and
// grids turned, scaled, mirrored and sheared (steps of any sign).
TEST(TrackingGeometry, PatchRowsMatchThePerSampleReference)
{
    std::vector<uint8_t> padded(47 * 40);
    uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (uint8_t& v : padded)
        v = static_cast<uint8_t>(next() % 5 == 0 ? (next() & 1) * 255 : next());
    const ImageBuffer image(padded.data(), KitSize{41, 40}, 47);
    const int32_t stepCases[][4] = {
        {65536, 0, 0, 65536},        {63000, 9000, -9000, 63000},  {-65536, 0, 0, -65536},
        {0, -131072, 131072, 0},     {40000, 70000, -20000, 12345}, {1, 65535, -65535, 3},
        {150000, -3000, 2000, 90001}, {-7777, 50000, 60000, -33333},
    };
    int sampled = 0;
    for (const auto& steps : stepCases)
        for (int i = 0; i < 300; ++i)
        {
            const int32_t x = static_cast<int32_t>(next() % (41 << 16)), y = static_cast<int32_t>(next() % (40 << 16));
            WarpedPatch rows, reference;
            std::memset(&rows, 0x5A, sizeof(rows));
            std::memset(&reference, 0x5A, sizeof(reference));
            const bool inside = SampleWarpedPatchReference(image, x, y, steps, reference, 0);
            ASSERT_EQ(inside, SampleWarpedPatch(image, x, y, steps, rows, 0)) << x << "," << y;
            ASSERT_EQ(0, std::memcmp(&reference, &rows, sizeof(rows))) << x << "," << y << " steps " << steps[0];
            sampled += inside;
        }
    EXPECT_GT(sampled, 300);  // the table reaches well inside the image
}

TEST(TrackingGeometry, PolygonsClipToTheOpenRectangle)
{
    IntPolygon polygon;
    IntPolygon out;
    out.points.pushBack(IntPoint{1, 1});
    for (IntPoint p : {IntPoint{-10, 0}, IntPoint{-5, 5}, IntPoint{0, 0}})
        polygon.points.pushBack(p);
    EXPECT_FALSE(ClipPolygonToRect(polygon, IntPoint{0, 0}, IntPoint{10, 10}, out));  // all on or left of x = 0
    EXPECT_TRUE(out.points.empty());

    // A square overhanging the right and bottom edges.
    polygon.points.clear();
    polygon.closed = false;
    for (IntPoint p : {IntPoint{5, 5}, IntPoint{15, 5}, IntPoint{15, 15}, IntPoint{5, 15}})
        polygon.points.pushBack(p);
    ASSERT_TRUE(ClipPolygonToRect(polygon, IntPoint{0, 0}, IntPoint{10, 10}, out));
    EXPECT_FALSE(out.closed);
    std::vector<std::pair<int, int>> points;
    for (const IntPoint& p : out.points)
        points.emplace_back(p.x, p.y);
    const std::vector<std::pair<int, int>> expected = {{5, 10}, {5, 5}, {10, 5}, {10, 10}};
    EXPECT_EQ(expected, points);

    // A triangle through a corner: the intersections by truncating division.
    polygon.points.clear();
    for (IntPoint p : {IntPoint{2, 2}, IntPoint{13, 4}, IntPoint{2, 9}})
        polygon.points.pushBack(p);
    ASSERT_TRUE(ClipPolygonToRect(polygon, IntPoint{0, 0}, IntPoint{10, 10}, out));
    points.clear();
    for (const IntPoint& p : out.points)
        points.emplace_back(p.x, p.y);
    // (13, 4) -> (2, 9) crosses x = 10 at y = 4 + (10 - 13) * 5 / -11 = 5;
    // (2, 2) -> (13, 4) at y = 2 + 8 * 2 / 11 = 3.
    const std::vector<std::pair<int, int>> triangle = {{2, 2}, {10, 3}, {10, 5}, {2, 9}};
    EXPECT_EQ(triangle, points);
}

// The float clipper is the same four passes: the square's corner cut at the
// interpolated crossings, and the same refusals.
TEST(TrackingGeometry, FloatPolygonsClipByInterpolation)
{
    KitVector<FloatPoint> polygon, out;
    for (FloatPoint p : {FloatPoint{2, 2}, FloatPoint{13, 4}, FloatPoint{2, 9}})
        polygon.pushBack(p);
    ASSERT_TRUE(ClipPolygonToRect(polygon, FloatPoint{0, 0}, FloatPoint{10, 10}, out));
    // (13, 4) -> (2, 9) crosses x = 10 at y = 4 + 3 * 5 / 11; (2, 2) -> (13, 4) at 2 + 8 * 2 / 11.
    const std::vector<std::pair<float, float>> want = {{2, 2}, {10, 2 + 16.0f / 11}, {10, 4 + 15.0f / 11}, {2, 9}};
    ASSERT_EQ(out.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
    {
        EXPECT_NEAR(out[i].x, want[i].first, 1e-5f) << i;
        EXPECT_NEAR(out[i].y, want[i].second, 1e-5f) << i;
    }
    polygon.clear();
    for (FloatPoint p : {FloatPoint{10, 1}, FloatPoint{12, 5}, FloatPoint{10.5f, 9}})
        polygon.pushBack(p);
    out.pushBack(FloatPoint{1, 1});
    EXPECT_FALSE(ClipPolygonToRect(polygon, FloatPoint{0, 0}, FloatPoint{10, 10}, out));  // all on or past x = 10
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(ClipPolygonToRect(KitVector<FloatPoint>(), FloatPoint{0, 0}, FloatPoint{10, 10}, out));
}

TEST(TrackingGeometry, ScanConversionSkipsHorizontalEdges)
{
    // A triangle with a horizontal top edge.
    KitVector<FloatPoint> triangle;
    for (FloatPoint p : {FloatPoint{2.5f, 1.2f}, FloatPoint{10.9f, 1.7f}, FloatPoint{6.2f, 9.4f}})
        triangle.pushBack(p);
    KitVector<RowSpan> spans;
    int32_t first = -1;
    ASSERT_TRUE(ScanConvertPolygon(triangle, spans, first));
    EXPECT_EQ(1, first);
    ASSERT_EQ(9u, spans.size());
    // An edge's end row is not visited: row 1 is crossed only where the
    // right edge starts, row 9 only where the left edge starts.
    EXPECT_EQ(10, spans[0].first);
    EXPECT_EQ(10, spans[0].last);
    EXPECT_EQ(6, spans[8].first);
    EXPECT_EQ(6, spans[8].last);
    for (uint64_t i = 1; i < 8; ++i)
    {
        EXPECT_LT(spans[i].first, spans[i].last) << i;
        EXPECT_GE(spans[i].first, 2);
        EXPECT_LE(spans[i].last, 10);
    }
    // Spans narrow towards the bottom vertex.
    EXPECT_GT(spans[2].last - spans[2].first, spans[6].last - spans[6].first);

    // A rectangle: its inner rows span it whole; negative x kept as 16-bit.
    KitVector<FloatPoint> box;
    for (FloatPoint p : {FloatPoint{-3, 0}, FloatPoint{4, 0}, FloatPoint{4, 3}, FloatPoint{-3, 3}})
        box.pushBack(p);
    ASSERT_TRUE(ScanConvertPolygon(box, spans, first));
    ASSERT_EQ(4u, spans.size());
    EXPECT_EQ(4, spans[0].first);
    EXPECT_EQ(-3, spans[3].last);
    for (uint64_t i = 1; i < 3; ++i)
    {
        EXPECT_EQ(-3, spans[i].first);
        EXPECT_EQ(4, spans[i].last);
    }

    KitVector<FloatPoint> huge;
    huge.pushBack(FloatPoint{0, 0});
    huge.pushBack(FloatPoint{0, 1e9f});
    EXPECT_FALSE(ScanConvertPolygon(huge, spans, first));
    EXPECT_TRUE(spans.empty());
    EXPECT_FALSE(ScanConvertPolygon(KitVector<FloatPoint>(), spans, first));
}

// ---- robust residuals

TEST(ReprojectionResiduals, TukeyWeightsRejectOutliersAndTheFixedScaleReplacesTheMedian)
{
    // Points on a plane at depth 4 seen under the identity pose, with small
    // alternating errors and one gross outlier.
    std::vector<ReprojectionCorrespondence> points;
    for (int i = 0; i < 20; ++i)
    {
        const float x = static_cast<float>(i % 5) - 2.0f, y = static_cast<float>(i / 5) - 1.5f;
        const float error = (i % 2 == 0 ? 1.0f : -1.0f) * 0.001f * static_cast<float>(1 + i % 3);
        points.push_back(ReprojectionCorrespondence{{x, y, 4.0f}, {x / 4.0f + error, y / 4.0f}, 0});
    }
    points[7].observed[0] += 0.5f;
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    ReprojectionResiduals residuals;
    residuals.setCorrespondences(points.data(), points.size());
    const float weightedRms = residuals.computeResiduals(identity, true);
    const auto& results = residuals.results();
    ASSERT_EQ(20u, results.size());
    EXPECT_EQ(0.0f, results[7].weight);
    for (uint64_t i = 0; i < results.size(); ++i)
    {
        if (i != 7)
        {
            EXPECT_GT(results[i].weight, 0.5f) << i;
        }
    }
    EXPECT_LT(weightedRms, 0.004f);
    EXPECT_NEAR(0.25f, results[3].inverseDepth, 1e-7f);
    const float plainRms = residuals.computeResiduals(identity, false);
    EXPECT_GT(plainRms, 0.1f);

    // The outlier adds nothing to the normal equations.
    float h[36] = {}, g[6] = {};
    residuals.accumulateNormalEquations(nullptr, h, g);
    std::vector<ReprojectionCorrespondence> without = points;
    without.erase(without.begin() + 7);
    ReprojectionResiduals inliers;
    inliers.setFixedScale(std::sqrt(residuals.squaredScale()));
    inliers.setCorrespondences(without.data(), without.size());
    inliers.computeResiduals(identity, true);
    float h2[36] = {}, g2[6] = {};
    inliers.accumulateNormalEquations(nullptr, h2, g2);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_NEAR(g[i], g2[i], 1e-6f) << i;
        for (int j = 0; j < i; ++j)
            EXPECT_EQ(0.0f, h[6 * i + j]);  // only the upper triangle
        for (int j = i; j < 6; ++j)
            EXPECT_NEAR(h[6 * i + j], h2[6 * i + j], 1e-4f) << i << "," << j;
    }
    EXPECT_GT(h[0], 0.0f);

    // A tiny fixed scale rejects everything; a large one rejects nothing.
    residuals.setFixedScale(1e-6f);
    EXPECT_TRUE(std::isinf(residuals.computeResiduals(identity, true)));
    residuals.setFixedScale(10.0f);
    residuals.computeResiduals(identity, true);
    EXPECT_FLOAT_EQ(100.0f, residuals.squaredScale());
    EXPECT_GT(residuals.results()[7].weight, 0.99f);

    // Three correspondences: no median scale, so none is rejected.
    ReprojectionResiduals three;
    three.setCorrespondences(points.data() + 6, 3);
    three.computeResiduals(identity, true);
    for (const auto& r : three.results())
        EXPECT_FLOAT_EQ(1.0f, r.weight);
    ReprojectionResiduals none;
    EXPECT_EQ(0.0f, none.computeResiduals(identity, true));
}

TEST(ReprojectionResiduals, NormalEquationsAddToTheCallersSumsInThePlainOrder)
{
    // Off-axis points under a rotated pose, a few rejected; the sums start
    // from the caller's values and the lower triangle holds markers that
    // must come back untouched, the negative zero included.
    std::vector<ReprojectionCorrespondence> points;
    for (int i = 0; i < 40; ++i)
    {
        const float x = std::sin(i * 0.9f) * 0.5f, y = std::cos(i * 0.4f) * 0.5f, z = 0.1f * (i % 3);
        const float error = (i % 13 == 0) ? 0.3f : 0.003f * std::sin(i * 2.1f);
        points.push_back(ReprojectionCorrespondence{{x, y, z}, {x / 2.2f + error, y / 2.2f - error}, 0});
    }
    const float pose[12] = {0.995f, -0.0998f, 0, 0.0998f, 0.995f, 0, 0, 0, 1, 0.01f, -0.02f, 2.2f};
    ReprojectionResiduals residuals;
    residuals.setCorrespondences(points.data(), points.size());
    residuals.computeResiduals(pose, true);

    float h[36], g[6], expectedH[36], expectedG[6];
    for (int i = 0; i < 36; ++i)
        h[i] = (i % 7 == 3) ? -0.0f : 0.25f * static_cast<float>(i);
    for (int i = 0; i < 6; ++i)
        g[i] = -0.5f * static_cast<float>(i);
    std::memcpy(expectedH, h, sizeof(h));
    std::memcpy(expectedG, g, sizeof(g));
    int used = 0;
    for (const auto& r : residuals.results())
    {
        if (r.weight == 0.0f)
            continue;
        ++used;
        const float z = r.inverseDepth, u = r.projected[0], v = r.projected[1];
        const float ju[6] = {z, 0.0f, -u * z, -u * v, 1.0f + u * u, -v};
        const float jv[6] = {0.0f, z, -v * z, -(1.0f + v * v), u * v, u};
        for (int a = 0; a < 6; ++a)
        {
            const float wu = r.weight * ju[a], wv = r.weight * jv[a];
            for (int b = a; b < 6; ++b)
                expectedH[6 * a + b] += wu * ju[b] + wv * jv[b];
            expectedG[a] += wu * r.residual[0] + wv * r.residual[1];
        }
    }
    ASSERT_GT(used, 30);
    ASSERT_LT(used, 40);
    residuals.accumulateNormalEquations(nullptr, h, g);
    EXPECT_EQ(0, std::memcmp(expectedH, h, sizeof(h)));
    EXPECT_EQ(0, std::memcmp(expectedG, g, sizeof(g)));

    // One step through the public form matches the same plain loop.
    const float j[12] = {0.5f, 0, -0.25f, -0.125f, 1.0625f, -0.25f, 0, 0.5f, -0.125f, -1.0625f, 0.125f, 0.5f};
    ReprojectionResiduals::addWeightedJacobian(j, 0.01f, -0.02f, h, g, 0.75f);
    for (int a = 0; a < 6; ++a)
    {
        const float wu = 0.75f * j[a], wv = 0.75f * j[6 + a];
        for (int b = a; b < 6; ++b)
            expectedH[6 * a + b] += wu * j[b] + wv * j[6 + b];
        expectedG[a] += wu * 0.01f + wv * -0.02f;
    }
    EXPECT_EQ(0, std::memcmp(expectedH, h, sizeof(h)));
    EXPECT_EQ(0, std::memcmp(expectedG, g, sizeof(g)));
}

// ---- edgels

namespace
{
using orvex::test::DirectionTables;

// A smooth vertical edge at x = edge (dark left, bright right).
ImageBuffer EdgeImage(double edge, bool vertical = true)
{
    return MakeImage(48, 40, [&](int x, int y) {
        const double d = (vertical ? x : y) - edge;
        return 40.0 + 160.0 / (1.0 + std::exp(-1.5 * d));
    });
}
}

TEST(Edgels, SamplingWalksRowsThenColumnsAndSharesGridCells)
{
    // A magnitude ridge along column 20 (horizontal gradient) and along row
    // 12 (vertical gradient).
    const int w = 40, h = 30;
    std::vector<uint32_t> magnitude(w * h, 1);
    std::vector<int16_t> gradient(2 * w * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const int i = y * w + x;
            if (x == 20)
                magnitude[i] = 100, gradient[2 * i] = 50;
            if (y == 12)
                magnitude[i] = 100, gradient[2 * i + 1] = 50;
        }
    int32_t points[256][2];
    // Rows 2, 7, 12, ... from x = 2; columns 2, 7, 12, 17, ...: the ridge
    // column 20 is not a grid column, row 12 is a grid row.
    const int32_t count = SampleEdgels(magnitude.data(), w, 0, 0, 36, 26, 50.0f, 5, 1000, gradient.data(), points);
    std::vector<std::pair<int, int>> found;
    for (int i = 0; i < count; ++i)
        found.emplace_back(points[i][0], points[i][1]);
    ASSERT_GE(count, 6);
    EXPECT_EQ(std::make_pair(20, 2), found[0]);
    // Row 12 itself: a candidate at every x where the vertical test holds;
    // the scan jumps a step after each, starting at the grid node x = 2.
    int onRow12 = 0;
    for (auto& p : found)
        onRow12 += p.second == 12 ? 1 : 0;
    EXPECT_GT(onRow12, 3);
    // Column pass: grid nodes (2, 12), (7, 12), ... were marked by the row
    // pass and are skipped; no point appears twice.
    for (size_t i = 0; i < found.size(); ++i)
        for (size_t j = i + 1; j < found.size(); ++j)
            EXPECT_NE(found[i], found[j]);

    // The cap.
    EXPECT_EQ(3, SampleEdgels(magnitude.data(), w, 0, 0, 36, 26, 50.0f, 5, 3, gradient.data(), points));
    // A region taller than wide: the cell index is row x columns + column in
    // both passes, so the node (2, 12) is taken once.
    const int32_t tall = SampleEdgels(magnitude.data(), w, 2, 2, 6, 26, 50.0f, 5, 256, gradient.data(), points);
    int atNode = 0;
    for (int i = 0; i < tall; ++i)
        atNode += points[i][0] == 2 && points[i][1] == 12 ? 1 : 0;
    EXPECT_EQ(1, atNode);
}

TEST(Edgels, RefinementFindsTheEdgeAlongTheGradient)
{
    const DirectionTables directions(9);
    for (const bool interpolate : {false, true})
    {
        const ImageBuffer image = EdgeImage(20.3);
        EdgelRefinement options;
        options.interpolate = interpolate;
        float x = 20, y = 15, gx = 1, gy = 0, offset = 0;
        // gy / gx = 0: direction 179, a mirror of 0 along x.
        ASSERT_TRUE(RefineEdgel(image, directions.tables, x, y, gx, gy, offset, options));
        EXPECT_NEAR(20.3f, x, 0.15f) << interpolate;
        EXPECT_NEAR(15.0f, y, 1e-4f);
        EXPECT_EQ(1.0f, gx);  // mode 0 keeps the gradient
        EXPECT_NEAR(0.3f, std::fabs(offset), 0.15f);
    }
    // A vertical gradient (|gy / gx| >= 57.29) uses direction 90.
    {
        const ImageBuffer image = EdgeImage(17.6, false);
        EdgelRefinement options;
        options.smoothingMode = 2;
        float x = 24, y = 18, gx = 0.01f, gy = 1, offset = 0;
        ASSERT_TRUE(RefineEdgel(image, directions.tables, x, y, gx, gy, offset, options));
        EXPECT_NEAR(17.6f, y, 0.15f);
        EXPECT_NEAR(24.0f, x, 1e-4f);
        EXPECT_GT(gy, 10.0f);  // the smoothed response of the image
        EXPECT_GE(std::fabs(gx), 1e-15f);
    }
    // Refusals: near the border, too few samples, a profile that keeps rising.
    const ImageBuffer image = EdgeImage(20.3);
    EdgelRefinement options;
    float x = 5, y = 15, gx = 1, gy = 0, offset = 0;
    EXPECT_FALSE(RefineEdgel(image, directions.tables, x, y, gx, gy, offset, options));
    x = 20;
    const DirectionTables few(5);
    EXPECT_FALSE(RefineEdgel(image, few.tables, x, y, gx, gy, offset, options));
    const ImageBuffer ramp = MakeImage(48, 40, [](int px, int) { return 2.0 * px * px / 10.0; });
    EXPECT_FALSE(RefineEdgel(ramp, directions.tables, x, y, gx, gy, offset, options));
    EXPECT_EQ(20.0f, x);
}

TEST(Edgels, RefiningAListUpdatesItAndDumpsTheLevel)
{
    orvex::test::SetUpTestFolders();
    std::filesystem::create_directories(orvex::test::TestPath("VRIX/sdcard"));
    auto written = [](const char* name) {
        KitString absolute;
        EXPECT_TRUE(StoragePath(name, kStorageFull).getAbsolutePath(absolute));
        return std::string(absolute.c_str());
    };
    const DirectionTables directions(9);
    const ImageBuffer image = EdgeImage(20.3);
    KitVector<Edgel> edgels;
    edgels.pushBack(Edgel(20, 10, 1, 0, 7));
    edgels.pushBack(Edgel(3, 10, 1, 0, 7));  // refused: keeps its values
    RefineEdgels(image, directions.tables, edgels, EdgelRefinement(), true, 2);
    EXPECT_NEAR(20.3f, edgels[0].x, 0.15f);
    EXPECT_EQ(0.0f, edgels[0].slope);
    EXPECT_EQ(7.0f, edgels[0].strength);
    EXPECT_EQ(3.0f, edgels[1].x);

    orvex::test::BmpImage bmp;
    ASSERT_TRUE(orvex::test::ReadBmp(written("/sdcard/edgel_image_level2.bmp"), bmp));
    EXPECT_EQ(48, bmp.width);
    EXPECT_EQ(16, bmp.bitsPerPixel);
    auto pixel = [&](int px, int py) {
        const size_t at = static_cast<size_t>(py * bmp.width + px) * 2;
        return static_cast<uint16_t>(bmp.pixels[at] | bmp.pixels[at + 1] << 8);
    };
    EXPECT_EQ(0xF0EF, pixel(20, 10));
    EXPECT_EQ(0xF0EF, pixel(3, 10));
    const uint32_t g = image.row(30)[40];
    EXPECT_EQ(((g >> 3) << 11) | ((g >> 2) << 5) | (g >> 3), pixel(40, 30));

    // An empty list still writes the plain level.
    KitVector<Edgel> empty;
    RefineEdgels(image, directions.tables, empty, EdgelRefinement(), true, 5);
    ASSERT_TRUE(orvex::test::ReadBmp(written("/sdcard/edgel_image_level5.bmp"), bmp));
    EXPECT_NE(0xF0EF, pixel(20, 10));
    orvex::test::RemoveTestFolders();
}

// ---- the camera-pose model

namespace
{
class OtherModel final : public ParametricModel
{
public:
    OtherModel() : ParametricModel(7, 6, 12) {}
    void compose(const ParametricModel&) override {}
    void applyIncrement(const float*) override {}
    void project(const float* point, float* out) const override
    {
        out[0] = point[0] + 100, out[1] = point[1], out[2] = 1;
    }
    void projectionJacobian(const float*, float*) const override {}
    ParametricModel* create() const override { return new OtherModel(); }
};

CameraPoseModel* Calibrated()
{
    auto* model = new CameraPoseModel();
    const float none[8] = {};
    model->calibration().setParameters(Vec2{640, 480}, Vec2{500, 510}, Vec2{320, 240}, none);
    model->setApplyDistortion(false);
    return model;
}
}

TEST(CameraPoseModel, ProjectionAndItsJacobian)
{
    std::unique_ptr<CameraPoseModel> model(Calibrated());
    const float centre[3] = {0, 0, 1};
    float out[3];
    model->project(centre, out);
    EXPECT_FLOAT_EQ(320.0f, out[0]);
    EXPECT_FLOAT_EQ(240.0f, out[1]);
    EXPECT_FLOAT_EQ(1.0f, out[2]);

    // Against finite differences of the projection under small increments.
    const float start[6] = {0.1f, -0.2f, 0.05f, 0.3f, -0.1f, 2.0f};
    model->applyIncrement(start);
    const float point[3] = {0.2f, -0.1f, 0.5f};
    float jacobian[12];
    model->projectionJacobian(point, jacobian);
    for (int k = 0; k < 6; ++k)
    {
        std::unique_ptr<CameraPoseModel> moved(Calibrated());
        moved->copyFrom(*model);
        float delta[6] = {};
        delta[k] = 1e-3f;
        moved->applyIncrement(delta);
        float before[3], after[3];
        model->project(point, before);
        moved->project(point, after);
        EXPECT_NEAR(jacobian[k], (after[0] - before[0]) / 1e-3f, std::fabs(jacobian[k]) * 0.02f + 0.5f) << k;
        EXPECT_NEAR(jacobian[6 + k], (after[1] - before[1]) / 1e-3f, std::fabs(jacobian[6 + k]) * 0.02f + 0.5f)
            << k;
    }
    float camera[3];
    model->transformPoint(point, camera);
    EXPECT_GT(camera[2], 1.0f);  // camera-frame coordinates, not pixels
    OtherModel other;
    other.transformPoint(point, camera);
    EXPECT_FLOAT_EQ(100.2f, camera[0]);  // the base answers the projection

    // Depth exactly 0 is taken as +1e-10, -5e-11 as -1e-10.
    std::unique_ptr<CameraPoseModel> flat(Calibrated());
    const float onPlane[3] = {1, 0, 0};
    flat->pose()[11] = 0;
    flat->projectionJacobian(onPlane, jacobian);
    EXPECT_FLOAT_EQ(500.0f * 1e10f, jacobian[3]);
    const float behind[3] = {1, 0, -5e-11f};
    flat->projectionJacobian(behind, jacobian);
    EXPECT_FLOAT_EQ(-500.0f * 1e10f, jacobian[3]);
}

// The edge tracker's per-level projector is this model: its level cases.
TEST(CameraPoseModel, ServesAsTheLevelProjector)
{
    // On the optical axis: the principal point, with the distortion flag on
    // and a lens of zero strength as without it.
    for (bool distort : {false, true})
    {
        std::unique_ptr<CameraPoseModel> model(Calibrated());
        model->setApplyDistortion(distort);
        const float axis[3] = {0, 0, 3};
        float out[3];
        model->project(axis, out);
        EXPECT_FLOAT_EQ(320.0f, out[0]) << distort;
        EXPECT_FLOAT_EQ(240.0f, out[1]) << distort;
    }
    // A quarter turn about z on the identity: R turns, t stays zero.
    std::unique_ptr<CameraPoseModel> model(Calibrated());
    const float quarter[6] = {0, 0, 1.5707964f, 0, 0, 0};
    model->applyIncrement(quarter);
    const float* pose = model->pose();
    const float expected[12] = {0, -1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0};
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(expected[i], pose[i], 1e-6f) << i;
    // The Jacobian stays finite at depth 0.
    model->pose()[11] = 0.0f;
    const float onPlane[3] = {0.5f, 0.25f, 0};
    float jacobian[12];
    model->projectionJacobian(onPlane, jacobian);
    for (float v : jacobian)
        EXPECT_TRUE(std::isfinite(v));
}

TEST(CameraPoseModel, IncrementsCompositionsCopiesAndResets)
{
    std::unique_ptr<CameraPoseModel> model(Calibrated());
    const float* pose = model->pose();
    // w = 0: R unchanged, v added to t.
    const float translate[6] = {0, 0, 0, 1, 2, 3};
    model->applyIncrement(translate);
    EXPECT_FLOAT_EQ(1.0f, pose[0]);
    EXPECT_FLOAT_EQ(2.0f, pose[10]);
    // (w, 0) about z by 0.5: R turns, and t with it.
    const float turn[6] = {0, 0, 0.5f, 0, 0, 0};
    model->applyIncrement(turn);
    EXPECT_NEAR(std::cos(0.5f), pose[0], 1e-6f);
    EXPECT_NEAR(std::sin(0.5f), pose[3], 1e-6f);
    EXPECT_NEAR(std::cos(0.5f) * 1 - std::sin(0.5f) * 2, pose[9], 1e-5f);
    EXPECT_NEAR(std::sin(0.5f) * 1 + std::cos(0.5f) * 2, pose[10], 1e-5f);
    EXPECT_NEAR(3.0f, pose[11], 1e-6f);
    // Parameters: R00, R01, R02, tx, R10, ...; the camera centre is -R^T t.
    const float* p = model->parameters();
    EXPECT_EQ(pose[0], p[0]);
    EXPECT_EQ(pose[1], p[1]);
    EXPECT_EQ(pose[9], p[3]);
    EXPECT_EQ(pose[3], p[4]);
    EXPECT_EQ(pose[11], p[11]);
    const float* c = model->cameraCentre();
    EXPECT_NEAR(-1.0f, c[0], 1e-5f);
    EXPECT_NEAR(-2.0f, c[1], 1e-5f);
    EXPECT_NEAR(-3.0f, c[2], 1e-5f);

    // Composition: other's pose first; parameters untouched; another type
    // code changes nothing.
    float parameters[12];
    for (int i = 0; i < 12; ++i)
        parameters[i] = p[i];
    std::unique_ptr<CameraPoseModel> shift(Calibrated());
    shift->applyIncrement(translate);
    const float before[12] = {pose[0], pose[1], pose[2], pose[3], pose[4], pose[5],
                              pose[6], pose[7], pose[8], pose[9], pose[10], pose[11]};
    OtherModel other;
    model->compose(other);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(before[i], pose[i]);
    model->compose(*shift);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(parameters[i], p[i]);
    const float origin[3] = {0, 0, 0};
    float mapped[3];
    model->transformPoint(origin, mapped);
    // own(shift(0)) = R (1, 2, 3) + t.
    EXPECT_NEAR(before[0] * 1 + before[1] * 2 + before[2] * 3 + before[9], mapped[0], 1e-5f);
    EXPECT_NEAR(before[6] * 1 + before[7] * 2 + before[8] * 3 + before[11], mapped[2], 1e-5f);
    EXPECT_NEAR(-(pose[0] * pose[9] + pose[3] * pose[10] + pose[6] * pose[11]), model->cameraCentre()[0], 1e-5f);

    // Copies take the other's parameter count of parameters, never the
    // calibration; copying onto itself changes nothing.
    std::unique_ptr<ParametricModel> copy(model->create());
    auto* target = static_cast<CameraPoseModel*>(copy.get());
    EXPECT_EQ(2, target->typeCode());
    EXPECT_EQ(6, target->parameterCount());
    EXPECT_TRUE(target->applyDistortion());
    for (int i = 0; i < 12; ++i)
        target->parameters()[i] = -1;
    target->copyFrom(*model);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(p[i], target->parameters()[i]);
    for (int i = 6; i < 12; ++i)
        EXPECT_EQ(-1.0f, target->parameters()[i]);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(pose[i], target->pose()[i]);
    EXPECT_FALSE(target->applyDistortion());
    EXPECT_EQ(0.0f, target->calibration().focalX);
    model->copyFrom(*model);
    EXPECT_EQ(parameters[0], p[0]);

    // Reset: identity pose, zero centre; parameters and calibration stay.
    model->reset();
    EXPECT_EQ(1.0f, pose[0]);
    EXPECT_EQ(0.0f, pose[9]);
    EXPECT_EQ(0.0f, model->cameraCentre()[2]);
    EXPECT_EQ(parameters[3], p[3]);
    EXPECT_EQ(500.0f, model->calibration().focalX);
    // The base reset: the affine identity in the first six parameters.
    other.parameters()[7] = 9;
    other.reset();
    const float affine[6] = {1, 0, 0, 0, 1, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(affine[i], other.parameters()[i]);
    EXPECT_EQ(9.0f, other.parameters()[7]);
}
}
