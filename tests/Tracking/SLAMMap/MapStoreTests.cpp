// The map store's snapshot slots as the back end publishes into them and
// readers pin and release them: slot choice, pins by several readers,
// handed-back points, resets and destruction while pinned, client bits; map
// ids round their counter and run out; look-ups by the live generation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMPackages/Formats/MapFileFormat.h"
#include "Tracking/SLAMMapper/Backend/MapCommandObserver.h"

namespace
{
using namespace VRIX;

SmartPtr<Keyframe> KeyframeWithId(uint16_t id)
{
    SmartPtr<Keyframe> keyframe(new Keyframe());
    keyframe->handle = KeyframeHandle::idOnly(id);
    return keyframe;
}

// The slot's snapshot: which map, generation and revision it holds.
void ExpectSlot(const MapStoreEntry& entry, int k, uint16_t id, uint16_t generation, int32_t revision)
{
    SCOPED_TRACE(k);
    EXPECT_EQ(entry.slots[k].snapshot->mapId, id);
    EXPECT_EQ(entry.slots[k].snapshot->generation, generation);
    EXPECT_EQ(entry.slots[k].snapshot->revision, revision);
}

TEST(MapStore, PublishesFillTheOldestUnpinnedSlotAndReadersPinTheNewest)
{
    SLAMMapStore store;
    SLAMMap* map = store.createMap();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->generation(), 1);
    EXPECT_EQ(store.findMapById(map->id()), map);
    EXPECT_EQ(store.findMap(map->handle()), map);
    EXPECT_EQ(store.findMap(MakeMapHandle(map->id(), 2)), nullptr);
    SmartPtr<MapStoreEntry> entry = store.findEntry(map->id());
    ASSERT_TRUE(entry);
    ExpectSlot(*entry, 0, map->id(), 1, 0);  // published at creation
    // Slots 1-4 in order, then slot 0 again.
    for (int32_t r = 1; r <= 5; ++r)
    {
        SLAMMap::markModified(map, 0);
        ASSERT_TRUE(store.publishSnapshot(map->id()));
    }
    for (int k = 1; k < 5; ++k)
        ExpectSlot(*entry, k, map->id(), 1, k);
    ExpectSlot(*entry, 0, map->id(), 1, 5);

    const int32_t reader = store.registerClient("Tracker");
    const SLAMMapSnapshot* pinned = store.acquireSnapshot(map->handle(), reader, nullptr);
    ASSERT_EQ(pinned, entry->slots[0].snapshot.get());
    EXPECT_EQ(entry->slots[0].state, MapStoreEntry::kStatePinned);
    EXPECT_EQ(store.acquireSnapshot(map->handle(), reader, nullptr), nullptr);  // one pin per map
    // The pinned slot is never written: the next publish takes slot 1.
    SLAMMap::markModified(map, 0);
    ASSERT_TRUE(store.publishSnapshot(map->id()));
    ExpectSlot(*entry, 1, map->id(), 1, 6);
    ExpectSlot(*entry, 0, map->id(), 1, 5);
    // An older copy by its modification time, though a newer one exists.
    const int64_t older = entry->slots[3].snapshot->modificationTime.toNanoseconds();
    const int32_t other = store.registerClient("Terrain");
    EXPECT_EQ(store.acquireSnapshot(map->handle(), other, &older), entry->slots[3].snapshot.get());
    EXPECT_TRUE(store.releaseSnapshot(other, entry->slots[3].snapshot.get(), nullptr));
    EXPECT_FALSE(store.releaseSnapshot(other, entry->slots[3].snapshot.get(), nullptr));  // no longer pinned
    EXPECT_TRUE(store.releaseSnapshot(reader, pinned, nullptr));
    EXPECT_EQ(entry->slots[0].state, MapStoreEntry::kStateFree);

    store.settings.publishSnapshots = 0;
    EXPECT_FALSE(store.publishSnapshot(map->id()));
    EXPECT_FALSE(store.publishSnapshot(static_cast<uint16_t>(map->id() + 1000)));
}

// A published point carries the normal its status names: its own from
// status 5, the estimate of its view directions at 2, even when it stores
// another (a depth start's candidate normal); the status goes with it.
TEST(MapStore, ASnapshotPointCarriesTheNormalItsStatusNames)
{
    SLAMMapStore store;
    SLAMMap* map = store.createMap();
    ASSERT_NE(map, nullptr);
    const float own[3] = {0.6f, 0.0f, -0.8f}, seen[3] = {0.0f, -1.0f, 0.0f};
    SmartPtr<MapPoint> settled = map->points.createPoint(0, 0, 1), viewed = map->points.createPoint(0, 0, 1);
    ASSERT_TRUE(settled && viewed);
    ASSERT_TRUE(map->points.addPoint(settled) && map->points.addPoint(viewed));
    std::memcpy(settled->normal, own, sizeof(own));
    settled->status = 5;
    std::memcpy(viewed->normal, own, sizeof(own));
    viewed->addViewDirection(seen);
    ASSERT_EQ(viewed->status, 2);
    float estimate[3];
    viewed->binNormal(estimate);
    ASSERT_GT(std::fabs(estimate[0] - own[0]) + std::fabs(estimate[2] - own[2]), 0.5f);
    SLAMMap::markModified(map, 0);
    ASSERT_TRUE(store.publishSnapshot(map->id()));
    const int32_t reader = store.registerClient("Tracker");
    const SLAMMapSnapshot* snapshot = store.acquireSnapshot(map->handle(), reader, nullptr);
    ASSERT_NE(snapshot, nullptr);
    const MapPointSnapshot* a = snapshot->pointTable.at(settled->handle.slot);
    const MapPointSnapshot* b = snapshot->pointTable.at(viewed->handle.slot);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    EXPECT_EQ(a->normalStatus, 5);
    EXPECT_EQ(b->normalStatus, 2);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(a->normal[i], own[i]) << i;
        EXPECT_EQ(b->normal[i], estimate[i]) << i;
    }
    EXPECT_TRUE(store.releaseSnapshot(reader, snapshot, nullptr));
}

// The choice among (generation, revision) (1, 5), (2, 1) and (2, 3) is the
// last; a slot being written is passed over even when newest.
TEST(MapStore, AcquireTakesTheHighestGenerationThenRevisionAndSkipsASlotBeingWritten)
{
    SLAMMapStore store;
    SLAMMap* map = store.createMap();
    SmartPtr<MapStoreEntry> entry = store.findEntry(map->id());
    const struct
    {
        uint16_t generation;
        int32_t revision;
    } held[5] = {{1, 5}, {2, 1}, {2, 3}, {0, 0}, {3, 0}};
    for (int k = 0; k < 5; ++k)
    {
        entry->slots[k].snapshot->mapId = k == 3 ? 0 : map->id();
        entry->slots[k].snapshot->generation = held[k].generation;
        entry->slots[k].snapshot->revision = held[k].revision;
    }
    entry->slots[4].state = MapStoreEntry::kStateWriting;
    const int32_t reader = store.registerClient("Tracker");
    EXPECT_EQ(store.acquireSnapshot(map->handle(), reader, nullptr), entry->slots[2].snapshot.get());
    EXPECT_EQ(entry->slots[2].readers, static_cast<uint32_t>(reader));
}

TEST(MapStore, TwoReadersShareAPinAndHandBackPointsInOrder)
{
    SLAMMapStore store;
    SLAMMap* map = store.createMap();
    SmartPtr<MapPoint> points[3];
    for (auto& point : points)
    {
        point = map->points.createPoint(0, 0, 1);
        ASSERT_TRUE(map->points.addPoint(point));
    }
    SLAMMap::markModified(map, 0);
    ASSERT_TRUE(store.publishSnapshot(map->id()));
    SmartPtr<MapStoreEntry> entry = store.findEntry(map->id());
    const int32_t a = store.registerClient("a"), b = store.registerClient("b");
    const SLAMMapSnapshot* first = store.acquireSnapshot(map->handle(), a, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(store.acquireSnapshot(map->handle(), b, nullptr), first);
    EXPECT_EQ(first->points.size(), 3u);
    KitVector<MapPointHandle> back;
    back.pushBack(points[2]->handle);
    back.pushBack(points[0]->handle);
    back.pushBack(MapPointHandle{77, 77});  // no longer in the map
    EXPECT_TRUE(store.releaseSnapshot(a, first, &back));
    int k = 0;
    while (entry->slots[k].snapshot.get() != first)
        ++k;
    EXPECT_EQ(entry->slots[k].state, MapStoreEntry::kStatePinned);
    ASSERT_EQ(entry->returnedPoints.size(), 3u);
    EXPECT_EQ(entry->returnedPoints[0], points[2]->handle);
    EXPECT_EQ(entry->returnedPoints[1], points[0]->handle);
    EXPECT_TRUE(store.releaseSnapshot(b, first, nullptr));
    EXPECT_EQ(entry->slots[k].state, MapStoreEntry::kStateFree);
    // The next publication invalidates what the live map still has.
    ASSERT_TRUE(store.publishSnapshot(map->id()));
    EXPECT_TRUE(entry->returnedPoints.empty());
    EXPECT_FALSE(points[0]->valid);
    EXPECT_TRUE(points[1]->valid);
    EXPECT_FALSE(points[2]->valid);
}

TEST(MapStore, AResetEmptiesFreeCopiesAndAStalePinIsClearedWhenLetGo)
{
    SLAMMapStore store;
    SLAMMap* map = store.createMap();
    ASSERT_TRUE(map->keyframes.add(KeyframeWithId(4)));
    SLAMMap::markModified(map, 0);
    ASSERT_TRUE(store.publishSnapshot(map->id()));
    const int32_t reader = store.registerClient("Tracker");
    const SLAMMapSnapshot* pinned = store.acquireSnapshot(map->handle(), reader, nullptr);
    ASSERT_NE(pinned, nullptr);
    EXPECT_EQ(pinned->keyframes.liveCount(), 1u);
    uint16_t generation = 0;
    bool consistent = false;
    ASSERT_TRUE(store.getGenerationState(map->id(), generation, consistent));
    EXPECT_TRUE(consistent);

    ASSERT_TRUE(store.resetMap(map->id()));
    EXPECT_EQ(map->generation(), 2);
    SmartPtr<MapStoreEntry> entry = store.findEntry(map->id());
    for (const MapStoreEntry::Slot& slot : entry->slots)
        if (slot.snapshot.get() != pinned)
        {
            EXPECT_TRUE(slot.snapshot->generation == 0 || slot.snapshot->generation == 2);
        }
    EXPECT_EQ(pinned->keyframes.liveCount(), 1u);  // the reader's copy unchanged
    ASSERT_TRUE(store.getGenerationState(map->id(), generation, consistent));
    EXPECT_EQ(generation, 2);
    EXPECT_FALSE(consistent);
    EXPECT_TRUE(store.releaseSnapshot(reader, pinned, nullptr));
    EXPECT_EQ(pinned->keyframes.liveCount(), 0u);
    EXPECT_EQ(pinned->mapId, 0);
    ASSERT_TRUE(store.getGenerationState(map->id(), generation, consistent));
    EXPECT_TRUE(consistent);
    // The newest for the next reader carries the new generation.
    const SLAMMapSnapshot* fresh = store.acquireSnapshot(map->handle(), reader, nullptr);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->generation, 2);
}

// Five readers pin five copies: a publish then writes nothing. A destroyed
// map's pinned copies stay readable until released.
TEST(MapStore, AllSlotsPinnedRefuseAPublishAndPinsOutliveTheirMap)
{
    SLAMMapStore store;
    SLAMMap* map = store.createMap();
    ASSERT_TRUE(map->keyframes.add(KeyframeWithId(1)));
    const uint16_t id = map->id();
    const MapHandle handle = map->handle();
    int32_t readers[5];
    const SLAMMapSnapshot* pins[5];
    for (int r = 0; r < 5; ++r)
    {
        SLAMMap::markModified(map, 0);
        ASSERT_TRUE(store.publishSnapshot(id));
        readers[r] = store.registerClient("reader");
        pins[r] = store.acquireSnapshot(handle, readers[r], nullptr);
        ASSERT_NE(pins[r], nullptr);
        EXPECT_EQ(pins[r]->revision, r + 1);
    }
    SLAMMap::markModified(map, 0);
    EXPECT_FALSE(store.publishSnapshot(id));
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ(pins[r]->revision, r + 1);

    KitVector<MapHandle> handles;
    store.listMapHandles(handles);
    ASSERT_EQ(handles.size(), 1u);
    const float noDistortion[8] = {};
    map->calibration.setParameters(Vec2{640, 480}, Vec2{500, 510}, Vec2{320, 240}, noDistortion);
    CameraCalibration camera;
    ASSERT_TRUE(store.copyCameraModel(id, camera));
    EXPECT_EQ(camera.focalY, 510);
    MapInfo info;
    ASSERT_TRUE(store.getMapInfo(id, info));
    EXPECT_EQ(info.keyframeCount, 1u);
    EXPECT_EQ(info.revision, 6);
    EXPECT_FALSE(store.getMapInfo(static_cast<uint16_t>(id + 1000), info));
    EXPECT_TRUE(store.activateMap(handle));
    EXPECT_TRUE(store.isMapActive(handle));
    EXPECT_TRUE(store.deactivateMap(handle));
    EXPECT_FALSE(store.isMapActive(handle));

    ASSERT_TRUE(store.destroyMap(handle));
    EXPECT_FALSE(store.destroyMap(handle));
    EXPECT_EQ(store.findMapById(id), nullptr);
    EXPECT_EQ(store.acquireSnapshot(handle, store.registerClient("late"), nullptr), nullptr);
    for (int r = 0; r < 5; ++r)
    {
        EXPECT_EQ(pins[r]->keyframes.liveCount(), 1u);  // still readable
        EXPECT_TRUE(store.releaseSnapshot(readers[r], pins[r], nullptr));
    }
    // Its copies went with the last release: the old pointer names nothing.
    EXPECT_FALSE(store.releaseSnapshot(readers[0], pins[0], nullptr));
}

// Map ids come from one process-wide 16-bit counter. Around it more than
// once with a map kept live, every new map's id is its own: never 0 (an
// incomplete handle), 0xFFFF (a keyframe's "no map") or the kept map's, so
// each is found as itself and its snapshot holds none of the kept map's
// points.
TEST(MapStore, IdsGoRoundTheCounterPastTheInvalidOnesAndLiveMaps)
{
    SLAMMapStore store;
    SLAMMap* kept = store.createMap();
    ASSERT_TRUE(kept->points.addPoint(kept->points.createPoint(0, 0, 1)));
    ASSERT_TRUE(store.publishSnapshot(kept->id()));
    const int32_t reader = store.registerClient("Tracker");
    for (int cycle = 0; cycle < 65536 + 8; ++cycle)
    {
        SLAMMap* map = store.createMap();
        ASSERT_NE(map, nullptr) << cycle;
        const uint16_t id = map->id();
        ASSERT_TRUE(id != 0 && id != 0xFFFF && id != kept->id()) << cycle << ": id " << id;
        ASSERT_EQ(store.findMap(map->handle()), map) << cycle;
        if (cycle % 4096 == 0)
        {
            const SLAMMapSnapshot* snapshot = store.acquireSnapshot(map->handle(), reader, nullptr);
            ASSERT_NE(snapshot, nullptr);
            EXPECT_EQ(snapshot->points.size(), 0u);
            EXPECT_TRUE(store.releaseSnapshot(reader, snapshot, nullptr));
        }
        ASSERT_TRUE(store.destroyMap(map->handle()));
    }
    EXPECT_EQ(store.findMap(kept->handle()), kept);
}

// With every id held no map is made; the store lists nothing new and makes
// maps again once ids are free.
TEST(MapStore, WithNoIdFreeNoMapIsMade)
{
    SLAMMapStore store;
    SLAMMap* first = store.createMap();
    ASSERT_NE(first, nullptr);
    std::vector<uint16_t> taken;
    while (const uint16_t id = MapIds::claim())
        taken.push_back(id);
    EXPECT_TRUE(MapIds::held(first->id()));
    EXPECT_FALSE(MapIds::held(0));
    EXPECT_FALSE(MapIds::held(0xFFFF));
    EXPECT_EQ(store.createMap(), nullptr);
    KitVector<MapHandle> handles;
    store.listMapHandles(handles);
    EXPECT_EQ(handles.size(), 1u);
    for (const uint16_t id : taken)
        MapIds::release(id);
    SLAMMap* second = store.createMap();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->id(), first->id());
    // A destroyed map gives its id back.
    const uint16_t id = second->id();
    ASSERT_TRUE(store.destroyMap(second->handle()));
    EXPECT_FALSE(MapIds::held(id));
}

// A map cleared by whatever empties it (a command, a load) is found by its
// live handle, whether or not snapshots are published.
TEST(MapStore, LookUpsFollowTheLiveGenerationWithPublishingOnOrOff)
{
    for (const int32_t publish : {0, 1})
    {
        SCOPED_TRACE(publish);
        SLAMMapStore store;
        store.settings.publishSnapshots = publish;
        SLAMMap* map = store.createMap();
        ASSERT_TRUE(map->keyframes.add(KeyframeWithId(3)));
        const MapHandle before = map->handle();
        SLAMMap::clear(map);
        const MapHandle live = map->handle();
        ASSERT_NE(live, before);
        EXPECT_EQ(store.findMap(live), map);
        EXPECT_EQ(store.findMap(before), nullptr);
        KitVector<MapHandle> handles;
        store.listMapHandles(handles);
        ASSERT_EQ(handles.size(), 1u);
        EXPECT_EQ(handles[0], live);
        uint16_t generation = 0;
        bool consistent = false;
        ASSERT_TRUE(store.getGenerationState(map->id(), generation, consistent));
        EXPECT_EQ(generation, map->generation());
        EXPECT_FALSE(store.activateMap(before));
        EXPECT_TRUE(store.activateMap(live));
        EXPECT_TRUE(store.isMapActive(live));
        EXPECT_FALSE(store.destroyMap(before));
        EXPECT_TRUE(store.destroyMap(live));
        EXPECT_EQ(store.findMapById(live & 0xFFFFu), nullptr);
    }
}

// The store's forwarders: nothing from a null store; the reset finds the
// map by its id whatever the handle's generation, the others only by the
// live one.
TEST(MapStore, TheForwardersReachTheStoreByHandle)
{
    SLAMMapStore* none = nullptr;
    EXPECT_EQ(SLAMMapStore::findMap(none, 1), nullptr);
    EXPECT_FALSE(SLAMMapStore::resetMap(none, 1));
    EXPECT_FALSE(SLAMMapStore::activateMap(none, 1));
    EXPECT_FALSE(SLAMMapStore::deactivateMap(none, 1));
    EXPECT_FALSE(SLAMMapStore::destroyMap(none, 1));

    SLAMMapStore store;
    SLAMMap* map = store.createMap();
    const MapHandle first = map->handle();
    ASSERT_TRUE(map->keyframes.add(KeyframeWithId(3)));
    EXPECT_EQ(SLAMMapStore::findMap(&store, first), map);
    ASSERT_TRUE(SLAMMapStore::resetMap(&store, first));
    EXPECT_EQ(map->keyframes.liveCount(), 0u);
    const MapHandle second = map->handle();
    ASSERT_NE(second, first);
    // A reset through the older handle still reaches the map of its id.
    ASSERT_TRUE(SLAMMapStore::resetMap(&store, first));
    const MapHandle live = map->handle();
    ASSERT_NE(live, second);
    for (const MapHandle stale : {first, second})
    {
        EXPECT_EQ(SLAMMapStore::findMap(&store, stale), nullptr);
        EXPECT_FALSE(SLAMMapStore::activateMap(&store, stale));
        EXPECT_FALSE(SLAMMapStore::destroyMap(&store, stale));
    }
    EXPECT_TRUE(SLAMMapStore::activateMap(&store, live));
    EXPECT_TRUE(store.isMapActive(live));
    EXPECT_TRUE(SLAMMapStore::deactivateMap(&store, live));
    EXPECT_FALSE(store.isMapActive(live));
    EXPECT_TRUE(SLAMMapStore::destroyMap(&store, live));
    EXPECT_EQ(store.findMapById(live & 0xFFFFu), nullptr);
    EXPECT_FALSE(SLAMMapStore::resetMap(&store, live));
}

// Bits 1, 2, 4, ... to the 32nd, then -1; only one registered bit acquires
// or releases (-1 would pin or free for every reader).
TEST(MapStore, ClientBitsAreSingleBitsAndOthersAreRefused)
{
    SLAMMapStore store;
    SLAMMap* map = store.createMap();
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(static_cast<uint32_t>(store.registerClient(i == 0 ? "Tracker" : "r")), 1u << i);
    EXPECT_EQ(store.registerClient("33rd"), -1);
    EXPECT_EQ(store.clientName(1), "Tracker");
    EXPECT_EQ(store.clientName(-1), "");
    for (int32_t bad : {-1, 0, 3})
    {
        SCOPED_TRACE(bad);
        EXPECT_EQ(store.acquireSnapshot(map->handle(), bad, nullptr), nullptr);
    }
    const SLAMMapSnapshot* pinned = store.acquireSnapshot(map->handle(), 2, nullptr);
    ASSERT_NE(pinned, nullptr);
    EXPECT_FALSE(store.releaseSnapshot(-1, pinned, nullptr));
    EXPECT_FALSE(store.releaseSnapshot(3, pinned, nullptr));
    EXPECT_FALSE(store.releaseSnapshot(2, nullptr, nullptr));
    EXPECT_TRUE(store.releaseSnapshot(2, pinned, nullptr));

    // The names by bit: an absent bit gets an empty name at its place.
    ClientNameMap names;
    *names.set(8) = "eight";
    *names.set(2) = "two";
    EXPECT_EQ(names.set(16)->length(), 0u);
    EXPECT_EQ(names.size(), 3u);
    EXPECT_STREQ(names.find(8)->c_str(), "eight");
    EXPECT_EQ(names.set(2), names.find(2));
    EXPECT_EQ(names.find(4), nullptr);
    // Between two held bits: at its sorted place, the later ones moved up.
    *names.set(4) = "four";
    EXPECT_EQ(names.size(), 4u);
    EXPECT_STREQ(names.find(2)->c_str(), "two");
    EXPECT_STREQ(names.find(4)->c_str(), "four");
    EXPECT_STREQ(names.find(8)->c_str(), "eight");
    EXPECT_EQ(names.find(16)->length(), 0u);
}

// What the maps tell, in registration order, to every map listener:
// those of maps made before and after it registered; a destroyed map's hub
// lets them go first.
class RecordingListener final : public MapChangeListener
{
public:
    RecordingListener(std::string& log, char tag) : log(log), tag(tag) {}
    void onMapCreated(SLAMMap*) override { log += std::string(1, tag) + "c "; }
    void onMapDestroyed(SLAMMap*) override { log += std::string(1, tag) + "d "; }
    void onKeyframeAdded(SLAMMap*, KeyframeHandle) override { log += std::string(1, tag) + "k "; }
    std::string& log;
    char tag;
};

// A format that records the map it was handed and answers as told.
class ScriptedFormat final : public MapFileFormat
{
public:
    explicit ScriptedFormat(bool answer) : answer(answer) {}
    bool save(const char*, SLAMMap* map, bool whole, int32_t option) override
    {
        saved = map;
        return whole && option == 4;
    }
    bool load(const char*, const char*, const CameraCalibration&, SLAMMap* map) override
    {
        keyframesSeen = map->keyframes.liveCount();
        for (uint16_t id : {3, 8})
            map->keyframes.createAndAdd(nullptr, nullptr, nullptr, nullptr, CameraCalibration(), kPose, id, nullptr,
                                        KitTimestamp(), uint64_t(5) << 32 | 1);
        return answer;
    }
    bool loadRecords(const char*, const char*, KeyframeDatabase*, const MapHandle*, MapHandle*) override
    {
        return false;
    }
    bool dump(const char*, SLAMMap*) override { return false; }

    static constexpr float kPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    bool answer;
    SLAMMap* saved = nullptr;
    uint64_t keyframesSeen = 99;
};

TEST(MapStore, ListenersFirstKeyframesLoadsAndRemovals)
{
    std::string log;
    SmartPtr<RecordingListener> a(new RecordingListener(log, 'a')), b(new RecordingListener(log, 'b'));
    SmartPtr<MapCommandObserver> observer(new MapCommandObserver());
    SLAMMapStore store(nullptr, nullptr, nullptr, observer.get());
    EXPECT_EQ(observer->getRefCount(), 2);  // kept for the store's life
    SLAMMap* first = store.createMap();
    ASSERT_TRUE(store.addMapListener(a.get()));
    EXPECT_FALSE(store.addMapListener(a.get()));
    ASSERT_TRUE(store.addMapListener(b.get()));
    SLAMMap* second = store.createMap();
    EXPECT_EQ(log, "ac bc ");
    EXPECT_EQ(store.getMapListenerHub(first->id())->listenerCount(), 2u);
    EXPECT_FALSE(store.getMapListenerHub(0));

    // A keyframe of no map joins a map without keyframes, once.
    SmartPtr<Keyframe> keyframe = KeyframeWithId(0);
    log.clear();
    ASSERT_TRUE(store.addFirstKeyframe(first->id(), keyframe));
    EXPECT_EQ(log, "ak bk ");
    EXPECT_EQ(keyframe->mapId, first->id());
    EXPECT_FALSE(store.addFirstKeyframe(second->id(), keyframe));       // already a map's
    EXPECT_FALSE(store.addFirstKeyframe(first->id(), KeyframeWithId(1)));  // the map has one
    EXPECT_FALSE(store.addFirstKeyframe(0, KeyframeWithId(2)));

    // Keyframe slots 0-3, then none; point slots counted apart (a client
    // may hold keyframe slot 2 and point slot 0).
    SmartPtr<SLAMMapListenerHub> hub = store.getMapListenerHub(second->id());
    for (uint16_t slot = 0; slot < 3; ++slot)
        EXPECT_EQ(hub->takeProblemSlot(), slot);
    EXPECT_EQ(hub->acquirePointSlot(), 0);
    EXPECT_EQ(hub->takeProblemSlot(), 3);
    EXPECT_EQ(hub->takeProblemSlot(), SLAMMapListenerHub::kNoProblemSlot);
    EXPECT_EQ(hub->takeProblemSlot(), SLAMMapListenerHub::kNoProblemSlot);
    for (uint16_t slot = 1; slot < 4; ++slot)
        EXPECT_EQ(hub->acquirePointSlot(), slot);
    EXPECT_EQ(hub->acquirePointSlot(), SLAMMapListenerHub::kNoProblemSlot);
    EXPECT_TRUE(hub->removeListener(a.get()));
    EXPECT_FALSE(hub->removeListener(a.get()));

    // A load clears the map first, publishes even when it fails, and with
    // the renumbering setting moves the group past the loaded keyframes'.
    const int32_t reader = store.registerClient("Tracker");
    SmartPtr<ScriptedFormat> failing(new ScriptedFormat(false));
    EXPECT_FALSE(store.loadMap(failing.get(), first, "x", "", CameraCalibration()));
    EXPECT_EQ(failing->keyframesSeen, 0u);
    const SLAMMapSnapshot* seen = store.acquireSnapshot(first->handle(), reader, nullptr);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->generation, first->generation());
    EXPECT_TRUE(store.releaseSnapshot(reader, seen, nullptr));
    store.settings.renumberGroupsAfterLoad = 1;
    SmartPtr<ScriptedFormat> loading(new ScriptedFormat(true));
    EXPECT_TRUE(store.loadMap(loading.get(), second, "x", "", CameraCalibration()));
    EXPECT_EQ(second->keyframes.groupNumber, 6);
    EXPECT_FALSE(store.loadMap(nullptr, second, "x", "", CameraCalibration()));
    EXPECT_FALSE(store.loadMap(loading.get(), nullptr, "x", "", CameraCalibration()));
    EXPECT_TRUE(store.saveMap(loading.get(), second->id(), "x", 4));
    EXPECT_EQ(loading->saved, second);
    EXPECT_FALSE(store.saveMap(loading.get(), 0, "x", 4));

    // Destroying a map lets its listeners go before it goes; removing all
    // empties the store.
    log.clear();
    ASSERT_TRUE(store.destroyMap(first->handle()));
    EXPECT_EQ(log, "");
    SLAMMap* third = store.createMap();
    log.clear();
    store.removeAllMaps();
    EXPECT_EQ(log, "");
    KitVector<MapHandle> handles;
    store.listMapHandles(handles);
    EXPECT_TRUE(handles.empty());
    EXPECT_EQ(store.findMapById(third->id()), nullptr);
    EXPECT_EQ(a->getRefCount(), 2);  // the test's and the store's registration: the hubs let it go
}
}
