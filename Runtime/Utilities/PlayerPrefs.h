#pragma once
#include <cstdint>
#include <string>

// Small values kept across runs under string keys, in the platform's user
// defaults. A key is stored with every "@" replaced by "_", so keys differing
// only there name the same preference. The engine keeps no copy: every call
// goes to the user defaults, which Sync writes to storage.
class PlayerPrefs
{
public:
    // Stores the value as a string (text that is not valid UTF-8 stores the
    // empty string); true.
    static bool SetString(const std::string& key, const std::string& value);
    static bool SetInt(const std::string& key, int32_t value);
    static bool SetFloat(const std::string& key, float value);

    // A string value, else defaultValue (a number reads as the default).
    static std::string GetString(const std::string& key, const std::string& defaultValue = std::string());
    // An integer value of any integer width (its low 32 bits), else
    // defaultValue (a string or floating-point value reads as the default).
    static int32_t GetInt(const std::string& key, int32_t defaultValue = 0);
    // A floating-point or integer value, else defaultValue.
    static float GetFloat(const std::string& key, float defaultValue = 0.0f);

    static bool HasKey(const std::string& key);
    static void DeleteKey(const std::string& key);
    static void DeleteAll();

    // Writes the user defaults to storage; false when that failed (what was
    // stored before stays).
    static bool Sync();
};
