#pragma once
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Utilities/dynamic_array.h"

class Component;
class Object;
class MonoScript;

// What the object model asks of script components (MonoBehaviour, class 114)
// and script classes. Script components have no record of their own yet:
// every script component answers "no script". Script classes and script
// assets answer from the script manager's registry (MonoManager.h).

// The managed class of a script component, or null.
ScriptingClassPtr GetScriptComponentClass(const Component& component);
// Whether the script component's destruction has begun.
bool IsScriptComponentBeingDestroyed(const Component& component);
// The script class's name for texts, or null when the component has no script.
const char* GetScriptComponentClassName(const Component& component);
// Gives a new script component its script: by the script asset when there is
// one, else by the class.
void SetScriptComponentScript(Component& component, MonoScript* script, ScriptingClassPtr klass);
// Gives a copy the script of its source before the copy's fields are read.
void PrepareScriptComponentClone(Object& copy, Object& source);

// Script classes and script assets: the class of the first registered script
// of that class name; the first registered script of the class.
ScriptingClassPtr FindScriptClassByName(const char* name);
MonoScript* FindScriptForClass(ScriptingClassPtr klass);
// A script asset's state, its script kind (MonoScriptCache.h): 0 valid; -1
// not resolved yet; -3 class name does not match the file name; -4 abstract;
// -5 interface; -6 generic; any other value: not derived from MonoBehaviour.
int GetScriptState(const MonoScript& script);
bool IsEditorScript(const MonoScript& script);
const char* GetScriptName(const MonoScript& script);
// The class in klass's hierarchy that allows one instance per game object, or null.
ScriptingClassPtr GetDisallowMultipleScriptClass(ScriptingClassPtr klass);
// The types klass requires on its game object, in order.
void GetRequiredScriptClasses(ScriptingClassPtr klass, dynamic_array<ScriptingClassPtr>& out);
const char* GetScriptClassName(ScriptingClassPtr klass);
const char* GetScriptClassNamespace(ScriptingClassPtr klass);
