#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Services/Image.h"
#include "Tracking/Base/KitBuffers.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeDatabase.h"
#include "Tracking/SLAMPackages/MapPackageData.h"
#include "fuzz/PackageFuzzing.h"

// A map data archive's description and feature file through both readers:
// the input is a little-endian 32-bit description length, the description
// ("map.json"), then the feature file ("kf.feat"), put in an archive of
// stored entries beside a keyframe image of each kind ("kf_0000.jpg",
// "kf_0001.png", "kf_0002.pgm"). The whole-map reader fills a map, which is
// checked; the records' reader fills entries by place and by id.
namespace
{
using namespace VRIX;

const std::vector<std::pair<std::string, std::string>>& Images()
{
    static const std::vector<std::pair<std::string, std::string>> images = [] {
        std::vector<uint8_t> grey(64 * 48), rgb(64 * 48 * 3);
        for (size_t i = 0; i < grey.size(); ++i)
            grey[i] = uint8_t(i * 7);
        for (size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = uint8_t(i * 3);
        std::vector<uint8_t> jpeg, png;
        if (!orvex::ui::EncodeJpeg(grey.data(), 64, 48, 64, 1, 85, jpeg) ||
            !orvex::ui::EncodePng24(rgb.data(), 64, 48, 64 * 3, png))
            __builtin_trap();
        std::string pgm = "P5\n64 48\n255\n";
        pgm.append(grey.begin(), grey.end());
        return std::vector<std::pair<std::string, std::string>>{
            {"kf_0000.jpg", std::string(jpeg.begin(), jpeg.end())},
            {"kf_0001.png", std::string(png.begin(), png.end())},
            {"kf_0002.pgm", pgm}};
    }();
    return images;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const size_t length = std::min<size_t>(size - 4, data[0] | data[1] << 8 | data[2] << 16 | size_t(data[3]) << 24);
    std::vector<std::pair<std::string, std::string>> entries = Images();
    entries.emplace_back("map.json", std::string(reinterpret_cast<const char*>(data + 4), length));
    entries.emplace_back("kf.feat", std::string(reinterpret_cast<const char*>(data + 4 + length), size - 4 - length));
    const std::vector<uint8_t> archive = StoredFuzzZip(entries);
    SmartPtr<KitMemoryBuffer> bytes = CopyToMemoryBuffer(archive.data(), archive.size());
    const MapPackageLimits limits = FuzzPackageLimits();

    PackageArchive whole;
    if (!whole.mountBytes(bytes.get(), bytes->size(), false))
        __builtin_trap();
    SLAMMap map(1, 1);
    if (ReadPackageMap(whole, FuzzPackageCamera(), limits, 0, map) && SLAMMap::checkIntegrity(&map))
        SLAMMap::commit(&map);
    CheckFuzzMap(map);
    KeyframeDatabase database;
    for (CalibrationRule rule : {CalibrationRule::ByPosition, CalibrationRule::ById})
    {
        PackageArchive records;
        if (!records.mountBytes(bytes.get(), bytes->size(), false))
            __builtin_trap();
        KeyframeDatabaseEntry* entry = AddPackageEntry(database, nullptr, "fuzz", nullptr);
        if (entry == nullptr)
            __builtin_trap();
        ReadPackageRecords(records, limits, rule, *entry);
        // Every feature names its own record's keyframe and a sighting of it.
        for (const DatabaseKeyframe& r : entry->records)
            for (const DatabaseFeature& f : r.features)
                if (f.observation >= r.observations.size() || f.entry != entry->handle)
                    __builtin_trap();
    }
    return 0;
}
