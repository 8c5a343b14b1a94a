/*
 * Returns the build's version macro as a string with static lifetime.
 */
#include "Runtime/Utilities/OrvexVersion.h"

const char* GetOrvexVersion()
{
    return ORVEX_VERSION_STRING;
}
