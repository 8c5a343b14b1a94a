#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Tracking/Api/Base/TrackerRegistry.h"
#include "Tracking/Api/DataSetImpl.h"
#include "Tracking/Api/State.h"
#include "Tracking/Api/StateUpdater.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/FrameMarkers/Hooks/MarkerTrackerImpl.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/Platform/PlatformKeys.h"
#include "Tracking/SmartTerrain/Hooks/SmartTerrainImpl.h"
#include "Tracking/TextDetection/Hooks/TextTrackerImpl.h"
#include "fuzz/KitFuzzing.h"

// A dataset file pair from bytes through DataSet::load, then used as the kit
// uses it: activated, copied into a State by the state updater, deactivated
// and destroyed. Input: a flag byte (bit 0: the harness signs the data with
// the dataset key it installed, so the stand-in's load is reached; else the
// data's own last 256 bytes must pass, which they do not), the description's
// length (two bytes, little-endian), the description, then the data bytes.
namespace
{
void RemoveFiles();

struct Harness
{
    Harness()
    {
        VRIX::KitLogger::instance().setThreshold(0);
        key = InstallFuzzDataSetKey();

        folder = "/tmp/vrix-dataset-fuzz-" + std::to_string(::getpid());
        ::mkdir(folder.c_str(), 0755);
        description = folder + "/d.xml";
        dataFile = folder + "/d.dat";
        std::atexit(&RemoveFiles);

        tracker = InitFuzzTracker<VRIX::ObjectTracker>();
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
    VRIX::ObjectTracker* tracker = nullptr;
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

    ObjectTracker& tracker = *harness.tracker;
    auto* dataSet = static_cast<DataSetImpl*>(tracker.createDataSet());
    if (dataSet == nullptr)
        __builtin_trap();
    const bool loaded = dataSet->load(harness.description.c_str(), 2);
    // Unsigned data never passes; nothing of a refused load is kept.
    if ((loaded && !signedByHarness) || (!loaded && (dataSet->getNumTrackables() != 0 || dataSet->isLoadedFromFile())))
        __builtin_trap();
    if (loaded && tracker.activateDataSet(dataSet))
    {
        StateUpdater::instance().update(nullptr);
        const State state = StateUpdater::instance().getState();
        for (int32_t i = 0; i < state.getNumTrackables(); ++i)
            if (state.getTrackable(i)->getName() == nullptr)
                __builtin_trap();
        if (!tracker.deactivateDataSet(dataSet))
            __builtin_trap();
        StateUpdater::instance().clearState();
    }
    for (int32_t i = dataSet->getNumTrackables(); i-- > 0;)
        dataSet->destroy(dataSet->getTrackable(i));
    if (!tracker.destroyDataSet(dataSet))
        __builtin_trap();
    return 0;
}
