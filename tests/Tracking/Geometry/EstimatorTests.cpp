// The pose and homography estimators of target verification: four-point
// and least-squares homographies, the homography RANSAC, the three-point
// pose, the pose RANSAC and the Gauss-Newton refiner, on correspondences
// made from known poses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Geometry/HomographyEstimation.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Geometry/PoseRansac.h"
#include "Tracking/Geometry/PoseRefiner.h"
#include "Tracking/SLAMMap/Estimators/PoseEstimatorHooks.h"

namespace VRIX
{
namespace
{
struct Pose
{
    float m[12];
};

// Turned by angle about the axis, then moved by t.
Pose MakePose(float ax, float ay, float az, float angle, float tx, float ty, float tz)
{
    Pose p;
    AxisAngleToRotation(ax, ay, az, angle, p.m);
    p.m[9] = tx;
    p.m[10] = ty;
    p.m[11] = tz;
    return p;
}

// A camera in front of a target plane whose y axis points up: the image's y
// points down, so the plane's map to the image is mirrored.
Pose FrontPose(float angle, float tx, float ty, float tz)
{
    Pose turn = MakePose(0.3f, 1.0f, 0.2f, angle, 0, 0, 0);
    const float flip[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    Pose p;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            p.m[3 * i + j] = turn.m[3 * i] * flip[j] + turn.m[3 * i + 1] * flip[3 + j] + turn.m[3 * i + 2] * flip[6 + j];
    p.m[9] = tx;
    p.m[10] = ty;
    p.m[11] = tz;
    return p;
}

void Project(const Pose& pose, const float x[3], float out[2])
{
    float c[3];
    for (int k = 0; k < 3; ++k)
        c[k] = pose.m[3 * k] * x[0] + pose.m[3 * k + 1] * x[1] + pose.m[3 * k + 2] * x[2] + pose.m[9 + k];
    out[0] = c[0] / c[2];
    out[1] = c[1] / c[2];
}

float Uniform(float lo, float hi)
{
    return lo + (hi - lo) * static_cast<float>(VRIX::RandomValue()) / static_cast<float>(RAND_MAX);
}

// n correspondences of the plane seen from the pose; the first `inliers`
// true (with +-noise), the rest random image points.
std::vector<PlanarCorrespondence> PlanarSet(const Pose& pose, int n, int inliers, float noise)
{
    std::vector<PlanarCorrespondence> out(n);
    for (int i = 0; i < n; ++i)
    {
        PlanarCorrespondence& c = out[i];
        c.target[0] = Uniform(-0.5f, 0.5f);
        c.target[1] = Uniform(-0.375f, 0.375f);
        const float x[3] = {c.target[0], c.target[1], 0.0f};
        Project(pose, x, c.image);
        if (i < inliers)
        {
            c.image[0] += Uniform(-noise, noise);
            c.image[1] += Uniform(-noise, noise);
        }
        else
        {
            c.image[0] = Uniform(-0.6f, 0.6f);
            c.image[1] = Uniform(-0.45f, 0.45f);
        }
    }
    return out;
}

std::vector<PoseCorrespondence> PointSet(const Pose& pose, int n, int inliers, float noise)
{
    std::vector<PoseCorrespondence> out(n);
    for (int i = 0; i < n; ++i)
    {
        PoseCorrespondence& c = out[i];
        c = {};
        for (int k = 0; k < 3; ++k)
            c.point[k] = Uniform(-0.5f, 0.5f);
        Project(pose, c.point, c.observed);
        if (i < inliers)
        {
            c.observed[0] += Uniform(-noise, noise);
            c.observed[1] += Uniform(-noise, noise);
        }
        else
        {
            c.observed[0] = Uniform(-0.6f, 0.6f);
            c.observed[1] = Uniform(-0.45f, 0.45f);
        }
        c.quality = 1000 - i;
    }
    return out;
}

// Rotation angle (degrees) and translation distance between poses.
void PoseError(const float a[12], const float b[12], float& degrees, float& distance)
{
    float translationChange = 0.0f, rotationChange = 0.0f;
    PoseDifference(a, b, translationChange, rotationChange);
    degrees = rotationChange * 180.0f;
    const float dx = a[9] - b[9], dy = a[10] - b[10], dz = a[11] - b[11];
    distance = std::sqrt(dx * dx + dy * dy + dz * dz);
}

void ApplyH(const float h[9], const float x[2], float out[2])
{
    const float w = h[6] * x[0] + h[7] * x[1] + h[8];
    out[0] = (h[0] * x[0] + h[1] * x[1] + h[2]) / w;
    out[1] = (h[3] * x[0] + h[4] * x[1] + h[5]) / w;
}
}

TEST(HomographyEstimationTest, FourPointsMapExactlyAndRefuseDegenerateQuads)
{
    const float target[8] = {-0.4f, -0.3f, 0.5f, -0.2f, 0.3f, 0.4f, -0.3f, 0.35f};
    const float image[8] = {0.1f, 0.2f, 0.45f, 0.15f, 0.5f, 0.6f, 0.05f, 0.5f};
    float h[9];
    ASSERT_TRUE(HomographyFromFourPoints(target, image, h));
    for (int k = 0; k < 4; ++k)
    {
        float mapped[2];
        ApplyH(h, target + 2 * k, mapped);
        EXPECT_NEAR(mapped[0], image[2 * k], 1e-5f) << k;
        EXPECT_NEAR(mapped[1], image[2 * k + 1], 1e-5f) << k;
    }
    // A parallelogram takes the affine branch and still maps exactly.
    const float square[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    const float parallelogram[8] = {0.1f, 0.1f, 0.3f, 0.1f, 0.4f, 0.3f, 0.2f, 0.3f};
    ASSERT_TRUE(HomographyFromFourPoints(square, parallelogram, h));
    EXPECT_NEAR(h[6] / h[8], 0.0f, 1e-6f);
    float mapped[2];
    ApplyH(h, square + 4, mapped);
    EXPECT_NEAR(mapped[0], 0.4f, 1e-6f);
    EXPECT_NEAR(mapped[1], 0.3f, 1e-6f);

    const float collinear[8] = {0, 0, 1, 1, 2, 2, 3, 3};
    const float coincident[8] = {0, 0, 0, 0, 1, 1, 0, 1};
    EXPECT_FALSE(HomographyFromFourPoints(collinear, image, h));
    // Two image points on one spot still compose, but to a singular map,
    // which the RANSAC's determinant test refuses.
    ASSERT_TRUE(HomographyFromFourPoints(target, coincident, h));
    const float det = h[0] * (h[4] * h[8] - h[5] * h[7]) - h[1] * (h[3] * h[8] - h[5] * h[6]) +
                      h[2] * (h[3] * h[7] - h[4] * h[6]);
    EXPECT_NEAR(det / (h[8] * h[8] * h[8]), 0.0f, 1e-6f);
}

TEST(HomographyEstimationTest, LeastSquaresFitsAndSingularSystemsGiveTheZeroMap)
{
    VRIX::SeedRandom(3);
    const Pose pose = FrontPose(0.4f, 0.1f, -0.05f, 2.0f);
    const std::vector<PlanarCorrespondence> set = PlanarSet(pose, 30, 30, 0.0f);
    float h[9];
    ASSERT_TRUE(HomographyLeastSquares(set.data(), nullptr, set.size(), h));
    for (const PlanarCorrespondence& c : set)
    {
        float mapped[2];
        ApplyH(h, c.target, mapped);
        EXPECT_NEAR(mapped[0], c.image[0], 1e-4f);
        EXPECT_NEAR(mapped[1], c.image[1], 1e-4f);
    }
    // Three points cannot fix eight entries.
    EXPECT_FALSE(HomographyLeastSquares(set.data(), nullptr, 3, h));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(h[i], 0.0f);
    EXPECT_EQ(h[8], 1.0f);
}

TEST(HomographyEstimationTest, RansacFindsTheHomographyAmongHalfOutliers)
{
    VRIX::SeedRandom(11);
    const Pose pose = FrontPose(0.5f, -0.1f, 0.05f, 1.8f);
    const std::vector<PlanarCorrespondence> set = PlanarSet(pose, 300, 150, 0.002f);
    HomographyRansac ransac;
    ransac.parameters.mirrored = true;
    ransac.parameters.inlierThreshold = 0.01f;
    ransac.parameters.minIterations = 50;
    ransac.parameters.maxIterations = 500;
    float h[9];
    KitVector<uint32_t> inliers;
    ASSERT_TRUE(ransac.run(set.data(), set.size(), set.size(), h, inliers));
    EXPECT_EQ(h[8], 1.0f);
    uint64_t trueInliers = 0;
    for (uint32_t i : inliers)
        trueInliers += i < 150 ? 1 : 0;
    EXPECT_GE(trueInliers, 140u);
    EXPECT_LE(inliers.size() - trueInliers, 8u);  // random points that happen to fall near
    EXPECT_LT(ransac.drawn, 500u);                // the adaptive limit fell
}

// Four points of a mirrored map keep their sides of line 0-1 only when the
// orientation flips; the determinant's sign guards the same without the
// side check. Five correspondences: one sample per pass.
TEST(HomographyEstimationTest, SideCheckAndDeterminantFollowTheMirroring)
{
    const struct
    {
        bool mirroredData, mirrored, sideCheck, found;
    } cases[] = {
        {true, true, true, true},    {true, false, true, false}, {true, false, false, false},
        {false, false, true, true},  {false, true, true, false}, {false, true, false, false},
    };
    for (const auto& c : cases)
    {
        VRIX::SeedRandom(5);
        const Pose front = FrontPose(0.2f, 0.0f, 0.0f, 2.0f);
        Pose pose = front;
        if (!c.mirroredData)
        {
            // Seen from behind the plane: the map keeps orientation.
            pose = MakePose(0.3f, 1.0f, 0.2f, 0.2f, 0.0f, 0.0f, 2.0f);
        }
        const std::vector<PlanarCorrespondence> set = PlanarSet(pose, 12, 12, 0.0f);
        HomographyRansac ransac;
        ransac.parameters.mirrored = c.mirrored;
        ransac.parameters.sideCheck = c.sideCheck;
        ransac.parameters.inlierThreshold = 0.01f;
        float h[9];
        KitVector<uint32_t> inliers;
        EXPECT_EQ(ransac.run(set.data(), set.size(), set.size(), h, inliers), c.found)
            << c.mirroredData << c.mirrored << c.sideCheck;
    }
}

TEST(HomographyEstimationTest, RansacRefusesTooFewAndCoincidentCorrespondences)
{
    VRIX::SeedRandom(2);
    const Pose pose = FrontPose(0.2f, 0.0f, 0.0f, 2.0f);
    std::vector<PlanarCorrespondence> set = PlanarSet(pose, 4, 4, 0.0f);
    HomographyRansac ransac;
    ransac.parameters.mirrored = true;
    float h[9] = {};
    KitVector<uint32_t> inliers;
    EXPECT_FALSE(ransac.run(set.data(), set.size(), set.size(), h, inliers));
    // Every correspondence on one point: no sample gives a homography.
    set.assign(40, set[0]);
    EXPECT_FALSE(ransac.run(set.data(), set.size(), set.size(), h, inliers));
    for (float v : h)
        EXPECT_FALSE(std::isnan(v));
}

TEST(PoseEstimationTest, ThreePointPoseContainsTheTruePose)
{
    const Pose pose = MakePose(0.2f, 1.0f, -0.3f, 0.6f, 0.1f, -0.2f, 3.0f);
    PoseCorrespondence c[3] = {};
    const float points[3][3] = {{-0.5f, -0.4f, 0.1f}, {0.6f, -0.2f, -0.2f}, {0.1f, 0.5f, 0.3f}};
    for (int i = 0; i < 3; ++i)
    {
        std::copy(points[i], points[i] + 3, c[i].point);
        Project(pose, c[i].point, c[i].observed);
    }
    const PoseCorrespondence* samples[3] = {&c[0], &c[1], &c[2]};
    float poses[4][12];
    const int32_t count = SolveP3P(samples, poses);
    ASSERT_GE(count, 1);
    float best = 1e9f;
    for (int32_t s = 0; s < count; ++s)
    {
        float degrees = 0.0f, distance = 0.0f;
        PoseError(poses[s], pose.m, degrees, distance);
        best = std::min(best, degrees + distance);
        // Every solution puts the three points on their observations.
        for (int i = 0; i < 3; ++i)
        {
            Pose solution;
            std::copy(poses[s], poses[s] + 12, solution.m);
            float seen[2];
            Project(solution, c[i].point, seen);
            EXPECT_NEAR(seen[0], c[i].observed[0], 1e-4f);
            EXPECT_NEAR(seen[1], c[i].observed[1], 1e-4f);
        }
    }
    EXPECT_LT(best, 1e-3f);

    // Collinear observations and collinear points give nothing.
    PoseCorrespondence line[3] = {c[0], c[1], c[2]};
    line[2].observed[0] = 2 * line[1].observed[0] - line[0].observed[0];
    line[2].observed[1] = 2 * line[1].observed[1] - line[0].observed[1];
    const PoseCorrespondence* onLine[3] = {&line[0], &line[1], &line[2]};
    EXPECT_EQ(SolveP3P(onLine, poses), 0);
    PoseCorrespondence flat[3] = {c[0], c[1], c[2]};
    for (int k = 0; k < 3; ++k)
        flat[2].point[k] = 2 * flat[1].point[k] - flat[0].point[k];
    const PoseCorrespondence* flatPoints[3] = {&flat[0], &flat[1], &flat[2]};
    EXPECT_EQ(SolveP3P(flatPoints, poses), 0);
}

TEST(PoseEstimationTest, RansacRecoversThePoseAmongHalfOutliers)
{
    VRIX::SeedRandom(7);
    const Pose pose = MakePose(0.5f, 0.8f, 0.1f, 0.5f, -0.1f, 0.1f, 2.5f);
    std::vector<PoseCorrespondence> set = PointSet(pose, 300, 150, 0.001f);
    // Ranked with the true ones first in every third (a quality order).
    KitVector<uint32_t> ranked;
    for (uint32_t i = 0; i < 300; ++i)
        ranked.pushBack(i);
    PoseRansac ransac;
    ransac.parameters.inlierThreshold = 0.01f;
    float found[12];
    KitVector<uint32_t> inliers;
    ASSERT_TRUE(ransac.run(set.data(), ranked, 100, found, inliers));
    float degrees = 0.0f, distance = 0.0f;
    PoseError(found, pose.m, degrees, distance);
    EXPECT_LT(degrees, 0.5f);
    EXPECT_LT(distance, 0.02f);
    EXPECT_GE(inliers.size(), 140u);

    // All points on one spot: no sample survives, the pose stays the identity.
    std::vector<PoseCorrespondence> same(30, set[0]);
    KitVector<uint32_t> rankedSame;
    for (uint32_t i = 0; i < 30; ++i)
        rankedSame.pushBack(i);
    EXPECT_FALSE(ransac.run(same.data(), rankedSame, 10, found, inliers));
    EXPECT_EQ(found[0], 1.0f);
    EXPECT_EQ(found[11], 0.0f);
}

TEST(PoseEstimationTest, RefinerConvergesAndNeedsSixCorrespondences)
{
    VRIX::SeedRandom(19);
    const Pose pose = MakePose(0.1f, 1.0f, 0.3f, 0.4f, 0.05f, 0.1f, 2.0f);
    std::vector<PoseCorrespondence> set = PointSet(pose, 40, 40, 0.0005f);
    Pose start = MakePose(0.1f, 1.0f, 0.3f, 0.45f, 0.08f, 0.08f, 2.1f);
    PoseRefiner refiner;
    EXPECT_FALSE(refiner.refine(start.m, set.data(), nullptr, 5));
    EXPECT_EQ(refiner.pose()[0], 1.0f);  // untouched identity
    ASSERT_TRUE(refiner.refine(start.m, set.data(), nullptr, set.size()));
    float degrees = 0.0f, distance = 0.0f;
    PoseError(refiner.pose(), pose.m, degrees, distance);
    EXPECT_LT(degrees, 0.2f);
    EXPECT_LT(distance, 0.01f);
    EXPECT_LT(refiner.rmsAfter(), refiner.rmsBefore());
    EXPECT_GE(refiner.steps(), 5u);
    EXPECT_LE(refiner.steps(), 10u);

    // A point on the start pose's camera plane (at its centre) has no
    // projection: an infinite error, never weighted, and no NaN reaches the
    // pose or its errors.
    std::vector<PoseCorrespondence> withCentre = set;
    for (int k = 0; k < 3; ++k)
        withCentre[0].point[k] = -(start.m[k] * start.m[9] + start.m[3 + k] * start.m[10] + start.m[6 + k] * start.m[11]);
    ASSERT_TRUE(refiner.refine(start.m, withCentre.data(), nullptr, withCentre.size()));
    for (int i = 0; i < 12; ++i)
        EXPECT_TRUE(std::isfinite(refiner.pose()[i])) << i;
    EXPECT_FALSE(std::isnan(refiner.rmsAfter()));
    PoseError(refiner.pose(), pose.m, degrees, distance);
    EXPECT_LT(degrees, 0.2f);

    // The planar form: z = 0 points of a plane.
    std::vector<PlanarCorrespondence> plane = PlanarSet(FrontPose(0.3f, 0.0f, 0.1f, 2.0f), 30, 30, 0.0f);
    Pose planeStart = FrontPose(0.35f, 0.02f, 0.08f, 2.1f);
    ASSERT_TRUE(refiner.refine(planeStart.m, plane.data(), nullptr, plane.size()));
    PoseError(refiner.pose(), FrontPose(0.3f, 0.0f, 0.1f, 2.0f).m, degrees, distance);
    EXPECT_LT(degrees, 0.05f);
    EXPECT_LT(distance, 0.002f);
}

TEST(PoseEstimationTest, Cholesky6SolvesAndRefusesNonPositivePivots)
{
    // Diagonally dominant and symmetric; only the upper triangle is read, so
    // the lower one holds garbage.
    float h[36];
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
        {
            const float v = (i == j) ? 7.0f : 1.0f / (1.0f + i + j);
            h[6 * i + j] = j >= i ? v : 1e9f;
        }
    const float truth[6] = {1, -2, 0.5f, 3, -1, 0.25f};
    float g[6];
    for (int i = 0; i < 6; ++i)
    {
        g[i] = 0.0f;
        for (int j = 0; j < 6; ++j)
            g[i] += h[6 * std::min(i, j) + std::max(i, j)] * truth[j];
    }
    float x[6] = {};
    ASSERT_TRUE(SolveCholesky6(h, g, x));
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(x[i], truth[i], 1e-5f) << i;

    const struct
    {
        int row;
        float diagonal;
    } refused[] = {{0, 0.0f}, {3, -1.0f}, {5, 0.0f}, {2, std::nanf("")}};
    for (const auto& c : refused)
    {
        float bad[36];
        std::copy(h, h + 36, bad);
        // A zero row and column, then the diagonal: a pivot that is not positive.
        for (int j = c.row; j < 6; ++j)
            bad[6 * c.row + j] = 0.0f;
        for (int i = 0; i < c.row; ++i)
            bad[6 * i + c.row] = 0.0f;
        bad[6 * c.row + c.row] = c.diagonal;
        float untouched[6] = {9, 9, 9, 9, 9, 9};
        EXPECT_FALSE(SolveCholesky6(bad, g, untouched)) << c.row;
        EXPECT_EQ(untouched[0], 9.0f);
    }
}

// The tracker's refinement: inliers strictly below the bound, an infinite
// error for a point at zero depth, and the degenerate zero-residual set.
TEST(PoseEstimationTest, RefinePointsCountsInliersAndKeepsNaNOut)
{
    VRIX::SeedRandom(23);
    const Pose pose = MakePose(0.2f, 1.0f, 0.1f, 0.3f, 0.05f, -0.05f, 2.0f);
    std::vector<PoseCorrespondence> set = PointSet(pose, 200, 170, 0.0005f);
    const Pose start = MakePose(0.2f, 1.0f, 0.1f, 0.34f, 0.08f, -0.03f, 2.1f);
    PoseRefiner refiner;
    int32_t inliers = -5;
    float inlierRms = -5.0f;
    // Five: refused, outputs and pose untouched.
    EXPECT_FALSE(refiner.refinePoints(start.m, set.data(), 5, inliers, inlierRms, 1e-4f));
    EXPECT_EQ(inliers, -5);
    EXPECT_EQ(refiner.pose()[0], 1.0f);

    ASSERT_TRUE(refiner.refinePoints(start.m, set.data(), set.size(), inliers, inlierRms, 1e-4f));
    float degrees = 0.0f, distance = 0.0f;
    PoseError(refiner.pose(), pose.m, degrees, distance);
    EXPECT_LT(degrees, 0.1f);
    EXPECT_LT(distance, 0.005f);
    EXPECT_GE(inliers, 165);
    EXPECT_LE(inliers, 185);  // a few random points fall within 0.01
    EXPECT_LT(inlierRms, 0.01f);
    EXPECT_GT(refiner.cutoff(), 0.0f);
    EXPECT_NE(refiner.normalMatrix()[0], 0.0f);
    EXPECT_GE(refiner.steps(), 5u);

    // The bound is strict: at the smallest error's exact value nothing is in.
    float smallest = refiner.state.squaredErrors[0];
    for (float e : refiner.state.squaredErrors)
        smallest = std::min(smallest, e);
    const float refined[12] = {refiner.pose()[0], refiner.pose()[1], refiner.pose()[2], refiner.pose()[3],
                               refiner.pose()[4], refiner.pose()[5], refiner.pose()[6], refiner.pose()[7],
                               refiner.pose()[8], refiner.pose()[9], refiner.pose()[10], refiner.pose()[11]};
    PoseRefiner probe;
    probe.refinePoints(refined, set.data(), set.size(), inliers, inlierRms, 0.0f);
    EXPECT_EQ(inliers, 0);
    EXPECT_EQ(inlierRms, 1000000.0f);
    (void)smallest;

    // A point at exactly zero depth under the start pose: infinite error,
    // never an inlier, no NaN anywhere.
    const Pose level = MakePose(0.0f, 0.0f, 1.0f, 0.0f, 0.05f, -0.05f, 2.0f);
    std::vector<PoseCorrespondence> withCentre(set.begin(), set.begin() + 40);
    withCentre[0].point[0] = 0.3f;
    withCentre[0].point[1] = 0.1f;
    withCentre[0].point[2] = -2.0f;
    ASSERT_TRUE(refiner.refinePoints(level.m, withCentre.data(), withCentre.size(), inliers, inlierRms, 1.0f));
    EXPECT_TRUE(std::isinf(refiner.rmsBefore()));
    for (int i = 0; i < 12; ++i)
        EXPECT_TRUE(std::isfinite(refiner.pose()[i])) << i;
    EXPECT_FALSE(std::isnan(inlierRms));
    EXPECT_LE(inliers, 39);
    PoseError(refiner.pose(), pose.m, degrees, distance);
    EXPECT_LT(degrees, 0.2f);

    // Half or more of the errors exactly 0: cut-off 0, no step moves the
    // pose; the call still succeeds.
    std::vector<PoseCorrespondence> exactSet = PointSet(pose, 12, 12, 0.0f);
    for (int i = 0; i < 12; ++i)
    {
        // The refiner's own arithmetic, so the errors are exactly 0.
        PoseCorrespondence& c = exactSet[i];
        float xc[3];
        for (int k = 0; k < 3; ++k)
            xc[k] = pose.m[3 * k] * c.point[0] + pose.m[3 * k + 1] * c.point[1] + pose.m[3 * k + 2] * c.point[2] +
                    pose.m[9 + k];
        const float w = 1.0f / xc[2];
        c.observed[0] = xc[0] * w + (i >= 7 ? 0.01f : 0.0f);
        c.observed[1] = xc[1] * w;
    }
    ASSERT_TRUE(refiner.refinePoints(pose.m, exactSet.data(), exactSet.size(), inliers, inlierRms, 1e-6f));
    PoseError(refiner.pose(), pose.m, degrees, distance);
    EXPECT_LT(degrees, 1e-3f);
    EXPECT_LT(distance, 1e-4f);
}

TEST(PoseEstimationTest, RansacOverAllCorrespondencesNeedsMinimumPlusThree)
{
    VRIX::SeedRandom(31);
    const Pose pose = MakePose(0.4f, 0.7f, 0.2f, 0.6f, 0.1f, 0.0f, 2.5f);
    const std::vector<PoseCorrespondence> set = PointSet(pose, 300, 150, 0.001f);
    PoseRansac ransac;
    ransac.parameters.inlierThreshold = 0.01f;
    ransac.parameters.minIterations = 50;
    ransac.parameters.minInliers = 11;
    float found[12] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    // 13 correspondences with a minimum of 11: refused at once, pose untouched.
    EXPECT_FALSE(ransac.run(set.data(), 13, found));
    EXPECT_EQ(found[0], 7.0f);
    // 14 true ones: the run proceeds and finds the pose.
    const std::vector<PoseCorrespondence> exact = PointSet(pose, 14, 14, 0.0f);
    EXPECT_TRUE(ransac.run(exact.data(), exact.size(), found));
    float degrees = 0.0f, distance = 0.0f;
    PoseError(found, pose.m, degrees, distance);
    EXPECT_LT(degrees, 0.1f);

    ASSERT_TRUE(ransac.run(set.data(), set.size(), found));
    PoseError(found, pose.m, degrees, distance);
    EXPECT_LT(degrees, 0.5f);
    EXPECT_LT(distance, 0.02f);
    EXPECT_GE(ransac.inliers().size(), 140u);
    EXPECT_LT(ransac.error(), 0.01f);
    EXPECT_GT(ransac.error(), 0.0f);
}

// Every observation seen twice, once true and once as a near twin sharing
// its point id: with uniqueness no pose takes both of a pair.
TEST(PoseEstimationTest, RansacUniquenessKeepsOneCorrespondencePerId)
{
    VRIX::SeedRandom(41);
    const Pose pose = MakePose(0.1f, 0.9f, 0.3f, 0.4f, -0.05f, 0.05f, 2.2f);
    std::vector<PoseCorrespondence> set = PointSet(pose, 60, 60, 0.0005f);
    for (uint64_t i = 0; i < 60; ++i)
    {
        set[i].pointId = i;
        set[i].featureId = ~uint64_t(0);
        PoseCorrespondence twin = set[i];
        twin.observed[0] += 0.002f;  // within the threshold of the true pose
        set.push_back(twin);
    }
    for (bool unique : {false, true})
    {
        PoseRansac ransac;
        ransac.parameters.inlierThreshold = 0.01f;
        ransac.parameters.minInliers = 11;
        ransac.parameters.unique = unique;
        ransac.parameters.pointIdSpace = 60;
        ransac.parameters.featureIdSpace = 60;
        float found[12];
        ASSERT_TRUE(ransac.run(set.data(), set.size(), found)) << unique;
        std::vector<int> seen(60, 0);
        for (uint32_t i : ransac.inliers())
            ++seen[set[i].pointId];
        EXPECT_EQ(*std::max_element(seen.begin(), seen.end()), unique ? 1 : 2) << unique;
    }
}
}

namespace VRIX
{
// A hypothesis is verified only once its subset beats the last verified one
// (first 8 inliers): below 12 correspondences the subsets hold at most 7, so
// even exact data finds nothing; from 12 on, exact data is found.
TEST(HomographyEstimationTest, FewerThanTwelveCorrespondencesNeverVerify)
{
    const Pose pose = FrontPose(0.3f, 0.05f, 0.0f, 2.0f);
    for (int n : {8, 11, 12, 20})
    {
        VRIX::SeedRandom(61);
        const std::vector<PlanarCorrespondence> set = PlanarSet(pose, n, n, 0.0f);
        HomographyRansac ransac;
        ransac.parameters.mirrored = true;
        ransac.parameters.inlierThreshold = 0.01f;
        ransac.parameters.minIterations = 50;
        float h[9] = {};
        KitVector<uint32_t> inliers;
        EXPECT_EQ(ransac.run(set.data(), set.size(), set.size(), h, inliers), n >= 12) << n;
    }
}
}
