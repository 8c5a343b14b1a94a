/*
 * Gathers the entries of five collectors into one list, hands that list over for registration in
 * one call, and separately converts managed string arrays to UTF-8 texts.
 */
#include "artifacts/generated/common/runtime/ShellBindings.h"

void CollectShellBindings(std::vector<InternalCallEntry>& entries)
{
    CollectDisplayBindings(entries);
    CollectGameCenterPlatformBindings(entries);
    CollectGcLeaderboardBindings(entries);
    CollectSystemInfoBindings(entries);
    CollectTouchScreenKeyboardBindings(entries);
}

void RegisterShellBindings()
{
    std::vector<InternalCallEntry> entries;
    CollectShellBindings(entries);
    AddInternalCalls(entries.data(), entries.size());
}

std::vector<std::string> ScriptingStringArrayToUTF8(ScriptingArrayPtr array)
{
    std::vector<std::string> texts;
    const uint32_t count = ScriptingArrayLength(array);
    // Sized once up front, so appending never moves texts already converted.
    texts.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        texts.push_back(ScriptingStringToUTF8(ScriptingArrayGetRef(array, i)));
    return texts;
}
