#pragma once
#include <cstdint>

// Marsaglia's xorshift-128 generator: four 32-bit words of state.
class Rand
{
public:
    // The state the seed spreads to: x = seed, then each word is the previous
    // one times 1812433253 plus 1.
    explicit Rand(uint32_t seed = 0) { SetSeed(seed); }
    void SetSeed(uint32_t seed);

    uint32_t Get()
    {
        uint32_t s = x;
        x = y;
        y = z;
        z = w;
        s ^= s << 11;
        w = w ^ (w >> 19) ^ s ^ (s >> 8);
        return w;
    }

    uint32_t x, y, z, w;
};

// The engine's global generator used by the scripting API, seeded with the
// calendar time (seconds, low 32 bits) when the program is loaded.
Rand& GetScriptingRandom();

// A value from the global generator: in [min, max) for min < max, in
// (max, min] for min > max; min itself, drawing nothing, when they are equal.
int32_t RandomRangeInt(int32_t min, int32_t max);
// The same rule on any generator.
int32_t RandomRangeInt(Rand& random, int32_t min, int32_t max);
