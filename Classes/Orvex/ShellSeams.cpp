#include "Classes/Orvex/ShellSeams.h"

namespace
{
bool g_StandInEnginePaused = false;

void NoEnginePause(bool paused)
{
    g_StandInEnginePaused = paused;
}

bool StandInEnginePaused()
{
    return g_StandInEnginePaused;
}

int PortraitOrientation()
{
    return 1;
}

void NoTouchRegistration(orvex::ui::View*, int)
{
}

void NoTouchUnregistration(orvex::ui::View*)
{
}

constinit ShellSeams g_ShellSeams = {&NoEnginePause, &StandInEnginePaused, &NoTouchRegistration, &NoTouchUnregistration,
                                     &PortraitOrientation};
}

ShellSeams& GetShellSeams()
{
    return g_ShellSeams;
}
