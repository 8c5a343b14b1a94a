/*
 * Seeds the generator and draws ranged integers, from a caller's generator or from one global
 * instance; a draw advances that generator's state, so results depend on the order of calls.
 */
#include "Runtime/Utilities/Random.h"

#include <ctime>

void Rand::SetSeed(uint32_t seed)
{
    x = seed;
    // The + 1 keeps the state from being all zero, which xorshift could never leave: seed 0 gives
    // y = 1.
    y = x * 1812433253u + 1u;
    z = y * 1812433253u + 1u;
    w = z * 1812433253u + 1u;
}

namespace
{
Rand g_ScriptingRandom(static_cast<uint32_t>(std::time(nullptr)));
}

Rand& GetScriptingRandom()
{
    return g_ScriptingRandom;
}

int32_t RandomRangeInt(Rand& random, int32_t min, int32_t max)
{
    // Differences are taken as unsigned 32-bit values, so the full int range works.
    if (min < max)
        return static_cast<int32_t>(static_cast<uint32_t>(min) +
                                    random.Get() % (static_cast<uint32_t>(max) - static_cast<uint32_t>(min)));
    // Counts down from min: for 5 and 0, a draw of 7 gives 7 % 5 = 2 and so 3; 0 itself is never
    // returned.
    if (min > max)
        return static_cast<int32_t>(static_cast<uint32_t>(min) -
                                    random.Get() % (static_cast<uint32_t>(min) - static_cast<uint32_t>(max)));
    return min;
}

int32_t RandomRangeInt(int32_t min, int32_t max)
{
    return RandomRangeInt(g_ScriptingRandom, min, max);
}
