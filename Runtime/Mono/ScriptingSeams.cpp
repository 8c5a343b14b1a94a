#include "Runtime/Mono/ScriptingSeams.h"

namespace
{
MonoScript* NoScriptForClass(ScriptingClassPtr)
{
    return nullptr;
}

// Constant-initialised, so static initialisers of other files may use it.
constinit ScriptingSeams g_Seams = {&NoScriptForClass};
}

ScriptingSeams& GetScriptingSeams()
{
    return g_Seams;
}
