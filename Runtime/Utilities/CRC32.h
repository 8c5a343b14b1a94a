#pragma once
#include <cstddef>
#include <cstdint>

// The engine's one 32-bit checksum (web-stream containers, state fingerprints).
// Stored values were made by exactly this computation: a right-shifting update
// over the most-significant-bit-first table of 0x04C11DB7. It is NOT the common
// CRC-32 of zlib ("abc" gives 0xD9D5C2DB here, 0x352441C2 there), so no library
// routine may stand in for it.
//
//     uint32_t crc = CRC32Begin();
//     crc = CRC32Update(crc, data, size);   // any number of pieces
//     uint32_t value = CRC32End(crc);
inline uint32_t CRC32Begin()
{
    return 0xFFFFFFFFu;
}

uint32_t CRC32Update(uint32_t crc, const void* data, size_t length);

inline uint32_t CRC32End(uint32_t crc)
{
    return ~crc;
}

// The 256-entry table (entry 1 is 0x04C11DB7, entry 255 0xB1F740B4).
const uint32_t* GetCRC32Table();
