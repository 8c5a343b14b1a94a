#pragma once

// How the scripting layer registers a script's remote procedure call names:
// the networking module installs its registration here when its classes
// are registered; without it a name goes nowhere.
typedef void (*ScriptRPCRegistrationHook)(const char* name);
void SetScriptRPCRegistrationHook(ScriptRPCRegistrationHook hook);
// Hands the name to the installed registration; nothing without one.
void RegisterScriptRPCName(const char* name);
