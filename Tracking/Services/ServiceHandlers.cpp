/*
 * Takes a service document from its received form to records, in stages: received, verified, XML,
 * then a device profile or analytics values. InstallServiceMessageHandlers gives the factory the
 * functions that build handlers; ProcessConfigDocument has the factory make one for a document,
 * runs it once and deletes it. The profile and analytics handlers go through DocumentToXml, which
 * starts at whatever stage the document has reached. The combined handler verifies the whole
 * document, splits it and sends each part through ProcessConfigDocument again.
 */
#include "Tracking/Services/ServiceHandlers.h"

#include <cstring>
#include <memory>
#include <string>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Crypto/PlatformCrypto.h"
#include "Tracking/Platform/PlatformKeys.h"
#include "Tracking/Services/BinaryXml.h"
#include "Tracking/Services/DeviceProfileReader.h"
#include "Tracking/Services/DocumentSchemas.h"
#include "Tracking/Services/ServiceCodecs.h"
#include "Tracking/Services/ServiceSettings.h"

namespace VRIX
{
namespace
{
// The signature is the last 256 bytes of the decrypted document; what stands before it is the
// signed content.
constexpr uint64_t kSignatureBytes = 256;
// Shares no bit with the mask 3 that covers the profile (1), analytics (2) and combined (3) kinds,
// so one test of that mask tells the two families apart.
constexpr uint32_t kRecognitionKind = 8;

// The pointer is borrowed from the payload and holds only while the document keeps it. Without a
// payload the result is null and the length 0.
const uint8_t* BytesOf(const ConfigDocument& document, uint64_t& length)
{
    length = document.payload ? document.payload->size() : 0;
    return document.payload ? static_cast<const uint8_t*>(document.payload->data()) : nullptr;
}
}

// Each step runs only if the document is still at that stage, so verified or XML input skips the
// earlier ones. The output is written on success alone, and then has a payload, which the handlers
// rely on. A verified combined document fails here, as its kind has no schema; it must be split
// first.
bool DocumentToXml(const ConfigDocument& document, ConfigDocument& xml)
{
    ConfigDocument at = document;
    if (at.stage == ConfigDocument::kStageReceived)
    {
        ConfigDocument verified;
        if (!DecodeReceivedDocument(at, verified))
            return false;
        at = std::move(verified);
    }
    if (at.stage == ConfigDocument::kStageVerified)
    {
        ConfigDocument text;
        if (!DecodeBinaryDocument(at, text))
            return false;
        at = std::move(text);
    }
    if (at.stage != ConfigDocument::kStageXml || !at.payload)
        return false;
    xml = std::move(at);
    return true;
}

// Undoes the layers in order: base64, the cipher, then the signature, which covers the decrypted
// bytes and so can only be checked after decryption. The result keeps the kind but no longer
// carries the signature.
bool DecodeReceivedDocument(const ConfigDocument& document, ConfigDocument& out)
{
    if (document.stage != ConfigDocument::kStageReceived)
        return false;
    uint64_t length = 0;
    const uint8_t* text = BytesOf(document, length);
    KitVector<uint8_t> encrypted;
    if (text == nullptr || !base64Decode(reinterpret_cast<const char*>(text), length, encrypted) || encrypted.empty())
        return false;
    const ServiceSettings settings = GetServiceSettings();
    const bool documentKind = (document.kind & 3u) != 0;
    if (!documentKind && document.kind != kRecognitionKind)
        return false;
    // Refers into the local settings copy, which therefore has to live until the decryption is
    // done. The family of the kind picks the key here, the cipher below and the public key index.
    const KitVector<uint8_t>& secret = documentKind ? settings.documentKey : settings.recoConfigKey;
    // No key: nothing decrypts.
    if (secret.empty())
        return false;
    uint64_t plainLength = 0;
    uint8_t* plain = documentKind ? PLCipherDES(encrypted.data(), encrypted.size(), secret.data(), secret.size(), 0,
                                                &plainLength)
                                  : PLCipherAES(encrypted.data(), encrypted.size(), secret.data(), secret.size(), 0,
                                                &plainLength);
    if (plain == nullptr)
    {
        PLGetLastError();
        return false;
    }
    // Frees the decrypted buffer on each return below, which is why the payload has to be a copy.
    std::unique_ptr<uint8_t, void (*)(void*)> held(plain, &PLFree);
    // Refuses a document that is nothing but a signature as well as a shorter one, and keeps the
    // subtraction below from wrapping. With 1000 decrypted bytes, 744 are signed and the signature
    // starts at offset 744.
    if (plainLength <= kSignatureBytes)
        return false;
    KitVector<uint8_t> key;
    if (!ReadPublicKey(documentKind ? kDocumentKeyIndex : kRecognitionKeyIndex, key))
        return false;
    const uint64_t signedLength = plainLength - kSignatureBytes;
    if (!PLVerifySignature(plain, signedLength, plain + signedLength, kSignatureBytes, key.data(), key.size()))
    {
        PLGetLastError();
        return false;
    }
    SmartPtr<KitMemoryBuffer> payload = CopyToMemoryBuffer(plain, signedLength);
    if (!payload)
        return false;
    out = ConfigDocument(payload.get(), document.kind, ConfigDocument::kStageVerified);
    return true;
}

// The kind alone selects the schema for the binary decoder; a kind without one fails before the
// payload is looked at.
bool DecodeBinaryDocument(const ConfigDocument& document, ConfigDocument& out)
{
    const DocumentSchema* schema = document.kind == 1                  ? &kDeviceProfileSchema
                                   : document.kind == 2                ? &kAnalyticsSchema
                                   : document.kind == kRecognitionKind ? &kRecoConfigSchema
                                                                       : nullptr;
    if (document.stage != ConfigDocument::kStageVerified || schema == nullptr)
        return false;
    uint64_t length = 0;
    const uint8_t* bytes = BytesOf(document, length);
    std::string xml;
    if (bytes == nullptr ||
        !BinaryXmlDecoder(*schema).decode(bytes, length, xml))
        return false;
    SmartPtr<KitMemoryBuffer> payload = CopyToMemoryBuffer(reinterpret_cast<const uint8_t*>(xml.data()), xml.size());
    if (!payload)
        return false;
    out = ConfigDocument(payload.get(), document.kind, ConfigDocument::kStageXml);
    return true;
}

// Expects an 8-byte header: two letters naming the kind of the first part, then that part's length
// with the high byte first. Header bytes 4 to 7 are not read. The second part has no length of its
// own and takes all that remains.
bool SplitCombinedDocument(const ConfigDocument& document, KitVector<ConfigDocument>& parts)
{
    parts.clear();
    uint64_t length = 0;
    const uint8_t* bytes = BytesOf(document, length);
    if (document.stage != ConfigDocument::kStageVerified || bytes == nullptr || length < 8)
        return false;
    uint32_t firstKind;
    if (bytes[0] == 'D' && bytes[1] == 'P')
        firstKind = 1;
    else if (bytes[0] == 'A' && bytes[1] == 'C')
        firstKind = 2;
    else
        return false;
    const uint64_t firstLength = static_cast<uint64_t>(bytes[2]) << 8 | bytes[3];
    // The length is at least 8 here, so the subtraction cannot wrap, and passing this test keeps
    // both parts inside the payload. For 1008 bytes with length bytes 0x01 0x2C, the first part
    // has 300 bytes and the other 700.
    if (firstLength > length - 8)
        return false;
    const uint64_t otherLength = length - 8 - firstLength;
    // 3 - firstKind is the other kind: 1 gives 2, and 2 gives 1.
    const struct
    {
        uint32_t kind;
        const uint8_t* at;
        uint64_t length;
    } pieces[] = {{firstKind, bytes + 8, firstLength}, {3 - firstKind, bytes + 8 + firstLength, otherLength}};
    for (const auto& piece : pieces)
    {
        // An absent part is no failure. A bare header yields true with no parts.
        if (piece.length == 0)
            continue;
        SmartPtr<KitMemoryBuffer> payload = CopyToMemoryBuffer(piece.at, piece.length);
        if (!payload || !parts.pushBack(ConfigDocument(payload.get(), piece.kind, ConfigDocument::kStageVerified)))
            return false;
    }
    return true;
}

// The base version adds no record, so ProcessConfigDocument reports false for a handler that does
// not replace it.
bool ConfigDocumentHandler::process(ConfigRecords&)
{
    return false;
}

bool DeviceProfileDocumentHandler::process(ConfigRecords& out)
{
    ConfigDocument xml;
    if (document().kind != 1 || !DocumentToXml(document(), xml))
        return false;
    SmartPtr<DeviceProfile> profile = readDeviceProfile(xml.payload.get());
    return profile && out.profiles.pushBack(profile);
}

bool AnalyticsConfigDocumentHandler::process(ConfigRecords& out)
{
    ConfigDocument xml;
    if (document().kind != 2 || !DocumentToXml(document(), xml))
        return false;
    // Read into a local first, so that a failed read or append leaves the handler's settings as
    // they were.
    AnalyticsConfig read;
    if (!readAnalyticsConfig(reinterpret_cast<const char*>(xml.payload->data()), xml.payload->size(), read) ||
        !out.analytics.pushBack(read))
        return false;
    settings = read;
    return true;
}

bool CombinedDocumentHandler::process(ConfigRecords& out)
{
    ConfigDocument at = document();
    if (at.kind != 3)
        return false;
    // The signature covers header and parts together, so it is checked once, before the split. The
    // parts come out marked as verified and start at the binary decoding.
    if (at.stage == ConfigDocument::kStageReceived)
    {
        ConfigDocument verified;
        if (!DecodeReceivedDocument(at, verified))
            return false;
        at = std::move(verified);
    }
    KitVector<ConfigDocument> parts;
    if (!SplitCombinedDocument(at, parts))
        return false;
    // All parts or nothing.
    ConfigRecords read;
    // Parts are of kind 1 or 2, never 3, so a part is not split again.
    for (const ConfigDocument& part : parts)
        if (!ProcessConfigDocument(m_Factory, part, read))
            return false;
    for (const SmartPtr<DeviceProfile>& profile : read.profiles)
        if (!out.profiles.pushBack(profile))
            return false;
    for (const AnalyticsConfig& analytics : read.analytics)
        if (!out.analytics.pushBack(analytics))
            return false;
    return true;
}

bool ProcessConfigDocument(ServiceMessageFactory& factory, const ConfigDocument& document, ConfigRecords& out)
{
    ServiceHandler* made = factory.create(document);
    // Null both when the factory made nothing and when it made a handler of another family; either
    // way the document counts as not processed.
    auto* handler = dynamic_cast<ConfigDocumentHandler*>(made);
    const bool processed = handler != nullptr && handler->process(out);
    // A counted handler nobody holds is deleted plainly (its count is 0).
    delete made;
    return processed;
}

namespace
{
template<ConfigDocumentHandler::Kind kind>
ServiceHandler* MakeHandler(const ConfigDocument& document, ServiceMessageFactory&)
{
    return new ConfigDocumentHandler(kind, document);
}

ServiceHandler* MakeProfileDocument(const ConfigDocument& document, ServiceMessageFactory&)
{
    return new DeviceProfileDocumentHandler(document);
}

ServiceHandler* MakeAnalyticsDocument(const ConfigDocument& document, ServiceMessageFactory&)
{
    return new AnalyticsConfigDocumentHandler(document);
}

ServiceHandler* MakeRecoConfigXml(const ConfigDocument& document, ServiceMessageFactory&)
{
    return new RecoConfigXmlHandler(document);
}

ServiceHandler* MakeRecoConfigBinary(const ConfigDocument& document, ServiceMessageFactory&)
{
    return new RecoConfigBinaryHandler(document);
}

// The one maker that passes the factory on: its handler needs it to have handlers made for the
// parts.
ServiceHandler* MakeCombinedDocument(const ConfigDocument& document, ServiceMessageFactory& factory)
{
    return new CombinedDocumentHandler(document, factory);
}
}

// The bindings are set on the factory class, not on one factory object. Handlers for these five
// message kinds depend on them, so this belongs before the first ProcessConfigDocument.
void InstallServiceMessageHandlers()
{
    using F = ServiceMessageFactory;
    F::setConstructor(F::kDeviceProfileDocument, &MakeProfileDocument);
    F::setConstructor(F::kAnalyticsConfigDocument, &MakeAnalyticsDocument);
    F::setConstructor(F::kCombinedDocument, &MakeCombinedDocument);
    F::setConstructor(F::kCloudRecoConfigDocument, &MakeRecoConfigXml);
    F::setConstructor(F::kCloudRecoConfigUpdate, &MakeRecoConfigBinary);
}
}
