#include "Runtime/Utilities/CRC32.h"

#include <cstring>

namespace
{
struct CRC32Tables
{
    // t[0] is the table of the byte-wise update; t[k][i] is the effect of byte i
    // followed by k zero bytes, which lets eight bytes be folded in one step.
    // The update is linear over GF(2) (the table is), so this is exact.
    uint32_t t[8][256];

    constexpr CRC32Tables() : t()
    {
        for (uint32_t i = 0; i < 256; ++i)
        {
            uint32_t c = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : (c << 1);
            t[0][i] = c;
        }
        for (int k = 1; k < 8; ++k)
            for (uint32_t i = 0; i < 256; ++i)
                t[k][i] = t[0][t[k - 1][i] & 0xFF] ^ (t[k - 1][i] >> 8);
    }
};

constexpr CRC32Tables kCRC32 = CRC32Tables();

inline uint32_t LoadLE32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}
}

const uint32_t* GetCRC32Table()
{
    return kCRC32.t[0];
}

uint32_t CRC32Update(uint32_t crc, const void* data, size_t length)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const auto& t = kCRC32.t;
    while (length >= 8)
    {
        const uint32_t lo = crc ^ LoadLE32(p);
        const uint32_t hi = LoadLE32(p + 4);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        length -= 8;
    }
    while (length-- > 0)
        crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}
