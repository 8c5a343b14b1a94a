#pragma once
#include <cstdint>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"

// The device and application facts the usage events and the diagnostics
// name: read once per process from the platform's extension functions, and
// the kit's version and software environment, which the kit's start-up
// records. Any thread: the start-up's fields change under a leaf lock and
// are read as a copy.
namespace VRIX
{
struct DeviceAppFacts
{
    KitString sdkVersionText;  // "4.2.3"
    uint32_t sdkVersion = 0;   // major << 24 | minor << 16 | patch << 8
    KitString appVersion;      // "arigav"
    KitString appId;           // "arigai", escaped by "aricsturie"
    KitString marketId;        // "arigmid", escaped
    KitString osName;          // "arigosn"
    KitString osVersion;       // "arigosv"
    KitString kernelVersion;   // "arigkv"
    KitString deviceId;        // "arigdid"
    uint32_t rawDeviceIdKind = 0;        // "arigdidr"'s kind
    SmartPtr<KitMemoryBuffer> rawDeviceId;  // "arigdidr"'s bytes (null: none)
    KitString manufacturer;    // "arigm"
    KitString model;           // "arigmn"
    KitString engineType;      // the software environment's
    KitString engineVersion;
    KitString wrapperType;
    KitString wrapperVersion;
};

class DeviceAppInfo
{
public:
    static constexpr uint32_t kValueBytes = 256;
    static constexpr int kFunctionCount = 14;

    // Reads the platform's facts: none without "AR_EXT_BX_VRIX" or unless
    // all fourteen functions exist; a failing function leaves its text
    // empty (the identifiers also when their escape fails).
    DeviceAppInfo();
    DeviceAppInfo(const DeviceAppInfo&) = delete;
    DeviceAppInfo& operator=(const DeviceAppInfo&) = delete;

    // Whether the fourteen functions were there.
    bool available() const { return m_Available; }
    DeviceAppFacts facts() const;
    void setSdkVersion(const KitString& text, uint32_t number);
    void setEnvironment(const KitString& type, const KitString& version, const KitString& wrapperType,
                        const KitString& wrapperVersion);

private:
    mutable KitMutex m_Lock;
    DeviceAppFacts m_Facts;  // the start-up's fields under the lock
    bool m_Available = false;
};

// The process's record, made at the first call (also when threads ask
// first at once), never destroyed.
DeviceAppInfo& GetDeviceAppInfo();
}
