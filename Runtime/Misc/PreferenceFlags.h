#pragma once
#include <string>

// Yes/no flags kept as player preferences: "yes" is true, "no" false.
std::string GetPrefString(const std::string& key);
// defaultValue for anything but "yes" and "no" (a missing key included).
bool GetPrefBool(const std::string& key, bool defaultValue);
void SetPrefString(const std::string& key, const std::string& value);
void SetPrefBool(const std::string& key, bool value);
