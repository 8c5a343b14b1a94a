#pragma once
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Graph/DeviceProfile.h"

// The remote-configuration client as the kit's start-up and resume use it:
// fetching the device profile and the analytics configuration, and
// cancelling its requests. This form answers what it is told (tests set
// answers); the cache, the built-in profile database, the documents and the
// requests join it in place.
namespace VRIX
{
// The analytics configuration the diagnostics run by.
struct AnalyticsConfig
{
    float version = 0;
    int32_t present = 1;
    int32_t maxLogSize = 4096;
    int32_t memoryBlockSize = 2048;
    int32_t minUploadSize = 512;
    int32_t maxUploadInterval = 86400;
    int32_t maxUploadQuota = 10485760;
    int32_t cellularUploadQuota = 1048576;
    int32_t measureInterval = 1000;
};

class RemoteConfigClient
{
public:
    // What fetch gives. Without a profile set, fetch makes a new default
    // profile (a generated one).
    struct Answers
    {
        SmartPtr<DeviceProfile> profile;
        AnalyticsConfig analytics;
        bool fromDocument = false;  // the profile named this device
    };

    // Made on first use; destroyed at the kit's deinit. Main thread only.
    static RemoteConfigClient& instance();
    static void destroy();
    static bool exists();

    RemoteConfigClient();
    virtual ~RemoteConfigClient() = default;
    RemoteConfigClient(const RemoteConfigClient&) = delete;
    RemoteConfigClient& operator=(const RemoteConfigClient&) = delete;

    // Both outputs are always set; true when the profile came from a
    // document naming this device, false for a generated one.
    virtual bool fetch(SmartPtr<DeviceProfile>& profile, AnalyticsConfig& analytics, bool refresh);
    // Cancels the profile and the analytics requests.
    virtual void cancelRequests();
    virtual void shutdown();

    // The request address ("" until a setting gives one).
    const KitString& serverUrl() const { return m_ServerUrl; }
    void setServerUrl(const char* url) { m_ServerUrl = url != nullptr ? url : ""; }
    int32_t fetchCount() const { return m_Fetches; }
    int32_t refreshCount() const { return m_Refreshes; }
    int32_t cancelCount() const { return m_Cancels; }

    Answers answers;

private:
    KitString m_ServerUrl;
    int32_t m_Fetches = 0;
    int32_t m_Refreshes = 0;
    int32_t m_Cancels = 0;
};
}
