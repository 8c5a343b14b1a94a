/*
 * Joins fixed text, the engine version and the platform name, in parentheses, into one line.
 */
#include "Classes/PlayerVersion.h"

#include "Platform/PlatformDefines.h"
#include "Runtime/Utilities/OrvexVersion.h"

std::string GetPlayerVersionLine()
{
    std::string line = "Orvex player ";
    line += GetOrvexVersion();
    line += " (";
    line += orvex::platform::GetPlatformName();
    line += ")";
    return line;
}
