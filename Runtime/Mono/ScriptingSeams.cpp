#include "Runtime/Mono/ScriptingSeams.h"

#include "Runtime/Mono/MonoBehaviourQueries.h"

namespace
{
void NoInternalCalls()
{
}

ScriptingObjectPtr NoWrapper(Object*)
{
    return nullptr;
}

ScriptingObjectPtr NoCollision(const ScriptingCollisionFields&)
{
    return nullptr;
}

ScriptingClassPtr NoClassFromType(ScriptingObjectPtr)
{
    return nullptr;
}

const char* ClassNameOf(ScriptingClassPtr klass)
{
    return GetScriptClassName(klass);
}

ScriptingClassPtr NoMonoBehaviourClass()
{
    return nullptr;
}

MonoScript* NoScriptForClass(ScriptingClassPtr)
{
    return nullptr;
}

void NoStaticMethod(const char*, const char*, const char*)
{
}

void NoThreadAttachment()
{
}

// Constant-initialised, so static initialisers of other files may use it.
constexpr ScriptingSeams kDefaultSeams = {&NoInternalCalls,      &NoWrapper,           &NoCollision,
                                          &NoClassFromType,      &ClassNameOf,         &NoMonoBehaviourClass,
                                          &NoScriptForClass,     &NoStaticMethod,      &NoThreadAttachment,
                                          &NoThreadAttachment};
ScriptingSeams g_Seams = kDefaultSeams;
}

ScriptingSeams MakeDefaultScriptingSeams()
{
    return kDefaultSeams;
}

ScriptingSeams& GetScriptingSeams()
{
    return g_Seams;
}
