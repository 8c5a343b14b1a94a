// The pose costs of the six-parameter Gauss-Newton driver: the depth
// alignment cost, the reprojection cost's thresholds and weighted RMS, the
// prior weights of the weighted cost, and the driver on their sum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "Tracking/SLAMTracking/Pose/DepthAlignmentCost.h"
#include "Tracking/SLAMTracking/Pose/WeightedReprojectionCost.h"
#include "Tracking/SLAMPackages/Hooks/SE3GaussNewton.h"
#include "Tracking/SLAMPackages/Hooks/WeightedSumCost.h"
#include "tests/support/PoseCorrespondenceScenes.h"

namespace VRIX
{
namespace
{
const float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// Measurements at depth 2 on a grid, seen exactly from the identity, with
// the first one's x observation moved by `offset`.
KitVector<PointMeasurement> Grid(int32_t count, float offset)
{
    KitVector<PointMeasurement> m;
    for (int32_t i = 0; i < count; ++i)
    {
        PointMeasurement p;
        p.world[0] = 0.25f * float(i % 4) - 0.5f;
        p.world[1] = 0.25f * float(i / 4) - 0.5f;
        p.world[2] = 2.0f;
        p.x = p.world[0] / 2.0f + (i == 0 ? offset : 0.0f);
        p.y = p.world[1] / 2.0f;
        m.pushBack(p);
    }
    return m;
}

KitVector<float> Ones(uint64_t n)
{
    KitVector<float> w;
    for (uint64_t i = 0; i < n; ++i)
        w.pushBack(1.0f);
    return w;
}

struct Normal
{
    float h[36] = {};
    float g[6] = {};
};

Normal Accumulated(PoseCost& cost, const float pose[12])
{
    Normal n;
    cost.accumulate(pose, n.h, n.g);
    return n;
}
}

TEST(DepthAlignmentCost, ResidualsScaleAndNormalEquationsByCase)
{
    // Identity pose: each element's camera depth is its world z.
    const struct
    {
        const char* name;
        std::vector<float> residuals;  // d - z' per element, z' = 2
        float thresholdSquared;        // < 0: finite and positive, checked by formula
        int32_t used;
    } cases[] = {
        {"none", {}, 1.0f, 0},
        // Three: the correction 1 + 5 / 0 makes the scale infinite, every
        // element weighs 1 (also with a median of 0).
        {"three", {0.0f, 0.0f, 0.5f}, std::numeric_limits<float>::infinity(), 3},
        // Exact data (median 0): weight 1 to the zero residuals only.
        {"zero scale", {0.0f, 0.0f, 0.0f, 0.0f, 0.1f, 0.2f, 0.3f}, 0.0f, 4},
        // The median 0.01^2 over eight: one 3 m off is past c and left out.
        {"one far off", {0.01f, -0.01f, 0.01f, -0.01f, 0.01f, -0.01f, 0.01f, 3.0f}, -1.0f, 7},
    };
    for (const auto& c : cases)
    {
        DepthAlignmentCost cost;
        for (size_t i = 0; i < c.residuals.size(); ++i)
        {
            const float x = 0.3f * float(i) - 0.6f, y = 0.1f * float(i);
            cost.elements.pushBack({{x, y, 2.0f}, 2.0f + c.residuals[i], {0, 0, 0}});
        }
        double sum = 0.0;
        for (float r : c.residuals)
            sum += double(r) * r;
        EXPECT_NEAR(cost.error(kIdentity, true), sum, 1e-5) << c.name;
        if (c.thresholdSquared >= 0.0f)
        {
            EXPECT_EQ(cost.thresholdSquared(), c.thresholdSquared) << c.name;
        }
        else
        {
            const double n = double(c.residuals.size());
            const double k = 1.4826 * (1.0 + 5.0 / (2.0 * n - 6.0)) * 4.6851 * 0.01;
            EXPECT_NEAR(cost.thresholdSquared(), k * k, 1e-4 * k * k) << c.name;
        }
        const Normal n = Accumulated(cost, kIdentity);
        EXPECT_EQ(cost.usedCount(), c.used) << c.name;
        // Against the formula: w = (1 - r^2 / c^2)^2 (1 at a zero scale's
        // exact residuals), J = (0, 0, 1, y, -x, 0).
        Normal expected;
        for (size_t i = 0; i < c.residuals.size(); ++i)
        {
            const float r = c.residuals[i], c2 = cost.thresholdSquared();
            float w = 0.0f;
            if (c2 == 0.0f)
                w = r == 0.0f ? 1.0f : 0.0f;
            else if (r * r < c2)
                w = (1.0f - r * r / c2) * (1.0f - r * r / c2);
            const DepthAlignmentCost::Element& e = cost.elements[i];
            const float J[6] = {0, 0, 1, e.camera[1], -e.camera[0], 0};
            for (int a = 0; a < 6; ++a)
            {
                for (int b = a; b < 6; ++b)
                    expected.h[6 * a + b] += w * J[a] * J[b];
                expected.g[a] += w * r * J[a];
            }
        }
        for (int k = 0; k < 36; ++k)
            EXPECT_NEAR(n.h[k], expected.h[k], 1e-5f) << c.name << " H " << k;
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(n.g[k], expected.g[k], 1e-5f) << c.name << " g " << k;
    }
}

TEST(DepthAlignmentCost, AnElementExactlyOnTheThresholdIsSkipped)
{
    // Seven residuals of +-m fix the median; an eighth beyond it leaves the
    // scale alone. Elements at camera depth 0 make the residual the
    // measured depth exactly, so one can sit at r^2 = c^2 (b = 0).
    auto build = [](float m, float eighth) {
        DepthAlignmentCost cost;
        for (int32_t i = 0; i < 7; ++i)
            cost.elements.pushBack({{0.1f * float(i), 0.05f * float(i), 0.0f}, (i % 2 ? -m : m), {0, 0, 0}});
        cost.elements.pushBack({{0.3f, -0.2f, 0.0f}, eighth, {0, 0, 0}});
        return cost;
    };
    float m = 0.0f, onThreshold = 0.0f, c2 = 0.0f;
    for (float trial = 0.01f; trial < 0.0101f && onThreshold == 0.0f; trial = std::nextafter(trial, 1.0f))
    {
        m = trial;
        DepthAlignmentCost probe = build(m, 10.0f);
        probe.error(kIdentity, false);
        c2 = probe.thresholdSquared();
        float r = std::sqrt(c2);
        for (int32_t k = 0; k < 8 && onThreshold == 0.0f; ++k, r = std::nextafter(r, 0.0f))
            if (r * r == c2)
                onThreshold = r;
    }
    ASSERT_GT(onThreshold, 0.0f);
    DepthAlignmentCost on = build(m, onThreshold), beyond = build(m, 10.0f);
    on.error(kIdentity, false);
    beyond.error(kIdentity, false);
    ASSERT_EQ(on.thresholdSquared(), c2);
    ASSERT_EQ(on.residuals()[7] * on.residuals()[7], c2);
    const Normal a = Accumulated(on, kIdentity), b = Accumulated(beyond, kIdentity);
    EXPECT_EQ(on.usedCount(), 7);
    for (int k = 0; k < 36; ++k)
        EXPECT_EQ(a.h[k], b.h[k]) << k;
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(a.g[k], b.g[k]) << k;
}

TEST(DepthAlignmentCost, PullsTheDepthOfAReprojectionRefinementOntoTheMeasurements)
{
    // Points seen from the truth, a start 5 cm short along the optical axis:
    // the reprojection and depth terms together refine onto the truth, and
    // the depth term alone has too few constraints to solve.
    const orvex::test::PoseScene s = orvex::test::MakePoseScene(40, 0, 0.0f, 21);
    KitVector<PointMeasurement> m;
    DepthAlignmentCost depth;
    for (const PoseCorrespondence& c : s.correspondences)
    {
        PointMeasurement p;
        std::copy(c.point, c.point + 3, p.world);
        p.x = c.observed[0];
        p.y = c.observed[1];
        m.pushBack(p);
        float camera[3];
        orvex::test::CameraPoint(s.truth, c.point, camera);
        depth.elements.pushBack({{c.point[0], c.point[1], c.point[2]}, camera[2], {0, 0, 0}});
    }
    const KitVector<float> weights = Ones(m.size());
    WeightedReprojectionCost reprojection;
    ASSERT_TRUE(reprojection.bind(m, weights, 0.0f));
    float start[12];
    std::copy(s.truth, s.truth + 12, start);
    start[11] -= 0.05f;
    SE3GaussNewton alone;
    EXPECT_EQ(SE3GaussNewton::refine(alone, start, depth), 0);

    WeightedSumCost sum;
    sum.add(reprojection, 1.0f);
    sum.add(depth, 0.01f);
    SE3GaussNewton both;
    ASSERT_EQ(SE3GaussNewton::refine(both, start, sum), 1);
    float degrees = 0.0f, metres = 0.0f;
    orvex::test::PoseGap(both.pose, s.truth, degrees, metres);
    EXPECT_LT(metres, 1e-4f);
    EXPECT_LT(degrees, 0.01f);
    EXPECT_GE(depth.usedCount(), 20);  // at least those up to the median
    EXPECT_LT(sum.termError(1), 1e-8f);
}

TEST(ReprojectionCost, ThresholdsWeightsAndTheWeightedRms)
{
    // Residual 0.25 on the first of eight: e = 0.0625 exactly.
    const KitVector<PointMeasurement> m = Grid(8, 0.25f);
    const KitVector<float> weights = Ones(8);
    WeightedReprojectionCost cost;
    ASSERT_TRUE(cost.bind(m, weights, 0.0f));

    // Fixed threshold 0: the median's (seven exact: c = 0), the exact ones
    // weigh 1, the one off weighs 0; the weighted RMS is 0, the plain one
    // sqrt(0.0625 / 8).
    EXPECT_EQ(cost.error(kIdentity, true), 0.0f);
    EXPECT_EQ(cost.thresholdSquared(), 0.0f);
    EXPECT_EQ(cost.residuals()[0].weight, 0.0f);
    EXPECT_EQ(cost.residuals()[1].weight, 1.0f);
    EXPECT_NEAR(cost.error(kIdentity, false), std::sqrt(0.0625f / 8.0f), 1e-6f);

    // Any other threshold is squared and used as it is. At exactly c (e =
    // c^2) the weight is 0 and the normal equations are those of the rest;
    // at 2c the weight is (1 - 1/4)^2.
    cost.fixedThreshold = 0.25f;
    cost.error(kIdentity, true);
    EXPECT_EQ(cost.thresholdSquared(), 0.0625f);
    EXPECT_EQ(cost.residuals()[0].weight, 0.0f);
    const Normal onThreshold = Accumulated(cost, kIdentity);
    const KitVector<PointMeasurement> rest = Grid(8, 0.0f);
    KitVector<float> withoutFirst = Ones(8);
    withoutFirst[0] = 0.0f;
    WeightedReprojectionCost masked;
    ASSERT_TRUE(masked.bind(rest, withoutFirst, 0.25f));
    masked.error(kIdentity, true);
    const Normal maskedNormal = Accumulated(masked, kIdentity);
    for (int k = 0; k < 36; ++k)
        EXPECT_EQ(onThreshold.h[k], maskedNormal.h[k]) << k;
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(onThreshold.g[k], maskedNormal.g[k]) << k;
    cost.fixedThreshold = 0.5f;
    cost.error(kIdentity, true);
    EXPECT_FLOAT_EQ(cost.residuals()[0].weight, 0.5625f);

    // Every weight 0 (all beyond a tiny fixed threshold): the weighted RMS
    // is NaN and the driver answers 0.
    const KitVector<PointMeasurement> off = Grid(8, 0.0f);
    KitVector<PointMeasurement> shifted = off;
    for (PointMeasurement& p : shifted)
        p.x += 0.1f;
    WeightedReprojectionCost far;
    ASSERT_TRUE(far.bind(shifted, weights, 1e-3f));
    EXPECT_TRUE(std::isnan(far.error(kIdentity, true)));
    SE3GaussNewton state;
    state.robustError = 1;
    EXPECT_EQ(SE3GaussNewton::refine(state, kIdentity, far), 0);

    // Three records: the adaptive squared threshold is +infinity, weights 1,
    // also on exact data (median 0).
    ReprojectionCost three;
    three.setPoints(reinterpret_cast<const float*>(off.data()), 3, 8);
    three.error(kIdentity, true);
    EXPECT_EQ(three.thresholdSquared(), std::numeric_limits<float>::infinity());
    for (const auto& r : three.residuals())
        EXPECT_EQ(r.weight, 1.0f);
}

TEST(ReprojectionCost, AZeroPriorWeightRemovesAMeasurementEverywhere)
{
    // Nine measurements, the first 0.02 off and weighted 0: the weighted RMS
    // and the normal equations are those of the other eight at the same
    // fixed threshold; the plain RMS still counts it.
    KitVector<PointMeasurement> nine = Grid(9, 0.02f);
    nine[3].x += 0.004f;  // a residual that keeps a weight below 1
    KitVector<float> weights = Ones(9);
    weights[0] = 0.0f;
    weights[5] = 0.7f;
    WeightedReprojectionCost withZero;
    ASSERT_TRUE(withZero.bind(nine, weights, 0.05f));
    KitVector<PointMeasurement> eight;
    KitVector<float> eightWeights;
    for (uint64_t i = 1; i < 9; ++i)
    {
        eight.pushBack(nine[i]);
        eightWeights.pushBack(weights[i]);
    }
    WeightedReprojectionCost without;
    ASSERT_TRUE(without.bind(eight, eightWeights, 0.05f));
    EXPECT_FLOAT_EQ(withZero.error(kIdentity, true), without.error(kIdentity, true));
    EXPECT_GT(withZero.error(kIdentity, false), without.error(kIdentity, false));
    withZero.error(kIdentity, true);
    without.error(kIdentity, true);
    const Normal a = Accumulated(withZero, kIdentity), b = Accumulated(without, kIdentity);
    for (int k = 0; k < 36; ++k)
        EXPECT_NEAR(a.h[k], b.h[k], 1e-5f * (1.0f + std::fabs(b.h[k]))) << k;
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(a.g[k], b.g[k], 1e-7f) << k;
}

// Points at the camera's plane, behind it or not finite, beside exact ones
// in front: each has squared error +infinity and weight 0, whatever the
// threshold (the median's, three points' infinite one, a fixed one); the
// rest weigh as without them, nothing not finite reaches the normal
// equations, and a refinement from the truth stays there. With every point
// so marked the refinement answers 0 and the pose stays finite.
TEST(ReprojectionCost, PointsAtOrBehindTheCameraWeighNothing)
{
    KitVector<PointMeasurement> m = Grid(12, 0.0f);
    m[1].world[2] = 0.0f;  // on the camera's plane
    m[5].world[2] = -1.0f;
    m[9].world[0] = std::numeric_limits<float>::quiet_NaN();
    m[10].world[1] = std::numeric_limits<float>::infinity();
    const std::vector<uint64_t> marked = {1, 5, 9, 10};
    const KitVector<float> weights = Ones(12);
    for (float threshold : {0.0f, 0.01f})
    {
        WeightedReprojectionCost cost;
        ASSERT_TRUE(cost.bind(m, weights, threshold));
        EXPECT_EQ(cost.error(kIdentity, true), 0.0f);
        EXPECT_EQ(cost.error(kIdentity, false), std::numeric_limits<float>::infinity());
        for (uint64_t i = 0; i < 12; ++i)
        {
            const bool bad = std::find(marked.begin(), marked.end(), i) != marked.end();
            EXPECT_EQ(cost.residuals()[i].weight, bad ? 0.0f : 1.0f) << i;
            EXPECT_EQ(cost.residuals()[i].squaredError, bad ? std::numeric_limits<float>::infinity() : 0.0f) << i;
        }
        const Normal n = Accumulated(cost, kIdentity);
        for (float h : n.h)
            EXPECT_TRUE(std::isfinite(h));
        for (float g : n.g)
            EXPECT_EQ(g, 0.0f);
        SE3GaussNewton state;
        state.robustError = 1;
        ASSERT_EQ(SE3GaussNewton::refine(state, kIdentity, cost), 1);
        for (int32_t k = 0; k < 12; ++k)
            EXPECT_NEAR(state.pose[k], kIdentity[k], 1e-6f) << k;
    }
    // Three records, one behind: the infinite threshold keeps it at 0.
    ReprojectionCost three;
    three.setPoints(reinterpret_cast<const float*>(m.data()) + 4 * 8, 3, 8);
    three.error(kIdentity, true);
    EXPECT_EQ(three.residuals()[1].weight, 0.0f);
    EXPECT_EQ(three.residuals()[0].weight, 1.0f);

    KitVector<PointMeasurement> behind = Grid(8, 0.0f);
    for (PointMeasurement& p : behind)
        p.world[2] = -2.0f;
    WeightedReprojectionCost none;
    ASSERT_TRUE(none.bind(behind, Ones(8), 0.0f));
    SE3GaussNewton state;
    state.robustError = 1;
    EXPECT_EQ(SE3GaussNewton::refine(state, kIdentity, none), 0);
    for (float v : state.pose)
        EXPECT_TRUE(std::isfinite(v));
}

// A step that raises the error still replaces the pose: the refiner keeps
// no best pose. A cost whose error grows the farther it goes, with normal
// equations that always step +1 along x, moves x by 1 per iteration.
TEST(SE3GaussNewton, AStepThatRaisesTheErrorStillReplacesThePose)
{
    struct Climbing : PoseCost
    {
        float error(const float pose[12], bool) override { return 1.0f + pose[9] * pose[9]; }
        void accumulate(const float*, float H[36], float g[6]) override
        {
            for (int32_t i = 0; i < 6; ++i)
                H[7 * i] += 1.0f;
            g[0] += 1.0f;
        }
    } climbing;
    SE3GaussNewton state;
    state.minIterations = state.maxIterations = 3;
    state.convergenceThreshold = 0.0f;
    ASSERT_EQ(SE3GaussNewton::refine(state, kIdentity, climbing), 1);
    EXPECT_FLOAT_EQ(state.pose[9], 3.0f);
    EXPECT_FLOAT_EQ(state.initialError, 1.0f);
    EXPECT_FLOAT_EQ(state.currentError, 10.0f);
}
}
