// The map initialisation driver's step: its guards, the depth start (mode
// 4) and the target-pose start (mode 5), and the target start's first
// keyframe, seeded candidates and restart (mode 2) with its 50 / 41 rows on
// a two-depth scene, and a fixed-scale start's candidates in the map's
// units, through the keyframe creator on a back end's map.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMTracking/Initialisation/SLAMInitializer.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMTracking/Initialisation/SLAMMapInitializer.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"
#include "Tracking/SLAMMapper/Backend/ActivityTimeline.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeCreator.h"
#include "Tracking/SLAMPackages/Hooks/KeyframeInput.h"
#include "Tracking/SLAMTracking/MapTracking/PoseTracker.h"
#include "Tracking/SmartTerrain/Hooks/PlaneGeometry.h"
#include "tests/support/InitializerLogLines.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/SquaresFrames.h"

namespace
{
using namespace VRIX;

CameraCalibration InitCamera()
{
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters({320, 240}, {300, 300}, {160, 120}, none);
    return camera;
}

// Bright squares on a varied grey (corners everywhere), or a flat grey.
SLAMFrameInput InitFrame(bool textured = true)
{
    if (textured)
        return orvex::test::SquaresFrameInput(320, 240, 4);
    SLAMFrameInput frame;
    frame.image.resize(KitSize{320, 240});
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            frame.image.row(y)[x] = 128;
    auto pyramid = std::make_shared<ImagePyramid>(4);
    pyramid->build(frame.image, true, 16);
    frame.pyramid = pyramid;
    return frame;
}

void AddInitDepth(SLAMFrameInput& frame, float metres)
{
    frame.depth = std::make_shared<const std::vector<float>>(std::vector<float>(320 * 240, metres));
    frame.depthWidth = 320;
    frame.depthHeight = 240;
}

struct InitDriver
{
    SmartPtr<SlamContext> context{new SlamContext("default")};
    SLAMConfiguration& configuration = context->configuration();
    SmartPtr<SLAMMapperBackend> backend;
    SmartPtr<KeyframeCreator> creator;
    PoseTracker mapTracker{configuration};
    SmartPtr<CandidateTracker> base = CandidateTracker::create(2, 0, context.get());
    EpipolarCandidateTracker& candidates = static_cast<EpipolarCandidateTracker&>(*base);
    SmartPtr<ActivityTimeline> timeline{new ActivityTimeline()};
    std::unique_ptr<SLAMMapInitializer> initializer;
    MapHandle handle = 0;
    SLAMTrackingResult statistics;
    KitVector<CandidateDrawRecord> markers;
    orvex::test::InitializerLogLines log;
    int32_t reader = -1;

    explicit InitDriver(const CameraCalibration& camera = InitCamera())
    {
        SLAMConfiguration backendConfiguration;
        backendConfiguration.backend.synchronous = 1;
        backend = new SLAMMapperBackend(nullptr, nullptr, &backendConfiguration);
        creator = new KeyframeCreator(backend.get(), context.get());
        creator->setCalibration(camera);
        handle = backend->mapStore().createMap()->handle();
        reader = backend->mapStore().registerClient("Tracker");
        mapTracker.setCalibration(camera);
        candidates.setCalibration(camera);
        candidates.mapHandle() = handle;
        initializer = std::make_unique<SLAMMapInitializer>(&mapTracker, &candidates, nullptr, timeline.get(),
                                                           configuration);
        initializer->setCalibration(camera);
        initializer->setLogSink(&log);
        initializer->setKeyframeInserter(creator.get());
        initializer->mapHandle() = handle;
        statistics.frameCounter = 0;
    }
    // One frame with the newest snapshot pinned (none: without one).
    bool Step(const SLAMFrameInput& frame, bool keyframesAllowed = true, bool withSnapshot = true)
    {
        SLAMMapStore& store = backend->mapStore();
        const SLAMMapSnapshot* pinned =
            withSnapshot ? store.acquireSnapshot(initializer->mapHandle(), reader, nullptr) : nullptr;
        // The tracker may clear a point copy's valid flag; the pin is ours.
        const bool result = initializer->step(frame, const_cast<SLAMMapSnapshot*>(pinned), keyframesAllowed,
                                              statistics, markers);
        if (pinned != nullptr)
            store.releaseSnapshot(reader, pinned, nullptr);
        ++statistics.frameCounter;
        return result;
    }
    // The live map's keyframe and point counts.
    std::pair<uint64_t, uint64_t> Counts()
    {
        std::pair<uint64_t, uint64_t> counts{0, 0};
        backend->visitMap(initializer->mapHandle(), [&](SLAMMap& live) {
            counts = {live.keyframes.liveCount(), live.points.slotCount()};
        });
        return counts;
    }
};

TEST(SLAMMapInitializer, GuardsAndModesThatDoNothing)
{
    InitDriver d;
    d.configuration.mapInit.mode = SLAMMapInitializer::kInitFromDepth;
    d.configuration.mapInit.requireAccelerometer = 0;
    d.configuration.mapInit.minFrames = 1;
    SLAMFrameInput frame = InitFrame();
    AddInitDepth(frame, 1.5f);
    EXPECT_FALSE(d.Step(frame));  // counter 0, below minFrames 1
    EXPECT_FALSE(d.Step(frame, false));  // keyframes not allowed
    EXPECT_FALSE(d.Step(frame, true, false));  // no snapshot
    for (int32_t mode : {6, 1})
    {
        d.configuration.mapInit.mode = mode;
        EXPECT_FALSE(d.Step(frame)) << mode;
    }
    SLAMMapInitializer unattached(&d.mapTracker, &d.candidates, nullptr, nullptr, d.configuration);
    d.configuration.mapInit.mode = SLAMMapInitializer::kInitFromDepth;
    const SLAMMapSnapshot* pinned = d.backend->mapStore().acquireSnapshot(d.handle, d.reader, nullptr);
    EXPECT_FALSE(unattached.step(frame, const_cast<SLAMMapSnapshot*>(pinned), true, d.statistics, d.markers));
    d.backend->mapStore().releaseSnapshot(d.reader, pinned, nullptr);
    EXPECT_TRUE(d.log.lines.empty());
    // Past minFrames the depth start runs; once the map is initialised
    // every step does nothing.
    EXPECT_TRUE(d.Step(frame));
    EXPECT_FALSE(d.Step(frame));

    // advanceMode writes the configuration's mode.
    d.configuration.mapInit.mode = 5;
    d.initializer->advanceMode(true);
    EXPECT_EQ(d.configuration.mapInit.mode, 2);
    d.configuration.mapInit.mode = 4;
    d.initializer->advanceMode(false);
    EXPECT_EQ(d.configuration.mapInit.mode, 2);
}

TEST(SLAMMapInitializer, TheDepthStartPlacesOneKeyframeAtTheCentreDepth)
{
    InitDriver d;
    d.configuration.mapInit.mode = SLAMMapInitializer::kInitFromDepth;
    SLAMFrameInput frame = InitFrame();
    EXPECT_FALSE(d.Step(frame));  // no depth image: silent
    AddInitDepth(frame, 0.0f);
    EXPECT_FALSE(d.Step(frame));  // the accelerometer is required
    frame.hasAccelerometer = true;
    frame.accelerometer[1] = -9.81f;
    EXPECT_FALSE(d.Step(frame));  // no depth at the centre
    EXPECT_EQ(d.log.lines, (std::vector<std::string>{"Cannot initialize - no accelerometer data",
                                                     "Cannot initialize - no depth data image center"}));
    // Without the accelerometer requirement the camera looks down (0, 0, -1).
    d.log.lines.clear();
    d.configuration.mapInit.requireAccelerometer = 0;
    frame.hasAccelerometer = false;
    AddInitDepth(frame, 1.5f);
    EXPECT_TRUE(d.Step(frame));
    EXPECT_EQ(d.log.lines, (std::vector<std::string>{"Created initial keyframe"}));
    const float position[3] = {0, 0, 1.5f}, down[3] = {0, 0, -1};
    float expected[12];
    PoseFromPlane(position, down, expected);
    ASSERT_TRUE(d.mapTracker.poseValid());
    for (int i = 0; i < 12; ++i)
        EXPECT_FLOAT_EQ(d.mapTracker.pose()[i], expected[i]) << i;
    EXPECT_TRUE(d.creator->isMapInitialised(d.handle));
}

TEST(SLAMMapInitializer, TheTargetPoseStartNeedsATrackedTarget)
{
    InitDriver d;
    d.configuration.mapInit.mode = SLAMMapInitializer::kInitFromTargetPose;
    SLAMFrameInput frame = InitFrame();
    AddInitDepth(frame, 2.0f);
    EXPECT_TRUE(d.Step(frame));  // no target: an initialisation frame, nothing made
    auto target = std::make_shared<TargetObservation>();
    target->tracked = 0;
    frame.target = target;
    EXPECT_TRUE(d.Step(frame));
    EXPECT_TRUE(d.creator->isMapEmpty(d.handle));
    // A target pose that is not finite makes no keyframe and never becomes
    // the map tracker's pose.
    target->tracked = 1;
    target->pose[10] = NAN;
    EXPECT_TRUE(d.Step(frame));
    EXPECT_TRUE(d.creator->isMapEmpty(d.handle));
    EXPECT_FALSE(d.mapTracker.poseValid());
    target->pose[10] = 0.0f;
    target->pose[11] = 0.75f;
    EXPECT_TRUE(d.Step(frame));
    EXPECT_FALSE(d.creator->isMapEmpty(d.handle));
    EXPECT_EQ(d.mapTracker.pose()[11], 0.75f);
}

TEST(SLAMMapInitializer, TheTargetStartSeedsCandidatesAndRestartsWithoutEnoughOfThem)
{
    InitDriver d;
    d.configuration.mapInit.mode = SLAMMapInitializer::kInitFromTarget;
    SLAMFrameInput frame = InitFrame();
    EXPECT_FALSE(d.Step(frame));  // no target
    auto target = std::make_shared<TargetObservation>();
    target->pose[11] = 2.0f;
    target->tracked = 0;
    frame.target = target;
    EXPECT_FALSE(d.Step(frame));  // not tracked
    EXPECT_TRUE(d.creator->isMapEmpty(d.handle));

    // The first keyframe at the target's pose, its corners seeded as
    // candidates at the keypoints' mean depth.
    target->tracked = 1;
    target->keypoints.pushBack(TargetObservationPoint{{0, 0, 0}, {0, 0}, 0});
    EXPECT_TRUE(d.Step(frame));
    EXPECT_EQ(d.log.lines, (std::vector<std::string>{"Initial keyframe created"}));
    EXPECT_FALSE(d.candidates.isEmpty());
    // A frame where no candidate is found: fewer than 50 followed, so the
    // map restarts with a new generation and a new first keyframe.
    SLAMFrameInput flat = InitFrame(false);
    flat.target = target;
    const MapHandle before = d.initializer->mapHandle();
    EXPECT_TRUE(d.Step(flat));
    EXPECT_EQ(d.log.lines.back(), "Creating second keyframe failed - restarting");
    EXPECT_NE(d.initializer->mapHandle(), before);
    EXPECT_EQ(d.initializer->mapHandle() & 0xFFFFu, before & 0xFFFFu);
    EXPECT_FALSE(d.creator->isMapEmpty(d.initializer->mapHandle()));

    // With the target-keyframe switch the target's keypoints make the first
    // keyframe and their positions seed the candidates.
    InitDriver t;
    t.configuration.mapInit.mode = SLAMMapInitializer::kInitFromTarget;
    t.configuration.mapInit.targetKeypointFlag = 1;
    for (int i = 0; i < 8; ++i)
        target->keypoints.pushBack(TargetObservationPoint{{0.05f * i, 0.02f * i, 0}, {0.05f * i / 2, 0.02f * i / 2}, 0});
    EXPECT_TRUE(t.Step(frame));
    EXPECT_EQ(t.log.lines, (std::vector<std::string>{"Initial keyframe created"}));
    EXPECT_EQ(t.candidates.pendingCount(), 9u);  // every position free of map points
}

TEST(SLAMMapInitializer, TheTwoViewStartTracksFromItsReferenceAndStartsAgainAfterALoss)
{
    InitDriver d;
    d.configuration.mapInit.mode = SLAMMapInitializer::kInitTwoView;
    const SLAMFrameInput frame = InitFrame();
    EXPECT_TRUE(d.Step(frame));  // the reference, tracked at once
    ASSERT_EQ(d.log.lines.size(), 1u);
    EXPECT_EQ(d.log.lines[0].rfind("Adding keyframe 0 (IT,", 0), 0u) << d.log.lines[0];
    EXPECT_NE(d.initializer->context()->referenceFrame, nullptr);
    EXPECT_FALSE(d.markers.empty());  // the features drawn
    EXPECT_TRUE(d.Step(frame));  // no parallax yet: tracking goes on
    EXPECT_EQ(d.log.lines.size(), 1u);
    // Flat frames lose every feature (each may be missed ten times): the
    // initialiser resets and the next frame is a new reference.
    const SLAMFrameInput flat = InitFrame(false);
    int flatFrames = 0;
    while (d.initializer->context()->referenceFrame != nullptr && flatFrames < 20)
    {
        EXPECT_TRUE(d.Step(flat));
        ++flatFrames;
    }
    EXPECT_EQ(flatFrames, 11);
    EXPECT_TRUE(d.Step(frame));
    EXPECT_EQ(d.log.lines.size(), 2u);
    EXPECT_TRUE(d.creator->isMapEmpty(d.handle));
}
}

namespace
{
using orvex::test::SlamPose;
using orvex::test::SlamScene;

// A card 1.5 m away before a wall at 6 m, the camera sliding 5 cm a frame
// to the side: seeded at the keypoints' mean depth, points on the card
// converge at the sixth followed frame, points on the wall are followed but
// not yet converged. Every frame carries the tracked card with all its
// keypoints, as a target tracker hands them on. A start from the target's
// keypoints commits the map at once, so the second keyframe's rule is
// shown on a plain first keyframe whose candidates are chosen keypoints'
// pixels, seeded as the initialiser seeds them (at the keypoints' mean
// depth); the frames after it take the initialiser's second-keyframe road.
struct TwoDepthTargetStart
{
    static constexpr int kFrames = 7;
    CameraCalibration camera = orvex::test::SlamCamera();
    SlamScene scene = SlamScene::Wall(5, 6.0);
    std::vector<SLAMFrameInput> frames;
    std::vector<TargetObservationPoint> keypoints;
    std::vector<Vec2> pixels;
    // Found in every followed frame: converged first at the last frame, or
    // never.
    std::vector<size_t> convergeLast, neverConverge;

    TwoDepthTargetStart()
    {
        scene.addPlane("card", {-0.6, -0.45, 1.5}, {1.2, 0, 0}, {0, 0.9, 0}, orvex::test::SlamTexture::kRich, 9);
        for (int i = 0; i < kFrames; ++i)
        {
            SlamPose pose;
            pose.m[9] = -0.05f * float(i);
            SLAMFrameInput frame;
            frame.image = orvex::test::RenderGrey(scene, camera, pose);
            frame.pyramid = std::make_shared<ImagePyramid>(orvex::test::PyramidOf(frame.image));
            if (i == 0)
                for (const Vec2 p : orvex::test::CornerSeeds(frame.image, 16, 60.0))
                {
                    const Vec2 n{(p.x - camera.principalX) / camera.focalX, (p.y - camera.principalY) / camera.focalY};
                    const float depth = float(scene.cast({0, 0, 0}, {n.x, n.y, 1.0}));
                    keypoints.push_back(TargetObservationPoint{{n.x * depth, n.y * depth, depth}, {n.x, n.y}, 0});
                    // As the initialiser places them (no distortion).
                    pixels.push_back({n.x * camera.focalX + camera.principalX, n.y * camera.focalY + camera.principalY});
                }
            frames.push_back(frame);
            std::copy(pose.m, pose.m + 12, poses[i]);
        }
        // Which candidates are followed and converge is each one's own
        // affair: one run with all the keypoints tells them apart.
        InitDriver d(camera);
        Configure(d);
        std::vector<uint8_t> foundAll(pixels.size(), 1), convergedEarly(pixels.size(), 0), convergedLast(pixels.size(), 0);
        Seed(d, keypoints);
        for (int i = 1; i < kFrames; ++i)
        {
            d.Step(Frame(i, keypoints));
            std::vector<uint8_t> found(pixels.size(), 0);
            for (const PointCandidate* c : d.candidates.updatedThisFrame())
                found[Index(c)] = 1;
            for (const PointCandidate* c : d.candidates.convergedThisFrame())
                (i + 1 == kFrames ? convergedLast : convergedEarly)[Index(c)] = 1;
            for (size_t k = 0; k < pixels.size(); ++k)
                foundAll[k] &= found[k];
        }
        // Followed from the first keyframe on (none left waiting), with
        // neither a second keyframe nor a restart.
        EXPECT_EQ(d.candidates.pendingCount(), 0u);
        EXPECT_TRUE(d.log.lines.empty());
        for (size_t k = 0; k < pixels.size(); ++k)
        {
            if (!foundAll[k] || convergedEarly[k])
                continue;
            // Patches across the card's outline see both depths: kept out.
            const float* X = keypoints[k].point;
            if (convergedLast[k] && X[2] < 3.0f && std::fabs(X[0]) < 0.55f && std::fabs(X[1]) < 0.4f)
                convergeLast.push_back(k);
            else if (!convergedLast[k] && keypoints[k].point[2] > 3.0f)
                neverConverge.push_back(k);
        }
    }

    static void Configure(InitDriver& d)
    {
        d.configuration.mapInit.mode = SLAMMapInitializer::kInitFromTarget;
    }
    // Frame 0 as the map's plain first keyframe at the target's pose, the
    // chosen keypoints' pixels its candidates at their mean depth.
    void Seed(InitDriver& d, const std::vector<TargetObservationPoint>& chosen) const
    {
        KeyframeInput* input = nullptr;
        SLAMTrackingResult statistics;
        ASSERT_TRUE(d.creator->addInitialKeyframe(d.handle, frames[0], poses[0], &input, statistics).valid());
        KitVector<Vec2> at;
        float depth = 0.0f;
        for (const TargetObservationPoint& k : chosen)
        {
            const Vec2 n{k.normalized[0], k.normalized[1]};
            at.pushBack({n.x * camera.focalX + camera.principalX, n.y * camera.focalY + camera.principalY});
            depth += k.point[2] / float(chosen.size());
        }
        ASSERT_TRUE(d.candidates.addKeyframe(at, input, depth));
    }
    size_t Index(const PointCandidate* c) const
    {
        for (size_t k = 0; k < pixels.size(); ++k)
            if (pixels[k].x == c->firstPixel.x && pixels[k].y == c->firstPixel.y)
                return k;
        ADD_FAILURE() << "a candidate of no keypoint";
        return 0;
    }
    SLAMFrameInput Frame(int i, const std::vector<TargetObservationPoint>& chosen) const
    {
        SLAMFrameInput frame = frames[size_t(i)];
        auto target = std::make_shared<TargetObservation>();
        std::copy(poses[i], poses[i] + 12, target->pose);
        for (const TargetObservationPoint& k : chosen)
            target->keypoints.pushBack(k);
        frame.target = target;
        return frame;
    }
    // The first nearCount keypoints that converge last and farCount that
    // never do.
    std::vector<TargetObservationPoint> Choose(size_t nearCount, size_t farCount) const
    {
        std::vector<TargetObservationPoint> chosen;
        for (size_t k = 0; k < nearCount && k < convergeLast.size(); ++k)
            chosen.push_back(keypoints[convergeLast[k]]);
        for (size_t k = 0; k < farCount && k < neverConverge.size(); ++k)
            chosen.push_back(keypoints[neverConverge[k]]);
        return chosen;
    }

    float poses[kFrames][12];
};

// The candidates seeded from the card's keypoints are followed frame after
// frame; with exactly 50 followed, 41 converged make the second keyframe
// (41 / 50 > 0.7), 40 make nothing and nothing restarts, and 49 followed
// restart the map at once, which takes every candidate with it.
TEST(SLAMMapInitializerFromTarget, TheSecondKeyframeNeedsFortyOneOfFiftyFollowed)
{
    const TwoDepthTargetStart start;
    ASSERT_GE(start.convergeLast.size(), 41u);
    ASSERT_GE(start.neverConverge.size(), 10u);
    struct Row
    {
        size_t near, far;
        bool keyframe, restart;
    };
    for (const Row row : {Row{41, 9, true, false}, Row{40, 10, false, false}, Row{41, 8, false, true}})
    {
        SCOPED_TRACE(std::to_string(row.near) + " near, " + std::to_string(row.far) + " far");
        const std::vector<TargetObservationPoint> chosen = start.Choose(row.near, row.far);
        InitDriver d(start.camera);
        TwoDepthTargetStart::Configure(d);
        const MapHandle first = d.initializer->mapHandle();
        start.Seed(d, chosen);
        EXPECT_EQ(d.candidates.pendingCount(), chosen.size());
        EXPECT_EQ(d.Counts(), std::make_pair(uint64_t(1), uint64_t(0)));
        for (int i = 1; i < TwoDepthTargetStart::kFrames; ++i)
        {
            EXPECT_TRUE(d.Step(start.Frame(i, chosen)));
            if (row.restart)
                break;
            const CandidateTrackingStats& stats = d.initializer->candidateStats();
            EXPECT_EQ(stats.active, chosen.size()) << i;
            EXPECT_EQ(stats.keptAfterFailure, 0u) << i;
            if (i + 1 < TwoDepthTargetStart::kFrames)
            {
                EXPECT_TRUE(d.log.lines.empty()) << i;
            }
        }
        if (row.restart)
        {
            EXPECT_EQ(d.log.lines, std::vector<std::string>{"Creating second keyframe failed - restarting"});
            EXPECT_NE(d.initializer->mapHandle(), first);
            // The fresh first keyframe's own corners are the candidates now.
            EXPECT_EQ(d.Counts().first, 1u);
            EXPECT_GT(d.candidates.pendingCount(), 100u);
            continue;
        }
        EXPECT_EQ(d.initializer->mapHandle(), first);
        if (!row.keyframe)
        {
            EXPECT_TRUE(d.log.lines.empty());
            EXPECT_EQ(d.candidates.convergedThisFrame().size(), 40u);
            EXPECT_EQ(d.Counts(), std::make_pair(uint64_t(1), uint64_t(0)));
            continue;
        }
        EXPECT_EQ(d.log.lines, std::vector<std::string>{"Second keyframe created"});
        EXPECT_TRUE(d.creator->isMapInitialised(first));
        // The 41 converged candidates became points seen in both keyframes,
        // on the card within 1% of their depth.
        EXPECT_EQ(d.Counts(), std::make_pair(uint64_t(2), uint64_t(41)));
        // The wall's candidates are ready (within the looser bound): kept,
        // selected.
        EXPECT_EQ(d.candidates.candidates().size(), 9u);
        for (const PointCandidate* c : d.candidates.candidates())
            EXPECT_EQ(c->selected, 1);
        uint64_t onCard = 0;
        d.backend->visitMap(first, [&](SLAMMap& live) {
            live.points.forEach([&](const SmartPtr<MapPoint>& point) {
                if (point->observations.liveCount() != 2)
                    return;
                const orvex::test::SlamVec3 X{point->position[0], point->position[1], point->position[2]};
                onCard += std::fabs(X.z - 1.5) <= 0.015;
            });
        });
        EXPECT_EQ(onCard, 41u);
    }
}

// A start from the card's keypoints with a fixed scale of 2: the creator
// halves the first keyframe and its points, and every later frame's target
// comes halved (the tracker divides by the map's scale). The candidates
// seeded at the keypoints follow the card in the map's units: those that
// converge lie on it at half its depth, none at its depth in card units.
TEST(SLAMMapInitializerFromTarget, AFixedScaleStartSeedsItsCandidatesInTheMapsUnits)
{
    const TwoDepthTargetStart start;
    InitDriver d(start.camera);
    TwoDepthTargetStart::Configure(d);
    d.configuration.mapInit.targetKeypointFlag = 1;
    d.configuration.keyframeScale.scaleMode = 1;
    d.configuration.keyframeScale.fixedScale = 2.0f;
    // Frame 1 (its camera 0.05 along x) first: the card's keypoints as
    // that frame sees them, in card units.
    const float* first = start.poses[1];
    SLAMFrameInput frame = start.frames[1];
    auto target = std::make_shared<TargetObservation>();
    std::copy(first, first + 12, target->pose);
    for (const TargetObservationPoint& k : start.keypoints)
    {
        const float* X = k.point;
        if (X[2] > 3.0f)
            continue;  // the wall's
        const float x = X[0] + first[9], z = X[2];
        target->keypoints.pushBack(TargetObservationPoint{{X[0], X[1], X[2]}, {x / z, X[1] / z}, 0});
    }
    frame.target = target;
    ASSERT_TRUE(d.Step(frame));
    ASSERT_EQ(d.log.lines, (std::vector<std::string>{"Initial keyframe created"}));
    ASSERT_GT(d.candidates.pendingCount(), 20u);

    uint64_t onCard = 0, elsewhere = 0;
    SLAMMapStore& store = d.backend->mapStore();
    for (int i = 2; i < TwoDepthTargetStart::kFrames; ++i)
    {
        float halved[12];
        std::copy(start.poses[i], start.poses[i] + 12, halved);
        for (int k = 9; k < 12; ++k)
            halved[k] /= 2.0f;
        const SLAMMapSnapshot* pinned = store.acquireSnapshot(d.initializer->mapHandle(), d.reader, nullptr);
        ASSERT_NE(pinned, nullptr);
        CandidateTrackingStats stats;
        d.candidates.track(*start.frames[size_t(i)].pyramid, halved, *const_cast<SLAMMapSnapshot*>(pinned), stats);
        store.releaseSnapshot(d.reader, pinned, nullptr);
    }
    // The last frame's estimates of the candidates it followed.
    for (const PointCandidate* c : d.candidates.updatedThisFrame())
    {
        onCard += std::fabs(c->worldPoint[2] - 0.75f) <= 0.015f ? 1 : 0;
        elsewhere += std::fabs(c->worldPoint[2] - 0.75f) > 0.015f ? 1 : 0;
    }
    EXPECT_GE(onCard, 20u);
    EXPECT_LE(elsewhere * 10, onCard);
}
}
