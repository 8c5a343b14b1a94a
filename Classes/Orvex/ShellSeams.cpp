#include "Classes/Orvex/ShellSeams.h"

namespace
{
void NoEnginePause(bool)
{
}

void NoPlayerPause(int)
{
}

void NoTouchRegistration(orvex::ui::View*, int)
{
}

void NoTouchUnregistration(orvex::ui::View*)
{
}

constexpr ShellSeams kDefaultShellSeams = {&NoEnginePause, &NoPlayerPause, &NoTouchRegistration,
                                           &NoTouchUnregistration};
ShellSeams g_ShellSeams = kDefaultShellSeams;
}

ShellSeams& GetShellSeams()
{
    return g_ShellSeams;
}

ShellSeams MakeDefaultShellSeams()
{
    return kDefaultShellSeams;
}
