// The map's robust pose estimator and its Tukey-weighted refiner on
// correspondences of known poses: the quality order, the sample budget, the
// refinement rules and the final result, the refiner's index-list
// refinement, its step count and its zero-scale and threshold cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Geometry/PoseRansac.h"
#include "Tracking/Geometry/RansacSchedule.h"
#include "Tracking/SLAMMap/Estimators/PoseEstimatorHooks.h"
#include "tests/support/PoseCorrespondenceScenes.h"

namespace VRIX
{
namespace
{
using orvex::test::MakePoseScene;
using orvex::test::PoseGap;
using orvex::test::PoseScene;

KitVector<uint32_t> AllIndices(uint64_t n)
{
    KitVector<uint32_t> out;
    for (uint64_t i = 0; i < n; ++i)
        out.pushBack(uint32_t(i));
    return out;
}

// The owner's settings for a 640 x 480 camera of focal length 500.
void OwnerSettings(ProsacPoseEstimator& e, uint64_t features)
{
    e.settings = ProsacSettings();
    e.settings.inlierThreshold = 5.0f / 500.0f;
    e.settings.minImageDistance = e.settings.inlierThreshold;
    e.settings.confidence = 0.98f;
    e.settings.pointIdSpace = features + 1;
    e.settings.featureIdSpace = features;
}

uint64_t OwnerPool(uint64_t n)
{
    return std::min<uint64_t>(n, n < 480 ? 60 : n / 8);
}
}

TEST(ProsacPoseEstimator, QualityOrderIsDescendingWithTiesByIndex)
{
    // Against a stable sort by descending quality, qualities out of the
    // range included: a negative quality (a distance above 2.05) ranks
    // last, not wrapped into the best ones.
    const struct
    {
        const char* name;
        std::vector<int32_t> qualities;
    } cases[] = {
        {"equal keys keep their index order", {7, 7, 7, 7, 7}},
        {"mixed with ties", {3, 9, 3, 4095, 0, 9, 1}},
        {"out of range", {1000, -998, 4095, 5000, -1, 1000}},
    };
    ProsacPoseEstimator e;
    for (const auto& c : cases)
    {
        std::vector<PoseCorrespondence> set(c.qualities.size(), PoseCorrespondence{});
        for (size_t i = 0; i < set.size(); ++i)
            set[i].quality = c.qualities[i];
        ASSERT_TRUE(e.sortByQuality(set.data(), set.size(), 4096, 20)) << c.name;
        std::vector<uint32_t> expected(set.size());
        std::iota(expected.begin(), expected.end(), 0u);
        std::stable_sort(expected.begin(), expected.end(),
                         [&](uint32_t a, uint32_t b) { return set[a].quality > set[b].quality; });
        ASSERT_EQ(e.order().size(), expected.size()) << c.name;
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(e.order()[i], expected[i]) << c.name << " at " << i;
    }

    // Many ties over a long list exercise the partitioning.
    std::mt19937 random(3);
    std::vector<PoseCorrespondence> many(20000, PoseCorrespondence{});
    for (PoseCorrespondence& p : many)
        p.quality = int32_t(random() % 64) + 986;
    ASSERT_TRUE(e.sortByQuality(many.data(), many.size()));
    for (uint64_t i = 1; i < many.size(); ++i)
    {
        const PoseCorrespondence& a = many[e.order()[i - 1]];
        const PoseCorrespondence& b = many[e.order()[i]];
        ASSERT_TRUE(a.quality > b.quality || (a.quality == b.quality && e.order()[i - 1] < e.order()[i])) << i;
    }

    // An index that does not fit below the shift is refused, not aliased.
    EXPECT_FALSE(e.sortByQuality(many.data(), 9, 4096, 3));
    EXPECT_TRUE(e.order().empty());
    EXPECT_TRUE(e.sortByQuality(many.data(), 8, 4096, 3));
    EXPECT_FALSE(e.sortByQuality(many.data(), 8, 4096, 32));
}

TEST(ProsacPoseEstimator, LocatesTheFrameAmongOutliersWithTheOwnersSettings)
{
    SeedRandom(11);
    // Pixel noise at focal 500; every third correspondence an outlier.
    for (const bool unique : {false, true})
    {
        const PoseScene s = MakePoseScene(240, 3, 0.5f / 500.0f, 5);
        ProsacPoseEstimator e;
        OwnerSettings(e, s.correspondences.size());
        e.settings.unique = unique;
        float pose[12];
        ASSERT_TRUE(e.estimate(s.correspondences.data(), s.correspondences.size(), pose,
                               OwnerPool(s.correspondences.size())))
            << unique;
        float degrees = 0.0f, metres = 0.0f;
        PoseGap(pose, s.truth, degrees, metres);
        EXPECT_LT(degrees, 0.2f) << unique;
        EXPECT_LT(metres, 0.005f) << unique;
        uint64_t trueOnes = 0;
        for (uint32_t i : e.inliers())
            trueOnes += s.inlier[i] ? 1 : 0;
        EXPECT_GE(trueOnes, 150u) << unique;
        EXPECT_LE(e.inliers().size() - trueOnes, 3u) << unique;
        // The run state is the last run's.
        EXPECT_EQ(e.runConfidence, 0.98f);
        EXPECT_EQ(e.runSampleSize, 3u);
        EXPECT_LE(e.schedule().drawn, e.settings.maxIterations);
    }
}

TEST(ProsacPoseEstimator, UniqueIdsCountOnceHoweverLargeTheirSpace)
{
    // A map's ids are sparse and large: point ids from 2^35 in a space of
    // 2^36, each point seen twice (a twin 2 pixels off), the twins' feature
    // ids shared in pairs near 2^40. With the unique flag no id repeats among
    // the inliers; without it they do.
    const PoseScene s = MakePoseScene(100, 0, 0.0f, 13);
    std::vector<PoseCorrespondence> set = s.correspondences;
    for (uint64_t i = 0; i < 100; ++i)
    {
        set[i].pointId = (uint64_t(1) << 35) + 7 * i;
        set[i].featureId = (uint64_t(1) << 40) + 2 * i;
        PoseCorrespondence twin = set[i];
        twin.observed[0] += 2.0f / 500.0f;
        twin.featureId = (uint64_t(1) << 40) + 2 * (i ^ 1);
        set.push_back(twin);
    }
    for (const bool unique : {false, true})
    {
        SeedRandom(23);
        ProsacPoseEstimator e;
        OwnerSettings(e, set.size());
        e.settings.pointIdSpace = uint64_t(1) << 36;
        e.settings.featureIdSpace = uint64_t(1) << 41;
        e.settings.unique = unique;
        float pose[12];
        ASSERT_TRUE(e.estimate(set.data(), set.size(), pose, 60)) << unique;
        std::vector<uint64_t> points, features;
        for (uint32_t i : e.inliers())
        {
            points.push_back(set[i].pointId);
            features.push_back(set[i].featureId);
        }
        std::sort(points.begin(), points.end());
        std::sort(features.begin(), features.end());
        const bool pointRepeats = std::adjacent_find(points.begin(), points.end()) != points.end();
        const bool featureRepeats = std::adjacent_find(features.begin(), features.end()) != features.end();
        EXPECT_EQ(pointRepeats, !unique) << unique;
        EXPECT_EQ(featureRepeats, !unique) << unique;
        EXPECT_GE(points.size(), unique ? 90u : 180u) << unique;
    }
}

TEST(ProsacPoseEstimator, SampleBudgetFollowsTheOutlierRatio)
{
    // The servable ratio for a cap of 500: 1 - (1 - 0.02^(1 / 550))^(1/3).
    const double servable500 = 1.0 - std::pow(1.0 - std::pow(0.02, 1.0 / 550.0), 1.0 / 3.0);
    const struct
    {
        const char* name;
        int32_t outlierEvery;  // 1: every observation random
        float initialRatio;
        uint64_t minSamples, maxSamples;
        uint64_t startLimit;
        uint64_t leastDrawn, mostDrawn;
        bool found;
    } cases[] = {
        // No cap and a ratio past every servable one: 1e9 samples required,
        // until the first refinement finds the inliers and the count falls.
        {"maximum 0", 0, 0.9999f, 20, 0, 1000000000, 20, 2000, true},
        // Past the ratio a cap of 500 serves: the cap, every sample drawn.
        {"servable ratio", 1, 0.95f, 20, 500, 500, 500, 500, false},
        // Clean data: floor(log 0.02 / log(1 - 0.5^3) + 0.5) = 29 at most,
        // fewer once a refinement finds no outliers, never below 20.
        {"required count", 0, 0.5f, 20, 500, 29, 20, 29, true},
    };
    for (const auto& c : cases)
    {
        // The count the run starts from: 1e9 past the servable ratio, then
        // capped by a maximum that is not 0.
        RansacSchedule start;
        start.start(0.98f, c.initialRatio, 3, c.minSamples, c.maxSamples);
        EXPECT_EQ(start.limit, c.startLimit) << c.name;
        SeedRandom(5);
        const PoseScene s = MakePoseScene(120, c.outlierEvery, 0.0f, 9);
        ProsacPoseEstimator e;
        OwnerSettings(e, s.correspondences.size());
        e.settings.initialOutlierRatio = c.initialRatio;
        e.settings.minIterations = c.minSamples;
        e.settings.maxIterations = c.maxSamples;
        float pose[12];
        EXPECT_EQ(e.estimate(s.correspondences.data(), s.correspondences.size(), pose, 60), c.found) << c.name;
        EXPECT_GE(e.schedule().drawn, c.leastDrawn) << c.name;
        EXPECT_LE(e.schedule().drawn, c.mostDrawn) << c.name;
        if (c.maxSamples == 500)
        {
            EXPECT_NEAR(e.schedule().maxOutlierRatio, servable500, 1e-5) << c.name;
        }
        if (c.maxSamples == 0)
        {
            EXPECT_LT(e.schedule().limit, 100u) << c.name;  // fell from 1e9
        }
    }
}

TEST(ProsacPoseEstimator, ResultsBelowTheMinimumStillWriteTheBestPose)
{
    // 30 exact correspondences and 40 inliers wanted: false, the pose found.
    SeedRandom(2);
    const PoseScene s = MakePoseScene(30, 0, 0.0f, 4);
    ProsacPoseEstimator e;
    OwnerSettings(e, 30);
    e.settings.minInliers = 40;
    float pose[12];
    EXPECT_FALSE(e.estimate(s.correspondences.data(), 30, pose, 60));
    float degrees = 0.0f, metres = 0.0f;
    PoseGap(pose, s.truth, degrees, metres);
    EXPECT_LT(degrees, 0.01f);
    EXPECT_LT(metres, 1e-4f);
    EXPECT_EQ(e.inliers().size(), 30u);

    // Too few samples for any refinement inside the loop (it needs ten
    // without progress): the closing refinement starts from the best
    // pre-test hypothesis and finds the pose.
    e.settings.minInliers = 13;
    e.settings.minIterations = e.settings.maxIterations = 3;
    ASSERT_TRUE(e.estimate(s.correspondences.data(), 30, pose, 30));
    PoseGap(pose, s.truth, degrees, metres);
    EXPECT_LT(degrees, 0.01f);
    EXPECT_EQ(e.schedule().drawn, 3u);

    // No sample can be solved (all observations on one line): identity.
    PoseScene line = s;
    for (PoseCorrespondence& p : line.correspondences)
        p.observed[1] = 0.5f * p.observed[0];
    EXPECT_FALSE(e.estimate(line.correspondences.data(), 30, pose, 30));
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(pose[k], identity[k]) << k;
}

TEST(ProsacPoseEstimator, CheckCorrespondenceByCase)
{
    // Under the identity pose, with the normal towards the camera centre
    // (the origin) or away from it.
    const struct
    {
        const char* name;
        float point[3];
        float normalSign;  // -1: the normal faces away
        uint8_t valid;
        bool expected;
        float error;
    } cases[] = {
        {"seen", {0.2f, 0.4f, 2.0f}, 1.0f, 1, true, 0.0f},
        {"off its observation", {0.26f, 0.32f, 2.0f}, 1.0f, 1, true, 0.0025f},
        {"facing away with a valid normal", {0.2f, 0.4f, 2.0f}, -1.0f, 1, false, 0.0f},
        {"facing away, normal not valid", {0.2f, 0.4f, 2.0f}, -1.0f, 0, true, 0.0f},
        {"on the camera plane", {0.2f, 0.4f, 5e-8f}, 1.0f, 0, false, 0.0f},
        {"behind the camera, in line", {-0.2f, -0.4f, -2.0f}, 1.0f, 0, true, 0.0f},
    };
    ProsacPoseEstimator e;
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    for (const auto& c : cases)
    {
        PoseCorrespondence p{};
        std::copy(c.point, c.point + 3, p.point);
        p.observed[0] = 0.1f;
        p.observed[1] = 0.2f;
        const float length = std::sqrt(c.point[0] * c.point[0] + c.point[1] * c.point[1] + c.point[2] * c.point[2]);
        for (int k = 0; k < 3; ++k)
            p.normal[k] = -c.normalSign * c.point[k] / length;
        p.normalValid = c.valid;
        float error = -1.0f;
        EXPECT_EQ(e.checkCorrespondence(p, identity, error), c.expected) << c.name;
        if (c.expected)
        {
            EXPECT_NEAR(error, c.error, 1e-6f) << c.name;
        }
    }
}

TEST(ProsacPoseEstimator, RefineWhileGrowingCollectsWithTheStartPoseWhenTooFewToRefine)
{
    const PoseScene s = MakePoseScene(60, 4, 0.0f, 8);
    ProsacPoseEstimator e;
    e.settings.normalCosine = 0.1736f;
    ASSERT_TRUE(e.sortByQuality(s.correspondences.data(), 60));
    uint64_t trueOnes = 0;
    for (bool b : s.inlier)
        trueOnes += b ? 1 : 0;
    const float threshold = 0.01f * 0.01f;
    const struct
    {
        const char* name;
        uint32_t startInliers;
        float startShift;  // metres along x
    } cases[] = {
        // Five: the refiner does nothing; the re-collection from the true
        // pose finds every true correspondence, and then refines on them.
        {"five from the truth", 5, 0.0f},
        // Six from a pose 2 cm off: refined onto the truth, then grown.
        {"six from off the truth", 6, 0.02f},
    };
    for (const auto& c : cases)
    {
        KitVector<uint32_t> inliers;
        for (uint32_t i = 0; i < 60 && inliers.size() < c.startInliers; ++i)
            if (s.inlier[i])
                inliers.pushBack(i);
        float pose[12];
        std::copy(s.truth, s.truth + 12, pose);
        pose[9] += c.startShift;
        e.refineWhileGrowing(s.correspondences.data(), e.order(), inliers, pose, threshold);
        EXPECT_EQ(inliers.size(), trueOnes) << c.name;
        for (uint32_t i : inliers)
            EXPECT_TRUE(s.inlier[i]) << c.name << " " << i;
        float degrees = 0.0f, metres = 0.0f;
        PoseGap(pose, s.truth, degrees, metres);
        EXPECT_LT(metres, 1e-4f) << c.name;
    }
}

TEST(PoseRefinerGN, RefinesOnAnIndexListInFiveToTenSteps)
{
    const PoseScene s = MakePoseScene(80, 5, 0.0f, 12);
    KitVector<uint32_t> listed;
    for (uint32_t i = 0; i < 80; ++i)
        if (s.inlier[i])
            listed.pushBack(i);
    PoseRefinerGN refiner;
    const float kept[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 9, 9, 9};
    std::copy(kept, kept + 12, refiner.pose);

    // Five listed: false, the pose untouched.
    KitVector<uint32_t> five;
    for (uint64_t i = 0; i < 5; ++i)
        five.pushBack(listed[i]);
    EXPECT_FALSE(refiner.refine(s.truth, s.correspondences.data(), five));
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(refiner.pose[k], kept[k]);

    const struct
    {
        const char* name;
        float degrees, metres;  // the start's offset
        uint32_t leastSteps, mostSteps;
    } cases[] = {
        {"from the truth: five steps", 0.0f, 0.0f, 5, 5},
        {"from 3 degrees and 5 cm off", 3.0f, 0.05f, 5, 10},
    };
    for (const auto& c : cases)
    {
        float start[12];
        float turn[12] = {};
        AxisAngleToRotation(1.0f, 0.2f, 0.1f, c.degrees * float(M_PI) / 180.0f, turn);
        // start = turn x truth, moved.
        for (int i = 0; i < 3; ++i)
        {
            for (int j = 0; j < 3; ++j)
                start[3 * i + j] = turn[3 * i] * s.truth[j] + turn[3 * i + 1] * s.truth[3 + j] +
                                   turn[3 * i + 2] * s.truth[6 + j];
            start[9 + i] = s.truth[9 + i] + (i == 0 ? c.metres : 0.0f);
        }
        ASSERT_TRUE(refiner.refine(start, s.correspondences.data(), listed)) << c.name;
        EXPECT_GE(refiner.steps, c.leastSteps) << c.name;
        EXPECT_LE(refiner.steps, c.mostSteps) << c.name;
        EXPECT_EQ(refiner.residuals.size(), listed.size()) << c.name;
        EXPECT_LT(refiner.rmsAfter, 1e-5f) << c.name;
        float degrees = 0.0f, metres = 0.0f;
        PoseGap(refiner.pose, s.truth, degrees, metres);
        EXPECT_LT(degrees, 0.01f) << c.name;
        EXPECT_LT(metres, 1e-4f) << c.name;
    }

    // The whole list, outliers included: the biweight leaves them out.
    const KitVector<uint32_t> all = AllIndices(80);
    float start[12];
    std::copy(s.truth, s.truth + 12, start);
    start[10] += 0.03f;
    ASSERT_TRUE(refiner.refine(start, s.correspondences.data(), all));
    float degrees = 0.0f, metres = 0.0f;
    PoseGap(refiner.pose, s.truth, degrees, metres);
    EXPECT_LT(metres, 1e-3f);
}

TEST(PoseRefinerGN, ResidualsAndTheBiweightsEdges)
{
    // computeResiduals: the RMS over the listed ones, +infinity on the
    // camera plane rather than NaN.
    const PoseScene s = MakePoseScene(8, 0, 0.0f, 2);
    std::vector<PoseCorrespondence> set = s.correspondences;
    set[1].observed[0] += 0.03f;
    set[1].observed[1] += 0.04f;
    PoseRefinerGN refiner;
    const uint32_t two[2] = {0, 1};
    EXPECT_NEAR(refiner.computeResiduals(s.truth, set.data(), two, 2), std::sqrt(0.0025f / 2.0f), 1e-5f);
    ASSERT_EQ(refiner.residuals.size(), 2u);
    EXPECT_NEAR(refiner.squaredErrors[1], 0.0025f, 1e-6f);
    PoseCorrespondence flat = set[0];
    float c[3];
    orvex::test::CameraPoint(s.truth, flat.point, c);
    for (int k = 0; k < 3; ++k)
        flat.point[k] -= c[2] * s.truth[6 + k];
    set.push_back(flat);
    const uint32_t withFlat[2] = {0, 8};
    EXPECT_EQ(refiner.computeResiduals(s.truth, set.data(), withFlat, 2), std::numeric_limits<float>::infinity());

    // The step's weights, on a workspace of known squared errors around a
    // pose with points at depth 1 on a grid: 9 errors whose median is m.
    auto workspace = [&](const std::vector<float>& errors) {
        refiner.residuals.resize(errors.size());
        refiner.squaredErrors.resize(errors.size());
        for (size_t i = 0; i < errors.size(); ++i)
        {
            ProjectionResidual& r = refiner.residuals[i];
            r.camera[0] = 0.1f * float(i % 3) - 0.1f;
            r.camera[1] = 0.1f * float(i / 3) - 0.1f;
            r.camera[2] = 1.0f;
            r.inverseDepth = 1.0f;
            r.projected[0] = r.camera[0];
            r.projected[1] = r.camera[1];
            r.residual[0] = std::sqrt(errors[i]);
            r.residual[1] = 0.0f;
            r.squaredError = errors[i];
            refiner.squaredErrors[i] = errors[i];
        }
    };
    // Zero scale (more than half the errors exactly 0, as on exact data):
    // the exact ones get weight 1, the step is finite and makes no move.
    workspace({0, 0, 0, 0, 0, 0, 1e-4f, 2e-4f, 3e-4f});
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 2};
    ASSERT_TRUE(refiner.solveStep(pose));
    EXPECT_EQ(refiner.squaredThreshold, 0.0f);
    for (int k = 0; k < 12; ++k)
        EXPECT_NEAR(pose[k], k == 11 ? 2.0f : (k % 4 == 0 ? 1.0f : 0.0f), 1e-6f) << k;

    // A residual exactly on the threshold (e = c^2) adds nothing: nine at
    // 1e-4 fix the median whatever the tenth is, and the tenth at c^2 gives
    // the normal matrix it gives beyond c^2, unlike one inside.
    auto normalWithTenth = [&](float tenth, float out[36]) {
        std::vector<float> errors(9, 1e-4f);
        errors.push_back(tenth);
        workspace(errors);
        float scratch[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 2};
        EXPECT_TRUE(refiner.solveStep(scratch));
        std::copy(refiner.normal, refiner.normal + 36, out);
        return refiner.squaredThreshold;
    };
    float beyond[36], on[36], inside[36];
    const float c2 = normalWithTenth(1.0f, beyond);
    ASSERT_GT(c2, 1e-4f);
    ASSERT_EQ(normalWithTenth(c2, on), c2);
    normalWithTenth(0.5f * c2, inside);
    bool differs = false;
    for (int k = 0; k < 36; ++k)
    {
        EXPECT_EQ(on[k], beyond[k]) << k;
        differs = differs || inside[k] != beyond[k];
    }
    EXPECT_TRUE(differs);
}

TEST(SolveP3P, DegenerateSamplesGiveNoPoseAndNoPoseIsEverNaN)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        const char* name;
        float points[3][3];
        float observed[3][2];
    } cases[] = {
        {"collinear observations", {{0, 0, 3}, {1, 0, 3}, {0, 1, 3}}, {{0, 0}, {0.1f, 0.1f}, {0.2f, 0.2f}}},
        {"one observation twice", {{0, 0, 3}, {1, 0, 3}, {0, 1, 3}}, {{0, 0}, {0, 0}, {0.2f, 0.1f}}},
        {"two world points at one place", {{0, 0, 3}, {0, 0, 3}, {0, 1, 3}}, {{0, 0}, {0.3f, 0}, {0, 0.3f}}},
        {"collinear world points", {{0, 0, 3}, {1, 1, 3}, {2, 2, 3}}, {{0, 0}, {0.3f, 0}, {0, 0.3f}}},
        {"a world point not a number", {{0, 0, 3}, {nan, 0, 3}, {0, 1, 3}}, {{0, 0}, {0.3f, 0}, {0, 0.3f}}},
        {"an observation not a number", {{0, 0, 3}, {1, 0, 3}, {0, 1, 3}}, {{0, 0}, {nan, 0}, {0, 0.3f}}},
    };
    float poses[4][12];
    for (const auto& c : cases)
    {
        PoseCorrespondence p[3] = {};
        for (int i = 0; i < 3; ++i)
        {
            std::copy(c.points[i], c.points[i] + 3, p[i].point);
            std::copy(c.observed[i], c.observed[i] + 2, p[i].observed);
        }
        const PoseCorrespondence* sample[3] = {&p[0], &p[1], &p[2]};
        EXPECT_EQ(SolveP3P(sample, poses), 0) << c.name;
    }

    // Random triples, consistent or not: whatever comes out is finite with
    // an orthonormal rotation. A root is kept only with u > 0, so the first
    // two points always lie in front; a negative v is kept, so the third
    // may lie behind (the estimator's depth test drops such poses).
    std::mt19937 random(17);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    int32_t solved = 0, thirdBehind = 0;
    for (int32_t t = 0; t < 3000; ++t)
    {
        PoseCorrespondence p[3] = {};
        for (PoseCorrespondence& q : p)
        {
            for (float& v : q.point)
                v = 2.0f * unit(random);
            q.observed[0] = unit(random);
            q.observed[1] = unit(random);
        }
        const PoseCorrespondence* sample[3] = {&p[0], &p[1], &p[2]};
        const int32_t count = SolveP3P(sample, poses);
        ASSERT_LE(count, 4);
        solved += count > 0 ? 1 : 0;
        for (int32_t s = 0; s < count; ++s)
        {
            for (int k = 0; k < 12; ++k)
                ASSERT_TRUE(std::isfinite(poses[s][k])) << t;
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                {
                    const float dot = poses[s][3 * a] * poses[s][3 * b] + poses[s][3 * a + 1] * poses[s][3 * b + 1] +
                                      poses[s][3 * a + 2] * poses[s][3 * b + 2];
                    ASSERT_NEAR(dot, a == b ? 1.0f : 0.0f, 1e-4f) << t;
                }
            float depth[3];
            for (int i = 0; i < 3; ++i)
            {
                float c[3];
                orvex::test::CameraPoint(poses[s], p[i].point, c);
                depth[i] = c[2];
            }
            EXPECT_GT(depth[0], 0.0f) << t;
            EXPECT_GT(depth[1], 0.0f) << t;
            thirdBehind += depth[2] < 0.0f ? 1 : 0;
        }
    }
    EXPECT_GT(solved, 1000);
    EXPECT_GT(thirdBehind, 0);
}
}
