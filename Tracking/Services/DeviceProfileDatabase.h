#pragma once
#include <cstdint>

#include "Tracking/Base/HttpClient.h"
#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Services/ConfigDocumentCache.h"

// The device-profile database shipped with the application: a ZIP archive
// holding "DP.bin", a table of 120-byte records (manufacturer, model with
// spaces written "_", OS key such as "ios8" or "android11_12_13", offset and
// size of the record's document in the data area), the documents back to
// back, and a 256-byte RSA signature (key 0) over the data area. The
// archive is outside data and the table lies outside the signature, so the
// table is checked against the file before any record is used: the count
// must leave room for the table and the signature in the file's size (in
// 64 bits), a record whose document leaves the data area or whose texts are
// not terminated within their widths is skipped. A record can name only
// bytes of the signed data area.
namespace VRIX
{
// What the lookup keys on (the platform's device facts).
struct DeviceFacts
{
    KitString manufacturer;
    KitString model;
    KitString osName;
    KitString osVersion;
};

constexpr uint64_t kDeviceProfileRecordBytes = 120;
constexpr uint64_t kDeviceProfileSignatureBytes = 256;
// The archive and the file inside it are read whole up to this size.
constexpr uint64_t kDeviceProfileDatabaseMaxBytes = uint64_t(4) << 20;
// Where the application bundle carries the database.
constexpr const char* kDeviceProfileDatabasePath = "VRIX/DeviceProfiles.zip";

// The record of the device in a "DP.bin" image (checked as above, the
// signature not): the offset and size of its document in the file, or
// false when the facts match none (an OS version that is no number matches
// none). Exact OS keys ("ios8" for version 8) win at once; otherwise the
// greatest version named first in a key ("android11_12_13": 11) not above
// the device's, the earliest record on ties.
bool FindDeviceProfileRecord(const uint8_t* file, uint64_t size, const DeviceFacts& facts, uint64_t& offset,
                             uint64_t& length);

// True when the image's table fits its size and its data area verifies
// with the public key.
bool VerifyDeviceProfileFile(const uint8_t* file, uint64_t size, const uint8_t* key, uint64_t keyLength);

class DeviceProfileDatabase : public ConfigDocumentSource
{
public:
    // A copy of the archive's bytes; with loadOnFirstUse the archive is
    // opened at the first lookup, else now. A database given its file's
    // name (the bundled one) logs an error naming it when the archive is
    // damaged or its image fails its check.
    DeviceProfileDatabase(const uint8_t* archive, uint64_t length, bool loadOnFirstUse, const char* name = nullptr);
    void setDeviceFacts(const DeviceFacts& facts) { m_Facts = facts; }
    // With bit 1 (device profile) in the kind mask: the device's record as a
    // verified (stage 1) device-profile document, 0; otherwise 1 and
    // nothing appended (no archive, no "DP.bin", a failed signature, no
    // record).
    int32_t loadDocuments(uint32_t kindMask, uint32_t stage, KitVector<ConfigDocument>& out) override;
    // Whether the archive gave a verified "DP.bin" (loading it when asked).
    bool loaded();

private:
    bool load();

    // load's refusal of the named database's archive (nothing unnamed).
    bool refuse(const char* why);

    SmartPtr<KitMemoryBuffer> m_Archive;
    SmartPtr<KitMemoryBuffer> m_File;  // "DP.bin", verified
    KitString m_Name;
    bool m_Tried = false;
    DeviceFacts m_Facts;
};

// The database the application bundle ships ("VRIX/DeviceProfiles.zip",
// read whole, at most kDeviceProfileDatabaseMaxBytes), opened at its first
// lookup; null when the bundle has none, or (with an error logged naming it)
// one that is empty, larger or that could not be read whole.
DeviceProfileDatabase* NewBundledDeviceProfileDatabase();
}
