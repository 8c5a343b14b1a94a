#pragma once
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
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/FrameMarkers/Hooks/MarkerTrackerImpl.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/Platform/PlatformKeys.h"
#include "fuzz/FuzzKeys.h"
#include "Tracking/SmartTerrain/Hooks/SmartTerrainImpl.h"
#include "Tracking/TextDetection/Hooks/TextTrackerImpl.h"

// Set-up the kit's harnesses share; any failure traps, since a harness that
// cannot reach the code it fuzzes would only report false cleanliness.

// A new key whose public half is installed as the data-set key, so the
// harness can sign inputs the kit's signature check accepts.
inline EVP_PKEY* InstallFuzzDataSetKey()
{
    return InstallFuzzPublicKey(kPLDataSetKeyIndex);
}

// The five trackers' stand-in factories registered, then the tracker of the
// type made by the tracker manager.
template<class TrackerType>
TrackerType* InitFuzzTracker()
{
    VRIX::SetTrackerFactoryTable(VRIX::KitTrackerFactories());
    if (!VRIX::registerTrackerFactories())
        __builtin_trap();
    auto* tracker =
        static_cast<TrackerType*>(VRIX::TrackerManager::instance().initTracker(TrackerType::getClassType()));
    if (tracker == nullptr)
        __builtin_trap();
    return tracker;
}

// The description and data file of a data set a harness writes for each
// input, in a folder of its own that goes at exit; the data-set key is
// installed so the harness can sign what it writes.
struct FuzzDataSetFiles
{
    explicit FuzzDataSetFiles(const char* name)
    {
        key = InstallFuzzDataSetKey();
        folder = std::string("/tmp/") + name + "-" + std::to_string(::getpid());
        ::mkdir(folder.c_str(), 0755);
        description = folder + "/d.xml";
        dataFile = folder + "/d.dat";
        s_Removed = this;
        std::atexit([] {
            std::remove(s_Removed->description.c_str());
            std::remove(s_Removed->dataFile.c_str());
            ::rmdir(s_Removed->folder.c_str());
        });
    }

    // Input: a flag byte (bit 0: the data is signed with the installed key;
    // else its own last 256 bytes must pass, which they do not), the
    // description's length (two bytes, little-endian), the description, then
    // the data. False for an input shorter than 3 bytes; signedByHarness
    // tells which it was.
    bool Write(const uint8_t* data, size_t size, bool& signedByHarness) const
    {
        if (size < 3)
            return false;
        signedByHarness = (data[0] & 1) != 0;
        const size_t described = static_cast<size_t>(data[1]) | (static_cast<size_t>(data[2]) << 8);
        const size_t descriptionSize = described < size - 3 ? described : size - 3;
        const uint8_t* rest = data + 3 + descriptionSize;
        WriteFile(description, data + 3, descriptionSize);
        std::vector<uint8_t> bytes(rest, rest + (size - 3 - descriptionSize));
        if (signedByHarness)
        {
            const std::vector<uint8_t> signature = Sign(bytes.data(), bytes.size());
            bytes.insert(bytes.end(), signature.begin(), signature.end());
        }
        WriteFile(dataFile, bytes.data(), bytes.size());
        return true;
    }

    EVP_PKEY* key = nullptr;
    std::string folder, description, dataFile;

private:
    std::vector<uint8_t> Sign(const uint8_t* data, size_t size) const { return FuzzSign(key, data, size); }

    static void WriteFile(const std::string& path, const uint8_t* data, size_t size)
    {
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr)
            __builtin_trap();
        if (size != 0 && std::fwrite(data, 1, size, file) != size)
            __builtin_trap();
        std::fclose(file);
    }

    static inline const FuzzDataSetFiles* s_Removed = nullptr;
};

// A data-set harness's files, with the kit's log silenced.
struct FuzzDataSetHarness
{
    explicit FuzzDataSetHarness(const char* name) : files(name) { VRIX::KitLogger::instance().setThreshold(0); }

    FuzzDataSetFiles files;
};

// The state a harness keeps across inputs: made on the first input and never
// destroyed (the fuzzer ends without unwinding it).
template<class Harness>
Harness& FuzzHarness()
{
    static Harness* harness = new Harness();
    return *harness;
}
