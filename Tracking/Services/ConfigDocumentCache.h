#pragma once
#include <cstdint>

#include "Tracking/Base/HttpClient.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitString.h"

// The configuration documents the services downloaded, kept as files under
// the client's storage root ("somedata<kind>", the bytes as received), so a
// later run starts from them. This form stores and hands back the received
// (stage 2) bytes; decoding, expiry and the other sources join it in place.
// Locked (a leaf): a download's completion stores on the HTTP worker while
// the application thread reads.
namespace VRIX
{
class CloudRecoConfig;

// The cloud-recognition configuration's document kind.
constexpr uint32_t kCloudRecoDocumentKind = 8;

// Cached documents above this size are treated as missing.
constexpr uint64_t kConfigDocumentMaxBytes = 4u << 20;

class ConfigDocumentCache : public ServiceMessageListener
{
public:
    // Received documents (stage 2): the only stage kept.
    static constexpr uint32_t kStageReceived = 2;

    // root: an absolute folder, with or without the final '/'.
    explicit ConfigDocumentCache(const KitString& root);
    virtual ~ConfigDocumentCache() = default;

    // 0 with the document's bytes; 1 when the file is missing, empty or too
    // large; 2 for a stage other than the received one.
    int32_t load(uint32_t kind, uint32_t stage, SmartPtr<KitMemoryBuffer>& out);
    // Writes the message's payload as the document of its kind; false when
    // the whole of it could not be written.
    bool storeDownloaded(uint32_t kind, const KitMemoryBuffer* payload);

    void accept(const ServiceMessage& message) override;
    void storeCheckTime(KitTimestamp checked) override;
    KitTimestamp lastCheck();
    const KitString& root() const { return m_Root; }

private:
    KitString pathOf(uint32_t kind) const;

    KitString m_Root;
    KitMutex m_Lock;
    KitTimestamp m_LastCheck;
};

// What a cached cloud-recognition document says: the configuration (null when
// the document is refused), its version and its requests' time-out. The
// root "VRIXRecoConfig" needs a numeric "version" ("timeout" is optional;
// other root attributes are ignored). "RecoService" (no child elements, no
// attribute but "base") makes the "DEFAULT" record at its defaults;
// "RecoClient" (no attributes) fills that record from its three sections,
// where an attribute of another section, or a value that does not read as
// a whole, refuses the document. Other elements are ignored.
SmartPtr<CloudRecoConfig> ReadCloudRecoDocument(const KitMemoryBuffer& payload);
}
