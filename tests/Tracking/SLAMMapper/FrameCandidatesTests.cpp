// The delayed keyframe decision: frame snapshots that hold the frame's
// pixels without copies, the history's pairing of camera and depth times
// and its trimming, and the selector deciding on the paired frame.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMMap/SLAMTrackingResult.h"
#include "Tracking/SLAMMapCommands/Backend/ActivityTimeline.h"
#include "Tracking/SLAMMapCommands/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "Tracking/SLAMMapper/Keyframes/FrameCandidates.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeCreator.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeSelector.h"
#include "Tracking/SLAMTracking/MapTracking/PoseTracker.h"
#include "Tracking/SensorFusion/ImagePyramid.h"
#include "Tracking/SensorFusion/PoseBlocks.h"
#include "tests/support/SquaresFrames.h"

namespace
{
using namespace VRIX;

constexpr int64_t kMs = 1000000;  // nanoseconds

// A frame whose image is its pyramid's first level, as the tracking core
// makes them; with depth when depthMs is not 0.
SLAMFrameInput TimedFrame(int64_t cameraMs, int64_t depthMs)
{
    SLAMFrameInput made = orvex::test::SquaresFrameInput(64, 48, 2);
    SLAMFrameInput frame;
    frame.pyramid = made.pyramid;
    const ImageBuffer& first = frame.pyramid->level(0);
    frame.image.wrap(first.pixels(), first.bufferSize(), first.stride());
    frame.image.resize(first.size(), 1, false);
    frame.cameraTime = KitTimestamp::fromNanoseconds(cameraMs * kMs);
    if (depthMs != 0)
    {
        frame.depth = std::make_shared<std::vector<float>>(8 * 6, 1.5f);
        frame.depthWidth = 8;
        frame.depthHeight = 6;
        frame.depthTime = KitTimestamp::fromNanoseconds(depthMs * kMs);
    }
    return frame;
}

std::unique_ptr<FrameCandidate> Candidate(int64_t cameraMs, int64_t depthMs)
{
    const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    return std::make_unique<FrameCandidate>(TimedFrame(cameraMs, depthMs), pose, MapHandle(1), SLAMTrackingResult());
}

TEST(FrameSnapshot, SharesTheFramesPixelsAndCopiesAnImageNothingElseKeeps)
{
    std::unique_ptr<FrameSnapshot> shared, copied;
    const uint8_t* firstLevel = nullptr;
    {
        SLAMFrameInput frame = TimedFrame(1000, 990);
        firstLevel = frame.pyramid->level(0).pixels();
        shared = std::make_unique<FrameSnapshot>(frame);
        // An image of its own (not the pyramid's level): copied.
        SLAMFrameInput own = orvex::test::SquaresFrameInput(64, 48, 2);
        copied = std::make_unique<FrameSnapshot>(own);
        EXPECT_NE(copied->frame().image.pixels(), own.image.pixels());
    }
    // The frames are gone; the snapshots still read their pixels.
    EXPECT_EQ(shared->frame().image.pixels(), firstLevel);
    EXPECT_EQ(shared->levelCount(), 2);
    EXPECT_EQ(shared->cameraTimestamp(), 1000 * kMs);
    EXPECT_EQ(shared->depthTimestamp(), 990 * kMs);
    EXPECT_EQ(shared->frame().image.row(5)[7], orvex::test::SquaresPixel(7, 5));
    EXPECT_EQ(copied->frame().image.row(5)[7], orvex::test::SquaresPixel(7, 5));
    EXPECT_EQ(copied->depthTimestamp(), 0);  // no depth image, no depth time
}

TEST(FrameCandidateHistory, PairsTheLaterKindOfTimeWithTheClosestOfTheOther)
{
    struct Entry
    {
        int64_t camera, depth;
    };
    struct Case
    {
        const char* name;
        std::vector<Entry> entries;
        bool paired;
        int camera, depth;  // entry indices
        double offset;
    };
    const Case cases[] = {
        {"no depth time", {{1000, 0}, {1033, 0}}, false, 0, 0, 0},
        // The newest depth is earlier than the newest camera image: the
        // camera image closest to it is paired.
        {"depth behind", {{1000, 0}, {1033, 0}, {1066, 1010}}, true, 0, 2, 0.010},
        // The newest camera image is earlier: the closest depth is paired.
        {"camera behind", {{1000, 1090}, {1033, 1040}, {1066, 0}}, true, 2, 0, 0.024},
        // Equal distances: the first entry wins.
        {"a tie", {{1000, 0}, {1020, 0}, {1030, 1010}}, true, 0, 2, 0.010},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FrameCandidateHistory history;
        for (const Entry& e : c.entries)
            history.push(Candidate(e.camera, e.depth));
        FramePair pair;
        ASSERT_EQ(history.findPair(pair), c.paired);
        if (!c.paired)
            continue;
        EXPECT_EQ(pair.camera, &history.at(uint64_t(c.camera)));
        EXPECT_EQ(pair.depth, &history.at(uint64_t(c.depth)));
        EXPECT_NEAR(pair.offset, c.offset, 1e-9);
    }
}

TEST(FrameCandidateHistory, KeepsTenAndDropsThroughTheOlderOfThePair)
{
    FrameCandidateHistory history;
    for (int64_t i = 0; i < 11; ++i)
        history.push(Candidate(1000 + 33 * i, 0));
    // The eleventh pushed the first out.
    ASSERT_EQ(history.size(), 10u);
    EXPECT_EQ(history.at(0).cameraTimestamp(), 1033 * kMs);

    FramePair pair{&history.at(3), &history.at(6), 0.0};
    const FrameCandidate* kept = &history.at(4);
    history.dropThrough(pair);
    ASSERT_EQ(history.size(), 6u);  // entries 4-9, in order
    EXPECT_EQ(&history.at(0), kept);
    // A pair that is not in the history drops nothing.
    FramePair stranger;
    history.dropThrough(stranger);
    EXPECT_EQ(history.size(), 6u);
}

// A selector in delayed mode on a synchronous back end's creator, with a
// map tracker linked and one empty map.
struct DelayedRig
{
    SLAMConfiguration backendSettings;
    SmartPtr<SlamContext> context{new SlamContext("default")};
    SmartPtr<ActivityTimeline> timeline{new ActivityTimeline()};
    SmartPtr<SLAMMapperBackend> backend;
    SmartPtr<KeyframeCreator> creator;
    std::unique_ptr<PoseTracker> tracker;
    std::unique_ptr<KeyframeSelector> selector;
    SmartPtr<SLAMMapSnapshot> snapshot{new SLAMMapSnapshot()};

    DelayedRig()
    {
        backendSettings.backend.synchronous = 1;
        backend = new SLAMMapperBackend(nullptr, nullptr, &backendSettings);
        creator = new KeyframeCreator(backend.get(), context.get());
        context->configuration().keyframeSelection.maxDepthSyncSeconds = 0.05f;
        tracker = std::make_unique<PoseTracker>(context->configuration());
        selector = std::make_unique<KeyframeSelector>(timeline.get(), context.get());
        selector->connect(tracker.get(), nullptr, creator.get());
        CameraCalibration camera;
        const float none[8] = {};
        camera.setParameters({64, 48}, {60, 60}, {32, 24}, none);
        selector->setCalibration(camera);
        const MapHandle map = backend->mapStore().createMap()->handle();
        snapshot->info.id = uint16_t(map & 0xFFFF);
        snapshot->info.generation = uint16_t(map >> 16);
    }

    // A forced decision on a frame at x metres along the x axis: without
    // the delay it would always make a keyframe.
    KeyframeHandle offer(int64_t cameraMs, int64_t depthMs, float x)
    {
        const SLAMFrameInput frame = TimedFrame(cameraMs, depthMs);
        const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -x, 0, 0};
        SLAMTrackingResult statistics;
        return selector->requestKeyframe(frame, pose, *snapshot, true, statistics);
    }
};

TEST(KeyframeSelectorDelayed, DecidesOnThePairedFrameWithItsDepthOrKeepsWaiting)
{
    DelayedRig rig;
    FrameCandidateHistory& history = rig.selector->history();
    // No depth yet, then a depth image 0.06 s from both camera images: no
    // keyframe, and every frame stays.
    EXPECT_FALSE(rig.offer(1000, 0, 0.0f).idValid());
    EXPECT_FALSE(rig.offer(1120, 1060, 0.1f).idValid());
    EXPECT_EQ(history.size(), 2u);
    EXPECT_EQ(rig.creator->pendingCount(), 0u);

    // A depth image 0.01 s before the second camera image arrives with the
    // third frame: the keyframe is the second frame's, at its pose, with
    // the third frame's depth; the frames through the second go.
    const KeyframeHandle made = rig.offer(1200, 1110, 0.2f);
    ASSERT_TRUE(made.idValid());
    const SLAMFrameInput dummy;
    const SLAMFrameInput& paired = rig.selector->keyframeFrame(dummy);
    ASSERT_NE(&paired, &dummy);
    EXPECT_EQ(paired.cameraTime.toNanoseconds(), 1120 * kMs);
    EXPECT_EQ(paired.depthTime.toNanoseconds(), 1110 * kMs);
    ASSERT_TRUE(paired.depth);
    EXPECT_EQ(paired.depthWidth, 8);
    EXPECT_FLOAT_EQ(rig.selector->keyframePose(nullptr)[9], -0.1f);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.at(0).cameraTimestamp(), 1200 * kMs);
    // The creator's keyframe sits at the second frame's camera centre.
    const float secondPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -0.1f, 0, 0};
    float inverse[12];
    SensorFusion::InvertPose(secondPose, inverse);
    SLAMMapSnapshot empty;
    EXPECT_NEAR(rig.creator->nearestKeyframe(inverse, empty).distance, 0.0f, 1e-6f);

    // Frames of another map (a reset gave it a new generation) pair but
    // are not decided on; the history is trimmed all the same.
    rig.snapshot->info.generation = uint16_t(rig.snapshot->info.generation + 1);
    history.clear();
    {
        const SLAMFrameInput frame = TimedFrame(2000, 0);
        const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        history.push(std::make_unique<FrameCandidate>(frame, pose, MapHandle(0x7777), SLAMTrackingResult()));
    }
    const uint64_t pending = rig.creator->pendingCount();
    EXPECT_FALSE(rig.offer(2033, 2001, 0.3f).idValid());
    EXPECT_EQ(rig.creator->pendingCount(), pending);
    EXPECT_EQ(history.size(), 1u);  // the other map's frame went
    // Without the delay the same forced frame is a keyframe at once, and
    // the keyframe's frame is the one given.
    rig.snapshot->info.generation = uint16_t(rig.snapshot->info.generation - 1);
    rig.context->configuration().keyframeSelection.maxDepthSyncSeconds = 0.0f;
    EXPECT_TRUE(rig.offer(3000, 0, 0.4f).idValid());
    EXPECT_EQ(&rig.selector->keyframeFrame(dummy), &dummy);
}
}
