// The tracking core's target pose estimation: refinement of the prior,
// re-initialisation of weak levels (homography for flat targets, three
// points otherwise), the mirrored pose of the planar ambiguity and the
// device-orientation test, on matches of known poses with outliers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <vector>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/NaturalFeatureTracker/TargetPoseEstimation.h"
#include "Tracking/NaturalFeatureTracker/TrackerRecords.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"
#include "Tracking/Platform/Core/PlatformCore.h"

namespace VRIX::NaturalFeatures
{
namespace
{
constexpr float kFocal = 500.0f;

CameraCalibration Camera()
{
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters(Vec2{640, 480}, Vec2{kFocal, kFocal}, Vec2{320, 240}, none);
    return camera;
}

// The target plane (y up) seen from the front (image y down), turned by
// angle about the axis, at translation t.
Pose34 FrontPose(float ax, float ay, float az, float angle, float tx, float ty, float tz)
{
    float turn[9];
    AxisAngleToRotation(ax, ay, az, angle, turn);
    const float flip[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    Pose34 p;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            p.m[3 * i + j] = turn[3 * i] * flip[j] + turn[3 * i + 1] * flip[3 + j] + turn[3 * i + 2] * flip[6 + j];
    p.m[9] = tx, p.m[10] = ty, p.m[11] = tz;
    return p;
}

// From the kit's generator, which the estimator draws from too: a test's
// seed fixes the matches and the estimator's samples together.
float Uniform(float lo, float hi)
{
    return lo + (hi - lo) * static_cast<float>(RandomValue()) / static_cast<float>(RAND_MAX);
}

// n matches of the target (200 x 150 units; z within +-depth) under the
// pose, the first `good` within +-noise pixels, the rest anywhere in the
// image.
KitVector<FeatureMatch> Matches(const Pose34& pose, int n, int good, float noise, float depth = 0.0f)
{
    KitVector<FeatureMatch> out;
    for (int i = 0; i < n; ++i)
    {
        FeatureMatch m;
        m.X = Uniform(-100, 100), m.Y = Uniform(-75, 75), m.Z = depth > 0 ? Uniform(-depth, depth) : 0.0f;
        m.featureIndex = i;
        m.score = 100;
        m.hasNormal = 0;
        const float x[3] = {m.X, m.Y, m.Z};
        float c[3];
        for (int r = 0; r < 3; ++r)
            c[r] = pose.m[3 * r] * x[0] + pose.m[3 * r + 1] * x[1] + pose.m[3 * r + 2] * x[2] + pose.m[9 + r];
        if (i < good)
        {
            m.u = kFocal * c[0] / c[2] + 320 + Uniform(-noise, noise);
            m.v = kFocal * c[1] / c[2] + 240 + Uniform(-noise, noise);
        }
        else
        {
            m.u = Uniform(0, 640);
            m.v = Uniform(0, 480);
        }
        out.pushBack(m);
    }
    return out;
}

// Mean reprojection error (pixels) of the four target corners.
float CornerError(const Pose34& a, const Pose34& b)
{
    const float corners[4][3] = {{-100, -75, 0}, {100, -75, 0}, {100, 75, 0}, {-100, 75, 0}};
    float sum = 0.0f;
    for (const auto& x : corners)
    {
        float pa[3], pb[3];
        for (int r = 0; r < 3; ++r)
        {
            pa[r] = a.m[3 * r] * x[0] + a.m[3 * r + 1] * x[1] + a.m[3 * r + 2] * x[2] + a.m[9 + r];
            pb[r] = b.m[3 * r] * x[0] + b.m[3 * r + 1] * x[1] + b.m[3 * r + 2] * x[2] + b.m[9 + r];
        }
        sum += kFocal * std::hypot(pa[0] / pa[2] - pb[0] / pb[2], pa[1] / pa[2] - pb[1] / pb[2]);
    }
    return sum / 4.0f;
}

LevelStats Stats(uint64_t tried, uint64_t found, uint64_t rejected, int32_t meanScore)
{
    LevelStats s;
    s.tried = tried, s.found = found, s.rejected = rejected, s.meanScore = meanScore;
    return s;
}

struct Scene
{
    std::unique_ptr<TrackingCore> core = std::make_unique<TrackingCore>();
    TrackingTarget target{"target", 200, 150};
    TargetTrackingState state{&target};

    Scene() { core->setCalibration(Camera()); }
};

struct Result
{
    bool accepted = false;
    Pose34 pose{{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}};
    float normal[36] = {};
    float cutOff = -1, error = -1, inlierRms = -1;
    int32_t inliers = -1;
};

constexpr float kThreshold = 0.01f;  // 5 pixels

Result Estimate(Scene& scene, const Pose34& prior, const KitVector<FeatureMatch>& matches, const LevelStats& stats,
                bool flip = false)
{
    Result r;
    r.accepted = scene.core->estimateTargetPose(scene.state, prior, matches, stats, r.pose, r.normal, r.cutOff,
                                                kThreshold, kThreshold * kThreshold / 4, r.error, true, r.inliers,
                                                r.inlierRms, flip);
    return r;
}

bool Finite(const Pose34& p)
{
    for (float v : p.m)
        if (!std::isfinite(v))
            return false;
    return true;
}
}

TEST(TargetPoseEstimationTest, RefinesThePriorAndRefusesFewerThanEightMatches)
{
    SeedRandom(5);
    Scene scene;
    const Pose34 truth = FrontPose(0.3f, 1.0f, 0.1f, 0.4f, 10, -5, 400);
    const Pose34 prior = FrontPose(0.3f, 1.0f, 0.1f, 0.43f, 14, -2, 410);
    const KitVector<FeatureMatch> seven = Matches(truth, 7, 7, 0.5f);
    Result r = Estimate(scene, prior, seven, Stats(10, 7, 0, 100));
    EXPECT_FALSE(r.accepted);
    EXPECT_EQ(r.pose.m[0], 9.0f);  // nothing written
    EXPECT_EQ(r.inliers, -1);
    EXPECT_EQ(r.error, -1.0f);

    const KitVector<FeatureMatch> matches = Matches(truth, 200, 200, 0.5f);
    r = Estimate(scene, prior, matches, Stats(200, 150, 20, 100));
    EXPECT_TRUE(r.accepted);
    EXPECT_LT(CornerError(r.pose, truth), 0.3f);
    EXPECT_EQ(scene.core->reinitialised, 0);
    EXPECT_GE(r.inliers, 190);  // within 2.5 pixels
    EXPECT_GT(r.cutOff, 0.0f);
    EXPECT_NE(r.normal[0], 0.0f);
    EXPECT_LT(r.error, kThreshold / 4);

    // With a fifth of the matches gross outliers the pose still comes out,
    // but its error is the RMS over all matches: not accepted.
    const KitVector<FeatureMatch> mixed = Matches(truth, 200, 160, 0.5f);
    r = Estimate(scene, prior, mixed, Stats(200, 160, 20, 100));
    EXPECT_FALSE(r.accepted);
    EXPECT_LT(CornerError(r.pose, truth), 0.5f);
    EXPECT_GE(r.inliers, 160);
    EXPECT_LE(r.inliers, 170);
}

// A prior far off on a weak level: the matches alone give the pose back.
// Flat targets through the homography, others through three points.
TEST(TargetPoseEstimationTest, WeakLevelsReinitialiseFromTheMatches)
{
    const struct
    {
        bool threeDimensional;
        uint64_t tried;
        bool reinitialised;
    } cases[] = {{false, 100, true}, {true, 100, true}, {false, 0, false}, {true, 0, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.threeDimensional << " tried " << c.tried);
        SeedRandom(17);
        Scene scene;
        scene.state.threeDimensional = c.threeDimensional ? 1 : 0;
        const Pose34 truth = FrontPose(0.2f, 1.0f, 0.3f, 0.5f, -10, 8, 380);
        const Pose34 far = FrontPose(1.0f, 0.2f, 0.0f, -0.6f, 80, 60, 600);
        // A tenth outliers: the errors are RMS over all matches, so they
        // decide between candidates but none is accepted.
        const KitVector<FeatureMatch> matches = Matches(truth, 300, 270, 0.5f, c.threeDimensional ? 60.0f : 0.0f);
        // 20 found of 100 judged at a mean score of 90: 0.2 x 0.70 < 0.2.
        const Result r = Estimate(scene, far, matches, Stats(c.tried, 20, 80, 90));
        EXPECT_EQ(scene.core->reinitialised != 0, c.reinitialised);
        EXPECT_EQ(r.accepted, r.error < kThreshold);
        EXPECT_TRUE(Finite(r.pose));
        if (c.reinitialised)
        {
            EXPECT_LT(CornerError(r.pose, truth), 1.0f);
            if (c.threeDimensional)
            {
                // The three-point candidate carries no normal matrix.
                EXPECT_EQ(r.cutOff, 0.0f);
                EXPECT_EQ(r.normal[0], 0.0f);
            }
            else
                EXPECT_GT(r.cutOff, 0.0f);
        }
    }
}

TEST(TargetPoseEstimationTest, FailedReinitialisationAcceptsOnlyBelowHalfTheThreshold)
{
    SeedRandom(29);
    const Pose34 truth = FrontPose(0.3f, 1.0f, 0.1f, 0.4f, 10, -5, 400);
    // Eight matches on a flat target: the homography cannot be verified (too
    // few for its subsets), the tracking candidate is kept under a.
    {
        Scene scene;
        const KitVector<FeatureMatch> eight = Matches(truth, 8, 8, 0.5f);
        const Result r = Estimate(scene, truth, eight, Stats(8, 1, 7, 40));
        EXPECT_TRUE(r.accepted);
        EXPECT_EQ(scene.core->reinitialised, 0);
        EXPECT_LT(r.error, kThreshold / 2);
    }
    // Sixteen matches on a flat target, each 3.5 px off in its own
    // direction: enough for the homography to be verified, yet no plane
    // holds them. That failure says the matches agree on nothing, so the
    // tracking candidate (error between a/2 and a) is refused as well.
    {
        Scene scene;
        KitVector<FeatureMatch> scattered = Matches(truth, 16, 16, 0.0f);
        for (uint64_t i = 0; i < scattered.size(); ++i)
        {
            const float angle = 2.39996f * static_cast<float>(i);
            scattered[i].u += 3.5f * std::cos(angle);
            scattered[i].v += 3.5f * std::sin(angle);
        }
        const Result r = Estimate(scene, truth, scattered, Stats(16, 2, 14, 40));
        EXPECT_EQ(scene.core->reinitialised, 0);
        EXPECT_GT(r.error, kThreshold / 2);
        EXPECT_LT(r.error, kThreshold);
        EXPECT_FALSE(r.accepted);
    }
    // Thirteen matches of a three-dimensional target whose error lies
    // between a/2 and a: the three-point run refuses at once (fewer than
    // 11 + 3), so the tracking pose is written but not accepted.
    Scene scene;
    scene.state.threeDimensional = 1;
    KitVector<FeatureMatch> thirteen = Matches(truth, 13, 13, 0.0f, 50.0f);
    for (uint64_t i = 0; i < thirteen.size(); ++i)
        thirteen[i].u += (i % 2 == 0 ? 1.0f : -1.0f) * 3.5f;  // 3.5 px = 0.007
    Result r = Estimate(scene, truth, thirteen, Stats(13, 1, 12, 40));
    EXPECT_FALSE(r.accepted);
    EXPECT_GT(r.error, kThreshold / 2);
    EXPECT_LT(r.error, kThreshold);
    EXPECT_LT(CornerError(r.pose, truth), 3.0f);
    // Not weak (all found at a good score): the same error is accepted.
    r = Estimate(scene, truth, thirteen, Stats(13, 13, 0, 110));
    EXPECT_TRUE(r.accepted);
}

TEST(TargetPoseEstimationTest, FlipMirrorsTheNormalAboutTheAxisKeepingTheCentroid)
{
    SeedRandom(3);
    const Pose34 tilted = FrontPose(1.0f, 0.0f, 0.0f, 0.5f, 5, 0, 400);
    const KitVector<FeatureMatch> points = Matches(tilted, 30, 30, 0.0f);
    float flipped[12];
    ASSERT_TRUE(FlipPlanarPose(tilted.m, points, flipped));
    // The normal's angle to the optical axis is kept, its side mirrored.
    EXPECT_NEAR(flipped[8], tilted.m[8], 1e-5f);
    EXPECT_NEAR(flipped[5], -tilted.m[5], 1e-5f);
    EXPECT_NEAR(flipped[2], -tilted.m[2], 1e-5f);
    auto centroid = [&](const float* pose, float out[3]) {
        out[0] = out[1] = out[2] = 0;
        for (const FeatureMatch& m : points)
            for (int r = 0; r < 3; ++r)
                out[r] += (pose[3 * r] * m.X + pose[3 * r + 1] * m.Y + pose[3 * r + 2] * m.Z + pose[9 + r]) / 30.0f;
    };
    float a[3], b[3];
    centroid(tilted.m, a);
    centroid(flipped, b);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(a[k], b[k], 1e-2f) << k;

    // Undefined mirrors are refused: a normal on the optical axis, no points.
    const Pose34 straight = FrontPose(1.0f, 0.0f, 0.0f, 0.0f, 0, 0, 400);
    float untouched[12] = {7};
    EXPECT_FALSE(FlipPlanarPose(straight.m, points, untouched));
    EXPECT_FALSE(FlipPlanarPose(tilted.m, KitVector<FeatureMatch>(), untouched));
    EXPECT_EQ(untouched[0], 7.0f);
}

namespace
{
int32_t g_SurfaceOrientation = 0;
int32_t SurfaceOrientation()
{
    return g_SurfaceOrientation;
}

struct SurfaceOrientationScope
{
    const PLExtensionPair table[2] = {{"arrgrvr", reinterpret_cast<PLExtensionFunction>(&SurfaceOrientation)},
                                      {nullptr, nullptr}};
    const PLExtensionPair* previous;
    explicit SurfaceOrientationScope(int32_t code) : previous(PLSwapExtensionTable(table))
    {
        g_SurfaceOrientation = code;
    }
    ~SurfaceOrientationScope() { PLSwapExtensionTable(previous); }
};
}

TEST(TargetPoseEstimationTest, DeviceOrientationTestFollowsTheSurface)
{
    const CameraCalibration camera = Camera();
    // The target's z axis tilted so that (0, 0, 2) projects to the right
    // of the origin's projection, then straight at the camera.
    const Pose34 towardsRight = FrontPose(0.0f, 1.0f, 0.0f, -0.6f, 0, 0, 10);
    const Pose34 facing = FrontPose(1.0f, 0.0f, 0.0f, 0.0f, 0, 0, 10);
    const float up[3] = {0, 0, 2};
    const struct
    {
        int32_t code;
        const Pose34* pose;
        bool passes;
    } cases[] = {
        {0x10005013, &towardsRight, true},  {0x10005012, &towardsRight, false},
        {0x10005014, &towardsRight, false}, {0x10005015, &towardsRight, false},
        {0x10005010, &towardsRight, true},  {0x12345678, &towardsRight, true},
        {0x10005012, &facing, true},  // both project onto the principal point
    };
    for (const auto& c : cases)
    {
        SurfaceOrientationScope scope(c.code);
        EXPECT_EQ(CheckUprightAgainstDevice(up, c.pose->m, camera), c.passes) << std::hex << c.code;
    }
}

// The mirrored candidate replaces the base when it fits better; with the
// orientation check on, only when the base fails the device test and the
// mirror passes it.
TEST(TargetPoseEstimationTest, FlipTestTakesTheMirrorByErrorOrByDeviceOrientation)
{
    SeedRandom(37);
    const Pose34 truth = FrontPose(0.0f, 1.0f, 0.0f, 0.6f, 0, 0, 400);
    const KitVector<FeatureMatch> matches = Matches(truth, 100, 100, 0.3f);
    // Start from the mirror of the truth: the flip finds the truth again.
    float mirrored[12];
    ASSERT_TRUE(FlipPlanarPose(truth.m, matches, mirrored));
    Pose34 prior;
    std::copy(mirrored, mirrored + 12, prior.m);
    {
        Scene scene;
        const Result plain = Estimate(scene, prior, matches, Stats(100, 100, 0, 110), false);
        const Result flipped = Estimate(scene, prior, matches, Stats(100, 100, 0, 110), true);
        EXPECT_LE(flipped.error, plain.error);
        EXPECT_LT(CornerError(flipped.pose, truth), 0.5f);
    }
    // Orientation check on and the surface such that the refined base
    // passes: the mirror is never taken, whatever its error.
    Scene scene;
    scene.core->orientationCheck = 1;
    const Result base = Estimate(scene, prior, matches, Stats(100, 100, 0, 110), false);
    const float up[3] = {0, 0, 2};
    int32_t passing = 0;
    for (int32_t code : {0x10005012, 0x10005013, 0x10005014, 0x10005015})
    {
        SurfaceOrientationScope scope(code);
        if (CheckUprightAgainstDevice(up, base.pose.m, Camera()))
        {
            passing = code;
            break;
        }
    }
    ASSERT_NE(passing, 0);
    SurfaceOrientationScope scope(passing);
    const Result checked = Estimate(scene, prior, matches, Stats(100, 100, 0, 110), true);
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(checked.pose.m[i], base.pose.m[i], 1e-5f) << i;
}

// Matches at zero depth under the prior: their errors are infinite, so the
// cut-off and weights stay defined, no NaN reaches the pose, and the RMS
// over all matches stays far above the threshold: not accepted.
TEST(TargetPoseEstimationTest, ZeroDepthMatchesNeverReachThePoseAsNaN)
{
    SeedRandom(47);
    Scene scene;
    const Pose34 truth = FrontPose(1.0f, 0.0f, 0.0f, 0.0f, 0, 0, 400);
    KitVector<FeatureMatch> matches = Matches(truth, 60, 60, 0.3f);
    // Target z = 400 under the front pose (z flipped) is camera depth 0.
    matches[0].Z = 400.0f;
    matches[1].Z = 400.0f;
    const Result r = Estimate(scene, truth, matches, Stats(60, 60, 0, 110), true);
    EXPECT_FALSE(r.accepted);
    EXPECT_TRUE(Finite(r.pose));
    EXPECT_LT(CornerError(r.pose, truth), 0.5f);
    EXPECT_FALSE(std::isnan(r.error));
    EXPECT_GT(r.error, kThreshold);
    EXPECT_FALSE(std::isnan(r.inlierRms));
    EXPECT_TRUE(std::isfinite(r.cutOff));
    EXPECT_GE(r.inliers, 50);
    EXPECT_LE(r.inliers, 58);
}

TEST(TargetPoseEstimationTest, WithEdgesNeedsTwelveMeasurementsAndRefinesThePoints)
{
    SeedRandom(53);
    Scene scene;
    const Pose34 truth = FrontPose(0.3f, 1.0f, 0.1f, 0.4f, 10, -5, 400);
    const Pose34 prior = FrontPose(0.3f, 1.0f, 0.1f, 0.43f, 14, -2, 410);
    KitVector<EdgelMatch> edgels;
    Pose34 pose{{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}};
    float error = -1.0f;
    const KitVector<FeatureMatch> eleven = Matches(truth, 11, 11, 0.3f);
    EXPECT_FALSE(scene.core->estimateTargetPoseWithEdges(scene.state, prior, eleven, edgels, Stats(11, 11, 0, 110),
                                                         pose, error, kThreshold, 1.0f, 1.0f, 0x101));
    EXPECT_EQ(pose.m[0], 9.0f);
    const KitVector<FeatureMatch> many = Matches(truth, 100, 100, 0.3f);
    EXPECT_TRUE(scene.core->estimateTargetPoseWithEdges(scene.state, prior, many, edgels, Stats(100, 80, 0, 110),
                                                        pose, error, kThreshold, 1.0f, 1.0f, 0x101));
    EXPECT_LT(CornerError(pose, truth), 0.5f);
    // A weak level from a prior that sees the target from behind (no
    // refinement turns it round) re-initialises.
    const Pose34 far{{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 400}};
    EXPECT_TRUE(scene.core->estimateTargetPoseWithEdges(scene.state, far, many, edgels, Stats(100, 10, 90, 90), pose,
                                                        error, kThreshold, 1.0f, 1.0f, 0x1));
    EXPECT_EQ(scene.core->reinitialised, 1);
    EXPECT_LT(CornerError(pose, truth), 1.0f);

    // The working edge records: candidates normalised, the search normal of
    // unit length, the second point and predicted position not copied.
    EdgelMatch edgel;
    edgel.P[0] = 1, edgel.Q[0] = 5, edgel.x = 100, edgel.nx = 3, edgel.ny = 4;
    edgel.candidates.pushBack(EdgeCandidate{820, 240, 0.5f});
    edgels.pushBack(edgel);
    scene.core->estimateTargetPoseWithEdges(scene.state, prior, many, edgels, Stats(100, 80, 0, 110), pose, error,
                                            kThreshold, 1.0f, 1.0f, 0);
    ASSERT_EQ(scene.core->edgelMatches.size(), 1u);
    const EdgelMatch& copied = scene.core->edgelMatches[0];
    EXPECT_FLOAT_EQ(copied.nx, 0.6f);
    EXPECT_FLOAT_EQ(copied.ny, 0.8f);
    EXPECT_EQ(copied.P[0], 1.0f);
    EXPECT_EQ(copied.Q[0], 0.0f);
    EXPECT_EQ(copied.x, 0.0f);
    ASSERT_EQ(copied.candidates.size(), 1u);
    EXPECT_FLOAT_EQ(copied.candidates[0].x, 1.0f);  // (820 - 320) / 500
    EXPECT_FLOAT_EQ(copied.candidates[0].y, 0.0f);
    EXPECT_EQ(copied.candidates[0].weight, 0.5f);
    // The working points are normalised too.
    EXPECT_NEAR(scene.core->normalisedMatches[0].u, (many[0].u - 320) / 500, 1e-6f);
}

// A small card far off, tilted a little: its pose and the mirrored one
// explain the matches alike. Frame after frame (new matches, new noise),
// with the weak level's re-initialisation and the flip test running each
// time, the tracker keeps the side of its previous pose.
TEST(TargetPoseEstimationTest, AnAmbiguousCardKeepsItsTiltFromFrameToFrame)
{
    const Pose34 truth = FrontPose(1.0f, 0.0f, 0.0f, 0.2f, 60, 30, 2500);
    for (const bool flipTest : {false, true})
    {
        SeedRandom(61);
        Scene scene;
        Pose34 pose = truth;
        int flips = 0, reinitialised = 0;
        std::ostringstream tilts;
        for (int frame = 0; frame < 30; ++frame)
        {
            const KitVector<FeatureMatch> matches = Matches(truth, 60, 60, 0.7f);
            const Result r = Estimate(scene, pose, matches, Stats(60, 10, 50, 60), flipTest);
            reinitialised += scene.core->reinitialised;
            const bool sameSide = (r.pose.m[5] > 0) == (pose.m[5] > 0);
            flips += sameSide ? 0 : 1;
            tilts << " " << std::asin(r.pose.m[5]) * 57.3f;
            pose = r.pose;
        }
        EXPECT_EQ(flips, 0) << "flip test " << flipTest << ", re-initialised " << reinitialised << ", tilts" << tilts.str();
    }
}
}
