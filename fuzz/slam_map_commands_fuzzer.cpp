#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMPackages/Formats/MapFileFormat.h"
#include "fuzz/SlamFuzzing.h"

// Map commands and the map store as a caller drives them: the first byte
// sets the store's publishing, then each byte (with the ones it reads)
// is one step on a synchronous back end: a load into a new map of a file
// that is not there (which leaves the map behind), maps made and destroyed
// (one by one, or in runs of up to 4,080, at most 70,000 an input: once
// round the process's 16-bit ids), scale commands of any float,
// online keyframes removed (which empties and clears a map), resets, points
// added, moved (to NaN too) and removed, snapshots pinned, and publishing
// switched. After every step each live map holds an id of its own (never 0
// or 0xFFFF) and is found by its live handle, every scale is finite and
// above 0, and every map passes its integrity check (the point sums add up).
namespace
{
using namespace VRIX;

class ResultListener final : public MapCommandListener
{
public:
    void commandStarted(MapCommand*) override {}
    void commandFinished(MapCommand*, int32_t code) override { result = code; }
    void commandDestroyed(MapCommand* command) override { handle = command->map; }
    int32_t result = 0;
    MapHandle handle = 0;
};

// The command's result, 0 when it did not run.
int32_t Run(SLAMMapperBackend& backend, MapCommand* command, MapHandle handle, MapHandle* after = nullptr)
{
    SmartPtr<ResultListener> listener(new ResultListener());
    command->map = handle;
    command->setListener(listener.get());
    backend.enqueueCommand(command, true);
    if (after != nullptr)
        *after = listener->handle;
    return listener->result;
}

float FloatFrom(SlamFuzzReader& in)
{
    switch (in.byte() % 8)
    {
    case 0:
        return 1e30f;
    case 1:
        return 1e-30f;
    case 2:
        return FLT_MAX;
    case 3:
        return SlamFuzzHostileValue(in, -4, 4);
    default:
    {
        uint8_t bytes[4] = {in.byte(), in.byte(), in.byte(), in.byte()};
        float value;
        std::memcpy(&value, bytes, sizeof(value));
        return value;
    }
    }
}

// Every live map: an id of its own, found by its live handle, a usable
// scale, an integrity check that passes.
void CheckMaps(SLAMMapStore& store)
{
    KitVector<MapHandle> handles;
    store.listMapHandles(handles);
    std::vector<bool> seen(65536);
    for (const MapHandle handle : handles)
    {
        const uint16_t id = static_cast<uint16_t>(handle & 0xFFFFu);
        SlamFuzzCheck(id != 0 && id != 0xFFFF && !seen[id] && MapIds::held(id));
        seen[id] = true;
        SLAMMap* map = store.findMap(handle);
        SlamFuzzCheck(map != nullptr && map->handle() == handle);
        SlamFuzzCheck(std::isfinite(map->scale()) && map->scale() > 0 && std::isfinite(map->baseScale()) &&
                      map->baseScale() > 0);
        SlamFuzzCheck(SLAMMap::checkIntegrity(map));
    }
}

SLAMMap* Pick(SLAMMapStore& store, SlamFuzzReader& in)
{
    KitVector<MapHandle> handles;
    store.listMapHandles(handles);
    const uint8_t k = in.byte();
    return handles.empty() ? nullptr : store.findMap(handles[k % handles.size()]);
}

uint64_t MapCount(SLAMMapStore& store)
{
    KitVector<MapHandle> handles;
    store.listMapHandles(handles);
    return handles.size();
}

const float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
// Live maps an input may hold (each is tens of kilobytes), and the cycles
// of its runs.
constexpr uint64_t kMaxMaps = 256;
constexpr int kMaxCycles = 70000;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    SlamFuzzReader in{data, size};
    SLAMConfiguration configuration;
    configuration.backend.synchronous = 1;
    configuration.backend.blockingQueue = 1;
    configuration.mapStore.publishSnapshots = in.byte() & 1;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    SLAMMapStore& store = backend->mapStore();
    SmartPtr<MapFileFormat> format(MapFileFormat::create(0, nullptr));
    const int32_t reader = store.registerClient("Tracker");
    int cyclesLeft = kMaxCycles;
    while (in.at < size)
    {
        switch (in.byte() % 10)
        {
        case 0:
            if (MapCount(store) < kMaxMaps)
            {
                MapHandle made = 0;
                SlamFuzzCheck(Run(*backend,
                                  new MapCommandLoadMap(format.get(), StoragePath("absent/map.xml", 1), "", true,
                                                        nullptr),
                                  0, &made) == -1);
                SlamFuzzCheck(store.findMap(made) != nullptr);
            }
            break;
        case 1:
            if (MapCount(store) < kMaxMaps)
                SlamFuzzCheck(store.createMap() != nullptr);
            break;
        case 2:
            if (SLAMMap* map = Pick(store, in))
            {
                const MapHandle handle = map->handle();
                SlamFuzzCheck(Run(*backend, new MapCommandDestroyMap(), handle) == 1);
                SlamFuzzCheck(store.findMap(handle) == nullptr);
            }
            break;
        case 3:
            if (SLAMMap* map = Pick(store, in))
            {
                const int32_t mode = in.byte() & 1;
                const float value = FloatFrom(in);
                const float scale = map->scale(), base = map->baseScale();
                const int32_t result = Run(*backend, new MapCommandSetMapScaleFactor(mode, value), map->handle());
                SlamFuzzCheck(result == 1 || result == -1);
                SlamFuzzCheck(result == 1 || (map->scale() == scale && map->baseScale() == base));
            }
            break;
        case 4:
            if (SLAMMap* map = Pick(store, in))
            {
                const int count = in.byte() % 3;
                for (int k = 0; k < count; ++k)
                {
                    const uint16_t id = in.byte();
                    SmartPtr<Keyframe> keyframe = map->keyframes.createAndAdd(
                        nullptr, nullptr, nullptr, nullptr, CameraCalibration(), kIdentity, id, nullptr, KitTimestamp(), 1);
                    if (keyframe && (in.byte() & 1) != 0)
                        keyframe->flags |= Keyframe::kFlagLoaded;  // stays
                }
                const uint16_t generation = map->generation();
                SlamFuzzCheck(Run(*backend, new MapCommandRemoveOnlineKeyframes(), map->handle()) == 1);
                SlamFuzzCheck(map->keyframes.liveCount() != 0 || map->generation() != generation);
                // The next command finds the map by its live handle.
                SlamFuzzCheck(Run(*backend, new MapCommandAddKeyframeGroup(), map->handle()) == 1);
            }
            break;
        case 5:
            if (SLAMMap* map = Pick(store, in))
            {
                SLAMMap::commit(map);
                const uint16_t generation = map->generation();
                SlamFuzzCheck(Run(*backend, new MapCommandResetMap(), map->handle()) == 1);
                SlamFuzzCheck(map->generation() == static_cast<uint16_t>(generation + 1));
            }
            break;
        case 6:
            if (SLAMMap* map = Pick(store, in))
            {
                MapPointTable& points = map->points;
                switch (in.byte() % 4)
                {
                case 0:
                    if (SmartPtr<MapPoint> point = points.createPoint(0, 0, in.byte() & 1))
                    {
                        for (float& p : point->position)
                            p = SlamFuzzHostileValue(in, -10, 10);
                        points.addPoint(point);
                    }
                    break;
                case 1:
                    if (MapPoint* point = points.findMapPoint(MapPointHandle::idOnly(in.byte())).get())
                        point->position[in.byte() % 3] = SlamFuzzHostileValue(in, -10, 10);
                    break;
                case 2:
                    points.removePoint(MapPointHandle::idOnly(in.byte()));
                    break;
                default:
                    points.invalidatePoint(MapPointHandle::idOnly(in.byte()));
                    break;
                }
            }
            break;
        case 7:
            if (SLAMMap* map = Pick(store, in))
            {
                SLAMMap::markModified(map, 0);
                store.publishSnapshot(map->id());
                if (const SLAMMapSnapshot* snapshot = store.acquireSnapshot(map->handle(), reader, nullptr))
                {
                    SlamFuzzCheck(snapshot->mapId == map->id());
                    SlamFuzzCheck(store.releaseSnapshot(reader, snapshot, nullptr));
                }
            }
            break;
        case 8:
            store.settings.publishSnapshots = in.byte() & 1;
            break;
        default:
        {
            // A run of cycles: around the process's ids over many inputs.
            int cycles = in.byte() * 16;
            cycles = cycles < cyclesLeft ? cycles : cyclesLeft;
            cyclesLeft -= cycles;
            for (int c = 0; c < cycles; ++c)
            {
                SLAMMap* map = store.createMap();
                if (map == nullptr)
                    break;
                SlamFuzzCheck(store.findMap(map->handle()) == map);
                SlamFuzzCheck(store.destroyMap(map->handle()));
            }
            break;
        }
        }
        CheckMaps(store);
    }
    return 0;
}
