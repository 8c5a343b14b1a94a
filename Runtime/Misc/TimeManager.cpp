/*
 * Holds the single TimeManager that GetTimeManager hands out by reference.
 */
#include "Runtime/Misc/TimeManager.h"

namespace
{
TimeManager g_TimeManager;
}

TimeManager& GetTimeManager()
{
    return g_TimeManager;
}
