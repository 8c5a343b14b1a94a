// OrvexEngine.Random: integers from the scripts' global generator.
#include "Runtime/Utilities/Random.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
int32_t Random_RandomRangeInt(int32_t min, int32_t max)
{
    // Both bounds go on in the order given, with no swap or range test here; equal or reversed
    // bounds are left to the generator.
    return RandomRangeInt(min, max);
}
}

void CollectRandomBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Random::RandomRangeInt", &Random_RandomRangeInt),
    });
}
