#pragma once
#include <cstdint>

#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"

// The services' keys, signing texts and addresses. None is built into the
// program: they are read from "services.cfg" in the kit's data folder
// (key = value lines; the keys in base64), and every one is empty until
// given. Without the document key nothing received decrypts; without the
// secret no request is signed; without an address no request leaves. Any
// thread: the settings in force are copied out under a leaf lock.
namespace VRIX
{
struct ServiceSettings
{
    KitVector<uint8_t> documentKey;     // 8-byte DES key: device profiles and analytics ("document_key")
    KitVector<uint8_t> recoConfigKey;   // 16-byte AES key: recognition configurations ("reco_config_key")
    KitString accessKey;                // "access_key"
    KitString secretKey;                // "secret_key"
    KitString configServerUrl;          // "config_server_url"
    KitString configRequestPath;        // "config_request_path"
    KitString usageServerUrl;           // "usage_server_url": the usage events' endpoint
    KitString diagServerUrl;            // "diag_server_url": the diagnostics logs' endpoint
    KitString recoConfigUrl;            // "reco_config_url": the recognition configuration's address
};

constexpr const char* kServiceSettingsFile = "services.cfg";

// The services' public keys by index of PLGetPublicKey (1 is the data
// sets'): the document key verifies configuration documents of kinds 1-3 and
// the device-profile database, the recognition key the recognition
// configuration, the metadata key recognised targets' metadata.
constexpr int32_t kDocumentKeyIndex = 0;
constexpr int32_t kRecognitionKeyIndex = 2;
constexpr int32_t kMetadataKeyIndex = 3;
// The key of the index; false (empty) without one.
bool ReadPublicKey(int32_t index, KitVector<uint8_t>& key);

// The settings in force: those set, else the file's (read at the first ask
// that finds it), else all empty.
ServiceSettings GetServiceSettings();
// Puts settings in force (tests, applications that keep them elsewhere);
// null forgets them, so the file is read again.
void SetServiceSettings(const ServiceSettings* settings);
}
