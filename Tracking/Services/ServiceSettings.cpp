#include "Tracking/Services/ServiceSettings.h"

#include "Tracking/Base/KitConfig.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PlatformKeys.h"
#include "Tracking/Services/ServiceCodecs.h"

namespace VRIX
{
namespace
{
// The settings file is a few lines; anything larger is not one.
constexpr uint64_t kMaxSettingsBytes = 64 * 1024;

struct SettingsState
{
    KitMutex lock;  // a leaf
    bool known = false;
    ServiceSettings settings;
};

// Made on first use and kept for the process (a completion on the HTTP
// worker may ask during exit).
SettingsState& State()
{
    static SettingsState* state = new SettingsState();
    return *state;
}

void ReadKey(const KeyValueFile& file, const char* key, KitVector<uint8_t>& out)
{
    KitString text;
    if (file.get(KitString(key), text))
        base64Decode(text.c_str(), text.length(), out);
}

void ReadText(const KeyValueFile& file, const char* key, KitString& out)
{
    file.get(KitString(key), out);
}

bool ReadSettingsFile(ServiceSettings& settings)
{
    StorageManager& storage = StorageManager::instance();
    KitInputFile* file = storage.openFile(StoragePath(kServiceSettingsFile, kStorageData), 0);
    if (file == nullptr)
        return false;
    KeyValueFile values;
    const bool read = file->size() <= kMaxSettingsBytes && values.load(file, 0);
    file->close();
    KitInputFile::destroy(file);
    if (!read)
        return false;
    ReadKey(values, "document_key", settings.documentKey);
    ReadKey(values, "reco_config_key", settings.recoConfigKey);
    ReadText(values, "access_key", settings.accessKey);
    ReadText(values, "secret_key", settings.secretKey);
    ReadText(values, "config_server_url", settings.configServerUrl);
    ReadText(values, "config_request_path", settings.configRequestPath);
    ReadText(values, "usage_server_url", settings.usageServerUrl);
    ReadText(values, "diag_server_url", settings.diagServerUrl);
    ReadText(values, "reco_config_url", settings.recoConfigUrl);
    return true;
}
}

ServiceSettings GetServiceSettings()
{
    SettingsState& state = State();
    {
        KitLockGuard<KitMutex> guard(state.lock);
        if (state.known)
            return state.settings;
    }
    // Read outside the lock: the storage manager takes its own.
    ServiceSettings read;
    if (!ReadSettingsFile(read))
        return ServiceSettings();
    KitLockGuard<KitMutex> guard(state.lock);
    if (!state.known)
    {
        state.settings = read;
        state.known = true;
    }
    return state.settings;
}

void SetServiceSettings(const ServiceSettings* settings)
{
    SettingsState& state = State();
    KitLockGuard<KitMutex> guard(state.lock);
    state.settings = settings != nullptr ? *settings : ServiceSettings();
    state.known = settings != nullptr;
}
bool ReadPublicKey(int32_t index, KitVector<uint8_t>& key)
{
    key.clear();
    uint32_t size = 0;
    if (PLGetPublicKey(index, nullptr, &size) != 0 || size == 0 || !key.resize(size) ||
        PLGetPublicKey(index, key.data(), &size) != 0)
    {
        PLGetLastError();
        key.clear();
        return false;
    }
    return true;
}
}
