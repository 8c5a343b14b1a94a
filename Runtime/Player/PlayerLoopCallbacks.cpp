/*
 * Holds the one callback table and hands out a modifiable reference.
 */
#include "Runtime/Player/PlayerLoopCallbacks.h"

namespace
{
PlayerLoopCallbacks g_PlayerLoopCallbacks;
}

PlayerLoopCallbacks& GetPlayerLoopCallbacks()
{
    return g_PlayerLoopCallbacks;
}
