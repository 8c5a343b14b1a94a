/*
 * Checks the CRC-32 functions against fixed table entries, known results and a plain
 * byte-at-a-time loop. A checksum runs through Begin, any number of Update calls and End, and the
 * running value carries all the state between pieces.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Runtime/Utilities/CRC32.h"

namespace
{
uint32_t Checksum(const void* data, size_t size)
{
    return CRC32End(CRC32Update(CRC32Begin(), data, size));
}

// The byte-wise definition, to check the folded update against.
uint32_t ChecksumByteWise(const uint8_t* p, size_t size)
{
    // The index comes from the low byte and the value shifts right, although the table is built
    // most significant bit first. That pairing is why results differ from zlib's.
    const uint32_t* table = GetCRC32Table();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}
}

TEST(CRC32, TableIsTheMostSignificantBitFirstTable)
{
    const uint32_t* t = GetCRC32Table();
    EXPECT_EQ(0x00000000u, t[0]);
    // Entry 1 is the polynomial, entry 2 is it shifted left once, and entry 3 is the XOR of those
    // two.
    EXPECT_EQ(0x04C11DB7u, t[1]);
    EXPECT_EQ(0x09823B6Eu, t[2]);
    EXPECT_EQ(0x0D4326D9u, t[3]);
    EXPECT_EQ(0xB1F740B4u, t[255]);
}

TEST(CRC32, ReferenceValues)
{
    EXPECT_EQ(0x00000000u, CRC32End(CRC32Begin()));
    EXPECT_EQ(0xD9D5C2DBu, Checksum("abc", 3));  // zlib's CRC-32 would give 0x352441C2
    EXPECT_EQ(0x7EAD5C77u, Checksum("123456789", 9));
}

TEST(CRC32, PiecesAndLongInputsMatchTheByteWiseDefinition)
{
    std::vector<uint8_t> data(1000);
    // A fixed seed gives the same bytes on every run; the unsigned multiplication wraps by
    // definition.
    uint32_t seed = 12345;
    for (uint8_t& b : data)
    {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    for (size_t size : {0u, 1u, 7u, 8u, 9u, 63u, 1000u})
        EXPECT_EQ(ChecksumByteWise(data.data(), size), Checksum(data.data(), size)) << "size " << size;

    // Splits 0 and 1000 make one of the two pieces empty, which must leave the running value
    // unchanged.
    for (size_t split : {0u, 1u, 5u, 8u, 13u, 999u, 1000u})
    {
        uint32_t crc = CRC32Begin();
        crc = CRC32Update(crc, data.data(), split);
        crc = CRC32Update(crc, data.data() + split, data.size() - split);
        EXPECT_EQ(Checksum(data.data(), data.size()), CRC32End(crc)) << "split " << split;
    }

    // Unaligned starts.
    for (size_t offset = 1; offset < 8; ++offset)
        EXPECT_EQ(ChecksumByteWise(data.data() + offset, 100), Checksum(data.data() + offset, 100));
}
