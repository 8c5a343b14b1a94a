// The keyframe creator: map questions, the first keyframe, a target start,
// keyframes from candidates and from depth, and a map's restart, each
// published at once (a target start and a depth keyframe by their commands).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/KeyframeCandidate.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMTracking/Initialisation/SLAMInitializer.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeCreator.h"
#include "Tracking/SLAMPackages/Hooks/KeyframeInput.h"
#include "tests/support/InitializerLogLines.h"
#include "tests/support/SquaresFrames.h"

namespace
{
using namespace VRIX;

constexpr float kCreatorIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

CameraCalibration CreatorCamera()
{
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters({160, 120}, {150, 150}, {80, 60}, none);
    return camera;
}

// A 160 x 120 frame of bright squares on grey (corners everywhere), with
// its pyramid.
SLAMFrameInput CreatorFrame()
{
    return orvex::test::SquaresFrameInput(160, 120, 3);
}

struct CreatorListener : KeyframeCreatorListener
{
    void keyframeCreated(MapHandle map, KeyframeHandle keyframe) override { heard.push_back(keyframe.id); }
    std::vector<int> heard;
};

struct CreatorRig
{
    SLAMConfiguration configuration;
    SmartPtr<SlamContext> context{new SlamContext("default")};
    SmartPtr<SLAMMapperBackend> backend;
    SmartPtr<KeyframeCreator> creator;
    SLAMMap* map = nullptr;
    MapHandle handle = 0;
    SLAMTrackingResult statistics;
    orvex::test::InitializerLogLines logger;
    CreatorListener listener;
    int32_t reader = -1;

    CreatorRig()
    {
        configuration.backend.synchronous = 1;
        backend = new SLAMMapperBackend(nullptr, nullptr, &configuration);
        creator = new KeyframeCreator(backend.get(), context.get());
        creator->setCalibration(CreatorCamera());
        creator->setLogger(&logger);
        creator->addListener(&listener);
        map = backend->mapStore().createMap();
        handle = map->handle();
        reader = backend->mapStore().registerClient("Tracker");
    }
    // The newest published snapshot's keyframe and point counts.
    std::pair<uint64_t, uint64_t> Published()
    {
        SLAMMapStore& store = backend->mapStore();
        const SLAMMapSnapshot* snapshot = store.acquireSnapshot(handle, reader, nullptr);
        if (snapshot == nullptr)
            return {0, 0};
        const std::pair<uint64_t, uint64_t> counts{snapshot->keyframes.liveCount(), snapshot->points.size()};
        store.releaseSnapshot(reader, snapshot, nullptr);
        return counts;
    }
};

SmartPtr<KeyframeCandidate> CandidateAtPose(const float pose[12])
{
    const KitVector<MeasurementLogEntry> log;
    const KitVector<Vec2> positions;
    const KitVector<MapPointHandle> handles;
    return SmartPtr<KeyframeCandidate>(
        new KeyframeCandidate(log, positions, handles, CreatorCamera(), 0, pose, nullptr, 0.0f, 0, 0.0f));
}

TEST(KeyframeCreator, TheFirstKeyframeThenACandidatesNewPointsInitialiseTheMap)
{
    CreatorRig rig;
    EXPECT_EQ(rig.creator->scale(), 1.0f);
    EXPECT_TRUE(rig.creator->isMapEmpty(rig.handle));
    EXPECT_FALSE(rig.creator->isMapInitialised(rig.handle));
    const MapHandle unknown = MakeMapHandle(uint16_t(rig.map->id() + 7), 1);
    EXPECT_FALSE(rig.creator->isMapEmpty(unknown));
    EXPECT_FALSE(rig.creator->isMapInitialised(unknown));

    const SLAMFrameInput frame = CreatorFrame();
    const float first[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.1f, 0, 0};
    KeyframeInput* input = nullptr;
    const KeyframeHandle k0 = rig.creator->addInitialKeyframe(rig.handle, frame, first, &input, rig.statistics);
    ASSERT_TRUE(k0.valid());
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->handle, k0);
    EXPECT_FLOAT_EQ(input->pose[9], -0.1f);  // camera to world
    EXPECT_NE(input->pyramid, nullptr);
    delete input;
    EXPECT_FALSE(rig.creator->isMapEmpty(rig.handle));
    EXPECT_FALSE(rig.creator->isMapInitialised(rig.handle));
    EXPECT_EQ(rig.Published(), std::make_pair(uint64_t(1), uint64_t(0)));
    // A second first keyframe is refused.
    EXPECT_FALSE(rig.creator->addInitialKeyframe(rig.handle, frame, first, &input, rig.statistics).valid());
    EXPECT_EQ(input, nullptr);

    // Two good new points seen from keyframe 0 (their two sightings those
    // of (0.1 i, 0, 2) from x = -0.1 and x = 0.1, which the keyframe's
    // command triangulates); one of an unknown keyframe and one not finite
    // are left out.
    const float second[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -0.1f, 0, 0};
    SmartPtr<KeyframeCandidate> candidate = CandidateAtPose(second);
    for (int i = 0; i < 4; ++i)
    {
        NewMapPointRecord r{};
        r.worldPoint[0] = 0.1f * i;
        r.worldPoint[2] = 2.0f;
        r.firstNormalized[0] = (r.worldPoint[0] + 0.1f) / 2.0f;
        r.latestNormalized[0] = (r.worldPoint[0] - 0.1f) / 2.0f;
        r.firstPixel[0] = 80.0f + 150.0f * r.firstNormalized[0];
        r.firstPixel[1] = r.latestPixel[1] = 60.0f;
        r.latestPixel[0] = 80.0f + 150.0f * r.latestNormalized[0];
        r.source = uint32_t(k0.slot) | uint32_t(k0.id) << 16;
        if (i == 2)
            r.source = uint32_t(k0.slot) | uint32_t(k0.id + 5) << 16;
        if (i == 3)
            r.worldPoint[1] = NAN;
        candidate->newPoints.pushBack(r);
    }
    const KeyframeHandle k1 = rig.creator->addKeyframe(rig.handle, frame, *candidate, rig.statistics, true);
    ASSERT_TRUE(k1.valid());
    EXPECT_TRUE(rig.creator->isMapInitialised(rig.handle));
    EXPECT_EQ(rig.logger.lines, std::vector<std::string>{"Adding keyframe " + std::to_string(k1.id)});
    EXPECT_EQ(rig.listener.heard, (std::vector<int>{k0.id, k1.id}));
    EXPECT_EQ(rig.Published(), std::make_pair(uint64_t(2), uint64_t(2)));
    uint64_t seen = 0;
    rig.backend->visitMap(rig.handle, [&](SLAMMap& live) {
        EXPECT_EQ(live.findKeyframe(k0)->activeObservations, 2u);
        EXPECT_EQ(live.findKeyframe(k1)->activeObservations, 2u);
        live.points.forEach([&](const SmartPtr<MapPoint>& point) {
            seen += point->findObservation(k0) != nullptr && point->findObservation(k1) != nullptr;
            EXPECT_NEAR(point->position[2], 2.0f, 1e-3f);
        });
    });
    EXPECT_EQ(seen, 2u);
    // A non-finite pose makes no keyframe.
    float broken[12];
    std::copy(kCreatorIdentity, kCreatorIdentity + 12, broken);
    broken[10] = INFINITY;
    EXPECT_FALSE(rig.creator->addKeyframe(rig.handle, frame, *CandidateAtPose(broken), rig.statistics, true).valid());
}

// Run at once, a depth keyframe needs 50 points from its depth unless both
// depth sampling switches are set: this frame's depth gives 22.
TEST(KeyframeCreator, CornersBecomePointsAtTheFramesDepth)
{
    CreatorRig rig;
    SLAMFrameInput frame = CreatorFrame();
    // No depth image: refused.
    const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0.5f};
    EXPECT_FALSE(rig.creator->addKeyframeWithDepth(rig.handle, frame, *CandidateAtPose(pose), rig.statistics, true).valid());
    // A half-size depth image at 2 m, its left half missing (0) or not finite.
    std::vector<float> depth(80 * 60, 2.0f);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 40; ++x)
            depth[y * 80 + x] = x % 2 == 0 ? 0.0f : NAN;
    frame.depth = std::make_shared<const std::vector<float>>(depth);
    frame.depthWidth = 80;
    frame.depthHeight = 60;
    EXPECT_FALSE(rig.creator->addKeyframeWithDepth(rig.handle, frame, *CandidateAtPose(pose), rig.statistics, true).valid());
    EXPECT_TRUE(rig.creator->isMapEmpty(rig.handle));
    EXPECT_TRUE(rig.logger.lines.empty());
    EXPECT_TRUE(rig.listener.heard.empty());

    DepthSamplingSettings& sampling = rig.context->configuration().depthSampling;
    sampling.sampleKeyframes = sampling.sampleAtInsertion = 1;
    // Without a sink of its own the creator logs to the back end's.
    rig.creator->setLogger(nullptr);
    orvex::test::InitializerLogLines backendLines;
    rig.backend->setLogger(&backendLines);
    const KeyframeHandle k = rig.creator->addKeyframeWithDepth(rig.handle, frame, *CandidateAtPose(pose), rig.statistics, true);
    ASSERT_TRUE(k.valid());
    EXPECT_TRUE(rig.creator->isMapInitialised(rig.handle));
    EXPECT_TRUE(rig.logger.lines.empty());
    EXPECT_EQ(backendLines.lines, std::vector<std::string>{"Adding keyframe " + std::to_string(k.id)});
    rig.backend->setLogger(nullptr);
    EXPECT_EQ(rig.listener.heard, std::vector<int>{k.id});
    uint64_t points = 0;
    rig.backend->visitMap(rig.handle, [&](SLAMMap& live) {
        live.points.forEach([&](const SmartPtr<MapPoint>& point) {
            ++points;
            // The camera sits at z = -0.5: 2 m in front is world z 1.5, on
            // the right half of the image.
            EXPECT_NEAR(point->position[2], 1.5f, 1e-5);
            EXPECT_GE(point->position[0], -1e-5f);
        });
    });
    EXPECT_EQ(points, 22u);
    EXPECT_EQ(rig.Published(), std::make_pair(uint64_t(1), points));
    // A depth size the buffer does not hold is refused.
    frame.depthHeight = 61;
    EXPECT_FALSE(rig.creator->addKeyframeWithDepth(rig.handle, frame, *CandidateAtPose(pose), rig.statistics, true).valid());
}

// A target start runs its command at once: the map holds the keypoints
// whose positions are known and is initialised; the keypoint flag gives
// every point the first flag, without it only the first. A restart makes a
// plain first keyframe again, which initialises nothing.
TEST(KeyframeCreator, TargetKeypointsAndARestartedMap)
{
    CreatorRig rig;
    const SLAMFrameInput frame = CreatorFrame();
    KitVector<TargetObservationPoint> keypoints;
    keypoints.pushBack(TargetObservationPoint{{0.1f, 0.0f, 1.0f}, {0.1f, 0.0f}, 0});
    keypoints.pushBack(TargetObservationPoint{{NAN, 0.0f, 1.0f}, {0.0f, 0.0f}, 0});
    keypoints.pushBack(TargetObservationPoint{{-0.1f, 0.05f, 1.0f}, {-0.1f, 0.05f}, 0});
    // The first flags of the map's points, in id order.
    const auto firstFlags = [&rig] {
        std::vector<std::pair<uint32_t, int32_t>> flags;
        rig.backend->visitMap(rig.handle, [&](SLAMMap& live) {
            live.points.forEach([&](const SmartPtr<MapPoint>& p) { flags.emplace_back(p->handle.id, p->firstFlag); });
        });
        std::sort(flags.begin(), flags.end());
        std::vector<int32_t> out;
        for (const auto& f : flags)
            out.push_back(f.second);
        return out;
    };
    KeyframeInput* input = nullptr;
    const KeyframeHandle k0 = rig.creator->addInitialKeyframeFromTarget(rig.handle, frame, kCreatorIdentity, keypoints,
                                                                        &input, rig.statistics, true, true);
    ASSERT_TRUE(k0.valid());
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->handle, k0);
    delete input;
    EXPECT_EQ(rig.Published(), std::make_pair(uint64_t(1), uint64_t(2)));
    EXPECT_TRUE(rig.creator->isMapInitialised(rig.handle));
    EXPECT_EQ(firstFlags(), (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(rig.logger.lines, std::vector<std::string>{"Adding keyframe " + std::to_string(k0.id)});
    // A second start on the map is refused.
    EXPECT_FALSE(rig.creator
                     ->addInitialKeyframeFromTarget(rig.handle, frame, kCreatorIdentity, keypoints, &input,
                                                    rig.statistics, true, true)
                     .valid());
    EXPECT_EQ(input, nullptr);

    MapHandle restarted = 0;
    rig.creator->restartMap(rig.handle, frame, kCreatorIdentity, &input, rig.statistics, restarted);
    ASSERT_NE(input, nullptr);
    delete input;
    EXPECT_NE(restarted, rig.handle);
    EXPECT_EQ(restarted & 0xFFFFu, rig.handle & 0xFFFFu);
    EXPECT_FALSE(rig.creator->isMapEmpty(rig.handle));  // the old generation names nothing
    rig.handle = restarted;
    EXPECT_EQ(rig.Published(), std::make_pair(uint64_t(1), uint64_t(0)));
    EXPECT_FALSE(rig.creator->isMapInitialised(rig.handle));

    SLAMMap* other = rig.backend->mapStore().createMap();
    rig.handle = other->handle();
    ASSERT_TRUE(rig.creator
                    ->addInitialKeyframeFromTarget(rig.handle, frame, kCreatorIdentity, keypoints, nullptr, rig.statistics,
                                                   false, true)
                    .valid());
    EXPECT_EQ(rig.Published(), std::make_pair(uint64_t(1), uint64_t(2)));
    EXPECT_EQ(firstFlags(), (std::vector<int32_t>{1, 0}));
}

// A keyframe takes the frame's colour only when the settings keep colour:
// shared frame images are referenced (not copied) until the back end
// prepares the keyframe, which then holds its own copy; without sharing the copy is made at once. The first keyframe
// and a candidate's follow the same rule.
TEST(KeyframeCreator, TheFramesColourGoesWithTheKeyframeOnlyWhenKept)
{
    struct Case
    {
        uint8_t keep, share;
        bool colour, shared;
    };
    const Case cases[] = {{0, 1, false, false}, {0, 0, false, false}, {1, 1, true, true}, {1, 0, true, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "keep " << int(c.keep) << ", share " << int(c.share));
        CreatorRig rig;
        KeyframeCreationSettings& settings = rig.context->configuration().keyframeCreation;
        settings.keepColourImage = c.keep;
        settings.shareFrameImages = c.share;
        SLAMFrameInput frame = CreatorFrame();
        frame.colour = SharedImage::create({160, 120}, kPixelFormatRGB565, 16);
        ASSERT_TRUE(frame.colour);
        for (int32_t y = 0; y < 120; ++y)
            for (int32_t x = 0; x < 160 * 2; ++x)
                frame.colour->pixels()[int64_t(y) * frame.colour->stride() + x] = uint8_t(x + 3 * y);
        const float first[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.1f, 0, 0};
        const float second[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -0.1f, 0, 0};
        const KeyframeHandle k0 = rig.creator->addInitialKeyframe(rig.handle, frame, first, nullptr, rig.statistics);
        const KeyframeHandle k1 =
            rig.creator->addKeyframe(rig.handle, frame, *CandidateAtPose(second), rig.statistics, true);
        ASSERT_TRUE(k0.valid());
        ASSERT_TRUE(k1.valid());
        rig.backend->visitMap(rig.handle, [&](SLAMMap& live) {
            for (const KeyframeHandle& handle : {k0, k1})
            {
                const Keyframe* keyframe = live.findKeyframe(handle);
                ASSERT_NE(keyframe, nullptr);
                ASSERT_EQ(bool(keyframe->colourImage), c.colour);
                if (c.colour)
                {
                    EXPECT_EQ(keyframe->colourImage.get() == frame.colour.get(), c.shared);
                }
            }
            live.keyframes.prepareAll();
            for (const KeyframeHandle& handle : {k0, k1})
            {
                const Keyframe* keyframe = live.findKeyframe(handle);
                if (!c.colour)
                    continue;
                // Prepared: its own pixels, the frame's.
                const SharedImage& own = *keyframe->colourImage;
                EXPECT_NE(&own, frame.colour.get());
                ASSERT_EQ(own.width(), 160);
                ASSERT_EQ(own.height(), 120);
                for (int32_t y = 0; y < 120; y += 17)
                    EXPECT_EQ(0, std::memcmp(own.pixels() + int64_t(y) * own.stride(),
                                             frame.colour->pixels() + int64_t(y) * frame.colour->stride(), 320));
            }
        });
    }
}
}
