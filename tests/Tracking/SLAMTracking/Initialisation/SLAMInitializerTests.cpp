#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "Tracking/SLAMTracking/Initialisation/SLAMInitializer.h"
#include "Tracking/SLAMTracking/FrameTrackers/SmallImageTracker.h"
#include "tests/support/SlamScenes.h"

using namespace VRIX;
using orvex::test::SlamPath;
using orvex::test::SlamPathKind;
using orvex::test::SlamPose;
using orvex::test::SlamScene;
using orvex::test::SlamVec3;

namespace
{
const SlamScene& Room()
{
    static const SlamScene room = SlamScene::Room(21);
    return room;
}

// The frames of one path through the room, each rendered once per process
// when first asked for.
struct RenderedPath
{
    SlamPath path;
    std::vector<std::unique_ptr<SLAMFrameInput>> frames;

    const SLAMFrameInput& frame(int32_t i)
    {
        std::unique_ptr<SLAMFrameInput>& slot = frames[size_t(i)];
        if (slot)
            return *slot;
        orvex::test::RenderOptions options;
        options.covered = path.covered[size_t(i)];
        options.noise = 1.0;
        options.noiseSeed = uint32_t(i + 1);
        auto pyramid = std::make_shared<ImagePyramid>(orvex::test::PyramidOf(
            orvex::test::RenderGrey(Room(), orvex::test::SlamCamera(), path.poses[size_t(i)], options)));
        slot = std::make_unique<SLAMFrameInput>();
        slot->image = pyramid->level(0);
        slot->pyramid = pyramid;
        return *slot;
    }
};

// pace scales the path's speed: a faster pass needs fewer frames (each
// costs a render) for the same motion.
RenderedPath& Rendered(SlamPathKind kind, int32_t count, double pace = 1.0)
{
    struct Entry
    {
        SlamPathKind kind;
        double pace;
        std::unique_ptr<RenderedPath> path;
    };
    static std::vector<Entry> cache;
    for (Entry& e : cache)
        if (e.kind == kind && e.pace == pace && int32_t(e.path->frames.size()) >= count)
            return *e.path;
    auto rendered = std::make_unique<RenderedPath>();
    rendered->path = orvex::test::MakeSlamPath(kind, count, 7, pace);
    rendered->frames.resize(size_t(count));
    cache.push_back({kind, pace, std::move(rendered)});
    return *cache.back().path;
}

// The relative pose of frame k to frame 0 (world to camera k, world the
// reference camera).
SlamPose Relative(const SlamPath& path, int32_t k)
{
    return orvex::test::RelativePose(path.poses[0], path.poses[size_t(k)]);
}

double AngleDegrees(const double a[3], const double b[3])
{
    const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    const double c = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (la * lb);
    return std::acos(std::clamp(c, -1.0, 1.0)) * 180.0 / M_PI;
}

struct InitializerRun
{
    SLAMConfiguration configuration;
    SmartPtr<SLAMInitializer> initializer;
    int32_t initialisedAt = -1;

    InitializerRun() : initializer(new SLAMInitializer(configuration))
    {
        initializer->release();
        initializer->setCalibration(orvex::test::SlamCamera());
    }

    // Tracks frames first..last; stops at the first initialisation.
    void follow(RenderedPath& rendered, int32_t first, int32_t last)
    {
        SLAMTrackingResult result;
        for (int32_t i = first; i <= last; ++i)
        {
            initializer->track(rendered.frame(i), result);
            if (initializer->initialised != 0)
            {
                initialisedAt = i;
                return;
            }
        }
    }
};
}

// The main road: the reference at frame 0 of the slow orbit, one track per
// frame; the essential route succeeds within 40 frames with the true
// relative pose, points on the true surfaces and the central median depth
// at 1; the anchor frame then carries points and both keyframe poses.
TEST(SLAMInitializer, TheSlowOrbitInitialisesThroughTheEssentialRoute)
{
    std::srand(26);
    RenderedPath& orbit = Rendered(SlamPathKind::kSlowOrbit, 41);
    InitializerRun run;
    SLAMInitializer& init = *run.initializer;
    ASSERT_TRUE(init.start(orbit.frame(0)));
    EXPECT_GE(init.initialFeatureCount, 100u);
    run.follow(orbit, 0, 40);
    ASSERT_GE(run.initialisedAt, 1) << "not initialised within 40 frames";
    // Both routes refine onto the same solution here (the homography's pose
    // from the back wall, then every feature triangulated); the one with
    // more points is adopted, the essential route's on a tie.
    EXPECT_NE(init.succeededRoutes & 1, 0);
    EXPECT_NE(init.adoptedRoute, 0);
    const SlamPose truth = Relative(orbit.path, run.initialisedAt);
    float pose[12];
    init.poseInto(pose);
    const SlamPose estimate = SlamPose::of(pose);
    EXPECT_LT(orvex::test::RotationDegrees(estimate, truth), 1.0);
    const double te[3] = {pose[9], pose[10], pose[11]};
    const double tt[3] = {truth.m[9], truth.m[10], truth.m[11]};
    EXPECT_LT(AngleDegrees(te, tt), 3.0);

    // Points: the reference camera's, scaled by the true baseline.
    ASSERT_GE(init.currentFeatures.size(), 100u);
    // The similarity is a scale alone (both in the reference camera): the
    // median ratio of the true depths along the reference rays.
    const SlamPose toWorld = orbit.path.poses[0].inverse();
    std::vector<double> ratios;
    for (const InitializerFeature& f : init.currentFeatures)
    {
        const float* m = toWorld.m;
        const SlamVec3 d{m[0] * f.point[0] + m[1] * f.point[1] + m[2] * f.point[2],
                         m[3] * f.point[0] + m[4] * f.point[1] + m[5] * f.point[2],
                         m[6] * f.point[0] + m[7] * f.point[1] + m[8] * f.point[2]};
        ratios.push_back(Room().cast(orbit.path.poses[0].centre(), d));
    }
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    const double scale = ratios[ratios.size() / 2];
    size_t close = 0;
    std::vector<double> rel;
    for (const InitializerFeature& f : init.currentFeatures)
    {
        const SlamVec3 c{f.point[0] * scale, f.point[1] * scale, f.point[2] * scale};
        const SlamVec3 w{toWorld.m[0] * c.x + toWorld.m[1] * c.y + toWorld.m[2] * c.z + toWorld.m[9],
                         toWorld.m[3] * c.x + toWorld.m[4] * c.y + toWorld.m[5] * c.z + toWorld.m[10],
                         toWorld.m[6] * c.x + toWorld.m[7] * c.y + toWorld.m[8] * c.z + toWorld.m[11]};
        if (Room().distanceToSurfaces(w) < 0.01 * c.z)
            ++close;
        rel.push_back(Room().distanceToSurfaces(w) / c.z);
    }
    std::sort(rel.begin(), rel.end());
    // Of the points, over a hundred lie within 1% of their depth from the
    // surfaces; 95% within 2.5% (measured 2.3%).
    EXPECT_GE(close, 100u);
    EXPECT_LT(rel[rel.size() * 95 / 100], 0.025);
    float median[3];
    centralMedianDepth(init.currentFeatures, {320, 240}, 5, median);
    EXPECT_NEAR(median[2], 1.0f, 1e-4f);

    // Into the anchor frame: the reference keyframe and the current pose see
    // every point where its two sightings are.
    reanchorToAnchorFrame(init);
    float current[12];
    init.poseInto(current);
    double worst = 0;
    for (const InitializerFeature& f : init.currentFeatures)
        for (const auto& [p, seen] : {std::pair<const float*, Vec2>{init.firstKeyframePose, f.referenceNormalized},
                                      {current, f.currentNormalized}})
        {
            float c[3];
            TransformPoint(p, f.point, c);
            worst = std::max(worst, double(std::hypot(c[0] / c[2] - seen.x, c[1] / c[2] - seen.y)));
        }
    EXPECT_LT(worst * 500.0, 3.0);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(init.worldFromAnchor[i], (i == 0 || i == 4 || i == 8) ? 1.0f : 0.0f);
}

namespace
{
struct CapturingLogger final : InitializerLogger
{
    std::string text;
    void print(const char* format, ...) override
    {
        char buffer[128];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(buffer, sizeof(buffer), format, arguments);
        va_end(arguments);
        text = buffer;
    }
};

SLAMFrameInput FrameOf(const ImageBuffer& image)
{
    SLAMFrameInput frame;
    auto pyramid = std::make_shared<ImagePyramid>(orvex::test::PyramidOf(image));
    frame.image = pyramid->level(0);
    frame.pyramid = pyramid;
    return frame;
}

SLAMFrameInput FlatFrame()
{
    return FrameOf(orvex::test::RenderGrey(SlamScene::Wall(3, 2.0, orvex::test::SlamTexture::kFlat),
                                           orvex::test::SlamCamera(), SlamPose()));
}
}

// A frame without corners is no reference ("Too few keypoints ..."), and
// the initialiser stays reset; re-anchoring on a frame without keypoints
// moves the old features into the current camera as the previous ones and
// leaves the pose at the identity; reset on an empty initialiser keeps the
// mean parallax cosine at 1.
TEST(SLAMInitializer, ReferencesReanchoringAndReset)
{
    SLAMConfiguration configuration;
    SmartPtr<SLAMInitializer> init(new SLAMInitializer(configuration));
    init->release();
    init->setCalibration(orvex::test::SlamCamera());
    const SLAMFrameInput flat = FlatFrame();
    CapturingLogger logger;
    EXPECT_FALSE(init->start(flat, &logger));
    EXPECT_EQ(logger.text, "Too few keypoints for initialization: 0");
    EXPECT_EQ(init->referenceFrame, nullptr);
    SLAMTrackingResult result;
    EXPECT_FALSE(init->track(flat, result));
    // The cell grid: sized with the camera, its quarter images aligned.
    const InitializerCellGrid& grid = init->cellGrid;
    EXPECT_EQ(grid.width, 640);
    EXPECT_EQ(grid.image.width(), 160);
    EXPECT_EQ(grid.previousImage.height(), 120);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(grid.image.pixels()) % 16, 0u);
    EXPECT_FLOAT_EQ(grid.cellScaleY, 6.0f / 480.0f);
    EXPECT_EQ(init->auxiliaryTracker(), nullptr);

    init->reset();
    EXPECT_EQ(init->meanParallaxCosine, 1.0f);
    // A feature whose R X + t is (0.1, 0, 2).
    const float pose[12] = {0, 0, 1, 0, 1, 0, -1, 0, 0, 0.1f, 0, 1};  // a quarter turn about y
    init->setPose(pose);
    InitializerFeature f = {};
    f.point[0] = -1.0f;  // R X = (0, 0, 1)... plus t
    f.point[1] = 0.0f;
    f.point[2] = 0.0f;
    f.current = {370, 240};
    f.currentNormalized = {0.05f, 0};
    init->currentFeatures.pushBack(f);
    init->keypoints.truncate(0);
    ASSERT_TRUE(init->reanchor(flat));
    EXPECT_EQ(init->currentFeatures.size(), 0u);
    EXPECT_EQ(init->initialFeatureCount, 0u);
    ASSERT_EQ(init->previousFeatures.size(), 1u);
    const InitializerFeature& moved = init->previousFeatures[0];
    EXPECT_FLOAT_EQ(moved.point[0], 0.1f);
    EXPECT_FLOAT_EQ(moved.point[1], 0.0f);
    EXPECT_FLOAT_EQ(moved.point[2], 2.0f);
    EXPECT_EQ(moved.reference.x, 370.0f);
    EXPECT_EQ(moved.smallestParallaxCosine, configuration.initializer.reanchorCosine);
    float now[12];
    init->poseInto(now);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(now[i], (i == 0 || i == 4 || i == 8) ? 1.0f : 0.0f);
    EXPECT_TRUE(init->velocity.first);
}

// The table top is a plane: the homography route finds it, its normal
// within 2 degrees of the table's (the path at twice its pace).
TEST(SLAMInitializer, TheTableTopIsFoundByTheHomographyRoute)
{
    std::srand(26);
    RenderedPath& table = Rendered(SlamPathKind::kTableTop, 41, 2.0);
    InitializerRun run;
    SLAMInitializer& init = *run.initializer;
    ASSERT_TRUE(init.start(table.frame(0)));
    run.follow(table, 0, 40);
    ASSERT_GE(run.initialisedAt, 1) << "not initialised within 40 frames";
    // The homography route succeeds; once refined and triangulated again
    // the essential route's solution may hold as many points, and it wins a
    // tie.
    EXPECT_NE(init.succeededRoutes & 2, 0);
    // The table's normal (world up, (0, -1, 0)) in the reference camera, up
    // to its sign.
    const SlamPose& a = table.path.poses[0];
    const double up[3] = {-a.m[1], -a.m[4], -a.m[7]};
    const double n[3] = {init.candidateNormalB[0], init.candidateNormalB[1], init.candidateNormalB[2]};
    const double angle = AngleDegrees(n, up);
    EXPECT_LT(std::min(angle, 180.0 - angle), 2.0);
}

// Covered frames (10-21 of the orbit): the features go unseen, fall out of
// the lost list after ten misses and the initialiser resets; the driver's
// start on the next frame takes a new reference and tracking goes on.
TEST(SLAMInitializer, ALossResetsAndStartsAgain)
{
    RenderedPath& covered = Rendered(SlamPathKind::kCovered, 30);
    // Past the ten misses a feature may have: frames 10-21.
    for (int32_t i = 10; i < 22; ++i)
        covered.path.covered[size_t(i)] = true;
    InitializerRun run;
    SLAMInitializer& init = *run.initializer;
    ASSERT_TRUE(init.start(covered.frame(0)));
    SLAMTrackingResult result;
    int32_t lostAt = -1;
    for (int32_t i = 1; i < 30 && lostAt < 0; ++i)
        if (!init.track(covered.frame(i), result))
            lostAt = i;
    EXPECT_EQ(lostAt, 20);
    EXPECT_EQ(init.referenceFrame, nullptr);
    EXPECT_EQ(init.currentFeatures.size() + init.lostFeatures.size(), 0u);
    EXPECT_GT(result.initialiser.initTotalTime, 0.0f);
    int32_t restart = lostAt + 1;
    while (restart < 29 && !init.start(covered.frame(restart)))
        ++restart;
    ASSERT_LT(restart, 29);
    EXPECT_TRUE(init.track(covered.frame(restart), result));
    EXPECT_TRUE(init.track(covered.frame(restart + 1), result));
    EXPECT_GE(init.currentFeatures.size(), init.initialFeatureCount / 2);
}

// Continuous mode: corners are found in every frame and the reference moves
// on once the mean parallax reaches 8 degrees; tracking keeps going (the
// orbit at 1.5 times its pace).
TEST(SLAMInitializer, ContinuousModeReanchorsAndKeepsGoing)
{
    constexpr int32_t kFrames = 20;
    RenderedPath& orbit = Rendered(SlamPathKind::kSlowOrbit, kFrames, 1.5);
    InitializerRun run;
    run.configuration.initializer.redetect = 1;
    run.configuration.initializer.useEssentialRoute = 0;
    run.configuration.initializer.useHomographyRoute = 0;
    SLAMInitializer& init = *run.initializer;
    ASSERT_TRUE(init.start(orbit.frame(0)));
    SLAMTrackingResult result;
    // A re-anchor is told by the reference holding the frame just tracked:
    // the new reference may be made at the address the old one was freed from.
    const auto holdsFrame = [&](int32_t i) {
        const ImageBuffer& a = init.referenceFrame->image;
        const ImageBuffer& b = orbit.frame(i).image;
        if (a.width() != b.width() || a.height() != b.height())
            return false;
        for (int32_t y = 0; y < a.height(); ++y)
            if (std::memcmp(a.row(y), b.row(y), size_t(a.width())) != 0)
                return false;
        return true;
    };
    int32_t reanchors = 0;
    for (int32_t i = 1; i < kFrames; ++i)
    {
        ASSERT_TRUE(init.track(orbit.frame(i), result)) << i;
        ASSERT_NE(init.referenceFrame, nullptr) << i;
        if (holdsFrame(i))
        {
            ++reanchors;
            EXPECT_FALSE(init.previousFeatures.empty());
            EXPECT_EQ(init.initialFeatureCount, uint32_t(init.currentFeatures.size()));
        }
    }
    EXPECT_GE(reanchors, 1);
    EXPECT_GT(result.initialiser.keypointDetectionTime, 0.0f);
}

// Turning about the camera centre gives no parallax: no map however long
// the turn is followed (starting again wherever tracking is lost; the turn
// at twice its pace, 29 degrees a second).
TEST(SLAMInitializer, PureRotationNeverInitialises)
{
    std::srand(26);
    constexpr int32_t kFrames = 20;
    RenderedPath& turn = Rendered(SlamPathKind::kPureRotation, kFrames, 2.0);
    InitializerRun run;
    SLAMInitializer& init = *run.initializer;
    SLAMTrackingResult result;
    int32_t tracked = 0;
    for (int32_t i = 0; i < kFrames; ++i)
    {
        if (!init.referenceFrame && !init.start(turn.frame(i)))
            continue;
        if (init.track(turn.frame(i), result))
            ++tracked;
        EXPECT_EQ(init.initialised, 0) << i;
    }
    EXPECT_GE(tracked, kFrames * 9 / 10);
}

namespace
{
// Grey with dark squares only in the 19-pixel band along the border: every
// corner the detector finds is one start must skip.
SLAMFrameInput BorderCornersFrame()
{
    ImageBuffer image;
    image.resize(KitSize{640, 480});
    for (int32_t y = 0; y < 480; ++y)
        std::fill(image.row(y), image.row(y) + 640, uint8_t(140));
    // 5-pixel squares 10 apart, in the outer 19 pixels only.
    for (int32_t y0 = 4; y0 < 470; y0 += 10)
        for (int32_t x0 = 4; x0 < 630; x0 += 10)
            if (x0 < 14 || y0 < 14 || x0 > 620 || y0 > 460)
                for (int32_t y = y0; y < y0 + 5; ++y)
                    std::fill(image.row(y) + x0, image.row(y) + x0 + 5, uint8_t(20));
    return FrameOf(image);
}
}

// Exactly minKeypoints keypoints, all within 19 pixels of the border: the
// reference is taken with no feature at all; one keypoint fewer than asked
// is too few.
TEST(SLAMInitializer, KeypointsAtTheBorderCountButMakeNoFeatures)
{
    InitializerRun run;
    SLAMConfiguration& configuration = run.configuration;
    SLAMInitializer* init = run.initializer.get();
    const SLAMFrameInput frame = BorderCornersFrame();
    configuration.initializer.minKeypoints = 1;
    ASSERT_TRUE(init->start(frame));
    const uint64_t n = init->keypoints.size();
    ASSERT_GE(n, 10u);
    for (const Vec2 p : init->keypoints)
        EXPECT_TRUE(p.x < 19 || p.y < 19 || p.x >= 640 - 19 || p.y >= 480 - 19) << p.x << " " << p.y;
    configuration.initializer.minKeypoints = n;
    EXPECT_TRUE(init->start(frame));
    EXPECT_EQ(init->currentFeatures.size(), 0u);
    EXPECT_EQ(init->initialFeatureCount, 0u);
    EXPECT_NE(init->referenceFrame, nullptr);
    configuration.initializer.minKeypoints = n + 1;
    CapturingLogger logger;
    EXPECT_FALSE(init->start(frame, &logger));
    EXPECT_EQ(logger.text, "Too few keypoints for initialization: " + std::to_string(n));
    EXPECT_EQ(init->referenceFrame, nullptr);
}

// A sudden turn of the camera right after the reference: the velocity
// model has nothing to predict it from and the features are sought where
// they were; the auxiliary small-image tracker predicts the rotation and
// the image's motion, and the features are found again, in one pass or
// two (the second seeks what the first found where it was found, not
// moved by the image's motion once more).
TEST(SLAMInitializer, TheAuxiliaryTrackerPredictsASuddenTurn)
{
    RenderedPath& turn = Rendered(SlamPathKind::kPureRotation, 5, 2.0);
    constexpr int32_t kJump = 4;
    const SlamPose truth = Relative(turn.path, kJump);
    struct Case
    {
        uint8_t auxiliary, twoPasses;
    };
    const Case cases[] = {{0, 0}, {1, 0}, {1, 1}};
    double found[3] = {0, 0, 0}, error[3] = {0, 0, 0};
    for (int32_t k = 0; k < 3; ++k)
    {
        InitializerRun run;
        run.configuration.initializer.useAuxTracker = cases[k].auxiliary;
        run.configuration.initializer.twoPasses = cases[k].twoPasses;
        SLAMInitializer& init = *run.initializer;
        ASSERT_TRUE(init.start(turn.frame(0)));
        EXPECT_EQ(init.auxiliaryTracker() != nullptr, cases[k].auxiliary != 0);
        SLAMTrackingResult result;
        ASSERT_TRUE(init.track(turn.frame(0), result));
        const bool tracked = init.track(turn.frame(kJump), result);
        found[k] = tracked ? double(init.currentFeatures.size()) / init.initialFeatureCount : 0.0;
        float pose[12];
        init.poseInto(pose);
        error[k] = orvex::test::RotationDegrees(SlamPose::of(pose), truth);
    }
    const double turned = orvex::test::RotationDegrees(truth, SlamPose());
    EXPECT_GT(turned, 2.0);
    for (int32_t k = 1; k < 3; ++k)
    {
        EXPECT_GT(found[k], 0.8) << k;
        EXPECT_LT(error[k], 0.3) << k << " of a turn of " << turned;
    }
    EXPECT_LT(found[0], 0.5 * found[1]);
}
