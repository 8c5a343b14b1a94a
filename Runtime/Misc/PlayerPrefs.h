#pragma once
#include <string>

// The player preferences: strings by key. Kept in memory until the shell's
// user-defaults store exists.
class PlayerPrefs
{
public:
    // The string stored under key, or defaultValue when there is none.
    static std::string GetString(const std::string& key, const std::string& defaultValue = std::string());
    // Stores value under key; true.
    static bool SetString(const std::string& key, const std::string& value);
    static bool HasKey(const std::string& key);
    static void DeleteAll();
};
