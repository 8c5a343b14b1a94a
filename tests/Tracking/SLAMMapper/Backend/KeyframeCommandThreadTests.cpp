// Keyframe commands built on the test's thread (the keyframe creator's) and
// queued on a running back end without waiting for each other, while
// another thread reads the detector's frame data: every one runs, in order,
// and the map holds together.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "Tracking/SLAMMap/SLAMMap.h"
#include "tests/support/SlamKeyframeCommands.h"

namespace
{
using namespace VRIX;

TEST(KeyframeCommandThreads, CommandsQueuedWhileTheBackEndRunsThemKeepTheMapWhole)
{
    const orvex::test::SlamScene scene = orvex::test::SlamScene::Room(11);
    const orvex::test::SlamPath path = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 46);
    orvex::test::KeyframeRoadOptions options;
    options.threaded = true;
    options.referenceGap = 2;
    orvex::test::SlamKeyframeRoad road(scene, orvex::test::SlamCamera(), path.poses, options);
    const int32_t count = road.keyframeCount();
    ASSERT_EQ(count, 10);
    // A reader of the detector's frame data (as the depth-point selection
    // reads it) beside the back end's detections.
    std::atomic<bool> done{false};
    uint64_t reads = 0, largest = 0;
    std::thread reader([&] {
        for (; !done.load(std::memory_order_acquire); ++reads)
            largest = std::max<uint64_t>(largest, road.detector()->frameData().corners.size());
    });
    for (int32_t k = 0; k < count; ++k)
        ASSERT_TRUE(road.queueKeyframe(k)) << k;
    for (int32_t k = 0; k < count; ++k)
        EXPECT_EQ(road.waitForKeyframe(k), 1) << k;
    done.store(true, std::memory_order_release);
    reader.join();
    EXPECT_GT(reads, 0u);
    EXPECT_GT(largest, 0u);
    bool whole = false, committed = false;
    uint64_t keyframes = 0, points = 0;
    ASSERT_TRUE(road.backend().visitMap(road.map(), [&](SLAMMap& map) {
        whole = SLAMMap::checkIntegrity(&map);
        committed = map.committed();
        keyframes = map.keyframes.liveCount();
        points = map.points.live();
    }));
    EXPECT_TRUE(whole);
    EXPECT_TRUE(committed);
    EXPECT_EQ(keyframes, 10u);
    EXPECT_GT(points, 500u);
}
}
