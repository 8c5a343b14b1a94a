#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMTracking/Relocalisation/MapRelocaliser.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/OutlierRemover.h"
#include "Tracking/SLAMMapper/Hooks/MapChangeListener.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeDatabase.h"
#include "Tracking/SLAMPackages/MapPackage.h"
#include "fuzz/FuzzFiles.h"
#include "fuzz/MeshFuzzing.h"
#include "fuzz/PackageFuzzing.h"

// A map package (the input, a whole outer archive) as its readers meet it:
// loaded whole into a store's map (frames read), the map checked, a
// snapshot brought up to it, dumped; its relocalisation records loaded into
// a relocaliser's database under the map's handle, and both again in one
// read, which must agree; then the map saved again
// with those records and read back, which must give as many keyframes,
// points and sightings. The loaded map is meshed in both of the mesher's
// modes. Last the outlier remover cleans the loaded map
// (poses and points as stored: not finite, behind their cameras, sightings
// of keyframes that are gone): the map stays whole, the listener hears each
// removal once, a snapshot follows, and a second run finds no point to
// remove.
namespace
{
using namespace VRIX;

const std::string& Folder()
{
    static const std::string folder = MakeFuzzFolder("map_package");
    return folder;
}

uint64_t Sightings(SLAMMap& map)
{
    uint64_t n = 0;
    map.keyframes.forEach([&](const SmartPtr<Keyframe>& k) { n += k->observations.size(); });
    return n;
}

class HeardRemovals final : public MapChangeListener
{
public:
    void onPointRemoved(SLAMMap*, MapPointHandle) override { ++removed; }
    uint64_t removed = 0;
};

// Every keyframe entry names a point the map holds, and each keyframe's
// count of active sightings is its entries' that are active.
bool KeyframeEntriesHeld(SLAMMap& map)
{
    bool held = true;
    map.keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) {
        uint64_t active = 0;
        for (const KeyframeObservation& entry : keyframe->observations)
        {
            if (!map.points.findMapPoint(entry.point->handle))
                held = false;
            active += entry.point->isObservationActive(entry.observation);
        }
        if (keyframe->activeObservations != active)
            held = false;
    });
    return held;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& folder = Folder();
    const std::string path = folder + "/input.map", again = folder + "/again.map";
    if (!WriteFuzzBytes(path, data, size))
        __builtin_trap();
    SmartPtr<SLAMMapStore> store(new SLAMMapStore());
    SmartPtr<HeardRemovals> heard(new HeardRemovals());
    store->addMapListener(heard.get());
    SLAMMap* map = store->createMap();
    SmartPtr<MapPackage> package(new MapPackage());
    package->limits = FuzzPackageLimits();
    KitVector<KitByteArray> frames;
    package->setFrames(&frames);
    const bool loaded = store->loadMap(package.get(), map, path.c_str(), "fuzz", FuzzPackageCamera());
    CheckFuzzMap(*map);
    const bool intact = SLAMMap::checkIntegrity(map), entriesHeld = KeyframeEntriesHeld(*map);
    MeshFuzzMap(*map);
    SmartPtr<SLAMMapSnapshot> snapshot(new SLAMMapSnapshot());
    snapshot->syncFrom(*map);
    if (package->dump((folder + "/dump_%d.txt").c_str(), map))
        std::remove((folder + "/dump_" + std::to_string(map->revision()) + ".txt").c_str());

    SLAMConfiguration configuration;
    MapRelocaliser relocaliser(configuration);
    bool records = false;
    {
        KeyframeDatabase& database = relocaliser.database();
        KitLockGuard<KitMutex> guard(database.lock());
        const MapHandle handle = map->handle();
        records = package->loadRecords(path.c_str(), "fuzz", &database, &handle, nullptr);
    }
    // The one-read load (the map, then its records from the same read)
    // agrees with the two reads: the same map result, and the records
    // exactly when the map loaded; a failed load leaves no entry.
    {
        MapRelocaliser once(configuration);
        SmartPtr<MapPackage> single(new MapPackage());
        single->limits = FuzzPackageLimits();
        KitVector<KitByteArray> sameFrames;
        single->setFrames(&sameFrames);
        const MapHandle key = MakeMapHandle(0x8000, 3);
        single->setRecordsTarget(&once, key);
        SLAMMap* alone = store->createMap();
        const bool both = store->loadMap(single.get(), alone, path.c_str(), "fuzz", FuzzPackageCamera());
        KitLockGuard<KitMutex> guard(once.database().lock());
        if (both != loaded || single->recordsLoaded() != (loaded && records) ||
            (once.database().findEntry(key) != nullptr) != single->recordsLoaded() ||
            (both && alone->keyframes.liveCount() != map->keyframes.liveCount()))
            __builtin_trap();
    }
    if (!loaded)
        return 0;
    // What was read is written again, and reads back alike.
    package->setRelocalisationEngine(&relocaliser);
    if (!package->save(again.c_str(), map, true, 0))
        __builtin_trap();
    SmartPtr<MapPackage> reader(new MapPackage());
    reader->limits = FuzzPackageLimits();
    reader->limits.maxEntryBytes = 64u << 20;
    SLAMMap* copy = store->createMap();
    if (!store->loadMap(reader.get(), copy, again.c_str(), "fuzz", FuzzPackageCamera()) ||
        copy->keyframes.liveCount() != map->keyframes.liveCount() || copy->points.live() != map->points.live() ||
        Sightings(*copy) != Sightings(*map))
        __builtin_trap();
    KeyframeDatabase database;
    if (records && !reader->loadRecords(again.c_str(), "fuzz", &database, nullptr, nullptr))
        __builtin_trap();
    std::remove(again.c_str());

    SLAMConfiguration cleaning;
    OutlierRemover remover(store.get(), cleaning);
    heard->removed = 0;
    remover.removeOutliers(map->handle());
    CheckFuzzMap(*map);
    if (heard->removed != remover.removedPoints() || (intact && !SLAMMap::checkIntegrity(map)) ||
        (entriesHeld && !KeyframeEntriesHeld(*map)))
        __builtin_trap();
    snapshot->syncFrom(*map);
    remover.removeOutliers(map->handle());
    if (remover.removedPoints() != 0)
        __builtin_trap();
    return 0;
}
