#include "Classes/Orvex/ShellSeams.h"

namespace
{
void NoEnginePause(bool)
{
}

void NoTouchRegistration(orvex::ui::View*, int)
{
}

void NoTouchUnregistration(orvex::ui::View*)
{
}

constinit ShellSeams g_ShellSeams = {&NoEnginePause, &NoTouchRegistration, &NoTouchUnregistration};
}

ShellSeams& GetShellSeams()
{
    return g_ShellSeams;
}
