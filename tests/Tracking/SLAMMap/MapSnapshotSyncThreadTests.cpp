// The map store's snapshots kept up to date in place while readers use
// them: a back-end thread edits a map at random and publishes it (each
// publication synchronising a free slot) while three reader threads pin the
// newest snapshot, read it through, hand view directions back to the live
// points and let it go.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "Tracking/SLAMMap/Store/SLAMMapStore.h"

namespace
{
using namespace VRIX;

// An observation of the point by the keyframe, on both sides.
void Observe(MapPoint& point, Keyframe& keyframe, float u, float v)
{
    // The same intrinsics the test gives the map's calibration: u = 570 gives (570 - 320) / 500 =
    // 0.5. The two must change together.
    const float pixel[2] = {u, v}, normalised[2] = {(u - 320) / 500, (v - 240) / 500};
    // The point's side comes first because its handle is what the keyframe's entry stores. The
    // keyframe counts the observation once both sides have accepted it.
    const ObservationHandle handle = point.addObservation(&keyframe, pixel, normalised, 0.0f);
    if (handle.valid() && keyframe.addObservationEntry(&point, handle))
        ++keyframe.activeObservations;
}

SmartPtr<Keyframe> AddKeyframe(SLAMMap& map, float x)
{
    const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, x, 0, 0};
    SmartPtr<Keyframe> keyframe =
        map.keyframes.createKeyframe(nullptr, nullptr, nullptr, nullptr, map.calibration, pose, nullptr, 0);
    map.keyframes.add(keyframe);
    return keyframe;
}

TEST(MapSnapshotSyncThreads, ReadersPinAndReadWhileTheBackEndSynchronisesUnderEdits)
{
    SLAMMapStore store;
    SLAMMap* map = store.createMap();
    ASSERT_NE(map, nullptr);
    const float none[8] = {};
    map->calibration.setParameters(Vec2{640, 480}, Vec2{500, 500}, Vec2{320, 240}, none);
    // The fixed seed repeats the random draws from run to run, though thread timing still varies.
    // The generator has no lock, so the reader threads must not draw from it.
    std::mt19937 random(5);
    const auto uniform = [&](float low, float high) { return std::uniform_real_distribution<float>(low, high)(random); };
    std::vector<SmartPtr<Keyframe>> keyframes;
    for (int k = 0; k < 8; ++k)
        keyframes.push_back(AddKeyframe(*map, 0.1f * float(k)));
    const auto addPoint = [&] {
        SmartPtr<MapPoint> point = map->points.createPoint(0, 0, 1);
        point->position[0] = uniform(-1, 1);
        point->position[1] = uniform(-1, 1);
        point->position[2] = uniform(2, 4);
        // Statuses 0 to 5, so publications meet points that carry their own normal (5) and points
        // that use the estimate (2).
        point->status = int32_t(random() % 6);
        for (int o = 0; o < 3; ++o)
            Observe(*point, *keyframes[random() % keyframes.size()], uniform(0, 640), uniform(0, 480));
        map->points.addPoint(point);
    };
    for (int i = 0; i < 300; ++i)
        addPoint();
    // Published before the readers start, so that they have the 300 points to read from their
    // first round.
    ASSERT_TRUE(store.publishSnapshot(map->id()));
    const MapHandle handle = map->handle();

    std::atomic<bool> done{false};
    std::atomic<uint64_t> reads{0}, broken{0};
    // No ASSERT may stand between here and the joins: it would return early and destroy running
    // threads, which terminates the process.
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&, r] {
            // A bit per reader, since a client holds one pin per map and a shared bit would have
            // its second acquire refused.
            const int32_t bit = store.registerClient("reader");
            uint64_t round = 0;
            while (!done.load(std::memory_order_acquire))
            {
                const SLAMMapSnapshot* pinned = store.acquireSnapshot(handle, bit, nullptr);
                if (pinned == nullptr)
                {
                    std::this_thread::yield();
                    continue;
                }
                auto& snapshot = const_cast<SLAMMapSnapshot&>(*pinned);
                KitVector<MapPointHandle> returned;
                // One sum carries the fields read: a NaN or infinity in any of them stays
                // non-finite to the end, so a single check covers them.
                float sum = 0;
                snapshot.pointTable.forEach([&](const MapPointSnapshot* point) {
                    sum += point->position[2] + point->normal[0] + point->normalEstimate[1];
                    for (const SnapshotObservation& o : point->observations)
                    {
                        // Each sighting links to the snapshot's own copy of
                        // its keyframe, at the keyframe's slot.
                        if (o.keyframe == nullptr || snapshot.keyframes.find(o.keyframeHandle).get() != o.keyframe)
                            broken.fetch_add(1);
                        else
                            sum += o.direction[0] + o.keyframe->pose.centre[0];
                    }
                    // Adding the round moves the choice on: id 10 is picked when round is 4, as 14
                    // % 7 = 0. With keyframe slot 0 empty, the point's position serves as the
                    // direction.
                    if ((point->handle.id + round) % 7 == 0)
                        point->addViewDirection(snapshot.keyframes.at(0) ? snapshot.keyframes.at(0)->pose.centre
                                                                         : point->position);
                    // The reader's number shifts the choice, so in the same round readers hand
                    // back different points: in round 0, id 97 for reader 0 and id 96 for reader
                    // 1.
                    if ((point->handle.id + round + uint32_t(r)) % 97 == 0)
                        returned.pushBack(point->handle);
                });
                if (snapshot.points.size() != snapshot.pointTable.liveCount() || !std::isfinite(sum))
                    broken.fetch_add(1);
                // The snapshot must not be read after this call, as a publication may then rewrite
                // its slot.
                store.releaseSnapshot(bit, pinned, &returned);
                reads.fetch_add(1);
                ++round;
            }
        });

    // The back end: random edits, a publication after each few.
    for (int edit = 1; edit <= 600; ++edit)
    {
        // Gathered anew for each edit because the map changes. The shared pointers keep a chosen
        // point alive through its edit.
        std::vector<SmartPtr<MapPoint>> points;
        map->points.forEach([&](const SmartPtr<MapPoint>& p) { points.push_back(p); });
        // 0-2 add, 3-4 remove, 5-8 alter a point, 9 replaces a keyframe. At 100 points or fewer, 3
        // and 4 alter a point instead, so removals cannot empty the list.
        const uint32_t kind = random() % 10;
        if (kind < 3)
            addPoint();
        else if (kind < 5 && points.size() > 100)
            map->points.removePoint(points[random() % points.size()]->handle);
        else if (kind < 9)
        {
            MapPoint& p = *points[random() % points.size()];
            p.position[0] += uniform(-0.01f, 0.01f);
            p.status = int32_t(random() % 6);
            const float direction[3] = {0, 0, -1};
            p.addViewDirection(direction);
        }
        else
        {
            // A keyframe replaced: its slot refilled by a new one.
            const uint64_t k = random() % keyframes.size();
            // Removal needs the old handle, so it comes before the entry is overwritten. The list
            // stays at eight, and later points observe the replacement.
            map->keyframes.remove(keyframes[k]->handle);
            keyframes[k] = AddKeyframe(*map, uniform(-1, 1));
        }
        if (edit % 3 == 0)
        {
            // Edits 3, 6, ... 600 make 200 publications. Three readers pin at most three of the
            // five slots, leaving one to write.
            SLAMMap::markModified(map, 0);
            store.publishSnapshot(map->id());
        }
    }
    // Enough reads to have met the publications.
    while (reads.load() < 30)
        std::this_thread::yield();
    // Pairs with the readers' acquire load. Each finishes its round and releases its pin before
    // leaving the loop.
    done.store(true, std::memory_order_release);
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(broken.load(), 0u);

    // The last publication is the map as it stands.
    SLAMMap::markModified(map, 0);
    // With the readers joined no pins remain, so this publication has to succeed.
    ASSERT_TRUE(store.publishSnapshot(map->id()));
    const int32_t last = store.registerClient("check");
    const SLAMMapSnapshot* newest = store.acquireSnapshot(handle, last, nullptr);
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(newest->revision, map->revision());
    EXPECT_EQ(newest->pointTable.liveCount(), map->points.slotCount());
    EXPECT_EQ(newest->keyframes.liveCount(), map->keyframes.liveCount());
    EXPECT_TRUE(store.releaseSnapshot(last, newest, nullptr));
}
}
