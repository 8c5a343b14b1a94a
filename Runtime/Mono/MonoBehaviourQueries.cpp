#include "Runtime/Mono/MonoBehaviourQueries.h"

#include "Runtime/Mono/ScriptingClasses.h"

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

ScriptingClassPtr FindScriptClassByName(const char*)
{
    return nullptr;
}

MonoScript* FindScriptForClass(ScriptingClassPtr)
{
    return nullptr;
}

int GetScriptState(const MonoScript&)
{
    return 0;
}

bool IsEditorScript(const MonoScript&)
{
    return false;
}

const char* GetScriptName(const MonoScript&)
{
    return "";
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
