// OrvexEngine.PlayerPrefs: the string preference.
#include <string>

#include "Runtime/Utilities/PlayerPrefs.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
ScriptingStringPtr PlayerPrefs_GetString(ScriptingStringPtr key, ScriptingStringPtr defaultValue)
{
    // Both converted texts are named locals, so what Get() returns can be used for the whole
    // lookup.
    const ScriptingUTF8String keyText(key);
    const ScriptingUTF8String defaultText(defaultValue);
    const std::string value = PlayerPrefs::GetString(keyText.Get(), defaultText.Get());
    // The string is built from its length, not up to a terminator, so a stored value with a zero
    // character in it comes back whole.
    return ScriptingStringNewLength(value.data(), value.size());
}
}

void CollectPlayerPrefsBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.PlayerPrefs::GetString", &PlayerPrefs_GetString),
    });
}
