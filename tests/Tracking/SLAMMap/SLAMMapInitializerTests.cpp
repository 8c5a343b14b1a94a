// The map initialisation driver's step: its guards, the depth start (mode
// 4) and the target-pose start (mode 5), and the target start's first
// keyframe, seeded candidates and restart (mode 2), through the keyframe
// creator on a back end's map.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMMap/SLAMInitializer.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/SLAMMapInitializer.h"
#include "Tracking/SLAMMapCommands/Backend/ActivityTimeline.h"
#include "Tracking/SLAMMapCommands/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeCreator.h"
#include "Tracking/SLAMTracking/MapTracking/PoseTracker.h"
#include "Tracking/SmartTerrain/Hooks/PlaneGeometry.h"
#include "tests/support/InitializerLogLines.h"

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
    SLAMFrameInput frame;
    frame.image.resize(KitSize{320, 240});
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            frame.image.row(y)[x] = !textured                         ? 128
                                    : ((x / 12 + y / 12) % 3 == 0) ? 220
                                                                     : uint8_t(60 + (x * 7 + y * 13) % 40);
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

    InitDriver()
    {
        SLAMConfiguration backendConfiguration;
        backendConfiguration.backend.synchronous = 1;
        backend = new SLAMMapperBackend(nullptr, nullptr, &backendConfiguration);
        creator = new KeyframeCreator(backend.get(), context.get());
        creator->setCalibration(InitCamera());
        handle = backend->mapStore().createMap()->handle();
        reader = backend->mapStore().registerClient("Tracker");
        mapTracker.setCalibration(InitCamera());
        candidates.setCalibration(InitCamera());
        candidates.mapHandle() = handle;
        initializer = std::make_unique<SLAMMapInitializer>(&mapTracker, &candidates, nullptr, timeline.get(),
                                                           configuration);
        initializer->setCalibration(InitCamera());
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
    target->keypoints.pushBack(TargetKeypoint{{0, 0, 0}, {0, 0}, 0});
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
        target->keypoints.pushBack(TargetKeypoint{{0.05f * i, 0.02f * i, 0}, {0.05f * i / 2, 0.02f * i / 2}, 0});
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
