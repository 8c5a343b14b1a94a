#pragma once
#include <string>

// Yes/no player preferences over the string preferences: "yes" reads as
// true, "no" as false, anything else (or nothing) as the default. Until the
// player preferences are built the strings live in memory.
bool GetBoolPref(const std::string& key, bool defaultValue);
void SetBoolPref(const std::string& key, bool value);
// The stored string, or empty.
std::string GetStringPrefValue(const std::string& key);
void SetStringPrefValue(const std::string& key, const std::string& value);
void DeleteAllPrefsForTests();
