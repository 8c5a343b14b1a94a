#pragma once
#include <cstdint>

#include "Tracking/Base/HttpClient.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Services/AnalyticsConfig.h"
#include "Tracking/Services/CloudRecoConfig.h"

// The handlers the message factory makes for configuration documents, and
// the stages a document passes on its way to a record: received (base64 of
// an encrypted, signed payload) to verified (the binary container) to XML
// text to a DeviceProfile or AnalyticsConfig. Documents are outside data
// (the server, the cache, the bundle): any stage that fails drops the
// document and appends nothing; the checks after the signature's still
// run, since a signing key can leak.
namespace VRIX
{
// What processing documents yields.
struct ConfigRecords
{
    KitVector<SmartPtr<DeviceProfile>> profiles;
    KitVector<AnalyticsConfig> analytics;
    KitVector<SmartPtr<CloudRecoConfig>> recognition;
};

// Stage 2 to 1: base64-decoded, decrypted (DES ECB with PKCS#7 under the
// settings' document key for kinds with bit 0 or 1, AES-128 under the
// recognition key for kind 8), and its last 256 bytes verified as the RSA
// signature (PKCS#1 v1.5, SHA-256) of the bytes before them with the public
// key of the kind (index 0 for kinds 1-3, 2 for kind 8). False for a
// missing key, a payload of 256 bytes or fewer, or any failed step.
bool DecodeReceivedDocument(const ConfigDocument& document, ConfigDocument& out);
// Stage 1 to 0 for kinds 1, 2 and 8: the binary container printed as XML
// text with the kind's schema.
bool DecodeBinaryDocument(const ConfigDocument& document, ConfigDocument& out);
// The document brought to XML text (stage 0) of its own kind through the
// stages above; false when a stage refuses it.
bool DocumentToXml(const ConfigDocument& document, ConfigDocument& xml);
// A combined document (kind 3, stage 1) into its parts: an 8-byte header
// ("DP" or "AC" for the first part, its big-endian 16-bit length; length 0:
// no first part), the first part, the other part (the rest); each non-empty
// part a stage-1 document of its kind. False for a header that names
// neither kind or a length past the bytes.
bool SplitCombinedDocument(const ConfigDocument& document, KitVector<ConfigDocument>& parts);

// A handler keeps its own copy of the document it was made from (the
// caller's may go first).
class ConfigDocumentHandler : public ServiceHandler
{
public:
    using Kind = ServiceMessageFactory::Handler;
    ConfigDocumentHandler(Kind kind, const ConfigDocument& document) : m_Kind(kind), m_Document(document) {}

    Kind kind() const { return m_Kind; }
    const ConfigDocument& document() const { return m_Document; }
    // Runs the document's remaining stages and appends its records; false
    // (nothing appended) when the document is refused. This form reads no
    // kind: the recognition configuration's handlers are its own.
    virtual bool process(ConfigRecords& out);

private:
    Kind m_Kind;
    ConfigDocument m_Document;
};

// Kind 1: the device-profile document (readDeviceProfile at stage 0).
class DeviceProfileDocumentHandler : public ConfigDocumentHandler
{
public:
    explicit DeviceProfileDocumentHandler(const ConfigDocument& document)
        : ConfigDocumentHandler(ServiceMessageFactory::kDeviceProfileDocument, document)
    {
    }
    bool process(ConfigRecords& out) override;
};

// Kind 2: the analytics configuration, whose values it also keeps. It is
// counted, so the services' readers may hold it past the factory's owner (a
// plain delete of one nobody holds stays allowed: the count starts at 0).
class AnalyticsConfigDocumentHandler : public ConfigDocumentHandler, public KitRefCounted
{
public:
    explicit AnalyticsConfigDocumentHandler(const ConfigDocument& document)
        : ConfigDocumentHandler(ServiceMessageFactory::kAnalyticsConfigDocument, document)
    {
    }
    // The name of the document it reads, a new string each call.
    virtual KitString documentName() const { return KitString("AnalyticsConfig"); }
    bool process(ConfigRecords& out) override;
    AnalyticsConfig settings;
};

// Kind 3: a device profile and an analytics configuration in one document;
// its parts go to the handlers of their kinds, and all must succeed.
class CombinedDocumentHandler : public ConfigDocumentHandler
{
public:
    CombinedDocumentHandler(const ConfigDocument& document, ServiceMessageFactory& factory)
        : ConfigDocumentHandler(ServiceMessageFactory::kCombinedDocument, document), m_Factory(factory)
    {
    }
    ServiceMessageFactory& factory() const { return m_Factory; }
    bool process(ConfigRecords& out) override;

private:
    ServiceMessageFactory& m_Factory;
};

// Kind 8 at stage 0: the "VRIXRecoConfig" XML text read into one
// CloudRecoConfig, of which the handler keeps the last it read and appends
// a copy. The root needs "version" ("timeout" is optional, other root
// attributes are ignored) and has only "RecoService" and "RecoClient"
// children, read in document order: "RecoService" (only "base", no
// children) puts a "DEFAULT" set at the defaults; "RecoClient" (no
// attributes) fills that set, which must exist, from its sections
// "SceneChangeParameters", "QueryImageParameters" and "RequestParameters",
// each attribute allowed for its section, integers read as atoi reads
// them (saturated to 32 bits) and reals as atof. Anything else refuses the
// whole document.
class RecoConfigXmlHandler : public ConfigDocumentHandler
{
public:
    explicit RecoConfigXmlHandler(const ConfigDocument& document)
        : ConfigDocumentHandler(ServiceMessageFactory::kCloudRecoConfigDocument, document)
    {
    }
    bool process(ConfigRecords& out) override;
    const SmartPtr<CloudRecoConfig>& config() const { return m_Config; }

private:
    SmartPtr<CloudRecoConfig> m_Config;
};

// Kind 8 at stages 2 and 1: brought to stage 0 (decoded, decrypted and
// verified; the container printed with the recognition schema) and read by
// the XML handler.
class RecoConfigBinaryHandler : public ConfigDocumentHandler
{
public:
    explicit RecoConfigBinaryHandler(const ConfigDocument& document)
        : ConfigDocumentHandler(ServiceMessageFactory::kCloudRecoConfigUpdate, document)
    {
    }
    bool process(ConfigRecords& out) override;
};

// The document through the handler the factory makes for it; false when
// there is none or it refuses the document.
bool ProcessConfigDocument(ServiceMessageFactory& factory, const ConfigDocument& document, ConfigRecords& out);

// Installs the handlers' constructors in the message factory.
void InstallServiceMessageHandlers();
}
