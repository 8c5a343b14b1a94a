// Keyframe commands built on the test's thread (the keyframe creator's) and
// queued on a running back end without waiting for each other: every one
// runs, in order, and the map holds together.
#include <gtest/gtest.h>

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
    for (int32_t k = 0; k < count; ++k)
        ASSERT_TRUE(road.queueKeyframe(k)) << k;
    for (int32_t k = 0; k < count; ++k)
        EXPECT_EQ(road.waitForKeyframe(k), 1) << k;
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
