/*
 * Forwards questions about script classes and script assets to the script manager, the script or
 * the managed class. The two searches fetch the manager on each call and give null when there is
 * none, so a caller can't tell a missing manager from a missing script.
 */
#include "Runtime/Mono/ScriptClassQueries.h"

#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"

ScriptingClassPtr FindScriptClassByName(const char* name)
{
    MonoManager* manager = GetMonoManager();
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

const char* GetScriptClassName(ScriptingClassPtr klass)
{
    return ScriptingClassGetName(klass);
}

const char* GetScriptClassNamespace(ScriptingClassPtr klass)
{
    // A null class and a class without a namespace both give empty text.
    return ScriptingClassGetNamespace(klass);
}
