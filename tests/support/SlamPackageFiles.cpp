#include "tests/support/SlamPackageFiles.h"

#include <cmath>
#include <cstring>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitZipStorage.h"
#include "Tracking/Platform/PlatformKeys.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeDatabase.h"
#include "Tracking/SLAMPackages/MapPackage.h"
#include "Tracking/SensorFusion/ImagePyramid.h"

namespace orvex::test
{
RoomPackageMap::RoomPackageMap(int32_t keyframes, int32_t cellSize, int32_t orbitFrames)
    : camera(SlamCamera()), orbit(MakeSlamPath(SlamPathKind::kSlowOrbit, orbitFrames))
{
    map.calibration.assign(camera);
    std::vector<SlamPose> poses;
    const int32_t step = orbitFrames / keyframes;
    for (int32_t k = 0; k < keyframes; ++k)
    {
        keyframeFrames.push_back(k * step);
        poses.push_back(orbit.poses[uint64_t(k * step)]);
    }
    TrueKeyframeMapOptions options;
    options.cellSize = cellSize;
    truth = FillTrueKeyframeMap(map, SlamScene::Room(11), camera, poses, options);
    relocaliser.reset(new VRIX::MapRelocaliser(configuration));
    relocaliser->addMap(map.handle(), 0, VRIX::KitString("room"));
    relocaliser->setMapNumber(map.handle(), map.id());
    relocaliser->updateMapFromSLAMMap(map.handle(), 0, map);
}

VRIX::ImageBuffer SmallPackageImage(int32_t which)
{
    VRIX::ImageBuffer image;
    image.resize(VRIX::KitSize{64, 48});
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x)
            image.row(y)[x] = uint8_t(128 + 90 * std::sin(0.4 * (x + 3 * which)) * std::cos(0.3 * y));
    return image;
}

VRIX::CameraCalibration SmallPackageCamera(float focal)
{
    VRIX::CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters({64, 48}, {focal, focal}, {32, 24}, none);
    return camera;
}

SmallPackageMap::SmallPackageMap(std::vector<uint16_t> ids, bool withEntry) : relocaliser(configuration)
{
    using namespace VRIX;
    for (uint16_t id : ids)
    {
        ImagePyramid pyramid(4);
        pyramid.build(SmallPackageImage(id), true, 16);
        const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -0.1f * id, 0, 0};
        SmartPtr<Keyframe> k =
            map.keyframes.createAndAdd(&pyramid, nullptr, nullptr, nullptr, SmallPackageCamera(), pose, id, nullptr,
                                       KitTimestamp::fromSeconds(id + 0.5), uint64_t(id % 2) << 32 | 1);
        keyframes.push_back(k.get());
    }
    const uint32_t pointIds[4] = {10, 11, 12, 0x80000000u};
    const int32_t statuses[4] = {5, 7, 2, 10};
    for (int i = 0; i < 4; ++i)
    {
        SmartPtr<MapPoint> p = map.points.createPointWithId(pointIds[i], 0, 1, 1);
        const float position[3] = {0.05f * i - 0.07f, 0.02f * i, 2.0f + 0.1f * i};
        std::memcpy(p->position, position, sizeof(position));
        const float normal[3] = {0, 0, -1};
        std::memcpy(p->normal, normal, sizeof(normal));
        for (Keyframe* k : keyframes)
        {
            const float z = position[2];
            const float pixel[2] = {32 + 50 * (position[0] + k->pose.translation[0]) / z, 24 + 50 * position[1] / z};
            RecordObservation(*p, *k, pixel);
        }
        p->status = statuses[i];
        map.points.addPoint(p);
        points.push_back(p.get());
    }
    if (!keyframes.empty())
    {
        Observation* outlier = points[1]->findObservation(keyframes.back()->handle);
        points[1]->setObservationActive(outlier->handle, false);
    }
    if (withEntry)
        fillEntry();
}

void SmallPackageMap::fillEntry()
{
    using namespace VRIX;
    KeyframeDatabase& database = relocaliser.database();
    KitLockGuard<KitMutex> guard(database.lock());
    KeyframeDatabaseEntry* entry = database.createEntry(map.handle(), 0);
    entry->centroid[0] = 1.5f;
    entry->centroid[1] = -2.0f;
    entry->centroid[2] = 0.25f;
    for (Keyframe* k : keyframes)
    {
        DatabaseKeyframe& record = entry->records[k->handle.slot];
        record.inUse = 1;
        record.handle = k->handle;
        for (MapPoint* p : points)
            for (float scale : {1.0f, 0.666667f, 0.5f, 0.25f})
            {
                DatabaseFeature f;
                for (int b = 0; b < 36; ++b)
                    f.descriptor[b] = int8_t(b * 7 + p->handle.id + k->handle.id * 3 + int(scale * 8));
                f.inverseNorm = 0.01f * (1 + k->handle.id);
                std::memcpy(f.point, p->position, sizeof(f.point));
                f.pointId = p->handle.id;
                f.orientation = int16_t((p->handle.id * 37 + k->handle.id) % 1024);
                f.keyframe = k->handle;
                f.entry = map.handle();
                f.flag = 1;
                f.scale = scale;
                record.features.pushBack(f);
            }
    }
}

bool SaveSmallPackage(SmallPackageMap& small, const std::string& path, VRIX::KitVector<VRIX::KitByteArray>* frames)
{
    VRIX::SmartPtr<VRIX::MapPackage> package(new VRIX::MapPackage());
    package->setRelocalisationEngine(&small.relocaliser);
    package->setFrames(frames);
    return package->save(path.c_str(), &small.map, true, 0);
}

std::vector<KitZipEntry> ReadKitZipEntries(const std::vector<uint8_t>& archive)
{
    using namespace VRIX;
    SmartPtr<KitMemoryBuffer> bytes = CopyToMemoryBuffer(archive.data(), archive.size());
    if (!bytes)
        return {};
    ZipStorage zip;
    KitMemoryFile* file = new KitMemoryFile(bytes.get());
    const StoragePath name = file->name();
    if (!zip.mountArchiveFile(file, ZipStorage::kMountReadOnly | ZipStorage::kMountKeepOpen))
        return {};
    std::vector<KitZipEntry> entries;
    for (const KitString& entry : zip.entryNames(name))
    {
        KitInputFile* stream = zip.openFile(StoragePath(entry, kStorageFull), 0);
        if (stream == nullptr)
            return {};
        std::string data(size_t(stream->size()), '\0');
        const bool read = data.empty() || stream->read(data.data(), data.size()) == data.size();
        KitInputFile::destroy(stream);
        if (!read)
            return {};
        entries.push_back({entry.c_str(), data, true});
    }
    return entries;
}

std::string KitZipEntryData(const std::vector<KitZipEntry>& entries, const std::string& name)
{
    for (const KitZipEntry& e : entries)
        if (e.name == name)
            return e.data;
    return std::string();
}

std::vector<KitZipEntry> WithKitZipEntry(std::vector<KitZipEntry> entries, const std::string& name,
                                         const std::string& data)
{
    for (KitZipEntry& e : entries)
        if (e.name == name)
        {
            e.data = data;
            return entries;
        }
    entries.push_back({name, data, true});
    return entries;
}

std::vector<KitZipEntry> WithoutKitZipEntry(std::vector<KitZipEntry> entries, const std::string& name)
{
    std::vector<KitZipEntry> kept;
    for (KitZipEntry& e : entries)
        if (e.name != name)
            kept.push_back(std::move(e));
    return kept;
}

std::vector<size_t> StoredKitZipDataOffsets(const std::vector<uint8_t>& archive)
{
    auto u16 = [&](size_t at) { return size_t(archive[at]) | size_t(archive[at + 1]) << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    std::vector<size_t> offsets;
    size_t at = 0;
    while (at + 30 <= archive.size() && u32(at) == 0x04034b50)
    {
        const size_t data = at + 30 + u16(at + 26) + u16(at + 28);
        offsets.push_back(data);
        at = data + u32(at + 18);
    }
    return offsets;
}

std::vector<uint8_t> ObjectTargetDataSet(const std::vector<ObjectTargetEntry>& targets, const KitSigningKey* key)
{
    std::string config = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VRIXInfo>\n  <TargetSet version=\"3.4\">\n";
    std::vector<KitZipEntry> entries;
    for (const ObjectTargetEntry& t : targets)
    {
        config += "    <ObjectTarget";
        if (t.name != nullptr)
            config += std::string(" name=\"") + t.name + "\"";
        if (t.targetId != nullptr)
        {
            config += std::string(" targetId=\"") + t.targetId + "\"";
            entries.push_back({std::string(t.targetId) + ".bin", t.mapData, true});
        }
        if (t.version != nullptr)
            config += std::string(" version=\"") + t.version + "\"";
        if (t.bbox != nullptr)
            config += std::string(" bbox=\"") + t.bbox + "\"";
        config += " />\n";
    }
    config += "  </TargetSet>\n</VRIXInfo>\n";
    entries.insert(entries.begin(), KitZipEntry{"config.info", config, true});
    std::vector<uint8_t> bytes = MakeKitZip(entries);
    if (key != nullptr && !bytes.empty())
    {
        const std::vector<uint8_t> signature = key->Sign(bytes.data(), bytes.size());
        bytes.insert(bytes.end(), signature.begin(), signature.end());
    }
    return bytes;
}

bool InstallTestDataSetKey()
{
    const std::vector<uint8_t>& key = KitSigningKey::Instance().PublicKeyInfo();
    return PLSetPublicKey(kPLDataSetKeyIndex, key.data(), static_cast<uint32_t>(key.size())) == 0;
}

void RemoveTestDataSetKey()
{
    PLSetPublicKey(kPLDataSetKeyIndex, nullptr, 0);
}
}
