/*
 * One shared, writable table of hooks, filled at compile time with do-nothing functions.
 */
#include "Classes/Orvex/ShellSeams.h"

namespace
{
void NoTouchRegistration(orvex::ui::View*, int)
{
}

void NoTouchUnregistration(orvex::ui::View*)
{
}

constinit ShellSeams g_ShellSeams = {&NoTouchRegistration, &NoTouchUnregistration};
}

ShellSeams& GetShellSeams()
{
    return g_ShellSeams;
}
