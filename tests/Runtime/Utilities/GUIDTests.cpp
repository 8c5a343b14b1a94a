/*
 * Checks how an identifier is cleared, turned into text and created. GUIDToString is given a
 * caller's buffer of kGUIDStringLength + 1 characters, and the tests compare its output with bytes
 * written straight through GetBytes().
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "Runtime/Utilities/GUID.h"
#include "Runtime/Utilities/Hash128.h"
#include "Runtime/Utilities/Word.h"

TEST(GUID, InitIsTheEmptyIdentifier)
{
    GUID g;
    // One nonzero byte is enough to make the identifier valid, so Init has something to clear.
    g.GetBytes()[3] = 7;
    EXPECT_TRUE(g.IsValid());
    g.Init();
    EXPECT_FALSE(g.IsValid());
    EXPECT_EQ(0u, g.m_Data[0]);
    EXPECT_EQ(0u, g.m_Data[1]);
}

TEST(GUID, TextGivesEachByteLowNibbleFirst)
{
    GUID g;
    const uint8_t bytes[4] = {0x01, 0x23, 0x45, 0x67};
    std::memcpy(g.GetBytes(), bytes, 4);
    char text[kGUIDStringLength + 1];
    // The filler makes a missing terminator show, since the comparison would run on into the x
    // characters.
    std::memset(text, 'x', sizeof(text));
    GUIDToString(g, text);
    EXPECT_STREQ("10325476000000000000000000000000", text);

    // A Hash128 of the same bytes prints each byte high nibble first.
    Hash128 hash;
    std::memcpy(hash.hashData.bytes, bytes, 4);
    EXPECT_EQ("01234567000000000000000000000000", BytesToHexString(hash.hashData.bytes, 16));

    GUID all;
    for (int i = 0; i < 16; ++i)
        all.GetBytes()[i] = static_cast<uint8_t>(i * 0x11 + 0x0A);
    // Byte 5 is 0x5F and prints as "f5"; byte 15 wraps from 0x109 to 0x09 and prints as "90".
    GUIDToString(all, text);
    EXPECT_STREQ("a0b1c2d3e4f50718293a4b5c6d7e8f90", text);
    EXPECT_EQ(32u, std::strlen(text));
}

TEST(GUID, CreateGivesDistinctIdentifiers)
{
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i)
    {
        GUID g;
        CreateGUID(g);
        EXPECT_TRUE(g.IsValid());
        char text[kGUIDStringLength + 1];
        GUIDToString(g, text);
        EXPECT_TRUE(seen.insert(text).second) << text;
    }
}
