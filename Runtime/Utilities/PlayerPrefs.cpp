/*
 * Stores and reads small typed values in the platform's user defaults. Each method that takes a
 * key sends it through MapPreferenceKey first, so writes, reads and deletes agree on the stored
 * name. The number setters pass a type code along, and the getters check the kind they find,
 * falling back to the caller's default when the key is absent or the kind does not fit.
 */
#include "Runtime/Utilities/PlayerPrefs.h"

#include "Platform/PlatformString.h"
#include "Platform/UserDefaults.h"

namespace
{
using orvex::platform::UserDefaultValue;

// Every "@" becomes "_"; the key then goes through the platform's string
// type, as every key of the user defaults does.
std::string MapPreferenceKey(const std::string& key)
{
    std::string mapped = key;
    for (char& c : mapped)
        if (c == '@')
            c = '_';
    return NSStringToStdString(StdStringToNSString(mapped));
}

// GetInt accepts a stored integer only under one of these codes; 'i', which SetInt passes, is
// among them.
bool IsPreferenceIntegerTypeCode(char code)
{
    switch (code)
    {
    case 'c': case 'C': case 'i': case 'I': case 's': case 'S': case 'l': case 'L': case 'q': case 'Q':
        return true;
    default:
        return false;
    }
}
}

bool PlayerPrefs::SetString(const std::string& key, const std::string& value)
{
    orvex::platform::UserDefaultsSetString(MapPreferenceKey(key), NSStringToStdString(StdStringToNSString(value)));
    return true;
}

bool PlayerPrefs::SetInt(const std::string& key, int32_t value)
{
    orvex::platform::UserDefaultsSetInteger(MapPreferenceKey(key), value, 'i');
    return true;
}

bool PlayerPrefs::SetFloat(const std::string& key, float value)
{
    orvex::platform::UserDefaultsSetFloat(MapPreferenceKey(key), value, 'f');
    return true;
}

std::string PlayerPrefs::GetString(const std::string& key, const std::string& defaultValue)
{
    UserDefaultValue value;
    if (!orvex::platform::UserDefaultsGet(MapPreferenceKey(key), value) || value.kind != UserDefaultValue::kString)
        return defaultValue;
    return value.text;
}

// Only the kind and type code are checked, not the range: a stored 4294967301 (2^32 + 5) reads as
// 5 rather than as the default.
int32_t PlayerPrefs::GetInt(const std::string& key, int32_t defaultValue)
{
    UserDefaultValue value;
    if (!orvex::platform::UserDefaultsGet(MapPreferenceKey(key), value) || value.kind != UserDefaultValue::kInteger ||
        !IsPreferenceIntegerTypeCode(value.typeCode))
        return defaultValue;
    // The low 32 bits, as the platform's integer conversion gives them.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value.integer)));
}

float PlayerPrefs::GetFloat(const std::string& key, float defaultValue)
{
    UserDefaultValue value;
    if (!orvex::platform::UserDefaultsGet(MapPreferenceKey(key), value))
        return defaultValue;
    if (value.kind == UserDefaultValue::kFloat)
        return static_cast<float>(value.real);
    // The type code is not looked at here, unlike in GetInt. Large integers are rounded to float
    // precision, so 16777217 reads as 16777216.
    if (value.kind == UserDefaultValue::kInteger)
        return static_cast<float>(value.integer);
    return defaultValue;
}

bool PlayerPrefs::HasKey(const std::string& key)
{
    // A value of any kind counts, so this can be true while a getter of another type still answers
    // its default.
    UserDefaultValue value;
    return orvex::platform::UserDefaultsGet(MapPreferenceKey(key), value);
}

void PlayerPrefs::DeleteKey(const std::string& key)
{
    // Because the key is mapped, deleting "a@b" also removes a value set as "a_b".
    orvex::platform::UserDefaultsRemove(MapPreferenceKey(key));
}

void PlayerPrefs::DeleteAll()
{
    orvex::platform::UserDefaultsRemoveAll();
}

bool PlayerPrefs::Sync()
{
    return orvex::platform::UserDefaultsSynchronize();
}
