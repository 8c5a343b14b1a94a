// The SLAM tracker threaded in its graph: while its worker tracks the
// frames, another thread changes its camera setup (calibration, requested
// sizes, accepted or refused, the camera's name), its target lists and its
// pose hint, asks for its formats and state and reads its tracked points
// as a peer does. Each change reaches the next frame whole; tracking goes
// on. And the tracker mapping as it tracks against the back end's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Tracking/Graph/BaseNode.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMFrontEnd.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMTracking/Initialisation/SLAMMapInitializer.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"
#include "Tracking/SLAMMapper/Hooks/SLAMTrackingCore.h"
#include "tests/support/SlamTrackerRoads.h"
#include "tests/support/TempFolderTest.h"

using namespace VRIX;

class SLAMTrackerThreads : public orvex::test::TempFolderTest
{
public:
    SLAMTrackerThreads() : TempFolderTest("slam-tracker-threads") {}
};

TEST_F(SLAMTrackerThreads, SetupListsAndHintsChangeWhileFramesAreTracked)
{
    const orvex::test::SlamScene room = orvex::test::SlamScene::Room(21);
    constexpr int32_t kFrames = 40;
    const orvex::test::SlamPath loop = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kLoop, kFrames + 1);
    orvex::test::WriteFrames(folder, room, loop.poses, loop.covered, 0, kFrames);
    orvex::test::TrackerRoad road(folder, room, orvex::test::RoadOptions{{loop.poses[0], loop.poses[20]}});
    SLAMTracker& tracker = *road.tracker;
    tracker.findInterface<ISLAMTracker>()->setPose(loop.poses[0].m);
    ASSERT_TRUE(tracker.getINode()->setThreaded(true));

    std::atomic<bool> done{false};
    std::atomic<int64_t> changes{0};
    std::thread changer([&] {
        IVisionTracker* vision = tracker.findInterface<IVisionTracker>();
        ISLAMTracker* slam = tracker.findInterface<ISLAMTracker>();
        const CameraCalibration camera = orvex::test::RoadCamera();
        KitVector<KitByteArray> ids;
        KitVector<KitString> names;
        KitVector<ImageFormatRecord> formats;
        KitVector<CorrespondenceEntry> points;
        for (int64_t i = 0; !done.load(); ++i)
        {
            EXPECT_TRUE(vision->setCalibration(&camera));
            EXPECT_TRUE(vision->setImageSize(320, 240));
            EXPECT_FALSE(vision->setImageSize(96, 96));
            vision->setCameraName(KitString("camera"));
            EXPECT_TRUE(vision->getImageFormats(formats));
            EXPECT_EQ(formats[0].width, 320);
            ids.clear();
            ids.pushBack(TaggedByteArray("poster", uint16_t(i & 0xFF)));
            names.clear();
            names.pushBack(KitString(i % 2 == 0 ? "marker1" : "marker2"));
            EXPECT_EQ(slam->setByteArrayList(ids), 1);
            EXPECT_EQ(slam->setStringList(names), 1);
            if (i % 16 == 0)
                slam->setPose(loop.poses[0].m);
            slam->setSwitch(i % 2 == 0);
            const int32_t state = slam->trackingState();
            EXPECT_TRUE(state >= 0 && state <= 7);
            tracker.trackingCore()->correspondencesFor(KitString("room"), points);
            changes.fetch_add(1);
            std::this_thread::yield();
        }
    });

    int32_t tracked = 0;
    for (int32_t k = 0; k < kFrames; ++k)
    {
        road.step();
        ASSERT_TRUE(orvex::test::WaitUntil([] { return BaseNode::linkPassesDue() == 0; })) << k;
        tracked += road.published(k).empty() ? 0 : 1;
    }
    done.store(true);
    changer.join();
    EXPECT_GT(changes.load(), 0);
    EXPECT_GE(tracked, kFrames * 3 / 4);
    EXPECT_TRUE(tracker.cameraName().equals("camera"));
    tracker.getINode()->setThreaded(false);
}

// Mapping as it tracks: the tracker's worker starts a map from two views and
// hands keyframes to the back end while the back end's thread runs their
// commands and adjusts the map between them, and a reader pins and lets go
// of the map's snapshots as a second tracker would.
TEST_F(SLAMTrackerThreads, TheTrackerMapsWhileTheBackEndAddsAndAdjustsItsKeyframes)
{
    const orvex::test::SlamScene room = orvex::test::SlamScene::Room(21);
    constexpr int32_t kFrames = 70;
    const orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, kFrames);
    orvex::test::WriteFrames(folder, room, orbit.poses, orbit.covered, 0, kFrames);
    orvex::test::RoadOptions options;
    options.mapping = true;
    options.beforeNodes = [](NodeGraph& graph) {
        SLAMConfiguration& settings = SlamContextOf(&graph, "default")->configuration();
        settings.mapInit.mode = SLAMMapInitializer::kInitTwoView;
        settings.keyframeSelection.framesPerSecond = 30.0f;
    };
    orvex::test::TrackerRoad road(folder, room, options);
    SLAMTracker& tracker = *road.tracker;
    ASSERT_TRUE(tracker.getINode()->setThreaded(true));
    SLAMMapStore& store = road.backend->mapStore();
    std::atomic<bool> done{false};
    std::thread reader([&] {
        const int32_t client = store.registerClient("Reader");
        while (!done.load())
        {
            // The store finds a map by its id (a restart keeps it).
            if (const SLAMMapSnapshot* snapshot = store.acquireSnapshot(road.map, client, nullptr))
                store.releaseSnapshot(client, snapshot, nullptr);
            std::this_thread::yield();
        }
    });
    for (int32_t k = 0; k < kFrames; ++k)
    {
        road.step();
        ASSERT_TRUE(orvex::test::WaitUntil([] { return BaseNode::linkPassesDue() == 0; })) << k;
    }
    done.store(true);
    reader.join();
    tracker.getINode()->setThreaded(false);
    ASSERT_TRUE(orvex::test::WaitUntil([&] { return road.backend->waitingCount() == 0; }));
    uint64_t keyframes = 0;
    road.backend->visitMap(tracker.trackingCore()->frontEnd()->mapHandle(),
                           [&](SLAMMap& map) { keyframes = map.keyframes.liveCount(); });
    EXPECT_GT(keyframes, 2u);
}
