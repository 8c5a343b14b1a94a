#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Tracking/Base/KitLogger.h"
#include "Tracking/ImageTargets/DetectorDataSet.h"
#include "Tracking/ImageTargets/DetectorDatabase.h"
#include "Tracking/Platform/PlatformKeys.h"
#include "fuzz/KitFuzzing.h"

// A detector data set (description and archive) from bytes through the
// detector data set's load, then used as the detector uses it: every
// handle read, the data set activated and deactivated, its targets removed
// by name. Input: a flag byte (bit 0: the harness signs the archive with
// the dataset key it installed; else the archive's own last 256 bytes must
// pass, which they do not), the description's length (two bytes,
// little-endian), the description, then the archive bytes.
namespace
{
void RemoveFiles();

struct Harness
{
    Harness()
    {
        VRIX::KitLogger::instance().setThreshold(0);
        key = InstallFuzzDataSetKey();
        folder = "/tmp/vrix-detector-dataset-fuzz-" + std::to_string(::getpid());
        ::mkdir(folder.c_str(), 0755);
        description = folder + "/d.xml";
        dataFile = folder + "/d.dat";
        std::atexit(&RemoveFiles);
        if (!state.buildEngine())
            __builtin_trap();
    }

    std::vector<uint8_t> sign(const uint8_t* data, size_t size) const
    {
        std::vector<uint8_t> signature(256);
        size_t length = signature.size();
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        if (EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key) <= 0 ||
            EVP_DigestSign(context, signature.data(), &length, data, size) <= 0 || length != 256)
            __builtin_trap();
        EVP_MD_CTX_free(context);
        return signature;
    }

    static void write(const std::string& path, const uint8_t* data, size_t size)
    {
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr)
            __builtin_trap();
        if (size != 0 && std::fwrite(data, 1, size, file) != size)
            __builtin_trap();
        std::fclose(file);
    }

    EVP_PKEY* key = nullptr;
    std::string folder, description, dataFile;
    VRIX::DetectorState state;
};

Harness& Get()
{
    static Harness* harness = new Harness();
    return *harness;
}

void RemoveFiles()
{
    const Harness& harness = Get();
    std::remove(harness.description.c_str());
    std::remove(harness.dataFile.c_str());
    ::rmdir(harness.folder.c_str());
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    if (size < 3)
        return 0;
    Harness& harness = Get();
    const bool signedByHarness = (data[0] & 1) != 0;
    const size_t described = static_cast<size_t>(data[1]) | (static_cast<size_t>(data[2]) << 8);
    const size_t descriptionSize = described < size - 3 ? described : size - 3;
    const uint8_t* rest = data + 3 + descriptionSize;
    const size_t restSize = size - 3 - descriptionSize;
    Harness::write(harness.description, data + 3, descriptionSize);
    std::vector<uint8_t> bytes(rest, rest + restSize);
    if (signedByHarness)
    {
        const std::vector<uint8_t> signature = harness.sign(bytes.data(), bytes.size());
        bytes.insert(bytes.end(), signature.begin(), signature.end());
    }
    Harness::write(harness.dataFile, bytes.data(), bytes.size());

    // Made as the detector node makes one: on the engine's shared tree.
    SmartPtr<DetectorNFT5_DataSet> set(new DetectorNFT5_DataSet(&harness.state));
    set->setSlotIndex(1);
    set->ensureDatabase();
    IDataSet* face = set->findInterface<IDataSet>();
    const bool loaded = face->load(StoragePath(harness.description.c_str(), kStorageFull));
    IImageTargetDataSet* images = set->findInterface<IImageTargetDataSet>();
    IObjectTargetDataSet* objects = set->findInterface<IObjectTargetDataSet>();
    // Targets described and loaded only from a signed archive.
    if (loaded && !signedByHarness && images->getImageTargetCount() + objects->getObjectTargetCount() != 0)
        __builtin_trap();
    std::vector<std::string> names;
    for (int32_t i = 0; i < images->getImageTargetCount(); ++i)
    {
        ImageTargetHandle* handle = images->getImageTarget(i);
        if (handle == nullptr)
            __builtin_trap();
        float extent[2];
        handle->getSize(extent);
        names.push_back(handle->getName().c_str());
        handle->setEnabled(!handle->getEnabled());
    }
    for (int32_t i = 0; i < objects->getObjectTargetCount(); ++i)
    {
        ObjectTargetHandle* handle = objects->getObjectTarget(i);
        if (handle == nullptr)
            __builtin_trap();
        names.push_back(handle->getName().c_str());
        handle->getProperties();
        handle->setScale(2.0f);
    }
    if (set->activate())
    {
        if (DetectorDatabase* database = set->database())
        {
            database->indexAll();
            database->unindexAll();
        }
        set->deactivate();
    }
    for (const std::string& name : names)
        set->findInterface<IDetectorNFT5_DataSet>()->removeTarget(name.c_str());
    if (images->getImageTargetCount() + objects->getObjectTargetCount() != 0)
        __builtin_trap();
    return 0;
}
