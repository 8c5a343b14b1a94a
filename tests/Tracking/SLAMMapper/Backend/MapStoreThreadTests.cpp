// Four readers pin and release the newest snapshot of a map while the back
// end changes it and publishes 1,000 revisions: every pinned copy is whole
// (one point per revision) and stays unchanged until its release. Stores on
// four threads share the process's map ids, and readers find a map by its
// live generation while the back end clears it. The map stream client's
// bursts from the back end and a tracking thread reach the viewer whole,
// never interleaved.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Debug/MapStreamClient.h"
#include "tests/support/LoopbackViewer.h"
#include "tests/support/WaitUntil.h"

namespace
{
using namespace VRIX;

TEST(MapStoreThreads, ReadersPinWhileTheBackEndPublishesAThousandRevisions)
{
    SLAMMapStore store;
    SLAMMap* map = store.createMap();
    const MapHandle handle = map->handle();
    std::atomic<bool> done{false};
    std::atomic<int> faults{0}, pins{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
    {
        const int32_t bit = store.registerClient("reader");
        readers.emplace_back([&, bit] {
            // One list a reader, kept across pins: the engine's allocator
            // locks, and a list made per pin made it the readers' meeting place.
            KitVector<MapPointHandle> back;
            while (!done.load())
            {
                const SLAMMapSnapshot* snapshot = store.acquireSnapshot(handle, bit, nullptr);
                if (snapshot == nullptr)
                    continue;
                const int32_t revision = snapshot->revision;
                if (snapshot->points.size() != static_cast<uint64_t>(revision))
                    ++faults;
                std::this_thread::yield();
                if (snapshot->revision != revision || snapshot->points.size() != static_cast<uint64_t>(revision))
                    ++faults;
                back.truncate(0);
                if (!snapshot->points.empty())
                    back.pushBack(snapshot->points[0].handle);
                if (!store.releaseSnapshot(bit, snapshot, &back))
                    ++faults;
                ++pins;
            }
        });
    }
    int published = 0;
    for (int i = 0; i < 1000; ++i)
    {
        SmartPtr<MapPoint> point = map->points.createPoint(0, 0, 1);
        map->points.addPoint(point);
        SLAMMap::markModified(map, 0);
        published += store.publishSnapshot(map->id());
    }
    done.store(true);
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_GT(pins.load(), 0);
    // Four readers never pin all five slots.
    EXPECT_EQ(published, 1000);
    EXPECT_FALSE(map->points.findMapPoint(MapPointHandle::idOnly(0))->valid);  // handed back, invalidated
}

// Four stores on four threads make and destroy maps until the process-wide
// ids have gone round more than once, each beside a map it keeps: no two
// live maps ever share an id, none gets 0 or 0xFFFF, and each is found as
// itself.
TEST(MapStoreThreads, StoresOnFourThreadsNeverShareALiveMapId)
{
    constexpr int kThreads = 4;
    constexpr int kCycles = 65536 / kThreads + 1024;
    // The thread whose live map holds the id, or -1.
    std::vector<std::atomic<int>> owners(65536);
    for (std::atomic<int>& owner : owners)
        owner.store(-1);
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            SLAMMapStore store;
            store.settings.publishSnapshots = t % 2;
            auto take = [&](SLAMMap* map) {
                int none = -1;
                if (map == nullptr || map->id() == 0 || map->id() == 0xFFFF ||
                    !owners[map->id()].compare_exchange_strong(none, t) || store.findMap(map->handle()) != map)
                    ++faults;
            };
            SLAMMap* kept = store.createMap();
            take(kept);
            for (int cycle = 0; cycle < kCycles; ++cycle)
            {
                SLAMMap* map = store.createMap();
                take(map);
                if (map == nullptr)
                    continue;
                // Given up before the map goes: its id may be taken at once.
                owners[map->id()].store(-1);
                if (!store.destroyMap(map->handle()))
                    ++faults;
            }
            if (store.findMap(kept->handle()) != kept)
                ++faults;
            owners[kept->id()].store(-1);
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(faults.load(), 0);
}

// The back end clears a map again and again with publishing off while three
// readers look it up: each finds the map by its newest handle, never by an
// older one, and the look-ups read nothing of the map the back end writes.
TEST(MapStoreThreads, ReadersFindAMapByItsLiveGenerationWhileTheBackEndClearsIt)
{
    SLAMMapStore store;
    store.settings.publishSnapshots = 0;
    SLAMMap* map = store.createMap();
    const uint16_t id = map->id();
    constexpr int kReaders = 3;
    constexpr int kRounds = 200;
    std::atomic<MapHandle> current{map->handle()};
    std::atomic<int> confirmed{0}, faults{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r)
        readers.emplace_back([&] {
            MapHandle seen = 0;
            KitVector<MapHandle> handles;
            while (!done.load())
            {
                const MapHandle handle = current.load();
                SLAMMap* found = store.findMap(handle);
                if (found != nullptr && found != map)
                    ++faults;
                if (seen != 0 && seen != handle && store.findMap(seen) != nullptr)
                    ++faults;  // an older generation
                uint16_t generation = 0;
                bool consistent = false;
                if (!store.getGenerationState(id, generation, consistent))
                    ++faults;
                store.listMapHandles(handles);
                if (handles.size() != 1 || (handles[0] & 0xFFFFu) != id)
                    ++faults;
                if (found == map && handle != seen)
                {
                    seen = handle;
                    ++confirmed;
                }
            }
        });
    bool allFound = true;
    for (int round = 1; round <= kRounds && allFound; ++round)
    {
        SLAMMap::clear(map);
        current.store(map->handle());
        allFound = orvex::test::WaitUntil([&] { return confirmed.load() >= round * kReaders; });
    }
    done.store(true);
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_TRUE(allFound) << "a cleared map was not found by its new handle";
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(map->generation(), 1 + kRounds);
}

TEST(MapStreamThreads, BurstsOfTwoThreadsNeverInterleave)
{
    orvex::test::LoopbackViewer viewer;
    SmartPtr<MapStreamClient> client(new MapStreamClient());
    client->socket().setPort(viewer.port.c_str());
    ASSERT_TRUE(client->connect("127.0.0.1"));
    viewer.accept();
    client->setStreaming(true);
    SLAMMap map(1, 1);
    for (int i = 0; i < 3; ++i)
        map.points.addPoint(map.points.createPoint(0, 0, 1));
    const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    map.keyframes.createAndAdd(nullptr, nullptr, nullptr, nullptr, CameraCalibration(), pose, 0, nullptr,
                               KitTimestamp(), 1);
    constexpr int kBursts = 100;
    constexpr size_t kRecords = kBursts * (5 + 3 + 6);
    std::vector<std::string> got;
    std::thread reader([&] { got = viewer.records(kRecords); });
    std::thread tracker([&] {
        const float points[15] = {}, box[6] = {};
        for (int i = 0; i < kBursts; ++i)
            client->streamImagePoints(points, 5, box);
    });
    for (int i = 0; i < kBursts; ++i)
        client->streamMap(&map);
    tracker.join();
    reader.join();
    ASSERT_EQ(got.size(), kRecords);
    ASSERT_TRUE(client->streaming());
    for (size_t at = 0; at < got.size();)
    {
        SCOPED_TRACE(at);
        const std::string head = got[at].substr(0, 2);
        const bool points = head == "si";
        ASSERT_TRUE(points || head == "sm");
        const std::string body = points ? "iiiiiz" : "pppk";
        for (size_t i = 0; i < body.size(); ++i)
            ASSERT_EQ(got[at + 1 + i][0], body[i]);
        ASSERT_EQ(got[at + 1 + body.size()].substr(0, 2), points ? "ei" : "em");
        at += body.size() + 2;
    }
}
}
