// Quartic and cubic roots, the three-point sample spread test and the
// Gauss-Newton refiner's step, accumulation and update.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Tracking/SLAMMap/Estimators/PoseEstimatorHooks.h"

namespace VRIX
{
namespace
{
std::vector<double> Sorted(const double* roots, int32_t count)
{
    std::vector<double> out(roots, roots + count);
    std::sort(out.begin(), out.end());
    return out;
}
}

TEST(PoseEstimatorHooksTest, QuarticRootsByCase)
{
    const struct
    {
        const char* name;
        double a, b, c, d;
        std::vector<double> expected;
    } cases[] = {
        // (x-1)(x-2)(x-3)(x-4)
        {"four distinct", -10, 35, -50, 24, {1, 2, 3, 4}},
        // (x-1)(x-3)(x^2+x+5)
        {"two real, two complex", -3, 4, -17, 15, {1, 3}},
        // (x^2+1)(x^2+4)
        {"none real", 0, 5, 0, 4, {}},
        // x^4 - 5x^2 + 4: biquadratic (q = 0), both branches real
        {"biquadratic four", 0, -5, 0, 4, {-2, -1, 1, 2}},
        // x^4 - 1: biquadratic, the second branch negative
        {"biquadratic two", 0, 0, 0, -1, {-1, 1}},
        // x^4 + x^2 + 1: biquadratic with a negative inner discriminant
        {"biquadratic none", 0, 1, 0, 1, {}},
        // shifted biquadratic: (x-1)^4 - 5 (x-1)^2 + 4 has q = 0 after depression
        {"shifted biquadratic", -4, 1, 6, 0, {-1, 0, 2, 3}},
        // y^4 - 3y^2 + y - 0.75: its resolvent cubic has P = 0 and still
        // gives the two real roots.
        {"resolvent with P = 0", 0, -3, 1, -0.75, {-1.9287506235552356, 1.6336763664137306}},
    };
    for (const auto& c : cases)
    {
        double roots[4];
        const int32_t count = SolveQuartic(c.a, c.b, c.c, c.d, roots);
        ASSERT_EQ(count, static_cast<int32_t>(c.expected.size())) << c.name;
        const std::vector<double> got = Sorted(roots, count);
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.expected[i], 1e-6) << c.name;
    }
}

TEST(PoseEstimatorHooksTest, DepressedCubicRoots)
{
    double roots[3];
    EXPECT_EQ(SolveDepressedCubic(0, 0, roots), 0);  // the single root would be 0
    ASSERT_EQ(SolveDepressedCubic(1, -2, roots), 1);  // y^3 + y - 2 = (y - 1)(y^2 + y + 2)
    EXPECT_NEAR(roots[0], 1.0, 1e-6);
    // (y - 1)(y - 2)(y + 3): three roots, the positive trigonometric root last.
    ASSERT_EQ(SolveDepressedCubic(-7, 6, roots), 3);
    EXPECT_NEAR(roots[2], 2.0, 1e-6);
    const std::vector<double> all = Sorted(roots, 3);
    EXPECT_NEAR(all[0], -3.0, 1e-6);
    EXPECT_NEAR(all[1], 1.0, 1e-6);
}

TEST(PoseEstimatorHooksTest, SampleSpreadByCase)
{
    const float cosine5 = 0.9961947f, spacing = 0.001f * 0.001f;
    const struct
    {
        const char* name;
        float p[3][2];
        float limit;
        bool expected;
    } cases[] = {
        {"well spread", {{0, 0}, {0.1f, 0}, {0, 0.1f}}, cosine5, true},
        {"collinear", {{0, 0}, {0.1f, 0.1f}, {0.2f, 0.2f}}, cosine5, false},
        {"two sides within 3 degrees", {{0, 0}, {0.2f, 0}, {0.1f, 0.0026f}}, cosine5, false},
        {"two sides 10 degrees apart", {{0, 0}, {0.2f, 0}, {0.1f, 0.0176f}}, cosine5, true},
        {"two points within the spacing", {{0, 0}, {0.0005f, 0.0005f}, {0, 0.1f}}, cosine5, false},
        {"limit 1 passes anything", {{0, 0}, {0, 0}, {0, 0}}, 1.0f, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProsacPoseEstimator::isWellSpreadSample(c.p[0], c.p[1], c.p[2], c.limit, spacing), c.expected)
            << c.name;
}

TEST(PoseEstimatorHooksTest, UpdateIsTheLeftExponential)
{
    // A zero update keeps the pose (re-orthonormalisation aside).
    float pose[12] = {0, -1, 0, 1, 0, 0, 0, 0, 1, 0.5f, -0.25f, 3.0f};
    const float zero[6] = {};
    ASSERT_TRUE(PoseRefinerGN::applyUpdate(pose, zero));
    const float expected[12] = {0, -1, 0, 1, 0, 0, 0, 0, 1, 0.5f, -0.25f, 3.0f};
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(pose[i], expected[i], 1e-6f) << i;

    // A quarter turn about z on the identity, with a translation along x:
    // the exponential's V turns half of it towards y.
    float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    const float halfPi = 1.5707963f;
    const float turn[6] = {0, 0, halfPi, 1, 0, 0};
    ASSERT_TRUE(PoseRefinerGN::applyUpdate(identity, turn));
    EXPECT_NEAR(identity[1], -1.0f, 1e-6f);
    EXPECT_NEAR(identity[3], 1.0f, 1e-6f);
    EXPECT_NEAR(identity[9], std::sin(halfPi) / halfPi, 1e-6f);
    EXPECT_NEAR(identity[10], (1.0f - std::cos(halfPi)) / halfPi, 1e-6f);

    // Series and closed form agree across theta = 0.01.
    for (float theta : {0.0099f, 0.0101f})
    {
        float a[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1};
        const float d[6] = {theta, 0, 0, 0, 0.1f, 0};
        ASSERT_TRUE(PoseRefinerGN::applyUpdate(a, d));
        EXPECT_NEAR(a[5], -std::sin(theta), 1e-6f);
        EXPECT_NEAR(a[10], -std::sin(theta) + 0.1f * std::sin(theta) / theta, 1e-5f);
    }

    // Any NaN refuses and leaves the pose alone.
    float kept[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3};
    const float bad[6] = {0, std::nanf(""), 0, 0, 0, 0};
    EXPECT_FALSE(PoseRefinerGN::applyUpdate(kept, bad));
    EXPECT_EQ(kept[9], 1.0f);
    kept[4] = std::nanf("");
    EXPECT_FALSE(PoseRefinerGN::applyUpdate(kept, zero));
}

TEST(PoseEstimatorHooksTest, AccumulateFillsTheUpperTriangle)
{
    const float j[12] = {1, 2, 0, 0, 3, 0, 0, 1, 0, 2, 0, 1};
    const float r[2] = {0.5f, -1.0f};
    float h[36] = {}, g[6] = {};
    PoseRefinerGN::accumulate(j, r, h, g, 2.0f);
    for (int a = 0; a < 6; ++a)
    {
        EXPECT_FLOAT_EQ(g[a], 2.0f * (r[0] * j[a] + r[1] * j[6 + a])) << a;
        for (int b = 0; b < 6; ++b)
            EXPECT_FLOAT_EQ(h[6 * a + b], b >= a ? 2.0f * (j[a] * j[b] + j[6 + a] * j[6 + b]) : 0.0f) << a << "," << b;
    }
}

TEST(PoseEstimatorHooksTest, StepMovesTowardsTheObservationsAndRefusesDegenerateWorkspaces)
{
    // Points seen from the identity pose; the refiner starts shifted along x.
    const float points[8][3] = {{-1, -1, 5}, {1, -1, 5}, {1, 1, 6}, {-1, 1, 6},
                                {0, 0, 4},   {0.5f, -0.5f, 7}, {-0.7f, 0.2f, 5}, {0.3f, 0.8f, 4.5f}};
    PoseRefinerGN refiner;
    refiner.pose[9] = 0.1f;
    auto fill = [&](uint64_t count) {
        refiner.residuals.resize(count);
        refiner.squaredErrors.resize(count);
        for (uint64_t i = 0; i < count; ++i)
        {
            ProjectionResidual& e = refiner.residuals[i];
            const float* p = points[i];
            for (int k = 0; k < 3; ++k)
                e.camera[k] = p[k] + refiner.pose[9 + k];
            e.inverseDepth = 1.0f / e.camera[2];
            e.projected[0] = e.camera[0] * e.inverseDepth;
            e.projected[1] = e.camera[1] * e.inverseDepth;
            e.residual[0] = p[0] / p[2] - e.projected[0];
            e.residual[1] = p[1] / p[2] - e.projected[1];
            e.squaredError = e.residual[0] * e.residual[0] + e.residual[1] * e.residual[1];
            refiner.squaredErrors[i] = e.squaredError;
        }
    };
    fill(3);
    EXPECT_FALSE(PoseGaussNewtonStep(refiner));
    EXPECT_EQ(refiner.pose[9], 0.1f);
    fill(8);
    ASSERT_TRUE(PoseGaussNewtonStep(refiner));
    EXPECT_LT(std::fabs(refiner.pose[9]), 0.02f);
    EXPECT_GT(refiner.squaredThreshold, 0.0f);

    // Points at infinity on the axis constrain two rotations only: the
    // normal matrix has zero rows.
    refiner.pose[9] = 0.1f;
    fill(8);
    for (ProjectionResidual& e : refiner.residuals)
    {
        e.projected[0] = e.projected[1] = 0.0f;
        e.inverseDepth = 0.0f;
    }
    EXPECT_FALSE(PoseGaussNewtonStep(refiner));
    EXPECT_EQ(refiner.pose[9], 0.1f);
}
}
