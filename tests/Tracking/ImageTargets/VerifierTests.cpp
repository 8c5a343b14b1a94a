// The planar and 3D verifiers on hand-made matches of known poses: the
// orientation filter, the inlier and spread thresholds, the
// correspondence count, view buckets, parameters from the focal length,
// kind checks and resuming after the budget ran out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Tracking/Base/KitTime.h"
#include "tests/support/DetectionScene.h"

namespace VRIX::test
{
namespace
{
void Project(const float pose[12], const float x[3], float out[2])
{
    float c[3];
    for (int k = 0; k < 3; ++k)
        c[k] = pose[3 * k] * x[0] + pose[3 * k + 1] * x[1] + pose[3 * k + 2] * x[2] + pose[9 + k];
    out[0] = c[0] / c[2];
    out[1] = c[1] / c[2];
}

float Uniform(float lo, float hi)
{
    return lo + (hi - lo) * static_cast<float>(VRIX::RandomValue()) / static_cast<float>(RAND_MAX);
}

// Matches written straight into the engine's list: target points and the
// frame features they are seen at (normalised positions), with the
// orientation difference and descriptor distance of each.
struct HandMatches
{
    std::vector<DetectorFeature> targets;
    std::vector<QueryFeature> queries;
    std::vector<int32_t> differences;

    void add(PackedTargetId id, const float point[3], const float image[2], int32_t difference, uint16_t view = 0)
    {
        DetectorFeature f = {};
        f.x = point[0];
        f.y = point[1];
        f.z = point[2];
        f.targetId = id;
        f.viewIndex = view;
        targets.push_back(f);
        QueryFeature q = {};
        q.normalised[0] = image[0];
        q.normalised[1] = image[1];
        queries.push_back(q);
        differences.push_back(difference);
    }
    // A point of the plane seen from the pose, with an offset in target units.
    void addSeen(PackedTargetId id, const float pose[12], float x, float y, float z, int32_t difference, uint16_t view = 0)
    {
        const float point[3] = {x, y, z};
        float image[2];
        Project(pose, point, image);
        add(id, point, image, difference, view);
    }
    void install(DetectionEngine& engine) const
    {
        engine.matches().reserve(0);
        for (size_t i = 0; i < targets.size(); ++i)
            engine.matches().pushBack({&targets[i], &queries[i], 0.05f, differences[i]});
    }
};

struct PlanarCase
{
    DetectionScene scene;
    PlanarDetectorTarget* target;
    orvex::test::WarpPose pose = orvex::test::TargetPose(10, 20, 2.0f);
    HandMatches matches;

    PlanarCase()
    {
        target = new PlanarDetectorTarget();
        target->name = KitString("plane");
        target->width = 1.0f;
        target->height = 0.75f;
        const DetectorFeature f = {};
        scene.database(0)->addTarget(target, &f, 0, 1, 0);
        scene.activate(0);
    }
    // On the nodes of a 7 x 6 grid over the target, well apart.
    void spread(int count, int32_t difference = 100)
    {
        for (int i = 0; i < count; ++i)
            matches.addSeen(target->targetId, pose.m, -0.45f + 0.15f * (i % 7), -0.3f + 0.12f * (i / 7 % 6), 0.0f,
                            difference);
    }
    // Pairs and triples of points about one pixel apart, between the nodes.
    void clustered(int count)
    {
        for (int i = 0, cell = 0; i < count; ++cell)
        {
            const float x = -0.375f + 0.15f * (cell % 6), y = -0.24f + 0.12f * (cell / 6 % 5);
            const int size = count - i == 3 ? 3 : 2;
            for (int k = 0; k < size; ++k, ++i)
                matches.addSeen(target->targetId, pose.m, x + 0.002f * k, y, 0.0f, 100);
        }
    }
    int32_t verify()
    {
        matches.install(*scene.engine);
        BudgetClock clock;
        return scene.planar.verify(*target, clock);
    }
};
}

// 14 orientation-consistent matches reject before any RANSAC, 15 go on;
// 26 inliers accept without the spread test; 25 accept only when at least
// 13 of them stand alone.
TEST(VerifierTest, PlanarThresholdsOnFilteredMatchesInliersAndSpread)
{
    const struct
    {
        const char* name;
        int spread, clustered;
        int32_t verdict;
        bool ransacRan;
    } cases[] = {
        {"14 consistent", 14, 0, 0, false},
        {"15 consistent", 15, 0, 1, true},
        {"25 inliers, 12 alone", 12, 13, 0, true},
        {"25 inliers, 13 alone", 13, 12, 1, true},
        {"26 inliers, 12 alone", 12, 14, 1, true},
    };
    for (const auto& c : cases)
    {
        VRIX::SeedRandom(21);
        PlanarCase planar;
        planar.spread(c.spread);
        planar.clustered(c.clustered);
        // Matches of another orientation, which the filter drops.
        for (int i = 0; i < 10; ++i)
        {
            const float point[3] = {Uniform(-0.5f, 0.5f), Uniform(-0.3f, 0.3f), 0.0f};
            const float image[2] = {Uniform(-0.5f, 0.5f), Uniform(-0.4f, 0.4f)};
            planar.matches.add(planar.target->targetId, point, image, 100 + 300);
        }
        EXPECT_EQ(planar.verify(), c.verdict) << c.name;
        EXPECT_EQ(planar.scene.planar.ransac().drawn > 0, c.ransacRan) << c.name;
        if (c.verdict == 1)
        {
            EXPECT_EQ(planar.target->inliers, c.spread + c.clustered) << c.name;
            float degrees = 0.0f, relative = 0.0f;
            float got[12];
            std::copy(planar.target->rotation, planar.target->rotation + 9, got);
            std::copy(planar.target->translation, planar.target->translation + 3, got + 9);
            orvex::test::ComparePoses(got, planar.pose.m, degrees, relative);
            EXPECT_LT(degrees, 0.5f) << c.name;
            EXPECT_LT(relative, 0.01f) << c.name;
        }
        else
            EXPECT_EQ(planar.target->rotation[0], 1.0f) << c.name;  // untouched
    }
}

// Target points that are not numbers (a file's) never become inliers and
// leave the pose finite.
TEST(VerifierTest, PlanarVerificationIgnoresPointsThatAreNotNumbers)
{
    VRIX::SeedRandom(22);
    PlanarCase planar;
    planar.spread(20);
    for (int i = 0; i < 3; ++i)
    {
        const float point[3] = {std::nanf(""), 0.1f * i, 0.0f};
        const float image[2] = {0.01f * i, std::nanf("")};
        planar.matches.add(planar.target->targetId, point, image, 100);
    }
    ASSERT_EQ(planar.verify(), 1);
    EXPECT_EQ(planar.target->inliers, 20);
    for (float v : planar.target->rotation)
        EXPECT_TRUE(std::isfinite(v));
    for (float v : planar.target->translation)
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_TRUE(std::isfinite(planar.target->errors[1]));
}

// A calibration from a damaged profile (a principal point at 3e9 pixels)
// puts pixel positions past any integer: they are held to a bound, where
// every point falls on one place, and the spread test rejects as it does for
// a cluster.
TEST(VerifierTest, PlanarSpreadTestHoldsPixelsPastAnyInteger)
{
    VRIX::SeedRandom(23);
    PlanarCase planar;
    planar.spread(13);
    planar.clustered(12);
    planar.scene.engine->calibration().principalX = 3e9f;
    planar.scene.engine->calibration().principalY = -3e9f;
    EXPECT_EQ(planar.verify(), 0);
    EXPECT_EQ(planar.target->rotation[0], 1.0f) << "untouched";
}

// The orientation filter reaches across the wrap of a turn: differences of
// 1020 and -1020 agree with 4 and -4.
TEST(VerifierTest, OrientationPeakWrapsAroundTheTurn)
{
    const int32_t values[] = {1020, -1020, 4, -4, 1018, 2, 500};
    int32_t histogram[64], windows[64];
    const int32_t peak = OrientationPeak(values, 7, 64, 16, histogram, windows);
    EXPECT_LE(std::abs(WrapOrientation(peak)), 8);
    for (int32_t d : {1020, -1020, 4, -4, 1018})
        EXPECT_LE(std::abs(WrapOrientation(d - peak)), 45) << d;
    EXPECT_GT(std::abs(WrapOrientation(500 - peak)), 45);
    EXPECT_EQ(OrientationPeak(values, 0, 32, 32, histogram, windows), 0);

    KitVector<PixelPoint> points, alone;
    for (PixelPoint p : {PixelPoint{0, 0}, PixelPoint{2, 1}, PixelPoint{10, 10}, PixelPoint{13, 10}, PixelPoint{40, 0}})
        points.pushBack(p);
    IsolatedPoints(points, 6, alone);
    ASSERT_EQ(alone.size(), 3u);  // (0,0)-(2,1) are 5 apart squared: both go
    EXPECT_EQ(alone[0].x, 10);
    EXPECT_EQ(alone[2].x, 40);
}

TEST(VerifierTest, ParametersFollowTheFocalLengthAndKindsMustAgree)
{
    DetectionScene scene;
    auto* planarTarget = new PlanarDetectorTarget();
    auto* objectTarget = new ObjectDetectorTarget();
    const DetectorFeature f = {};
    scene.database(0)->addTarget(planarTarget, &f, 0, 1, 0);
    scene.database(0)->addTarget(objectTarget, &f, 0, 1, 0);
    scene.activate(0);
    EXPECT_FLOAT_EQ(scene.planar.ransac().parameters.inlierThreshold, 1.0f);
    EXPECT_FALSE(scene.planar.ransac().parameters.mirrored);
    EXPECT_FLOAT_EQ(scene.object.ransac().parameters.inlierThreshold, 0.02f);
    BudgetClock clock;
    EXPECT_EQ(scene.planar.verify(*objectTarget, clock), 0);
    EXPECT_EQ(scene.object.verify(*planarTarget, clock), 0);
    const HomographyRansac::Parameters& h = scene.planar.ransac().parameters;
    EXPECT_FLOAT_EQ(h.inlierThreshold, 0.01f);
    EXPECT_TRUE(h.mirrored);
    EXPECT_TRUE(h.sideCheck);
    EXPECT_EQ(h.minIterations, 50u);
    EXPECT_EQ(h.maxIterations, 500u);
    const PoseRansac::Parameters& p = scene.object.ransac().parameters;
    EXPECT_FLOAT_EQ(p.inlierThreshold, 0.01f);
    EXPECT_FLOAT_EQ(p.confidence, 0.98f);
    EXPECT_FLOAT_EQ(p.initialOutlierRatio, 0.75f);
    EXPECT_EQ(p.minIterations, 50u);
}

// Out of budget after the homography: the verifier keeps its stage and the
// next call only finishes.
TEST(VerifierTest, PlanarVerificationResumesAfterTheBudgetRanOut)
{
    VRIX::SeedRandom(23);
    PlanarCase planar;
    planar.spread(40);
    planar.matches.install(*planar.scene.engine);
    BudgetClock clock;
    clock.force = 0;
    clock.restart(0.0f);
    clock.seconds = -1.0f;  // spent, but the first check is skipped
    EXPECT_EQ(planar.scene.planar.verify(*planar.target, clock), 2);
    EXPECT_EQ(planar.scene.planar.stage(), 1);
    const uint64_t drawn = planar.scene.planar.ransac().drawn;
    EXPECT_EQ(planar.target->inliers, 0);
    clock.restart(1.0f);
    EXPECT_EQ(planar.scene.planar.verify(*planar.target, clock), 1);
    EXPECT_EQ(planar.scene.planar.ransac().drawn, drawn);  // no second estimate
    EXPECT_EQ(planar.target->inliers, 40);
}

namespace
{
struct ObjectCase
{
    DetectionScene scene;
    ObjectDetectorTarget* target;
    orvex::test::WarpPose pose = orvex::test::LookAtOrigin(20, 15, 2.0f, 10);
    HandMatches matches;

    ObjectCase()
    {
        target = new ObjectDetectorTarget();
        target->name = KitString("object");
        target->viewCount = 2;
        const DetectorFeature f = {};
        scene.database(0)->addTarget(target, &f, 0, 1, 0);
        scene.activate(0);
    }
    void add(int count, uint16_t view, int32_t difference)
    {
        for (int i = 0; i < count; ++i)
            matches.addSeen(target->targetId, pose.m, Uniform(-0.5f, 0.5f), Uniform(-0.4f, 0.4f), Uniform(-0.3f, 0.3f),
                            difference, view);
    }
    int32_t verify()
    {
        matches.install(*scene.engine);
        BudgetClock clock;
        return scene.object.verify(*target, clock);
    }
};
}

TEST(VerifierTest, PoseVerifierNeedsSixteenCorrespondences)
{
    for (const int count : {15, 16})
    {
        VRIX::SeedRandom(31);
        ObjectCase object;
        object.add(count, 0, 50);
        EXPECT_EQ(object.verify(), count == 16 ? 1 : 0) << count;
        EXPECT_EQ(object.scene.object.ransac().drawn > 0, count == 16) << count;
        if (count == 16)
        {
            float degrees = 0.0f, relative = 0.0f;
            float got[12];
            std::copy(object.target->rotation, object.target->rotation + 9, got);
            std::copy(object.target->translation, object.target->translation + 3, got + 9);
            orvex::test::ComparePoses(got, object.pose.m, degrees, relative);
            EXPECT_LT(degrees, 0.1f);
            EXPECT_LT(relative, 0.001f);
        }
    }
}

// Descriptor distances only rank the correspondences: NaN and huge ones (a
// damaged feature file's) rank without overflow and the pose is still found.
TEST(VerifierTest, PoseVerifierRanksDistancesThatAreNotNumbers)
{
    VRIX::SeedRandom(31);
    ObjectCase object;
    object.add(16, 0, 50);
    object.matches.install(*object.scene.engine);
    const float odd[] = {std::nanf(""), 1e30f, -1e30f, 3e9f};
    for (uint64_t i = 0; i < object.scene.engine->matches().size(); ++i)
        object.scene.engine->matches()[i].distance = odd[i % 4];
    BudgetClock clock;
    EXPECT_EQ(object.scene.object.verify(*object.target, clock), 1);
}

// A view's bucket of 19 keeps every match; one of 20 keeps only those near
// its dominant orientation; a view index past the view count has no bucket.
TEST(VerifierTest, ViewBucketsFilterFromTwentyMatches)
{
    VRIX::SeedRandom(33);
    ObjectCase object;
    object.add(16, 0, 50);
    object.add(3, 0, 400);
    object.add(17, 1, -30);
    object.add(3, 1, 300);
    object.add(5, 7, -30);
    object.verify();
    EXPECT_EQ(object.scene.object.correspondences().size(), 19u + 17u);
}
}
