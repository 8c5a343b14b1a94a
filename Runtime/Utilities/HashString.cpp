#include "Runtime/Utilities/HashString.h"

uint32_t HashString(const char* text)
{
    uint32_t h = 0x811c9dc5u;
    // A null text hashes as the empty one.
    for (const char* p = text; p != nullptr && *p != 0; ++p)
    {
        // The byte is widened as a signed char, so bytes >= 0x80 set the top bits.
        h ^= static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
        h *= 16777619u;
    }
    h += h << 13;
    h ^= h >> 7;
    h += h << 3;
    h ^= h >> 17;
    h += h << 5;
    return h;
}
