/*
 * Keeps string preferences in one process-wide map that is created on first use and freed by a
 * registered cleanup. The methods reach the map through Preferences(), so a call after the cleanup
 * starts again with an empty store. There is no lock, so callers must not overlap.
 */
#include "Runtime/Misc/PlayerPrefs.h"

#include <map>

#include "Runtime/Utilities/InitCleanup.h"

namespace
{
typedef std::map<std::string, std::string> PreferenceStore;
PreferenceStore* g_Preferences = nullptr;

PreferenceStore& Preferences()
{
    if (g_Preferences == nullptr)
        g_Preferences = new PreferenceStore();
    return *g_Preferences;
}

// The store goes with the engine, before the memory manager does.
void FreePreferences(void*)
{
    delete g_Preferences;
    g_Preferences = nullptr;
}

InitCleanupRegistration g_PreferencesRegistration(nullptr, &FreePreferences, 0);
}

// Uses find rather than operator[], so asking for a missing key doesn't add it.
std::string PlayerPrefs::GetString(const std::string& key, const std::string& defaultValue)
{
    const PreferenceStore& store = Preferences();
    const auto found = store.find(key);
    return found != store.end() ? found->second : defaultValue;
}

bool PlayerPrefs::SetString(const std::string& key, const std::string& value)
{
    Preferences()[key] = value;
    return true;
}

bool PlayerPrefs::HasKey(const std::string& key)
{
    return Preferences().count(key) != 0;
}

void PlayerPrefs::DeleteAll()
{
    Preferences().clear();
}
