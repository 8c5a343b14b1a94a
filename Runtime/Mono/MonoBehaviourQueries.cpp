/*
 * Passes questions about script classes and script assets on to the script manager, the asset
 * itself or the scripting API, and answers those about components with constants. The two registry
 * look-ups fetch the manager afresh on each call and give null while there is none.
 */
#include "Runtime/Mono/MonoBehaviourQueries.h"

#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"

ScriptingClassPtr GetScriptComponentClass(const Component&)
{
    return nullptr;
}

bool IsScriptComponentBeingDestroyed(const Component&)
{
    return false;
}

const char* GetScriptComponentClassName(const Component&)
{
    return nullptr;
}

void SetScriptComponentScript(Component&, MonoScript*, ScriptingClassPtr)
{
}

void PrepareScriptComponentClone(Object&, Object&)
{
}

ScriptingClassPtr FindScriptClassByName(const char* name)
{
    MonoManager* manager = GetMonoManager();
    // Null comes back in three cases: there is no manager, no script has that class name, or the
    // script found has no class from GetClass.
    MonoScript* script = manager != nullptr ? manager->FindScriptByClassName(name) : nullptr;
    return script != nullptr ? script->GetClass() : nullptr;
}

MonoScript* FindScriptForClass(ScriptingClassPtr klass)
{
    MonoManager* manager = GetMonoManager();
    return manager != nullptr ? manager->FindScriptForClass(klass) : nullptr;
}

int GetScriptState(const MonoScript& script)
{
    return script.GetScriptType();
}

bool IsEditorScript(const MonoScript& script)
{
    return script.IsEditorScript();
}

const char* GetScriptName(const MonoScript& script)
{
    return script.GetScriptClassName().c_str();
}

ScriptingClassPtr GetDisallowMultipleScriptClass(ScriptingClassPtr)
{
    return nullptr;
}

void GetRequiredScriptClasses(ScriptingClassPtr, dynamic_array<ScriptingClassPtr>&)
{
}

const char* GetScriptClassName(ScriptingClassPtr klass)
{
    return ScriptingClassGetName(klass);
}

const char* GetScriptClassNamespace(ScriptingClassPtr klass)
{
    return ScriptingClassGetNamespace(klass);
}
