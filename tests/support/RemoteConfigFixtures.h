#pragma once
// Configuration documents where the remote-configuration client finds them:
// the combined received document a server answers, and the cache files a
// download leaves ("somedata3", "ts3"). Profiles are XML texts naming the
// stand-in phone's model unless a test names another. Header only: programs
// that use it link orvex_device_profile_tool; the kit reads the documents
// only while InstalledDocumentKeys lives.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Services/DocumentSchemas.h"
#include "tests/support/ConfigDocumentFixtures.h"

namespace orvex::test
{
// A profile document of the model: a version, the supported flag, a refresh
// rate in days and further DeviceParameters children and performance sets.
inline std::string ConfigProfileXml(const std::string& model, float version = 1, bool supported = true,
                                    int32_t refreshDays = 30, const std::string& parameters = "",
                                    const std::string& sets = "")
{
    return "<VRIXDeviceProfile version=\"" + std::to_string(version) + "\"><DeviceParameters><Device name=\"" +
           model + "\" /><DeviceSupported supported=\"" + (supported ? "true" : "false") +
           "\" /><ProfileRefresh rate=\"" + std::to_string(refreshDays) + "\" />" + parameters +
           "</DeviceParameters>" + sets + "</VRIXDeviceProfile>";
}

inline std::string ConfigAnalyticsXml(float version, int32_t maxLogSize)
{
    return "<Analytics version=\"" + std::to_string(version) + "\"><logging_policy MAX_LOG_SIZE=\"" +
           std::to_string(maxLogSize) + "\" /></Analytics>";
}

// The received text of a combined document of the two parts (an empty
// analytics text leaves that part out); empty when a part does not encode.
inline std::string CombinedReceived(const std::string& profileXml, const std::string& analyticsXml)
{
    const std::vector<uint8_t> profile = Container(profileXml, VRIX::kDeviceProfileSchema);
    const std::vector<uint8_t> analytics =
        analyticsXml.empty() ? std::vector<uint8_t>() : Container(analyticsXml, VRIX::kAnalyticsSchema);
    if (profile.empty() || (!analyticsXml.empty() && analytics.empty()))
        return std::string();
    return Received(orvex::tools::CombinedDocument("DP", profile, analytics));
}

// The kit's data folder, where the client keeps its cache.
inline std::string KitDataFolder()
{
    VRIX::KitString root;
    VRIX::StoragePath("", VRIX::kStorageData).getAbsolutePath(root);
    std::string folder = root.c_str();
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

// The cache files of kind 3 as a download leaves them, expiring the given
// milliseconds from now; false when a file cannot be written.
inline bool WriteCachedConfig(const std::string& received, int64_t expiresIn = 86400000,
                              const std::string& folder = KitDataFolder())
{
    const int64_t expiry = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count() +
                           expiresIn;
    std::ofstream document(folder + "somedata3", std::ios::binary | std::ios::trunc);
    document << received;
    std::ofstream stamp(folder + "ts3", std::ios::binary | std::ios::trunc);
    stamp.write(reinterpret_cast<const char*>(&expiry), sizeof expiry);
    return document.good() && stamp.good();
}

inline void RemoveCachedConfig(const std::string& folder = KitDataFolder())
{
    std::remove((folder + "somedata3").c_str());
    std::remove((folder + "ts3").c_str());
}
}
