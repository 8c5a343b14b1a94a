#include "Classes/Orvex/ShellSeams.h"

namespace
{
void NoEnginePause(bool)
{
}

constinit ShellSeams g_ShellSeams = {&NoEnginePause};
}

ShellSeams& GetShellSeams()
{
    return g_ShellSeams;
}
