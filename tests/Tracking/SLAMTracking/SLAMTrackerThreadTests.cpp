// The SLAM tracker threaded in its graph: while its worker tracks the
// frames, another thread changes its camera setup (calibration, requested
// sizes, accepted or refused, the camera's name), its target lists and its
// pose hint, asks for its formats and state and reads its tracked points
// as a peer does. Each change reaches the next frame whole; tracking goes
// on.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Tracking/Graph/BaseNode.h"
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
