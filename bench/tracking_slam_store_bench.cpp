// The map store's snapshots, one core, against plain work of the same run:
// - publishSnapshot of a map of 200 keyframes and 20,000 points within 2x of
//   deep-copying the same records (each keyframe's poses and two camera
//   models, each point's handle, position and counts, and each point's
//   record for the map tracker, retaining the point, with its sightings)
//   into plain vectors and heap records;
// - an acquire-release pair within 10x of an uncontended KitMutex
//   lock-unlock;
// - SLAMMapTextFormat::load of a map text file of 100 keyframes, 10,000
//   points and 40,000 observations (no images) within 3x of reading the
//   same lines, splitting them with strtok and converting them with strtof
//   into arrays;
// - readFeatureRecords of a feature file of 100,000 records (opened through
//   the storage manager) within 1.5x of one fread of the file and a loop
//   decoding its records;
// - SLAMMapSnapshot::syncFrom of an unchanged true map of the room (100
//   keyframes, 5,000 points, each seen by up to 6 keyframes) at least 2x
//   faster than copyFrom of it into a fresh snapshot (which makes a heap
//   record per keyframe, point and sighting list where the synchronisation
//   reuses them); and, with 1% of its points replaced (50 removed and as
//   many made in their freed slots) before each run, within 1.5x of the
//   unchanged one.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMPackages/Formats/KeyframeFeatures.h"
#include "Tracking/SLAMPackages/Formats/SLAMMapTextFormat.h"
#include "bench/support/BenchTargets.h"
#include "tests/support/SlamMapFiles.h"
#include "tests/support/SlamTrueKeyframeMaps.h"
#include "bench/support/KeepValue.h"

namespace
{
using namespace VRIX;

struct StoredMap
{
    StoredMap()
    {
        map = store.createMap();
        CameraCalibration camera;
        const float none[8] = {};
        camera.setParameters(Vec2{640, 480}, Vec2{500, 500}, Vec2{320, 240}, none);
        for (int k = 0; k < 200; ++k)
        {
            SmartPtr<Keyframe> keyframe(new Keyframe());
            keyframe->handle = KeyframeHandle::idOnly(static_cast<uint16_t>(k));
            keyframe->calibration = camera;
            keyframe->baseCalibration = camera;
            map->keyframes.add(keyframe);
        }
        for (int i = 0; i < 20000; ++i)
        {
            SmartPtr<MapPoint> point = map->points.createPoint(0, 0, 1);
            point->position[0] = static_cast<float>(i);
            map->points.addPoint(point);
        }
        reader = store.registerClient("bench");
    }
    SLAMMapStore store;
    SLAMMap* map = nullptr;
    int32_t reader = -1;
};

StoredMap& TheMap()
{
    static StoredMap* scene = new StoredMap();
    return *scene;
}

void BM_PublishSnapshot(benchmark::State& state)
{
    StoredMap& scene = TheMap();
    for (auto _ : state)
    {
        SLAMMap::markModified(scene.map, 0);
        orvex::bench::KeepValue(scene.store.publishSnapshot(scene.map->id()));
    }
}
BENCHMARK(BM_PublishSnapshot)->Apply(orvex::bench::Measure<300, 3>);

struct PlainKeyframe
{
    KeyframePose pose;
    CameraCalibration baseCalibration;
    CameraCalibration calibration;
    KeyframeHandle handle;
    uint32_t flags;
};

// A point as the map tracker reads it: the live point retained, its
// geometry and flags, its sightings.
struct PlainTrackedPoint
{
    SmartPtr<MapPoint> source;
    float position[3], normal[3];
    MapPointHandle handle;
    int32_t status, state;
    uint8_t valid;
    std::vector<std::array<float, 2>> sightings;
};

void BM_DeepCopyIntoPlainVectors(benchmark::State& state)
{
    StoredMap& scene = TheMap();
    for (auto _ : state)
    {
        std::vector<PlainKeyframe*> keyframes;
        scene.map->keyframes.forEach([&](const SmartPtr<Keyframe>& k) {
            auto* copy = new PlainKeyframe();
            copy->pose = k->pose;
            copy->baseCalibration = k->baseCalibration;
            copy->calibration = k->calibration;
            copy->handle = k->handle;
            copy->flags = k->flags;
            keyframes.push_back(copy);
        });
        std::vector<SnapshotPoint> points;
        points.reserve(scene.map->points.slotCount());
        std::vector<PlainTrackedPoint*> tracked;
        tracked.reserve(scene.map->points.slotCount());
        scene.map->points.forEach([&](const SmartPtr<MapPoint>& p) {
            SnapshotPoint copy;
            copy.handle = p->handle;
            for (int i = 0; i < 3; ++i)
                copy.position[i] = p->position[i];
            copy.valid = p->valid;
            copy.activeObservations = p->activeObservations;
            points.push_back(copy);
            auto* record = new PlainTrackedPoint();
            record->source = p;
            for (int i = 0; i < 3; ++i)
            {
                record->position[i] = p->position[i];
                record->normal[i] = p->normal[i];
            }
            record->handle = p->handle;
            record->status = p->status;
            record->state = p->state;
            record->valid = p->valid;
            p->observations.forEach([&](Observation* o) { record->sightings.push_back({o->image[0], o->image[1]}); });
            tracked.push_back(record);
        });
        orvex::bench::KeepValue(points.size() + keyframes.size() + tracked.size());
        for (PlainKeyframe* k : keyframes)
            delete k;
        for (PlainTrackedPoint* t : tracked)
            delete t;
    }
}
BENCHMARK(BM_DeepCopyIntoPlainVectors)->Apply(orvex::bench::Measure<300, 3>);

void BM_AcquireReleasePair(benchmark::State& state)
{
    StoredMap& scene = TheMap();
    const MapHandle handle = scene.map->handle();
    // Every slot holding a published copy, as a running mapper leaves them
    // and as the publishing benchmark leaves them whenever it ran first: the
    // pin chooses among all of them.
    for (int k = 0; k < MapStoreEntry::kSlots; ++k)
    {
        SLAMMap::markModified(scene.map, 0);
        scene.store.publishSnapshot(scene.map->id());
    }
    int64_t pinned = 0;
    for (auto _ : state)
    {
        const SLAMMapSnapshot* snapshot = scene.store.acquireSnapshot(handle, scene.reader, nullptr);
        pinned += snapshot != nullptr;
        orvex::bench::KeepValue(scene.store.releaseSnapshot(scene.reader, snapshot, nullptr));
    }
    if (pinned != state.iterations())
        state.SkipWithError("an acquire found no snapshot to pin");
}
BENCHMARK(BM_AcquireReleasePair)->Apply(orvex::bench::Measure<300, 3>);

void BM_KitMutexLockUnlock(benchmark::State& state)
{
    KitMutex lock;
    for (auto _ : state)
    {
        lock.lock();
        lock.unlock();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_KitMutexLockUnlock)->Apply(orvex::bench::Measure<300, 3>);

// The orbit map's text files, written once into the run's temporary folder.
struct MapText
{
    MapText()
    {
        folder = (std::filesystem::temp_directory_path() / ("vrix-map-text-bench-" + std::to_string(::getpid())))
                     .string();
        std::filesystem::create_directories(folder);
        SLAMMap map(1, 1);
        orvex::test::OrbitMapShape shape;
        shape.keyframes = 100;
        shape.points = 10000;
        shape.views = 4;
        shape.lines = 0;
        shape.images = 0;
        orvex::test::FillOrbitMap(map, shape);
        description = orvex::test::WriteSlamMapFiles(map, folder);
        data = folder + "/data.txt";
    }
    std::string folder, description, data;
};

MapText& TheMapText()
{
    static MapText* text = new MapText();
    return *text;
}

void BM_LoadMapText(benchmark::State& state)
{
    MapText& text = TheMapText();
    SmartPtr<SLAMMapTextFormat> format(new SLAMMapTextFormat());
    for (auto _ : state)
    {
        SLAMMap map(1, 1);
        orvex::bench::KeepValue(format->load(text.description.c_str(), "", CameraCalibration(), &map));
    }
}
BENCHMARK(BM_LoadMapText)->Apply(orvex::bench::Measure<500, 3>);

// The same lines split and converted into one array of numbers per kind.
void BM_SplitAndConvertMapLines(benchmark::State& state)
{
    MapText& text = TheMapText();
    for (auto _ : state)
    {
        std::vector<float> keyframes, points, observations;
        FILE* file = std::fopen(text.data.c_str(), "r");
        char line[256];
        while (std::fgets(line, sizeof(line), file) != nullptr)
        {
            if (line[0] == '#')
                continue;
            char* keyword = std::strtok(line, " ,\r\n");
            if (keyword == nullptr)
                continue;
            std::vector<float>* into = std::strcmp(keyword, "MapPoint") == 0      ? &points
                                       : std::strcmp(keyword, "Observation") == 0 ? &observations
                                       : std::strcmp(keyword, "Keyframe") == 0    ? &keyframes
                                                                                  : nullptr;
            if (into == nullptr)
                continue;
            while (char* field = std::strtok(nullptr, " ,\r\n"))
                into->push_back(std::strtof(field, nullptr));
        }
        std::fclose(file);
        orvex::bench::KeepValue(keyframes.size() + points.size() + observations.size());
    }
}
BENCHMARK(BM_SplitAndConvertMapLines)->Apply(orvex::bench::Measure<500, 3>);
// A feature file of 100,000 records of varied bytes.
const std::string& FeatureFile()
{
    static const std::string* path = [] {
        auto* made = new std::string(TheMapText().folder + "/kf.feat");
        std::vector<uint8_t> bytes = {1, 0, 0xA0, 0x86, 0x01, 0x00};
        for (uint32_t i = 0; i < 100000; ++i)
            for (uint32_t b = 0; b < 46; ++b)
                bytes.push_back(static_cast<uint8_t>(i * 31 + b * 7));
        orvex::test::WriteTextFile(*made, std::string(bytes.begin(), bytes.end()));
        return made;
    }();
    return *path;
}

void BM_ReadFeatureRecords(benchmark::State& state)
{
    const std::string& path = FeatureFile();
    for (auto _ : state)
    {
        KitInputFile* file = StorageManager::instance().openFile(StoragePath(path.c_str(), kStorageFull), 0, 0);
        KitFileFeatureStream stream(file, nullptr);
        KitVector<FeatureRecord> records;
        orvex::bench::KeepValue(readFeatureRecords(&stream, records));
        orvex::bench::KeepValue(records.size());
        KitInputFile::destroy(file);
    }
}
BENCHMARK(BM_ReadFeatureRecords)->Apply(orvex::bench::Measure<300, 3>);

void BM_FreadAndDecodeFeatures(benchmark::State& state)
{
    const std::string& path = FeatureFile();
    for (auto _ : state)
    {
        FILE* file = std::fopen(path.c_str(), "rb");
        std::fseek(file, 0, SEEK_END);
        const long size = std::ftell(file);
        std::fseek(file, 0, SEEK_SET);
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        orvex::bench::KeepValue(std::fread(bytes.data(), 1, bytes.size(), file));
        std::fclose(file);
        const uint32_t count = bytes[2] | (bytes[3] << 8) | (bytes[4] << 16) | (uint32_t(bytes[5]) << 24);
        std::vector<FeatureRecord> records(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint8_t* in = bytes.data() + 6 + size_t(i) * 46;
            FeatureRecord& r = records[i];
            std::memcpy(r.descriptor, in, 36);
            std::memcpy(&r.inverseLength, in + 36, 4);
            std::memcpy(&r.firstAttribute, in + 40, 2);
            std::memcpy(&r.fixedAttribute, in + 42, 2);
            std::memcpy(&r.secondAttribute, in + 44, 2);
        }
        orvex::bench::KeepValue(records.size());
    }
}
BENCHMARK(BM_FreadAndDecodeFeatures)->Apply(orvex::bench::Measure<300, 3>);

// The true map of the room along the orbit (fewer keyframes and points in a
// smoke run), thinned to 6 sightings a point, with a snapshot synchronised
// from it.
struct RoomSnapshot
{
    RoomSnapshot()
    {
        const int32_t keyframes = orvex::bench::IsSmokeRun() ? 10 : 100;
        const uint64_t points = orvex::bench::IsSmokeRun() ? 500 : 5000;
        camera = orvex::test::SlamCamera();
        map.calibration.assign(camera);
        const orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, keyframes);
        orvex::test::TrueKeyframeMapOptions options;
        options.cellSize = 40;
        options.maxViewDegrees = 20.0;
        orvex::test::FillTrueKeyframeMap(map, orvex::test::SlamScene::Room(31), camera, orbit.poses, options);
        orvex::test::ThinObservations(map, 6);
        std::vector<MapPointHandle> beyond;
        uint64_t kept = 0;
        map.points.forEach([&](const SmartPtr<MapPoint>& p) {
            if (++kept > points)
                beyond.push_back(p->handle);
        });
        for (const MapPointHandle& handle : beyond)
            map.points.removePoint(handle);
        snapshot->syncFrom(map);
    }

    // 50 points (1%; 5 in a smoke run) leave the map and as many new ones
    // take their slots, each seen where the one before it was.
    void replacePoints()
    {
        std::vector<SmartPtr<MapPoint>> live;
        map.points.forEach([&](const SmartPtr<MapPoint>& p) { live.push_back(p); });
        const uint64_t n = live.size() / 100;
        for (uint64_t i = 0; i < n; ++i)
        {
            SmartPtr<MapPoint>& gone = live[random() % live.size()];
            if (!gone)
                continue;
            SmartPtr<MapPoint> made = map.points.createPoint(0, 0, 1);
            std::memcpy(made->position, gone->position, sizeof(made->position));
            made->status = 5;
            std::vector<std::pair<SmartPtr<Keyframe>, std::array<float, 2>>> sightings;
            gone->observations.forEach([&](const Observation* o) {
                sightings.push_back({o->keyframe, {o->image[0], o->image[1]}});
            });
            map.points.removePoint(gone->handle);
            gone = nullptr;
            for (const auto& [keyframe, pixel] : sightings)
                if (keyframe)
                    orvex::test::RecordObservation(*made, *keyframe, pixel.data());
            map.points.addPoint(made);
        }
    }

    SLAMMap map{1, 1};
    CameraCalibration camera;
    SmartPtr<SLAMMapSnapshot> snapshot{new SLAMMapSnapshot()};
    std::mt19937 random{3};
};

RoomSnapshot& TheRoomSnapshot()
{
    static RoomSnapshot* room = new RoomSnapshot();
    return *room;
}

void BM_SyncUnchangedSnapshot(benchmark::State& state)
{
    RoomSnapshot& room = TheRoomSnapshot();
    for (auto _ : state)
        orvex::bench::KeepValue(room.snapshot->syncFrom(room.map));
    state.counters["points"] = double(room.snapshot->pointTable.liveCount());
    if (room.snapshot->pointTable.liveCount() != room.map.points.slotCount())
        state.SkipWithError("the snapshot does not hold the map's points");
}
BENCHMARK(BM_SyncUnchangedSnapshot)->Apply(orvex::bench::Measure<300, 3>);

void BM_CopyIntoFreshSnapshot(benchmark::State& state)
{
    RoomSnapshot& room = TheRoomSnapshot();
    for (auto _ : state)
    {
        SmartPtr<SLAMMapSnapshot> fresh(new SLAMMapSnapshot());
        fresh->copyFrom(room.map, room.map.points, room.map.lines);
        orvex::bench::KeepValue(fresh->pointTable.liveCount());
    }
}
BENCHMARK(BM_CopyIntoFreshSnapshot)->Apply(orvex::bench::Measure<300, 3>);

void BM_SyncAfterOnePercentReplaced(benchmark::State& state)
{
    RoomSnapshot& room = TheRoomSnapshot();
    for (auto _ : state)
    {
        state.PauseTiming();
        room.replacePoints();
        state.ResumeTiming();
        orvex::bench::KeepValue(room.snapshot->syncFrom(room.map));
    }
    if (room.snapshot->pointTable.liveCount() != room.map.points.slotCount())
        state.SkipWithError("the snapshot does not hold the map's points");
}
BENCHMARK(BM_SyncAfterOnePercentReplaced)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_ReadFeatureRecords", "BM_FreadAndDecodeFeatures", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_LoadMapText", "BM_SplitAndConvertMapLines", 3.0);
ORVEX_BENCH_TARGET_WITHIN("BM_PublishSnapshot", "BM_DeepCopyIntoPlainVectors", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_AcquireReleasePair", "BM_KitMutexLockUnlock", 10.0);
ORVEX_BENCH_TARGET_FASTER("BM_SyncUnchangedSnapshot", "BM_CopyIntoFreshSnapshot", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_SyncAfterOnePercentReplaced", "BM_SyncUnchangedSnapshot", 1.5);
