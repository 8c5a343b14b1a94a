#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Tracking/TextDetection/Engine/TextGeometry.h"

using namespace VRIX;

namespace
{
KitVector<TextPoint> Points(const std::vector<std::pair<int, int>>& xy)
{
    KitVector<TextPoint> points;
    for (const auto& p : xy)
        points.pushBack(TextPoint{p.first, p.second});
    return points;
}

// The least-squares polynomial of the points in double precision (normal
// equations by Gaussian elimination): the fits' independent peer.
std::vector<double> ReferenceFit(const KitVector<TextPoint>& points, int columns)
{
    double a[3][4] = {};
    for (const TextPoint& p : points)
    {
        const double row[3] = {1, double(p.x), double(p.x) * p.x};
        for (int i = 0; i < columns; ++i)
        {
            for (int j = 0; j < columns; ++j)
                a[i][j] += row[i] * row[j];
            a[i][3] += row[i] * p.y;
        }
    }
    for (int i = 0; i < columns; ++i)
        for (int k = i + 1; k < columns; ++k)
        {
            const double f = a[k][i] / a[i][i];
            for (int j = i; j < 4; ++j)
                a[k][j] -= f * a[i][j];
        }
    std::vector<double> x(columns);
    for (int i = columns - 1; i >= 0; --i)
    {
        double s = a[i][3];
        for (int j = i + 1; j < columns; ++j)
            s -= a[i][j] * x[j];
        x[i] = s / a[i][i];
    }
    return x;
}
}

TEST(TextLineFits, FitInliersAsDoublePrecisionLeastSquaresDoes)
{
    TextCurve line;
    FitLineRansac(Points({{0, 0}, {10, 10}, {20, 20}}), line);
    EXPECT_NEAR(line.c0, 0, 1e-4);
    EXPECT_NEAR(line.c1, 1, 1e-5);
    EXPECT_EQ(line.c2, 0);

    // A base line y = 40 + x / 10 with two outliers: the fit is that of the
    // line's points alone.
    std::vector<std::pair<int, int>> xy;
    for (int x = 0; x < 200; x += 10)
        xy.emplace_back(x, 40 + x / 10);
    const KitVector<TextPoint> inliers = Points(xy);
    xy.emplace_back(50, 5);
    xy.emplace_back(120, 90);
    FitLineRansac(Points(xy), line);
    const std::vector<double> reference = ReferenceFit(inliers, 2);
    EXPECT_NEAR(line.c0, reference[0], 1e-3);
    EXPECT_NEAR(line.c1, reference[1], 1e-5);
    // With a pixel of jitter the line stays within a pixel of the truth.
    std::vector<std::pair<int, int>> jittered;
    for (int x = 0; x < 200; x += 8)
        jittered.emplace_back(x, static_cast<int>(std::lround(40 + 0.1 * x + ((x / 8) % 3 == 0 ? 1 : 0))));
    FitLineRansac(Points(jittered), line);
    for (int x : {0, 100, 199})
        EXPECT_NEAR(line.c0 + line.c1 * x, 40 + 0.1 * x, 1.0);

    // A curved top line.
    std::vector<std::pair<int, int>> curve;
    for (int x = 0; x < 300; x += 10)
        curve.emplace_back(x, static_cast<int>(std::lround(20 + 0.05 * x + 0.0004 * x * x)));
    const KitVector<TextPoint> curvePoints = Points(curve);
    TextCurve parabola;
    EXPECT_TRUE(FitParabolaRansac(curvePoints, parabola));
    const std::vector<double> curveReference = ReferenceFit(curvePoints, 3);
    EXPECT_NEAR(parabola.c2, curveReference[2], 1e-6);
    EXPECT_NEAR(parabola.c1, curveReference[1], 1e-3);
    // A straight line is no parabola.
    EXPECT_FALSE(FitParabolaRansac(inliers, parabola));
}

// Degenerate point sets draw nothing they cannot (the Part took a
// remainder by zero for too few points).
TEST(TextLineFits, DegenerateSetsGiveTheZeroCurve)
{
    TextCurve line{5, 5, 5};
    FitLineRansac(Points({{7, 0}, {7, 5}, {7, 9}, {7, 12}}), line);
    EXPECT_EQ(line.c0, 0);
    EXPECT_EQ(line.c1, 0);
    for (size_t n = 0; n < 2; ++n)
    {
        FitLineRansac(Points(std::vector<std::pair<int, int>>(n, {1, 1})), line);
        EXPECT_EQ(line.c0, 0);
    }
    TextCurve parabola{1, 1, 1};
    EXPECT_FALSE(FitParabolaRansac(Points({{1, 1}, {2, 2}}), parabola));
    EXPECT_EQ(parabola.c2, 0);
    float x[2] = {9, 9};
    const float a[4] = {1, 2, 2, 4};
    const float b[2] = {1, 2};
    SolveLeastSquares(a, 2, 2, b, x);  // singular: x stays 0
    EXPECT_EQ(x[0], 0);
    EXPECT_EQ(x[1], 0);
}

TEST(TextMatrices, InvertsSmallMatricesAndAffineTriangles)
{
    float out[9];
    const float singular[4] = {1, 2, 2, 4};
    EXPECT_FALSE(InvertMatrix(singular, 2, out));
    const float m3[9] = {2, 0, 1, 1, 3, 0, 0, 1, 4};
    ASSERT_TRUE(InvertMatrix(m3, 3, out));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            float s = 0;
            for (int k = 0; k < 3; ++k)
                s += m3[i * 3 + k] * out[k * 3 + j];
            EXPECT_NEAR(s, i == j ? 1 : 0, 1e-6);
        }
    const TextPointF from[3] = {{0, 0}, {10, 0}, {0, 5}}, to[3] = {{3, 4}, {23, 4}, {1, 9}};
    float m[6];
    ASSERT_TRUE(AffineFromTriangles(from, to, m));
    for (int i = 0; i < 3; ++i)
    {
        const TextPointF p = ApplyAffine(from[i], m);
        EXPECT_NEAR(p.x, to[i].x, 1e-4);
        EXPECT_NEAR(p.y, to[i].y, 1e-4);
    }
    const TextPointF line[3] = {{0, 0}, {1, 1}, {2, 2}};
    EXPECT_FALSE(AffineFromTriangles(line, to, m));
    EXPECT_FLOAT_EQ(PointDistance({0, 0}, {3, 4}), 5);
    const float u[3] = {1, 0, 0}, v[3] = {0, 1, 0};
    float w[3];
    Cross3(u, v, w);
    EXPECT_EQ(w[2], 1);
}

TEST(TextWarp, IdentityCopiesAndShiftsInterpolate)
{
    ByteImage source;
    ByteImage::create(source, 7, 5);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 7; ++x)
            source.row(y)[x] = static_cast<uint8_t>(10 * x + 3 * y);
    ByteImage out;
    ByteImage::create(out, 7, 5);
    const float identity[6] = {1, 0, 0, 0, 1, 0};
    WarpAffineBilinear(source, out, identity);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 7; ++x)
            ASSERT_EQ(out.row(y)[x], source.row(y)[x]);
    // Half a pixel right: the last column falls outside and stays 0.
    const float shift[6] = {1, 0, 0.5f, 0, 1, 0};
    WarpAffineBilinear(source, out, shift);
    EXPECT_EQ(out.row(2)[0], 5 + 6);
    EXPECT_EQ(out.row(2)[6], 0);
    // Far outside: all 0.
    const float away[6] = {1, 0, 1000, 0, 1, 0};
    WarpAffineBilinear(source, out, away);
    EXPECT_EQ(out.row(0)[0], 0);
}

TEST(TextValleyFinder, FindsRunMinimaApartAndStopsAtItsCapacity)
{
    const int32_t values[9] = {9, 9, 9, 5, 5, 9, 9, 2, 9};
    std::unique_ptr<ValleyFinder> finder(ValleyFinder::create(2048));
    KitVector<int32_t> out;
    finder->find(values, 0, 8, out, 6, 1);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[1], 7);
    // Within the gap, the lower valley replaces the last one.
    const int32_t close[8] = {9, 4, 9, 3, 9, 9, 9, 9};
    out.clear();
    finder->find(close, 0, 7, out, 6, 3);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], 3);
    // Alternating values make a run per value: a small finder reads only
    // as many runs as it holds.
    std::vector<int32_t> saw(5000);
    for (size_t i = 0; i < saw.size(); ++i)
        saw[i] = (i % 2) ? 1 : 8;
    std::unique_ptr<ValleyFinder> small(ValleyFinder::create(16));
    out.clear();
    small->find(saw.data(), 0, 4999, out, 6, 0);
    EXPECT_LE(out.size(), 16u);
}

TEST(TextCharEquivalence, UnitesLookAlikes)
{
    std::unique_ptr<CharEquivalence> sets(CharEquivalence::create(65536));
    sets->addTextPairs();
    EXPECT_TRUE(sets->same('o', 'O'));
    EXPECT_TRUE(sets->same('0', 'o'));
    EXPECT_TRUE(sets->same('l', 'I'));
    EXPECT_TRUE(sets->same('1', 'l'));
    EXPECT_TRUE(sets->same('g', 0xF108));
    EXPECT_TRUE(sets->same('^', 0xF105));
    EXPECT_FALSE(sets->same('a', 'b'));
    EXPECT_EQ(sets->find('a'), 'A');
}
