// The keyframe linker on a back end of its own thread: commands queued from
// another thread while the scheduler runs the linker (each stopping the run
// at its next point) all run, records of other maps are made meanwhile, and
// the map ends whole with every point treated.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Backend/KeyframeLinker.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/SlamTrueKeyframeMaps.h"
#include "tests/support/WaitUntil.h"

namespace
{
using namespace VRIX;

// Counts the commands reported finished and those with result 1. The counters are atomic because
// the test thread polls them while commands are still being run on another thread.
class CountingListener final : public MapCommandListener
{
public:
    void commandFinished(MapCommand*, int32_t result) override
    {
        finished.fetch_add(1);
        if (result == 1)
            succeeded.fetch_add(1);
    }
    std::atomic<int32_t> finished{0}, succeeded{0};
};
}

TEST(KeyframeLinkerThreads, CommandsQueuedWhileTheLinkerRunsAllRunAndTheMapEndsWhole)
{
    // Declared before the back end and the linker, so it is destroyed after them: both are given
    // its address, and the linker reads settings through it after construction.
    SLAMConfiguration configuration;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    SmartPtr<KeyframeLinker> linker(new KeyframeLinker(&backend->mapStore(), &configuration));
    SLAMMap* created = backend->mapStore().createMap();
    ASSERT_NE(created, nullptr);
    const MapHandle handle = created->handle();
    const orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 16);
    // Four views five path frames apart; index 15 is the last of the 16 frames made above.
    const std::vector<orvex::test::SlamPose> poses = {orbit.poses[0], orbit.poses[5], orbit.poses[10], orbit.poses[15]};
    uint64_t points = 0;
    ASSERT_TRUE(backend->visitMap(handle, [&](SLAMMap& map) {
        map.calibration.assign(orvex::test::SlamCamera());
        orvex::test::TrueKeyframeMapOptions options;
        options.cellSize = 64;
        orvex::test::FillTrueKeyframeMap(map, orvex::test::SlamScene::Room(11), orvex::test::SlamCamera(), poses,
                                         options);
        // Leaves sightings for the linker to find again, which the check on links at the end
        // relies on.
        orvex::test::ThinObservations(map, 2);
        points = map.points.live();
    }));
    // With no points the last wait would pass at once, since an empty record's 0 equals 0.
    ASSERT_GT(points, 20u);
    ASSERT_TRUE(backend->addHeldTask(linker.get(), linker.get()));
    // Comes after the map is filled and its points counted, so no run starts on a half-built map.
    backend->activateTasks(handle);

    SmartPtr<CountingListener> listener(new CountingListener());
    constexpr int32_t kCommands = 20;
    std::thread queueing([&] {
        for (int32_t i = 0; i < kCommands; ++i)
        {
            auto* command = new MapCommandAddKeyframeGroup();
            command->map = handle;
            command->setListener(listener.get());
            backend->enqueueCommand(command, true);
            // Spreads the 20 commands over at least 40 ms, so they don't all arrive as one burst.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Records of other maps made from this thread meanwhile.
    for (uint16_t id = 1000; id < 1100; ++id)
        ASSERT_NE(linker->mapRecord(id), nullptr);
    // From here all 20 commands are queued, but some may still be waiting to run, hence the
    // polling.
    queueing.join();
    EXPECT_TRUE(orvex::test::WaitUntil([&] { return listener->finished.load() == kCommands; }));
    EXPECT_EQ(listener->succeeded.load(), kCommands);
    uint64_t treated = 0, links = 0;
    bool whole = false;
    // A stopped run leaves points for later ones, so this polls across runs. Each visit overwrites
    // all three values together, so links and whole below describe the same moment as the final
    // treated count.
    EXPECT_TRUE(orvex::test::WaitUntil([&] {
        backend->visitMap(handle, [&](SLAMMap& map) {
            const LinkerMapRecord& record = *linker->mapRecord(map.id());
            treated = record.treatedPoints.size();
            links = record.linksMade;
            whole = SLAMMap::checkIntegrity(&map);
        });
        return treated == points;
    }));
    EXPECT_GT(links, 0u);
    EXPECT_TRUE(whole);
    backend->deactivateTasks(handle);
}
