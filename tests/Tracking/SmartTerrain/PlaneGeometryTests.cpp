// The kit's plane helpers against independent answers: the Householder QR
// of the scatter against Eigen's, the trimmed refinement and the slab search
// on drawn slabs, the convex hull against Qhull's hull of the same points,
// the dug outline on a notched square, the rank-one SVD, the gravity tilt.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <utility>
#include <vector>

extern "C"
{
#include <libqhull_r/qhull_ra.h>
}

#include "Tracking/SmartTerrain/Hooks/PlaneGeometry.h"
#include "Tracking/SmartTerrain/Planes/PlaneEstimator.h"

namespace VRIX
{
namespace
{
Vec3F P3(double x, double y, double z)
{
    return Vec3F{{float(x), float(y), float(z)}};
}

// count points on the plane z = height over a square of the side about the
// origin, with Gaussian height noise.
std::vector<Vec3F> Slab(int count, double height, double side, double noise, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> across(-side / 2, side / 2);
    std::normal_distribution<double> off(0.0, noise > 0 ? noise : 1.0);
    std::vector<Vec3F> points;
    for (int i = 0; i < count; ++i)
        points.push_back(P3(across(random), across(random), height + (noise > 0 ? off(random) : 0.0)));
    return points;
}

double Angle(const float a[3], const double b[3])
{
    const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    const double la = std::sqrt(double(a[0]) * a[0] + double(a[1]) * a[1] + double(a[2]) * a[2]);
    const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    return std::acos(std::min(1.0, std::fabs(dot) / (la * lb))) * 180.0 / M_PI;
}
}

// The factorisation is Householder's with the textbook signs, as Eigen's:
// the same Q and R (to single precision) for general and scatter matrices,
// and A = Q R. A zero column or a zero last diagonal entry is singular.
TEST(PlaneNormalFromScatter, MatchesEigensHouseholderQR)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<double> entry(-2.0, 2.0);
    for (int trial = 0; trial < 20; ++trial)
    {
        Eigen::Matrix3d a;
        for (int i = 0; i < 9; ++i)
            a(i / 3, i % 3) = entry(random);
        if (trial % 2 == 1)
            a = a * a.transpose();  // a scatter matrix
        float in[9], qt[9], r[9];
        for (int i = 0; i < 9; ++i)
            in[i] = float(a(i / 3, i % 3));
        const Eigen::Matrix3d af = Eigen::Map<Eigen::Matrix<float, 3, 3, Eigen::RowMajor>>(in).cast<double>();
        EXPECT_FALSE(PlaneNormalFromScatter(in, qt, r));
        Eigen::HouseholderQR<Eigen::Matrix3d> qr(af);
        const Eigen::Matrix3d q = qr.householderQ();
        const Eigen::Matrix3d upper = qr.matrixQR().triangularView<Eigen::Upper>();
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
            {
                EXPECT_NEAR(qt[3 * i + j], q(j, i), 1e-5) << trial << " Q " << i << j;
                EXPECT_NEAR(r[3 * i + j], upper(i, j), 1e-4 * (1 + std::fabs(upper(i, j)))) << trial << " R " << i << j;
            }
    }
    const float zeroColumn[9] = {0, 1, 2, 0, 3, 4, 0, 5, 7};
    float qt[9], r[9];
    EXPECT_TRUE(PlaneNormalFromScatter(zeroColumn, qt, r));
    // Points exactly on z = 0: the scatter's last row and column are zero,
    // the normal +z.
    const float flat[9] = {4, 1, 0, 1, 3, 0, 0, 0, 0};
    EXPECT_TRUE(PlaneNormalFromScatter(flat, qt, r));
    EXPECT_FLOAT_EQ(qt[8], 1.0f);
}

// Trimmed refits find a noisy plane through outliers by both methods; the
// lists agree with the plane; the refusals.
TEST(RefinePlaneTrimmed, FindsThePlaneThroughOutliersAndRefusesWhatItCannotFit)
{
    std::vector<Vec3F> points = Slab(300, 0.4, 2.0, 0.002, 5);
    // Tilted by 0.1 in x: z = 0.4 + 0.1 x.
    for (Vec3F& p : points)
        p.data[2] += 0.1f * p.data[0];
    std::mt19937 random(6);
    std::uniform_real_distribution<double> wild(-1.0, 1.0);
    for (int i = 0; i < 40; ++i)
        points.push_back(P3(wild(random), wild(random), 0.4 + 0.5 * wild(random)));
    const double truth[3] = {-0.1, 0.0, 1.0};
    for (int32_t method : {0, 1})
    {
        SCOPED_TRACE(method);
        float point[3] = {0, 0, 0}, normal[3] = {0, 0, 1};
        TrimmedPlaneLists lists;
        const int32_t n = RefinePlaneTrimmed(points.data(), points.size(), point, normal, lists, 4, false, method);
        ASSERT_GT(n, 200);
        EXPECT_LT(Angle(normal, truth), 0.5);
        EXPECT_NEAR(point[2], 0.4 + 0.1 * point[0], 0.002);
        ASSERT_EQ(lists.residuals.size(), points.size());
        ASSERT_EQ(lists.inlierPoints.size(), uint64_t(n));
        ASSERT_EQ(lists.inlierIndices.size(), uint64_t(n));
        for (uint64_t i = 0; i < lists.inlierIndices.size(); ++i)
            EXPECT_EQ(lists.inlierPoints[i].data[2], points[lists.inlierIndices[i]].data[2]);
        // The last refit is the least-squares plane of the inliers (method 1)
        // or their centroid (both): Eigen's solution of the same system.
        Eigen::MatrixXd design(n, 3);
        Eigen::VectorXd z(n);
        for (int32_t i = 0; i < n; ++i)
        {
            const Vec3F& q = lists.inlierPoints[i];
            design.row(i) << q.data[0], q.data[1], 1.0;
            z(i) = q.data[2];
        }
        const Eigen::Vector3d abc = design.colPivHouseholderQr().solve(z);
        const double mean[2] = {design.col(0).mean(), design.col(1).mean()};
        EXPECT_NEAR(point[0], mean[0], 1e-4);
        EXPECT_NEAR(point[1], mean[1], 1e-4);
        if (method == 1)
        {
            const double expected[3] = {-abc(0), -abc(1), 1.0};
            EXPECT_LT(Angle(normal, expected), 1e-3);
        }
    }

    float point[3] = {0, 0, 0}, normal[3] = {0, 0, 1};
    TrimmedPlaneLists lists;
    EXPECT_EQ(RefinePlaneTrimmed(points.data(), 2, point, normal, lists, 2, false, 0), -1);
    EXPECT_EQ(RefinePlaneTrimmed(points.data(), points.size(), point, normal, lists, 2, false, 2), -1);
    // Three points 0.01, 0.02 and 0.03 off the kept plane: the cut is the
    // middle residual, and two inliers are too few for method 0.
    const Vec3F three[3] = {P3(0, 0, 0.01), P3(1, 0, 0.02), P3(0, 1, 0.03)};
    EXPECT_EQ(RefinePlaneTrimmed(three, 3, point, normal, lists, 2, true, 0), -1);
    // Two layers a unit apart: every refit lies halfway, so the second cut
    // (two thirds of the first) leaves no inlier for either method.
    std::vector<Vec3F> layers;
    for (const auto& [x, y] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 2}})
        for (int z = 0; z < 2; ++z)
            layers.push_back(P3(x, y, z));
    for (int32_t method : {0, 1})
    {
        float middle[3] = {0, 0, 0.5f}, up[3] = {0, 0, 1};
        EXPECT_EQ(RefinePlaneTrimmed(layers.data(), layers.size(), middle, up, lists, 2, true, method), -1) << method;
    }
    // Every residual below 0.001: the plane stands, all points count.
    const Vec3F near[4] = {P3(0, 0, 0.0005), P3(1, 0, -0.0005), P3(0, 1, 0.0002), P3(1, 1, 0)};
    float kept[3] = {0, 0, 0};
    EXPECT_EQ(RefinePlaneTrimmed(near, 4, kept, normal, lists, 2, true, 0), 4);
    EXPECT_EQ(kept[2], 0.0f);
    const float nan[3] = {NAN, 0, 1};
    float nanNormal[3] = {nan[0], nan[1], nan[2]};
    EXPECT_EQ(RefinePlaneTrimmed(near, 4, kept, nanNormal, lists, 2, true, 0), -1);
}

// The slab search: 40 points exactly at 0.7 make one bin and a centre of
// 0.7 + 0.5e-4; two slabs of equal counts give the lower; trimming keeps
// far outliers out of the histogram's range; the refusals.
TEST(FindPlaneAlongAxis, FindsTheDensestSlabAndTheLowerOnATie)
{
    const float up[3] = {0, 0, 2};  // any length
    std::vector<Vec3F> table = Slab(40, 0.7, 1.0, 0.0, 1);
    float point[3], normal[3];
    KitVector<uint64_t> inliers;
    ASSERT_EQ(FindPlaneAlongAxis(table.data(), table.size(), up, point, normal, &inliers, 0.035f, 0.0f), 40);
    EXPECT_FLOAT_EQ(point[2], 0.70005f);
    EXPECT_EQ(normal[2], 1.0f);
    EXPECT_EQ(inliers.size(), 40u);

    std::vector<Vec3F> two = Slab(40, 0.7, 1.0, 0.002, 2);
    for (const Vec3F& p : Slab(40, 0.0, 1.0, 0.002, 3))
        two.push_back(p);
    ASSERT_EQ(FindPlaneAlongAxis(two.data(), two.size(), up, point, normal, &inliers, 0.035f, 0.0f), 40);
    EXPECT_NEAR(point[2], 0.0, 0.002);
    for (uint64_t index : inliers)
        EXPECT_GE(index, 40u) << "a point of the upper slab";

    // 200 points on a slab, 6 far above and below: with a tenth trimmed at
    // each end the bins (no bin width: a tenth of the kept heights' count,
    // 16) span the slab alone, a slab of three fine bins.
    std::vector<Vec3F> spread = Slab(200, 0.3, 1.0, 0.002, 4);
    for (int i = 0; i < 6; ++i)
        spread.push_back(P3(0.1 * i, 0, i % 2 == 0 ? 50.0 + i : -50.0 - i));
    EXPECT_GT(FindPlaneAlongAxis(spread.data(), spread.size(), up, point, normal, nullptr, 0.0f, 0.1f), 20);
    EXPECT_NEAR(point[2], 0.3, 0.003);

    const float none[3] = {0, 0, 0};
    EXPECT_EQ(FindPlaneAlongAxis(table.data(), table.size(), none, point, normal, &inliers, 0.035f, 0.0f), -1);
    EXPECT_EQ(FindPlaneAlongAxis(table.data(), 2, up, point, normal, &inliers, 0.035f, 0.0f), -1);
    EXPECT_TRUE(inliers.empty());
    table[7].data[2] = INFINITY;
    EXPECT_EQ(FindPlaneAlongAxis(table.data(), table.size(), up, point, normal, &inliers, 0.035f, 0.0f), -1);
}

namespace
{
// Qhull's hull vertices of the points (coordinates, for points in general
// position).
std::set<std::pair<float, float>> QhullVertices(const std::vector<Vec2F>& points)
{
    std::vector<coordT> coordinates;
    for (const Vec2F& p : points)
    {
        coordinates.push_back(p.data[0]);
        coordinates.push_back(p.data[1]);
    }
    qhT state;
    qhT* qh = &state;
    qh_zero(qh, stderr);
    char options[] = "qhull";
    std::set<std::pair<float, float>> out;
    if (qh_new_qhull(qh, 2, int(points.size()), coordinates.data(), False, options, nullptr, stderr) == 0)
    {
        vertexT* vertex;
        FORALLvertices
        {
            const int id = qh_pointid(qh, vertex->point);
            out.insert({points[id].data[0], points[id].data[1]});
        }
    }
    qh_freeqhull(qh, !qh_ALL);
    int curlong, totlong;
    qh_memfreeshort(qh, &curlong, &totlong);
    return out;
}

double SignedArea(const std::vector<Vec2F>& points, const KitVector<int32_t>& hull)
{
    double area = 0;
    for (uint64_t i = 0; i + 1 < hull.size(); ++i)
    {
        const Vec2F& a = points[hull[i]];
        const Vec2F& b = points[hull[i + 1]];
        area += double(a.data[0]) * b.data[1] - double(b.data[0]) * a.data[1];
    }
    return area / 2;
}
}

// Random sets of points (with points on a hull edge and copies of hull
// vertices among them): the same vertices as Qhull's hull, counter-clockwise
// and closed.
TEST(ConvexHull2D, HasQhullsVerticesCounterClockwise)
{
    std::mt19937 random(8);
    std::uniform_real_distribution<float> across(-1.0f, 1.0f);
    for (int trial = 0; trial < 30; ++trial)
    {
        SCOPED_TRACE(trial);
        std::vector<Vec2F> points;
        const int count = 3 + trial * 7;
        for (int i = 0; i < count; ++i)
            points.push_back(Vec2F{{across(random), across(random)}});
        // Copies of points, and now and then a square around them with
        // points on its edges.
        points.push_back(points[1]);
        points.push_back(points[count - 1]);
        if (trial % 3 == 0)
            for (const Vec2F& p : {Vec2F{{-1.5f, -1.5f}}, Vec2F{{0.0f, -1.5f}}, Vec2F{{1.5f, -1.5f}},
                                   Vec2F{{1.5f, 0.5f}}, Vec2F{{1.5f, 1.5f}}, Vec2F{{-1.5f, 1.5f}},
                                   Vec2F{{-1.5f, -0.25f}}})
                points.push_back(p);
        const KitVector<int32_t> hull = ConvexHull2D(points.data(), points.size());
        ASSERT_GE(hull.size(), 4u);
        EXPECT_EQ(hull[0], hull[hull.size() - 1]);
        EXPECT_GT(SignedArea(points, hull), 0.0);
        std::set<std::pair<float, float>> ours;
        for (uint64_t i = 0; i + 1 < hull.size(); ++i)
            EXPECT_TRUE(ours.insert({points[hull[i]].data[0], points[hull[i]].data[1]}).second)
                << "a vertex twice";
        EXPECT_EQ(ours, QhullVertices(points));
        if (trial % 3 == 0)
        {
            EXPECT_EQ(ours.size(), 4u) << "the square's corners";
        }
    }
}

// The pivot's copies are one vertex (the first copy's index); collinear
// points on the first and last ray leave only their farthest; degenerate
// sets give a segment or a point; points that are not finite are ignored.
TEST(ConvexHull2D, PivotCopiesCollinearAndDegenerateSets)
{
    const std::vector<Vec2F> copies = {{{0.5f, 0.5f}}, {{0, 0}}, {{1, 0}}, {{0, 0}}, {{1, 1}}, {{0, 0}}, {{0, 1}}};
    KitVector<int32_t> hull = ConvexHull2D(copies.data(), copies.size());
    EXPECT_EQ(std::vector<int32_t>(hull.begin(), hull.end()), (std::vector<int32_t>{1, 2, 4, 6, 1}));

    // The first ray (along x) and the last (along y) carry two nearer points.
    const std::vector<Vec2F> rays = {{{0, 0}}, {{1, 0}}, {{3, 0}}, {{2, 0}}, {{3, 3}}, {{0, 3}}, {{0, 1}}, {{0, 2}}};
    hull = ConvexHull2D(rays.data(), rays.size());
    EXPECT_EQ(std::vector<int32_t>(hull.begin(), hull.end()), (std::vector<int32_t>{0, 2, 4, 5, 0}));

    const std::vector<Vec2F> line = {{{2, 2}}, {{0, 0}}, {{1, 1}}, {{NAN, 0}}, {{3, 3}}};
    hull = ConvexHull2D(line.data(), line.size());
    EXPECT_EQ(std::vector<int32_t>(hull.begin(), hull.end()), (std::vector<int32_t>{1, 4, 1}));
    const std::vector<Vec2F> one = {{{5, 5}}, {{5, 5}}};
    hull = ConvexHull2D(one.data(), one.size());
    EXPECT_EQ(std::vector<int32_t>(hull.begin(), hull.end()), (std::vector<int32_t>{0, 0}));
    EXPECT_TRUE(ConvexHull2D(one.data(), 0).empty());
}

// A unit square with a point 0.1 under its top edge: dug in when the
// triangle (area 0.05) exceeds the threshold, between the edge's ends; the
// centre point (a right angle on the top edge, its circumcentre on the edge)
// never; an index out of range leaves the outline as it was.
TEST(DigConcaveOutline, DigsTheNotchUnderAnEdge)
{
    const std::vector<Vec2F> points = {{{0, 0}}, {{1, 0}}, {{1, 1}}, {{0, 1}}, {{0.5f, 0.9f}}, {{0.5f, 0.5f}}};
    const KitVector<int32_t> hull = ConvexHull2D(points.data(), points.size());
    ASSERT_EQ(std::vector<int32_t>(hull.begin(), hull.end()), (std::vector<int32_t>{0, 1, 2, 3, 0}));
    KitVector<int32_t> dug = DigConcaveOutline(hull, points.data(), points.size(), 0.04f);
    EXPECT_EQ(std::vector<int32_t>(dug.begin(), dug.end()), (std::vector<int32_t>{0, 1, 2, 4, 3, 0}));
    dug = DigConcaveOutline(hull, points.data(), points.size(), 0.06f);
    EXPECT_EQ(std::vector<int32_t>(dug.begin(), dug.end()), (std::vector<int32_t>{0, 1, 2, 3, 0}));
    KitVector<int32_t> bad(hull);
    bad[1] = 99;
    dug = DigConcaveOutline(bad, points.data(), points.size(), 0.0f);
    EXPECT_EQ(std::vector<int32_t>(dug.begin(), dug.end()), (std::vector<int32_t>{0, 99, 2, 3, 0}));
}

// Flags 3 on a rank-one matrix: one positive value, two zero, and the two
// vectors of value 0 unit and orthogonal to the first and to each other;
// a general matrix's values are Eigen's.
TEST(SVD3x3, RankOneGetsAnOrthonormalBasisAndValuesMatchEigen)
{
    float a[9] = {1, 2, 2, 2, 4, 4, -3, -6, -6};  // three multiples of (1, 2, 2)
    float values[3], v[9];
    SVD3x3(a, values, v, 3);
    EXPECT_NEAR(values[0], std::sqrt(14.0f) * 3.0f, 1e-4);
    EXPECT_EQ(values[1], 0.0f);
    EXPECT_EQ(values[2], 0.0f);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            const float dot = a[3 * i] * a[3 * j] + a[3 * i + 1] * a[3 * j + 1] + a[3 * i + 2] * a[3 * j + 2];
            EXPECT_NEAR(dot, i == j ? 1.0f : 0.0f, 1e-5f) << i << j;
        }

    float m[9] = {0.3f, -1.2f, 2.0f, 0.7f, 0.1f, -0.4f, 1.5f, 0.9f, 0.2f};
    Eigen::Matrix3d e;
    for (int i = 0; i < 9; ++i)
        e(i / 3, i % 3) = m[i];
    const Eigen::Vector3d expected = Eigen::JacobiSVD<Eigen::Matrix3d>(e).singularValues();
    SVD3x3(m, values, v, 2);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(values[i], expected(i), 1e-5) << i;
}

// The tilt takes gravity's direction to (0, 0, -1) whatever its length, is
// the identity for gravity along -z, and a rotation.
TEST(GravityTiltRotation, TakesGravityDownKeepingARotation)
{
    const float gravities[][3] = {{0, 0, -9.81f}, {0, 9.81f, 0}, {1, -2, 3}, {0.3f, 0.1f, -9.7f}, {0, 0, 1}};
    for (const auto& g : gravities)
    {
        float t[9];
        ASSERT_TRUE(GravityTiltRotation(g, t));
        const double length = std::sqrt(double(g[0]) * g[0] + double(g[1]) * g[1] + double(g[2]) * g[2]);
        for (int i = 0; i < 3; ++i)
        {
            const double down = (t[3 * i] * g[0] + t[3 * i + 1] * g[1] + t[3 * i + 2] * g[2]) / length;
            EXPECT_NEAR(down, i == 2 ? -1.0 : 0.0, 1e-6) << i;
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(t[3 * i] * t[3 * j] + t[3 * i + 1] * t[3 * j + 1] + t[3 * i + 2] * t[3 * j + 2],
                            i == j ? 1.0 : 0.0, 1e-6);
        }
    }
    float t[9];
    GravityTiltRotation(gravities[0], t);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(t[i], i % 4 == 0 ? 1.0f : 0.0f, 1e-7f);
    const float zero[3] = {0, 0, 0};
    EXPECT_FALSE(GravityTiltRotation(zero, t));
}
}
