#pragma once
#include <vector>

#include "Runtime/Mono/InternalCallConventions.h"

// The internal calls whose implementations call the phone shell
// (Classes/Orvex): OrvexEngine.Display, SystemInfo, TouchScreenKeyboard and the
// social platform's GameCenterPlatform and GcLeaderboard (orvex_shell_bindings). Registered by
// the program entry like the runtime's (RuntimeBindings.h).
void CollectShellBindings(std::vector<InternalCallEntry>& entries);
void RegisterShellBindings();

void CollectDisplayBindings(std::vector<InternalCallEntry>& entries);
void CollectGameCenterPlatformBindings(std::vector<InternalCallEntry>& entries);
void CollectGcLeaderboardBindings(std::vector<InternalCallEntry>& entries);
void CollectSystemInfoBindings(std::vector<InternalCallEntry>& entries);
void CollectTouchScreenKeyboardBindings(std::vector<InternalCallEntry>& entries);

// Strings of a managed String[] as UTF-8, in array order (null elements
// give empty texts).
std::vector<std::string> ScriptingStringArrayToUTF8(ScriptingArrayPtr array);
