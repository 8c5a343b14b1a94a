#include "Runtime/Mono/RememberedScriptPass.h"

namespace
{
RememberedScriptPass g_RememberedScriptPass;
}

RememberedScriptPass& GetRememberedScriptPass()
{
    return g_RememberedScriptPass;
}

void ClearRememberedScriptPassOf(InstanceID shader)
{
    if (g_RememberedScriptPass.shader == shader && shader != 0)
        g_RememberedScriptPass.channels = nullptr;
}

void ClearRememberedScriptPass()
{
    g_RememberedScriptPass.channels = nullptr;
}
