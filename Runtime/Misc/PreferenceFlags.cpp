/*
 * Stores flags as the words "yes" and "no" on top of the string preferences, so a flag can also be
 * read as text.
 */
#include "Runtime/Misc/PreferenceFlags.h"

#include "Runtime/Utilities/PlayerPrefs.h"

std::string GetPrefString(const std::string& key)
{
    return PlayerPrefs::GetString(key, std::string());
}

// The match is exact: "Yes" or "1" gives defaultValue.
bool GetPrefBool(const std::string& key, bool defaultValue)
{
    const std::string value = GetPrefString(key);
    if (value == "yes")
        return true;
    if (value == "no")
        return false;
    return defaultValue;
}

void SetPrefString(const std::string& key, const std::string& value)
{
    PlayerPrefs::SetString(key, value);
}

void SetPrefBool(const std::string& key, bool value)
{
    SetPrefString(key, value ? "yes" : "no");
}
