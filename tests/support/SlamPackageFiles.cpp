#include "tests/support/SlamPackageFiles.h"

#include <cstring>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitZipStorage.h"
#include "Tracking/Platform/PlatformKeys.h"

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

std::vector<uint8_t> ObjectTargetDataSet(const std::vector<ObjectTargetEntry>& targets, bool sign)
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
        config += " />\n";
    }
    config += "  </TargetSet>\n</VRIXInfo>\n";
    entries.insert(entries.begin(), KitZipEntry{"config.info", config, true});
    std::vector<uint8_t> bytes = MakeKitZip(entries);
    if (sign && !bytes.empty())
    {
        const std::vector<uint8_t> signature = KitSigningKey::Instance().Sign(bytes.data(), bytes.size());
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
