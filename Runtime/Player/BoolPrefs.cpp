/*
 * Keeps string preferences in one map behind a mutex and layers the yes/no preferences on top.
 * Both reading and writing map the key first, so the two spellings meet in one entry.
 */
#include "Runtime/Player/BoolPrefs.h"

#include <map>
#include <mutex>

namespace
{
std::mutex g_PrefsMutex;
std::map<std::string, std::string>& Prefs()
{
    // The map is never freed, so it stays usable while other static objects are destroyed at exit.
    static std::map<std::string, std::string>* prefs = new std::map<std::string, std::string>();
    return *prefs;
}

// Keys name the same preference with "@" or "_".
std::string MappedKey(std::string key)
{
    for (char& c : key)
        if (c == '@')
            c = '_';
    return key;
}
}

std::string GetStringPrefValue(const std::string& key)
{
    std::lock_guard<std::mutex> lock(g_PrefsMutex);
    auto found = Prefs().find(MappedKey(key));
    return found == Prefs().end() ? std::string() : found->second;
}

void SetStringPrefValue(const std::string& key, const std::string& value)
{
    std::lock_guard<std::mutex> lock(g_PrefsMutex);
    Prefs()[MappedKey(key)] = value;
}

void DeleteAllPrefsForTests()
{
    std::lock_guard<std::mutex> lock(g_PrefsMutex);
    Prefs().clear();
}

bool GetBoolPref(const std::string& key, bool defaultValue)
{
    const std::string value = GetStringPrefValue(key);
    // The match is exact: a stored "Yes" gives the default.
    if (value == "yes")
        return true;
    if (value == "no")
        return false;
    return defaultValue;
}

void SetBoolPref(const std::string& key, bool value)
{
    SetStringPrefValue(key, value ? "yes" : "no");
}
