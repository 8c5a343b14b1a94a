#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/RakNet/BitStream.h"
#include "Runtime/Networking/NetworkViewID.h"

using orvex::raknet::BitStream;

namespace
{
std::string Bits(const BitStream& stream)
{
    std::string bits;
    for (uint64_t i = 0; i < stream.GetNumberOfBitsUsed(); ++i)
        bits += (stream.GetData()[i / 8] & (0x80 >> (i % 8))) != 0 ? '1' : '0';
    return bits;
}
}

// The compact forms: which one an identifier takes, its exact bits, and the
// identifier read back.
TEST(NetworkViewID, EachIdentifierTakesTheSmallestFormThatCarriesIt)
{
    struct Case
    {
        NetworkViewID id;
        std::string bits;  // "" when no form can carry the identifier
    };
    const Case cases[] = {
        // 00, prefix 4 bits (0011), m_ID 10 bits: low byte, then the high 2 bits.
        {{3, 1000, 1}, "00" "0011" "11101000" "11"},
        {{0, 677, 1}, "00" "0000" "10100101" "10"},
        {{16, 5, 1}, "100" "00010000" "0000000" "00000101" "000000"},
        {{0, 1024, 1}, "100" "00000000" "0000000" "00000000" "000100"},
        {{32767, 16383, 1}, "100" "11111111" "1111111" "11111111" "111111"},
        {{0, 16384, 1}, ""},
        {{32768, 1, 1}, ""},
        {{0, 16383, 0}, "01" "11111111" "111111"},
        {{0, 16384, 0}, "101" "00000000" "01000000" "00000000" "00000"},
        {{0, 536870911, 0}, "101" "11111111" "11111111" "11111111" "11111"},
        {{0, 536870912, 0}, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.id.m_LevelPrefix) + "/" + std::to_string(c.id.m_ID) + "/" +
                     std::to_string(c.id.m_Type));
        BitStream stream;
        c.id.Write(stream);
        EXPECT_EQ(c.bits, Bits(stream));
        if (c.bits.empty())
            continue;
        NetworkViewID back{9, 9, 9};
        EXPECT_TRUE(back.Read(stream));
        EXPECT_EQ(c.id, back);
        EXPECT_EQ(0u, stream.GetNumberOfUnreadBits());
    }
}

TEST(NetworkViewID, EqualityComparesAllThreeFields)
{
    const NetworkViewID a{2, 7, 1};
    EXPECT_TRUE(a == (NetworkViewID{2, 7, 1}));
    EXPECT_TRUE(a != (NetworkViewID{3, 7, 1}));
    EXPECT_TRUE(a != (NetworkViewID{2, 8, 1}));
    EXPECT_TRUE(a != (NetworkViewID{2, 7, 0}));
}

// Reads of received data: what a failed read leaves, and the 64-bit form,
// of which only the type bit is read.
TEST(NetworkViewID, ReadsCheckTheBitsBeforeTakingThem)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> data;
        uint64_t bits;  // the first bits of data that the stream holds
        bool read;
        NetworkViewID id;
        uint64_t offsetAfter;
    };
    const Case cases[] = {
        {"15 bits", {0x00, 0x00}, 15, false, {}, 0},
        {"32-bit form cut short", {0x80, 0x00, 0x00}, 24, false, {}, 2},
        {"64-bit allocated", {0xE0, 0, 0, 0, 0, 0, 0, 0}, 64, true, {0, 0, 0}, 3},
        {"64-bit scene", {0xC0, 0, 0, 0, 0, 0, 0, 0}, 64, true, {0, 0, 1}, 3},
        {"64-bit form cut short", {0xE0, 0, 0, 0, 0, 0, 0}, 56, false, {}, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Exactly c.bits bits, written one by one.
        BitStream exact;
        for (uint64_t i = 0; i < c.bits; ++i)
            (c.data[i / 8] & (0x80 >> (i % 8))) != 0 ? exact.Write1() : exact.Write0();
        NetworkViewID id{4, 5, 6};
        EXPECT_EQ(c.read, id.Read(exact));
        EXPECT_EQ(c.id, id);
        EXPECT_EQ(c.offsetAfter, exact.GetReadOffset());
    }
}
