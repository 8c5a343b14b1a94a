/*
 * Holds the one callback table, zero-initialised statically before any constructor runs.
 */
#include "Runtime/BaseClasses/GlobalCallbacks.h"

namespace
{
GlobalCallbacks g_GlobalCallbacks;
}

GlobalCallbacks& GetGlobalCallbacks()
{
    return g_GlobalCallbacks;
}
