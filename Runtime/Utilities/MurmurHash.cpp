/*
 * Hashes a byte range into a 64-bit or a 32-bit value. Both functions take whole words through
 * memcpy, which allows any alignment, fold in the leftover bytes, then finish with shifts and a
 * multiply so that high bits reach the low ones. Words are read in host byte order, so results
 * depend on the platform's endianness.
 */
#include "Runtime/Utilities/MurmurHash.h"

#include <cstring>

uint64_t MurmurHash64A(const void* data, size_t length, uint64_t seed)
{
    const uint64_t m = 0xc6a4a7935bd1e995ull;
    const int r = 47;
    uint64_t h = seed ^ (static_cast<uint64_t>(length) * m);

    const uint8_t* p = static_cast<const uint8_t*>(data);
    const uint8_t* end = p + (length / 8) * 8;
    for (; p != end; p += 8)
    {
        uint64_t k;
        std::memcpy(&k, p, 8);
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    }

    // With length 13, five bytes are left: entering at case 5 and falling through puts p[4] down
    // to p[0] in bits 39 to 0, and case 1 multiplies once for the whole tail.
    switch (length & 7)
    {
        case 7: h ^= static_cast<uint64_t>(p[6]) << 48; [[fallthrough]];
        case 6: h ^= static_cast<uint64_t>(p[5]) << 40; [[fallthrough]];
        case 5: h ^= static_cast<uint64_t>(p[4]) << 32; [[fallthrough]];
        case 4: h ^= static_cast<uint64_t>(p[3]) << 24; [[fallthrough]];
        case 3: h ^= static_cast<uint64_t>(p[2]) << 16; [[fallthrough]];
        case 2: h ^= static_cast<uint64_t>(p[1]) << 8; [[fallthrough]];
        case 1:
            h ^= static_cast<uint64_t>(p[0]);
            h *= m;
            break;
        default:
            break;
    }

    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return h;
}

namespace
{
inline void MurmurMix(uint32_t& h, uint32_t k)
{
    const uint32_t m = 0x5bd1e995u;
    k *= m;
    k ^= k >> 24;
    k *= m;
    h *= m;
    h ^= k;
}
}

uint32_t MurmurHash2A(const void* data, size_t length, uint32_t seed)
{
    const uint32_t m = 0x5bd1e995u;
    // Saved now because the loop below counts length down; only its low 32 bits are hashed.
    const uint32_t l = static_cast<uint32_t>(length);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t h = seed;

    while (length >= 4)
    {
        uint32_t k;
        std::memcpy(&k, p, 4);
        MurmurMix(h, k);
        p += 4;
        length -= 4;
    }

    uint32_t t = 0;
    switch (length)
    {
        case 3: t ^= static_cast<uint32_t>(p[2]) << 16; [[fallthrough]];
        case 2: t ^= static_cast<uint32_t>(p[1]) << 8; [[fallthrough]];
        case 1: t ^= static_cast<uint32_t>(p[0]); break;
        default: break;
    }

    // Runs even without a tail: t is then 0, which still multiplies h by m.
    MurmurMix(h, t);
    MurmurMix(h, l);

    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}
