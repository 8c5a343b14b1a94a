// Four readers pin and release the newest snapshot of a map while the back
// end changes it and publishes 1,000 revisions: every pinned copy is whole
// (one point per revision) and stays unchanged until its release.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Tracking/SLAMMap/Store/SLAMMapStore.h"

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
                KitVector<MapPointHandle> back;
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
}
