// The Relocator's road through its engine adapter: a map of the test room
// made by the back end is entered, filled and activated through the
// adapter's own operations, and a frame between its keyframes is found in
// it, except while the group's relocalisation switch is off.
#include <gtest/gtest.h>

#include <vector>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/SLAMTracking/RelocaliserEngineAdapter.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"
#include "tests/support/RelocalisationMaps.h"

using namespace VRIX;
using orvex::test::SlamPose;

TEST(RelocaliserAdapterRoad, TheRelocatorFindsTheFrameOnlyWhileSwitchedOn)
{
    const orvex::test::SlamScene room = orvex::test::SlamScene::Room(3);
    const CameraCalibration camera = orvex::test::SlamHalfCamera(orvex::test::SlamCamera());
    orvex::test::RelocalisationRig rig(camera);
    const orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 30);
    std::vector<SlamPose> keys;
    for (int i = 0; i < 30; i += 5)
        keys.push_back(orbit.poses[i]);
    const MapHandle map = rig.buildMap(room, keys);

    SmartPtr<NodeGraph> graph(NodeGraph::create());
    configureDefaultSLAMGroup(graph.get(), nullptr, true);
    SmartPtr<Relocator> node(new Relocator());
    ASSERT_TRUE(node->attachToGraph(graph.get(), "default"));
    RelocaliserEngineAdapter& adapter = node->adapter();
    adapter.setCameraModel(camera);
    ASSERT_TRUE(adapter.addEntry(map, 0, KitString("room")));
    bool refreshed = false;
    rig.backend->visitMap(map, [&](SLAMMap& m) { refreshed = adapter.refreshEntry(map, 0, m); });
    ASSERT_TRUE(refreshed);
    ASSERT_TRUE(adapter.updateEntry(map));

    // Frame 12 lies between keyframes 10 and 15.
    const SlamPose truth = orbit.poses[12];
    const SLAMFrameInput frame = orvex::test::RelocalisationFrame(room, camera, truth, false);
    // The pose solve draws its samples from this thread's generator, and
    // a single draw lands from a few millimetres to several centimetres off
    // (through the index and the linear search alike): seeded draws, nearly
    // all within 5 cm and a degree.
    int within = 0;
    for (uint32_t seed = 1; seed <= 8; ++seed)
    {
        SeedRandom(seed);
        ASSERT_TRUE(adapter.processFrame(*frame.pyramid));
        ASSERT_EQ(adapter.results().size(), 1u);
        EXPECT_EQ(adapter.results()[0].map, map);
        EXPECT_EQ(adapter.entryName(adapter.results()[0].map), KitString("room"));
        const SlamPose found = SlamPose::of(adapter.results()[0].pose);
        within += orvex::test::RotationDegrees(found, truth) < 1.0 && orvex::test::CentreDistance(found, truth) < 0.05;
    }
    EXPECT_GE(within, 6);

    // Off: answered at once, and the earlier pose is not offered as this
    // frame's; on again: found again.
    SlamContext* group = node->configurationHolder();
    group->configuration().relocalisation.enabled = 0;
    EXPECT_TRUE(adapter.processFrame(*frame.pyramid));
    EXPECT_TRUE(adapter.results().empty());
    group->configuration().relocalisation.enabled = 1;
    ASSERT_TRUE(adapter.processFrame(*frame.pyramid));
    EXPECT_EQ(adapter.results().size(), 1u);
}
