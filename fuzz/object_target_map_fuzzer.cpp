#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Tracking/Platform/PlatformKeys.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeDatabase.h"
#include "Tracking/SLAMPackages/MapPackageV2.h"
#include "fuzz/FuzzFiles.h"
#include "fuzz/FuzzKeys.h"
#include "fuzz/PackageFuzzing.h"

// An object-target data set past its signature: the input is the archive
// ("config.info" and the targets' "<targetId>.bin" map data), which the
// harness signs with the data-set key it installed, so that the reader's
// check passes and the archive is read; the maps of targets "cup" and "box"
// are loaded whole and as records. The unsigned input alone is refused.
namespace
{
using namespace VRIX;

EVP_PKEY* Key()
{
    static EVP_PKEY* key = MakeFuzzRsaKey();
    return key;
}

const std::string& Folder()
{
    static const std::string folder = MakeFuzzFolder("object_target_map");
    return folder;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> der = FuzzPublicKeyDer(Key());
    if (PLSetPublicKey(kPLDataSetKeyIndex, der.data(), static_cast<uint32_t>(der.size())) != 0)
        __builtin_trap();
    const std::string path = Folder() + "/targets.dat";
    std::vector<uint8_t> archive(data, data + size);
    SmartPtr<MapPackageV2> package(new MapPackageV2());
    package->limits = FuzzPackageLimits();
    SLAMMap map(1, 1);
    if (!WriteFuzzBytes(path, archive.data(), archive.size()))
        __builtin_trap();
    if (package->load(path.c_str(), "cup", FuzzPackageCamera(), &map))
        __builtin_trap();
    const std::vector<uint8_t> signature = FuzzSign(Key(), archive.data(), archive.size());
    archive.insert(archive.end(), signature.begin(), signature.end());
    if (!WriteFuzzBytes(path, archive.data(), archive.size()))
        __builtin_trap();
    KeyframeDatabase database;
    for (const char* name : {"cup", "box"})
    {
        SLAMMap::clear(&map);
        package->load(path.c_str(), name, FuzzPackageCamera(), &map);
        CheckFuzzMap(map);
        package->loadRecords(path.c_str(), name, &database, nullptr, nullptr);
    }
    PLSetPublicKey(kPLDataSetKeyIndex, nullptr, 0);
    return 0;
}
