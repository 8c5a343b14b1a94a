#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdlib>
#include <random>
#include <tuple>
#include <vector>

#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/SLAMTracking/Initialisation/SLAMInitializer.h"
#include "Tracking/SLAMTracking/Initialisation/TwoViewEstimators.h"
#include "Tracking/SmartTerrain/Hooks/PlaneGeometry.h"
#include "tests/support/SlamScenes.h"

using namespace VRIX;

namespace
{
// A rotation about an axis (degrees) as 12 pose values with translation t.
void TestPose(float ax, float ay, float az, float degrees, float tx, float ty, float tz, float pose[12])
{
    AxisAngleToRotation(ax, ay, az, degrees * float(M_PI) / 180.0f, pose);
    pose[9] = tx;
    pose[10] = ty;
    pose[11] = tz;
}

// E = [t]x R of a pose.
void TrueEssential(const float pose[12], float E[9])
{
    const float* R = pose;
    const float* t = pose + 9;
    const float tx[9] = {0, -t[2], t[1], t[2], 0, -t[0], -t[1], t[0], 0};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            E[3 * i + j] = 0.0f;
            for (int k = 0; k < 3; ++k)
                E[3 * i + j] += tx[3 * i + k] * R[3 * k + j];
        }
}

// Points in front of both cameras and their normalised sightings; outliers
// have their current position moved far off.
std::vector<InitializerCorrespondence> Sightings(const float pose[12], int32_t inliers, int32_t outliers,
                                                 uint32_t seed, bool planar = false)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<InitializerCorrespondence> out;
    float E[9];
    TrueEssential(pose, E);
    for (int32_t i = 0; i < inliers + outliers; ++i)
    {
        const float X[3] = {u(random), u(random) * 0.75f, planar ? 3.0f : 3.0f + u(random)};
        float c[3];
        TransformPoint(pose, X, c);
        InitializerCorrespondence k{X[0] / X[2], X[1] / X[2], c[0] / c[2], c[1] / c[2]};
        if (i >= inliers)
        {
            // Moved across its epipolar line, at least 0.05 (25 pixels) away
            // from it.
            float line[3];
            for (int r = 0; r < 3; ++r)
                line[r] = E[3 * r] * k.x1 + E[3 * r + 1] * k.y1 + E[3 * r + 2];
            const float length = std::hypot(line[0], line[1]);
            const float away = (0.05f + 0.15f * (u(random) + 1.0f)) * (u(random) > 0 ? 1.0f : -1.0f);
            k.x2 += away * line[0] / length;
            k.y2 += away * line[1] / length;
        }
        out.push_back(k);
    }
    return out;
}

double Angle(const float a[3], const float b[3])
{
    const double d = double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2];
    const double la = std::sqrt(double(a[0]) * a[0] + double(a[1]) * a[1] + double(a[2]) * a[2]);
    const double lb = std::sqrt(double(b[0]) * b[0] + double(b[1]) * b[1] + double(b[2]) * b[2]);
    return std::acos(std::clamp(d / (la * lb), -1.0, 1.0)) * 180.0 / M_PI;
}
}

// The null vector needs eight rows; eight rows of an exact essential matrix
// give it back up to sign and scale. The 9 x 9 decomposition agrees with
// Eigen's, and rows that are already orthogonal are not rotated.
TEST(InitializerSolvers, NullVectorAndJacobiDecomposition)
{
    float pose[12];
    TestPose(0, 1, 0, 5, 0.3f, 0.02f, 0.05f, pose);
    const std::vector<InitializerCorrespondence> c = Sightings(pose, 8, 0, 3);
    float E[9];
    TrueEssential(pose, E);
    float norm = 0;
    for (float v : E)
        norm += v * v;
    norm = std::sqrt(norm);
    NullVectorAccumulator accumulator;
    float solution[9];
    for (int i = 0; i < 8; ++i)
    {
        const float row[9] = {c[i].x2 * c[i].x1, c[i].x2 * c[i].y1, c[i].x2, c[i].y2 * c[i].x1, c[i].y2 * c[i].y1,
                              c[i].y2, c[i].x1, c[i].y1, 1};
        if (i == 7)
        {
            EXPECT_FALSE(solveNullVector(accumulator, solution));
        }
        addRow(accumulator, row);
    }
    ASSERT_TRUE(solveNullVector(accumulator, solution));
    const float sign = solution[0] * E[0] + solution[1] * E[1] + solution[4] * E[4] > 0 ? 1.0f : -1.0f;
    float length = 0;
    for (int i = 0; i < 9; ++i)
    {
        EXPECT_NEAR(solution[i], sign * E[i] / norm, 2e-3f) << i;
        length += solution[i] * solution[i];
    }
    EXPECT_NEAR(length, 1.0f, 1e-5f);

    std::mt19937 random(9);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    float m[81], values[9], rotation[81];
    Eigen::Matrix<double, 9, 9> peer;
    for (int i = 0; i < 81; ++i)
        peer(i / 9, i % 9) = m[i] = u(random);
    jacobiSVD9(m, values, rotation);
    const Eigen::JacobiSVD<Eigen::Matrix<double, 9, 9>> svd(peer);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(values[i], svd.singularValues()(i), 1e-4) << i;
    // The input is rotation^T diag(values) (rows of m), i.e. rotation^T m.
    for (int r = 0; r < 9; ++r)
        for (int c2 = 0; c2 < 9; ++c2)
        {
            double s = 0;
            for (int k = 0; k < 9; ++k)
                s += double(rotation[9 * k + r]) * m[9 * k + c2];
            EXPECT_NEAR(s, peer(r, c2), 1e-4);
        }
    float diagonal[81] = {}, w[81];
    for (int i = 0; i < 9; ++i)
        diagonal[10 * i] = float(9 - i);
    diagonal[1] = 0.0f;
    jacobiSVD9(diagonal, values, w);
    for (int i = 0; i < 81; ++i)
        EXPECT_EQ(w[i], (i % 10) == 0 ? 1.0f : 0.0f);
}

// The budget of the default parameters is 500 for both; an essential
// sample holding an index twice is refused; a homography whose determinant
// after normalisation is 0.005 is refused (0.011 passes), and a
// correspondence whose denominator is below 1e-4 is never an inlier.
TEST(TwoViewEstimators, BudgetsSampleChecksAndErrors)
{
    EssentialEstimator essential;
    HomographyEstimator homography;
    for (TwoViewEstimator* e : {static_cast<TwoViewEstimator*>(&essential), static_cast<TwoViewEstimator*>(&homography)})
    {
        e->prepareBudget();
        EXPECT_EQ(e->budgetFor(e->parameters.outlierRatio), 500u);
    }
    EXPECT_NEAR(essential.limitRatio(), 0.4406, 1e-4);
    EXPECT_NEAR(homography.limitRatio(), 0.6871, 1e-4);

    float pose[12];
    TestPose(0, 1, 0, 3, 0.2f, 0, 0, pose);
    const std::vector<InitializerCorrespondence> c = Sightings(pose, 9, 0, 5);
    const uint32_t repeated[8] = {0, 1, 2, 3, 4, 5, 6, 0}, distinct[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    float model[9];
    EXPECT_FALSE(essential.solveSample(c.data(), repeated, model));
    EXPECT_TRUE(essential.solveSample(c.data(), distinct, model));

    struct Case
    {
        float sx, sy;
        bool accepted;
    };
    for (const Case k : {Case{0.1f, 0.05f, false}, Case{0.1f, 0.11f, true}})
    {
        std::vector<InitializerCorrespondence> square;
        for (auto [x, y] : {std::pair{-0.3f, -0.2f}, {0.4f, -0.25f}, {0.35f, 0.3f}, {-0.2f, 0.25f}})
            square.push_back({x, y, k.sx * x, k.sy * y});
        const uint32_t sample[4] = {0, 1, 2, 3};
        EXPECT_EQ(homography.solveSample(square.data(), sample, model), k.accepted) << k.sy;
    }
    // The third point on the line through the first two in the reference
    // image (cross product 0: "not positive") but to the left in the
    // current one: refused; not positive in both: the check passes.
    std::vector<InitializerCorrespondence> line = {
        {0, 0, 0, 0}, {0.2f, 0, 0.2f, 0}, {0.4f, 0, 0.4f, 0.05f}, {0.1f, -0.3f, 0.1f, -0.3f}};
    const uint32_t sample[4] = {0, 1, 2, 3};
    EXPECT_FALSE(homography.solveSample(line.data(), sample, model));
    line[2] = {0.4f, -0.05f, 0.4f, -0.05f};
    EXPECT_TRUE(homography.solveSample(line.data(), sample, model));
    const float nearInfinity[9] = {1, 0, 0, 0, 1, 0, 1, 0, 0.00005f};
    EXPECT_TRUE(std::isinf(homography.error(nearInfinity, {0, 0.5f, 0, 0.5f})));
}

// Inliers of an exact relative pose among gross outliers: with n/2 + 1
// inliers the essential estimate succeeds, with n/2 it fails; the
// homography of a plane is found with its inliers.
TEST(TwoViewEstimators, EssentialNeedsMoreThanHalfTheCorrespondences)
{
    float pose[12];
    TestPose(0.2f, 1, 0, 4, 0.25f, 0.03f, 0.04f, pose);
    // 80 correspondences: the pre-test window of 40 holds about 20 inliers,
    // enough to beat the first verified count of 16.
    for (const auto& [inliers, expected] : {std::pair{41, true}, {40, false}})
    {
        std::srand(26);
        EssentialEstimator essential;
        essential.parameters.minIterations = 20000;
        essential.parameters.maxIterations = 30000;
        essential.parameters.threshold = 0.001f;
        const std::vector<InitializerCorrespondence> c = Sightings(pose, inliers, 80 - inliers, 11);
        EXPECT_EQ(estimateEssentialMatrix(essential, c.data(), 80), expected) << inliers;
        if (expected)
        {
            EXPECT_EQ(essential.inliers().size(), size_t(inliers));
        }
    }
    std::srand(26);
    HomographyEstimator homography;
    homography.parameters.threshold = 0.003f;
    const std::vector<InitializerCorrespondence> plane = Sightings(pose, 60, 20, 13, true);
    ASSERT_TRUE(estimateHomography(homography, plane.data(), uint32_t(plane.size())));
    EXPECT_EQ(homography.inliers().size(), 60u);
    // Eight correspondences (four for the homography) refuse at once.
    EssentialEstimator few;
    EXPECT_FALSE(estimateEssentialMatrix(few, plane.data(), 8));
    EXPECT_FALSE(estimateHomography(homography, plane.data(), 4));
}

// The vote table: the winner needs more than seven tenths of the votes and
// fewer than three tenths rejected (7/10 and 3/10 exactly fail in the
// single-precision shares).
TEST(TwoViewInitialisation, CandidateSelectionTable)
{
    const float Ra[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float Rb[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};
    const float t[3] = {1, 0, 0};
    struct Case
    {
        uint32_t votes[5];
        int32_t candidate;  // 0: the identity with zero translation
    };
    const Case cases[] = {
        {{10, 20, 0, 5, 0}, 0}, {{0, 7, 3, 0, 0}, 0}, {{0, 8, 2, 0, 0}, 1},
        {{0, 0, 0, 0, 0}, 0},   {{3, 0, 0, 0, 10}, 0}, {{2, 0, 0, 0, 10}, 4},
        {{0, 1, 0, 9, 0}, 3},
    };
    for (const Case& c : cases)
    {
        float pose[12];
        selectEssentialCandidate(c.votes, Ra, Rb, t, pose);
        const bool rb = pose[4] == 0.0f;
        const int32_t got = pose[9] == 0.0f ? 0 : (rb ? 3 : 1) + (pose[9] < 0.0f ? 1 : 0);
        EXPECT_EQ(got, c.candidate) << c.votes[0] << " " << c.votes[1] << " " << c.votes[2];
    }
}

// The true relative pose is among the decomposition's two solutions, its
// normal that of the plane; the pure rotation has no translation to find.
// Midpoint triangulation recovers a point; a cosine equal to the limit is
// rejected, and a point behind the camera gives nothing.
TEST(TwoViewInitialisation, PlaneDecompositionAndTriangulation)
{
    float pose[12];
    TestPose(0.3f, 1, 0.1f, 6, 0.2f, -0.05f, 0.03f, pose);
    // Plane n.X = d with n = (0, -0.3, -1) normalised through (0, 0, 2).
    float n[3] = {0, -0.3f, 1.0f};
    const float ln = std::sqrt(n[1] * n[1] + 1.0f);
    n[1] /= ln;
    n[2] /= ln;
    const float d = 2.0f * n[2];
    float H[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            H[3 * i + j] = pose[3 * i + j] + pose[9 + i] * n[j] / d;
    float p1[12], p2[12], n1[3], n2[3];
    ASSERT_TRUE(decomposeHomography(H, p1, n1, p2, n2));
    const bool first = Angle(n1, n) < Angle(n2, n);
    const float* normal = first ? n1 : n2;
    const float* solution = first ? p1 : p2;
    EXPECT_LT(Angle(normal, n), 0.1);
    EXPECT_LT(orvex::test::RotationDegrees(orvex::test::SlamPose::of(solution), orvex::test::SlamPose::of(pose)),
              0.1);
    EXPECT_LT(Angle(solution + 9, pose + 9), 0.5);
    const float rotationOnly[9] = {pose[0], pose[1], pose[2], pose[3], pose[4], pose[5], pose[6], pose[7], pose[8]};
    EXPECT_FALSE(decomposeHomography(rotationOnly, p1, n1, p2, n2));

    const float X[3] = {0.3f, -0.2f, 2.5f};
    float c[3];
    TransformPoint(pose, X, c);
    const float ray1[3] = {X[0] / X[2], X[1] / X[2], 1};
    const float x2[3] = {c[0] / c[2], c[1] / c[2], 1};
    const float* R = pose;
    const float ray2[3] = {R[0] * x2[0] + R[3] * x2[1] + R[6], R[1] * x2[0] + R[4] * x2[1] + R[7],
                           R[2] * x2[0] + R[5] * x2[1] + R[8]};
    const float centre[3] = {-(R[0] * pose[9] + R[3] * pose[10] + R[6] * pose[11]),
                             -(R[1] * pose[9] + R[4] * pose[10] + R[7] * pose[11]),
                             -(R[2] * pose[9] + R[5] * pose[10] + R[8] * pose[11])};
    float out[3];
    const float cosine = triangulateMidpoint(ray1, centre, ray2, out);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(out[i], X[i], 1e-4f);

    InitializerFeatures features;
    InitializerFeature f = {};
    f.referenceNormalized = {ray1[0], ray1[1]};
    f.currentNormalized = {x2[0], x2[1]};
    features.pushBack(f);
    InitializerFeatures kept;
    float error = 0;
    triangulateFeatures(pose, features, kept, error, cosine, 0.01f);
    EXPECT_EQ(kept.size(), 0u);
    triangulateFeatures(pose, features, kept, error, std::nextafter(cosine, 2.0f), 0.01f);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NEAR(kept[0].point[2], X[2], 1e-3f);
    EXPECT_LT(error, 1e-9f);
    features[0].lost = 1;
    triangulateFeatures(pose, features, kept, error, 1.0f, 0.01f);
    EXPECT_EQ(kept.size(), 0u);
}

namespace
{
int32_t g_Orientation = 0;
int32_t Orientation()
{
    return g_Orientation;
}
}

// Device axes to camera axes under each surface orientation; the anchor
// normal is the normalised mean of the last four gravity directions, a ring
// summing to zero leaves it; the central median depth and its rescaling.
TEST(InitializerAnchor, GravityRingMedianDepthAndScale)
{
    const PLExtensionPair table[2] = {{"arrgrvr", reinterpret_cast<PLExtensionFunction>(&Orientation)},
                                      {nullptr, nullptr}};
    const PLExtensionPair* previous = PLSwapExtensionTable(table);
    const float device[3] = {1, 2, 3};
    struct Case
    {
        int32_t code;
        float c[3];
    };
    for (const Case& k : {Case{0x10005014, {-2, -1, -3}}, Case{0x10005013, {-1, 2, -3}},
                          Case{0x10005015, {2, 1, -3}}, Case{0x10005012, {1, -2, -3}}, Case{0, {1, -2, -3}}})
    {
        g_Orientation = k.code;
        float out[3];
        EXPECT_EQ(gravityToCamera(device, out), k.code == 0 ? 0x10005010 : k.code);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(out[i], k.c[i]) << std::hex << k.code;
    }

    // Each code: the slow orbit's accelerometer handed over in that code's
    // device axes gives a normal within 2 degrees of "up" in the reference
    // camera.
    const orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 8);
    for (int32_t code : {0x10005012, 0x10005013, 0x10005014, 0x10005015})
    {
        g_Orientation = code;
        SLAMConfiguration configuration;
        SmartPtr<SLAMInitializer> init(new SLAMInitializer(configuration));
        init->release();
        init->setCalibration(orvex::test::SlamCamera());
        for (int32_t frame = 0; frame < 8; ++frame)
        {
            // Relative rotation of the frame to the reference camera.
            const orvex::test::SlamPose& a = orbit.poses[0];
            const orvex::test::SlamPose& b = orbit.poses[size_t(frame)];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    init->rotation[3 * i + j] = b.m[3 * i] * a.m[3 * j] + b.m[3 * i + 1] * a.m[3 * j + 1] +
                                                b.m[3 * i + 2] * a.m[3 * j + 2];
            const orvex::test::ImuSample& s = orbit.accelerometer[size_t(frame * 200 / 30)];
            // Camera axes (c, d, -z) back to the device's (x, y, z).
            const float c = float(s.value.x), dd = float(s.value.y), z = -float(s.value.z);
            float v[3] = {c, -dd, z};
            if (code == 0x10005013)
                v[0] = -c, v[1] = dd;
            else if (code == 0x10005014)
                v[0] = -dd, v[1] = -c;
            else if (code == 0x10005015)
                v[0] = dd, v[1] = c;
            updateAnchor(*init, v);
        }
        // "Up" in the reference camera: the world's -y.
        const orvex::test::SlamPose& a = orbit.poses[0];
        const float up[3] = {-a.m[1], -a.m[4], -a.m[7]};
        EXPECT_LT(Angle(init->anchorNormal, up), 2.0) << std::hex << code;
    }
    PLSwapExtensionTable(previous);

    SLAMConfiguration configuration;
    SmartPtr<SLAMInitializer> init(new SLAMInitializer(configuration));
    init->release();
    init->setCalibration(orvex::test::SlamCamera());
    const float first[3] = {0, 0, -2};
    updateAnchor(*init, first);
    EXPECT_EQ(init->anchorNormal[2], 1.0f);
    const float opposite[3] = {0, 0, 2};
    updateAnchor(*init, opposite);  // the ring sums to zero: kept
    EXPECT_EQ(init->anchorNormal[2], 1.0f);
    EXPECT_EQ(init->anchorOrigin[2], 1.0f);

    // Median depth: 2, 4, 4, 6, 9 about the centre give 4, which the points
    // and the translation are divided by; three features: the middle one.
    const float depths[] = {9, 2, 4, 6, 4, 100};
    for (int i = 0; i < 6; ++i)
    {
        InitializerFeature f = {};
        f.reference = {320.0f + (i == 5 ? 300.0f : float(i)), 240.0f};
        f.point[2] = depths[i];
        init->currentFeatures.pushBack(f);
    }
    init->translation[0] = 8.0f;
    updateAnchor(*init, nullptr);
    EXPECT_EQ(init->currentFeatures[0].point[2], 2.25f);
    EXPECT_EQ(init->translation[0], 2.0f);
    InitializerFeatures three;
    for (float z : {5.0f, 1.0f, 3.0f})
    {
        InitializerFeature f = {};
        f.point[2] = z;
        three.pushBack(f);
    }
    float median[3];
    centralMedianDepth(three, {0, 0}, 5, median);
    EXPECT_EQ(median[2], 3.0f);
    centralMedianDepth(InitializerFeatures(), {0, 0}, 5, median);
    EXPECT_EQ(median[2], 1.0f);

    // The global median: 1, 2, 4, 8 divide by 4; 3, 1, 2 by 2.
    for (const auto& [values, divisor] : {std::pair<std::vector<float>, float>{{1, 2, 4, 8}, 4.0f}, {{3, 1, 2}, 2.0f}})
    {
        init->currentFeatures.truncate(0);
        for (float z : values)
        {
            InitializerFeature f = {};
            f.point[2] = z;
            init->currentFeatures.pushBack(f);
        }
        init->normalizeScale();
        EXPECT_EQ(init->currentFeatures[0].point[2], values[0] / divisor);
    }
}

namespace
{
// Features of points 2-4 away seen from the reference and from the pose,
// their depths started off by the given factor.
InitializerFeatures RefinementFeatures(const float pose[12], float depthFactor, int32_t outliers)
{
    std::mt19937 random(17);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    InitializerFeatures features;
    for (int32_t i = 0; i < 120; ++i)
    {
        const float X[3] = {u(random), 0.75f * u(random), 3.0f + u(random)};
        float c[3];
        TransformPoint(pose, X, c);
        InitializerFeature f = {};
        f.referenceNormalized = {X[0] / X[2], X[1] / X[2]};
        f.currentNormalized = {c[0] / c[2], c[1] / c[2]};
        if (i < outliers)
            f.currentNormalized.y += 0.05f;
        for (int k = 0; k < 3; ++k)
            f.point[k] = X[k] * depthFactor;
        f.smallestParallaxCosine = 1.0f;
        features.pushBack(f);
    }
    return features;
}
}

// Pose and depths from a start 5% off in depth and a pose off by a degree
// and 2 cm: both refinements reach the true pose (the robust one close to
// it with a tenth of the features 25 pixels off); without depth refinement no point
// moves; without features the pose comes back as it was.
TEST(InitializerRefinement, PoseAndDepthsConvergeToTheTruth)
{
    float truth[12];
    TestPose(0.1f, 1, 0, 5, 0.3f, 0.02f, 0.05f, truth);
    float start[12];
    TestPose(0.1f, 1, 0.2f, 6, 0.28f, 0.03f, 0.05f, start);
    for (const bool robust : {false, true})
    {
        InitializerFeatures features = RefinementFeatures(truth, 1.05f, robust ? 12 : 0);
        const InitializerFeatures before = features;
        float cosine = 1.0f, poseOnly[12], out[12];
        int32_t refined = 0;
        if (robust)
            RefinePoseAndDepthsRobust(start, features, refined, false, 4, cosine, 0.01f, poseOnly);
        else
            RefinePoseAndDepths(start, features, refined, false, 2, cosine, poseOnly);
        for (uint64_t i = 0; i < features.size(); ++i)
        {
            EXPECT_EQ(features[i].point[2], before[i].point[2]);
            EXPECT_EQ(features[i].smallestParallaxCosine, 1.0f);
        }
        // Depth steps come only while parallax grows: repeated calls as the
        // tracker makes them frame after frame.
        for (int32_t call = 0; call < 8; ++call)
        {
            for (InitializerFeature& f : features)
                f.smallestParallaxCosine = 1.0f;
            if (robust)
                RefinePoseAndDepthsRobust(poseOnly, features, refined, true, 10, cosine, 0.01f, out);
            else
                RefinePoseAndDepths(poseOnly, features, refined, true, 10, cosine, out);
            std::copy(out, out + 12, poseOnly);
        }
        // The robust cost still feels its outliers at a tenth of their
        // weight: its minimum (Ceres's too) lies 0.31 degrees off the truth.
        EXPECT_LT(orvex::test::RotationDegrees(orvex::test::SlamPose::of(out), orvex::test::SlamPose::of(truth)),
                  robust ? 0.35 : 0.02)
            << robust;
        EXPECT_LT(Angle(out + 9, truth + 9), robust ? 1.0 : 0.2) << robust;
        EXPECT_LT(cosine, 1.0f);
    }
    InitializerFeatures none;
    float cosine = 0.5f, out[12];
    int32_t refined = 7;
    RefinePoseAndDepths(start, none, refined, true, 10, cosine, out);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(out[i], start[i]);
    EXPECT_EQ(cosine, 0.5f);
    EXPECT_EQ(refined, 0);
}

// A least-squares homography of three correspondences has no positive
// pivot: the fit refuses and the local refit keeps the model and list it
// started from (the eight-zero matrix it gave before would map every point
// to the origin).
TEST(TwoViewEstimators, AFailedHomographyFitKeepsTheModelBeforeIt)
{
    const std::vector<InitializerCorrespondence> c = {
        {0.0f, 0.0f, 0.01f, 0.0f}, {0.2f, 0.1f, 0.21f, 0.1f}, {-0.1f, 0.3f, -0.09f, 0.3f}, {0.3f, -0.2f, 0.31f, -0.2f}};
    KitVector<uint32_t> three;
    for (uint32_t i = 0; i < 3; ++i)
        three.pushBack(i);
    float H[9] = {};
    EXPECT_FALSE(fitHomographyLeastSquares(c.data(), three, H));
    HomographyEstimator homography;
    const float start[9] = {1, 0, 0.01f, 0, 1, 0, 0, 0, 1};
    float model[9], sum = 0;
    KitVector<uint32_t> list;
    EXPECT_FALSE(homography.optimise(c.data(), 4, three, start, model, list, sum));
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(model[i], start[i]);
    EXPECT_EQ(list.size(), 3u);
    KitVector<uint32_t> four(three);
    four.pushBack(3);
    EXPECT_TRUE(fitHomographyLeastSquares(c.data(), four, H));
    EXPECT_NEAR(H[2], 0.01f, 1e-5f);
}

// The counting rules of the routes and of the frame tracking: 30 of 100
// triangulated points fail (0.3 of 100 in single precision is 30.000002),
// 31 pass, 19 of 40 fail below 20; the plane solutions of 100 and 60
// points with errors 2e-6 and 1e-6 are ambiguous; 45 current and 6 lost
// of 100 keep tracking, 19 and 30 lose it.
TEST(TwoViewInitialisation, CountingRules)
{
    struct Points
    {
        uint64_t chosen, current;
        bool enough;
    };
    for (const Points& p : {Points{30, 100, false}, Points{31, 100, true}, Points{19, 40, false},
                            Points{20, 40, true}, Points{20, 67, false}})
        EXPECT_EQ(enoughInitialPoints(p.chosen, p.current), p.enough) << p.chosen << " of " << p.current;
    struct Plane
    {
        bool holds1, holds2;
        uint64_t c1, c2;
        float e1, e2;
        int32_t chosen;
    };
    for (const Plane& p : {Plane{true, true, 100, 60, 2e-6f, 1e-6f, 0}, Plane{true, true, 121, 60, 2e-6f, 1e-6f, 1},
                           Plane{true, true, 100, 60, 2e-6f, 0.9e-6f, 2}, Plane{false, true, 100, 1, 0, 1, 2},
                           Plane{false, false, 100, 100, 0, 0, 0}, Plane{true, true, 29, 60, 1e-6f, 1e-6f, 2}})
        EXPECT_EQ(choosePlaneSolution(p.holds1, p.holds2, p.c1, p.c2, p.e1, p.e2), p.chosen) << p.c1 << " " << p.c2;
    EXPECT_FALSE(SLAMInitializer::trackingLost(45, 6, 100));
    EXPECT_TRUE(SLAMInitializer::trackingLost(19, 30, 100));
    EXPECT_FALSE(SLAMInitializer::trackingLost(20, 0, 100));
}

// tryInitialize goes on to the routes with 30 of 60 features past the
// parallax limit (it empties the candidate lists), not with 29 of 59.
TEST(SLAMInitializer, TryInitializeNeedsHalfTheFeaturesWithParallax)
{
    SLAMConfiguration configuration;
    SmartPtr<SLAMInitializer> init(new SLAMInitializer(configuration));
    init->release();
    init->setCalibration(orvex::test::SlamCamera());
    for (const auto& [count, withParallax, proceeds] : {std::tuple{60, 30, true}, {59, 29, false}})
    {
        init->currentFeatures.truncate(0);
        for (int32_t i = 0; i < count; ++i)
        {
            InitializerFeature f = {};
            f.smallestParallaxCosine = i < withParallax ? 0.98f : 1.0f;
            init->currentFeatures.pushBack(f);
        }
        init->candidatesA.truncate(0);
        init->candidatesA.pushBack(InitializerFeature{});
        SLAMTrackingResult result;
        EXPECT_FALSE(init->tryInitialize(result));  // no correspondences: both routes fail
        EXPECT_EQ(init->candidatesA.empty(), proceeds) << count;
    }
}
