// The map relocaliser while the back end changes the map: keyframes added
// (through the keyframe creator, whose map changes reach the hooks) and
// removed, points switched off and the entry refilled on one thread, while
// another relocalises frames (through the entry's postings in the search
// tree) and asks for the entries' names; the tree then holds the entry's
// features and nothing else. A program of the ThreadSanitizer set.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMTracking/Relocalisation/MapRelocaliser.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "tests/support/RelocalisationMaps.h"

namespace
{
using namespace VRIX;

TEST(MapRelocaliserThreads, KeyframesComeAndGoWhileFramesAreRelocalised)
{
    const orvex::test::SlamScene room = orvex::test::SlamScene::Room(3);
    const CameraCalibration camera = orvex::test::SlamHalfCamera(orvex::test::SlamCamera());
    const orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 20);
    orvex::test::RelocalisationRig rig(camera);
    // The frames are rendered before the threads start.
    std::vector<SLAMFrameInput> keys;
    for (int i : {0, 5, 10, 15})
        keys.push_back(orvex::test::RelocalisationFrame(room, camera, orbit.poses[i], true));
    const SLAMFrameInput query = orvex::test::RelocalisationFrame(room, camera, orbit.poses[7], false);

    SLAMConfiguration configuration;
    SmartPtr<MapRelocaliser> relocaliser(new MapRelocaliser(configuration));
    ASSERT_TRUE(rig.store().addMapListener(relocaliser.get()));
    relocaliser->setCalibration(camera);
    const MapHandle map = rig.createMap();
    ASSERT_TRUE(relocaliser->addMap(map, 0, KitString("live")));
    relocaliser->setMapNumber(map, uint16_t(map & 0xFFFF));
    ASSERT_TRUE(relocaliser->activateMap(map));
    for (int i : {0, 2})
        ASSERT_TRUE(rig.addKeyframe(map, keys[i], orbit.poses[i * 5]).valid());
    rig.backend->visitMap(map, [&](SLAMMap& m) { ASSERT_TRUE(relocaliser->updateMapFromSLAMMap(map, 0, m)); });

    std::atomic<bool> done{false};
    std::atomic<int> relocalised{0}, changes{0};
    std::thread frames([&] {
        while (!done.load())
        {
            const int seen = changes.load();
            relocalised += relocaliser->relocalise(*query.pyramid) ? 1 : 0;
            KitVector<TaggedByteArray> names;
            relocaliser->activeMapNames(names);
            EXPECT_EQ(names.size(), 1u);
            EXPECT_EQ(relocaliser->mapName(map), "live");
            // The next frame waits for the back end's next change: frames
            // back to back kept the database lock nearly always taken, and
            // the back end waited up to seconds for it on a loaded machine.
            while (!done.load() && changes.load() == seen)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The back end's side: keyframes 5 and 15 added and removed in turn, a
    // point switched off, the entry refilled.
    for (int round = 0; round < 2; ++round)
    {
        KeyframeHandle added[2];
        for (int k = 0; k < 2; ++k)
        {
            added[k] = rig.addKeyframe(map, keys[1 + 2 * k], orbit.poses[5 + 10 * k]);
            ++changes;
        }
        rig.backend->visitMap(map, [&](SLAMMap& m) {
            MapPointHandle last{};
            m.points.forEach([&](const SmartPtr<MapPoint>& p) { last = p->handle; });
            m.points.invalidatePoint(last);
            relocaliser->updateMapFromSLAMMap(map, 0, m);
        });
        ++changes;
        rig.backend->visitMap(map, [&](SLAMMap& m) {
            for (const KeyframeHandle& k : added)
                if (k.valid())
                    m.keyframes.remove(k);
        });
        ++changes;
    }
    done = true;
    frames.join();
    // The two keyframes kept still relocalise the frame.
    EXPECT_TRUE(relocaliser->relocalise(*query.pyramid));
    EXPECT_GT(relocalised.load(), 0);
    KitLockGuard<KitMutex> guard(relocaliser->database().lock());
    uint64_t features = 0;
    for (const DatabaseKeyframe& record : relocaliser->database().findEntry(map)->records)
        features += record.features.size();
    EXPECT_GT(features, 0u);
    EXPECT_EQ(relocaliser->database().indexedFeatureCount(), features);
}
}
