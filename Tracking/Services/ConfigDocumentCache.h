#pragma once
#include <cstdint>

#include "Tracking/Base/HttpClient.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"

// Where configuration documents come from: each source appends the
// documents of a kind and stage it holds to a list. The cache store keeps
// what the services downloaded; a file source reads one file; the built-in
// database is another.
namespace VRIX
{

// The cloud-recognition configuration's document kind.
constexpr uint32_t kCloudRecoDocumentKind = 8;

// Cached documents above this size are treated as missing.
constexpr uint64_t kConfigDocumentMaxBytes = 4u << 20;

class ConfigDocumentSource
{
public:
    virtual ~ConfigDocumentSource() = default;
    // 0 when a document was appended; otherwise a status of the source
    // (nothing appended).
    virtual int32_t loadDocuments(uint32_t kind, uint32_t stage, KitVector<ConfigDocument>& out) = 0;
};

// The whole file at a storage path, as a document of any kind and stage:
// 0, or 2 when the file is missing, empty or larger than
// kConfigDocumentMaxBytes.
class ConfigFileSource : public ConfigDocumentSource
{
public:
    explicit ConfigFileSource(const StoragePath& path) : m_Path(path) {}
    int32_t loadDocuments(uint32_t kind, uint32_t stage, KitVector<ConfigDocument>& out) override;

private:
    StoragePath m_Path;
};

// The documents the services downloaded, kept under the client's storage
// root: "somedata<kind>" the received (stage 2) bytes as they came, "ts<kind>"
// their expiry time (8 bytes, milliseconds since the epoch, native order).
// Each file is written beside its place and renamed over it, so a reader
// never finds one half written. Locked (a leaf): a download's completion
// stores on the HTTP worker while the initialising thread reads; the
// refresh rate of a downloaded profile is read outside the lock.
class ConfigDocumentCache : public ConfigDocumentListener, public ConfigDocumentSource
{
public:
    // Received documents (stage 2): the only stage kept.
    static constexpr uint32_t kStageReceived = ConfigDocument::kStageReceived;
    // The refresh period before one is known, and the one that never expires.
    static constexpr int64_t kPeriodUnknown = INT64_MIN;
    static constexpr int64_t kNeverExpires = -1;

    // root: an absolute folder, with or without the final '/'. With a
    // factory a downloaded profile's refresh rate sets the period.
    explicit ConfigDocumentCache(const KitString& root, ServiceMessageFactory* factory = nullptr);
    virtual ~ConfigDocumentCache() = default;

    // 0 with the document's bytes; 1 when the file is missing, empty or too
    // large; 2 for a stage other than the received one.
    int32_t load(uint32_t kind, uint32_t stage, SmartPtr<KitMemoryBuffer>& out);
    // load, the bytes appended as a received document of the kind.
    int32_t loadDocuments(uint32_t kind, uint32_t stage, KitVector<ConfigDocument>& out) override;
    // A received document after status 200: with a factory a copy of a
    // document of kinds 1-3 is processed first, and one it refuses is not
    // stored; while the
    // period is unknown its profile's refresh rate (days) sets it (a rate
    // of 0 or less: 0, expired at once); then the document file, and
    // when it was written whole the expiry file (none for a period that
    // never expires). True when both writes (or the one) succeeded.
    bool storeDownloaded(const ConfigDocument& document);
    // False when the period never expires; true when the kind's expiry file
    // is missing or not 8 bytes, or its time has passed.
    bool isExpired(uint32_t kind);
    int64_t refreshPeriod();
    void setRefreshPeriod(int64_t milliseconds);

    void accept(const ConfigDocument& document) override;
    void storeCheckTime(KitTimestamp checked) override;
    KitTimestamp lastCheck();
    const KitString& root() const { return m_Root; }

private:
    KitString pathOf(const char* prefix, uint32_t kind) const;
    // Writes the bytes beside the path and renames them over it (under the
    // lock).
    bool replaceFile(const KitString& path, const void* bytes, uint64_t length);

    KitString m_Root;
    ServiceMessageFactory* m_Factory;
    KitMutex m_Lock;
    int64_t m_Period = kPeriodUnknown;  // under the lock
    KitTimestamp m_LastCheck;           // under the lock
};

}
