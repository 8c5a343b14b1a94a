#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMPackages/Formats/SLAMMapTextFormat.h"
#include "fuzz/FuzzFiles.h"
#include "fuzz/SlamMapTextFuzz.h"
#include "fuzz/MeshFuzzing.h"

// A map text file as the mapper's load meets it: the input is a
// little-endian 16-bit description length, a 32-bit data length, the
// description ("map.xml"), the data file ("data.txt") and a keyframe image
// (the rest, "kf_0.png"), in a folder of the input's own that also holds a
// folder "sub". The map is loaded into a store's map, checked, dumped,
// published, and its snapshot pinned and released; then meshed from its
// points as the mapper's mesher does, by the height grid and by labelled
// points in the frame of its dominant plane, textured from its keyframes.
namespace
{
using namespace VRIX;

const std::string& Folder()
{
    static const std::string folder = [] {
        const std::string made = MakeFuzzFolder("slam_map_text");
        std::filesystem::create_directory(made + "/sub");
        return made;
    }();
    return folder;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& folder = Folder();
    if (!WriteMapTextFiles(folder, data, size))
        return 0;

    SmartPtr<SLAMMapStore> store(new SLAMMapStore());
    SLAMMap* map = store->createMap();
    SmartPtr<SLAMMapTextFormat> format(new SLAMMapTextFormat());
    LoadFuzzMapText(*store, map, *format, folder);
    SLAMMap::checkIntegrity(map);
    if (format->dump((folder + "/dump_%d.txt").c_str(), map))
        std::remove((folder + "/dump_" + std::to_string(map->revision()) + ".txt").c_str());
    store->publishSnapshot(map->id());
    const int32_t reader = store->registerClient("fuzz");
    if (const SLAMMapSnapshot* snapshot = store->acquireSnapshot(map->handle(), reader, nullptr))
        store->releaseSnapshot(reader, snapshot, nullptr);
    MeshFuzzMap(*map);
    return 0;
}
