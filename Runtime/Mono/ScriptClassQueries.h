#pragma once
#include "Runtime/Mono/ScriptingAPI.h"

class MonoScript;

// What the object model asks of script classes and script assets, answered
// from the script manager's registry (MonoManager.h). Script components
// answer for themselves (MonoBehaviour.h).

// The class of the first registered script of that class name; the first
// registered script of the class.
ScriptingClassPtr FindScriptClassByName(const char* name);
MonoScript* FindScriptForClass(ScriptingClassPtr klass);
// A script asset's state, its script kind (MonoScriptCache.h): 0 valid; -1
// not resolved yet; -3 class name does not match the file name; -4 abstract;
// -5 interface; -6 generic; any other value: not derived from MonoBehaviour.
int GetScriptState(const MonoScript& script);
bool IsEditorScript(const MonoScript& script);
const char* GetScriptName(const MonoScript& script);
const char* GetScriptClassName(ScriptingClassPtr klass);
const char* GetScriptClassNamespace(ScriptingClassPtr klass);
