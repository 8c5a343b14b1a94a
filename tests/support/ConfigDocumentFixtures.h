#pragma once
// Configuration documents at every stage for the services' tests, written
// by the device-profile tool with keys made at test time: the process's
// RSA-2048 document key (installed as the kit's key 0) and a DES key put in
// the service settings. Header only: programs that use it link
// orvex_device_profile_tool.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/Base/HttpClient.h"
#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Platform/PlatformKeys.h"
#include "Tracking/Services/DocumentSchemas.h"
#include "Tracking/Services/ServiceSettings.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"
#include "tools/DeviceProfileTool/DeviceProfileTool.h"

namespace orvex::test
{
// The process's document signing key, made on first use.
inline const orvex::tools::DataSetSigner& DocumentSigner()
{
    static std::unique_ptr<orvex::tools::DataSetSigner> signer = orvex::tools::DataSetSigner::Generate();
    return *signer;
}

inline std::vector<uint8_t> DocumentCipherKey()
{
    return {0x31, 0x41, 0x59, 0x26, 0x53, 0x58, 0x97, 0x93};
}

// Key 0 and the settings' document key while it lives.
class InstalledDocumentKeys
{
public:
    InstalledDocumentKeys()
    {
        const std::vector<uint8_t> key = DocumentSigner().PublicKeyDer();
        PLSetPublicKey(0, key.data(), static_cast<uint32_t>(key.size()));
        VRIX::ServiceSettings settings;
        for (uint8_t byte : DocumentCipherKey())
            settings.documentKey.pushBack(byte);
        VRIX::SetServiceSettings(&settings);
    }
    ~InstalledDocumentKeys()
    {
        PLSetPublicKey(0, nullptr, 0);
        VRIX::SetServiceSettings(nullptr);
    }
    InstalledDocumentKeys(const InstalledDocumentKeys&) = delete;
    InstalledDocumentKeys& operator=(const InstalledDocumentKeys&) = delete;
};

// The recognition configurations' AES key in the settings and the signing
// key as key 2 while it lives.
class InstalledRecoKeys
{
public:
    InstalledRecoKeys()
    {
        const std::vector<uint8_t> key = DocumentSigner().PublicKeyDer();
        PLSetPublicKey(VRIX::kRecognitionKeyIndex, key.data(), static_cast<uint32_t>(key.size()));
        VRIX::ServiceSettings settings;
        for (uint8_t byte : CipherKey())
            settings.recoConfigKey.pushBack(byte);
        VRIX::SetServiceSettings(&settings);
    }
    ~InstalledRecoKeys()
    {
        PLSetPublicKey(VRIX::kRecognitionKeyIndex, nullptr, 0);
        VRIX::SetServiceSettings(nullptr);
    }
    InstalledRecoKeys(const InstalledRecoKeys&) = delete;
    InstalledRecoKeys& operator=(const InstalledRecoKeys&) = delete;
    static std::vector<uint8_t> CipherKey() { return std::vector<uint8_t>(16, 0x5c); }
};

// The container (stage 1) of an XML document of the schema; empty when the
// tool refuses it.
inline std::vector<uint8_t> Container(const std::string& xml, const VRIX::DocumentSchema& schema)
{
    std::vector<uint8_t> out;
    std::string error;
    orvex::tools::EncodeBinaryXml(xml, schema, out, error);
    return out;
}

// The received (stage 2) text of a stage-1 payload.
inline std::string Received(const std::vector<uint8_t>& payload)
{
    return orvex::tools::ReceivedDocument(payload, DocumentCipherKey(), DocumentSigner());
}

// The received text of a recognition configuration's XML, as the
// configuration server sends it (AES under InstalledRecoKeys' key).
inline std::string RecoReceived(const std::string& xml)
{
    return orvex::tools::ReceivedDocument(Container(xml, VRIX::kRecoConfigSchema), InstalledRecoKeys::CipherKey(),
                                          DocumentSigner());
}

inline VRIX::ConfigDocument Document(const void* bytes, size_t length, uint32_t kind, uint32_t stage)
{
    VRIX::SmartPtr<VRIX::KitMemoryBuffer> payload;
    if (length > 0)
    {
        payload = new VRIX::KitMemoryBuffer(length, 16);
        std::memcpy(payload->data(), bytes, length);
    }
    return VRIX::ConfigDocument(payload.get(), kind, stage);
}

inline VRIX::ConfigDocument Document(const std::string& text, uint32_t kind, uint32_t stage)
{
    return Document(text.data(), text.size(), kind, stage);
}

inline VRIX::ConfigDocument Document(const std::vector<uint8_t>& bytes, uint32_t kind, uint32_t stage)
{
    return Document(bytes.data(), bytes.size(), kind, stage);
}
}
