#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Platform/RakNet/BitStream.h"

using orvex::raknet::BitStream;

namespace
{
std::vector<uint8_t> Bytes(const BitStream& stream)
{
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + (stream.GetNumberOfBitsUsed() + 7) / 8);
}
}

// Bits fill each byte from its most significant bit down, with no alignment
// between fields; a partly used last byte gives its low (right-aligned) or
// high bits.
TEST(BitStream, BitsAreAppendedMostSignificantFirstWithoutAlignment)
{
    BitStream stream;
    stream.Write1();
    stream.Write0();
    stream.Write1();
    const uint8_t rightAligned[2] = {0xA5, 0x02};  // 10 bits: 1010 0101, then 1 0
    stream.WriteBits(rightAligned, 10, true);
    const uint8_t leftAligned[1] = {0xC0};  // 3 bits: 1 1 0
    stream.WriteBits(leftAligned, 3, false);
    EXPECT_EQ(16u, stream.GetNumberOfBitsUsed());
    // 101 10100 | 101 10 110
    EXPECT_EQ((std::vector<uint8_t>{0xB4, 0xB6}), Bytes(stream));
    EXPECT_FALSE(BitStream::IsNetworkOrder());
}

TEST(BitStream, ReadsGiveBackWhatWasWrittenAndMoveTheOffset)
{
    BitStream stream;
    const uint8_t value[4] = {0x12, 0x34, 0x56, 0x07};
    stream.Write1();
    stream.WriteBits(value, 27, true);
    stream.Write0();

    uint8_t bit = 0xFF;
    ASSERT_TRUE(stream.ReadBits(&bit, 1));
    EXPECT_EQ(1, bit);
    uint8_t back[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_TRUE(stream.ReadBits(back, 27, true));
    EXPECT_EQ((std::vector<uint8_t>(value, value + 4)), (std::vector<uint8_t>(back, back + 4)));
    EXPECT_EQ(28u, stream.GetReadOffset());
    EXPECT_EQ(1u, stream.GetNumberOfUnreadBits());

    // Left-aligned, the partial byte keeps the bits at the top.
    stream.SetReadOffset(1 + 24);
    uint8_t high = 0;
    ASSERT_TRUE(stream.ReadBits(&high, 3, false));
    EXPECT_EQ(0xE0, high);
}

// Network data is hostile: a read asks whether the bits are there as a count
// left, so no request (however large) reads past the end or changes anything.
TEST(BitStream, AReadOfMoreBitsThanAreLeftFailsAndChangesNothing)
{
    const uint8_t data[2] = {0xFF, 0x80};
    BitStream stream(data, 2);
    stream.SetReadOffset(3);
    for (uint64_t count : {uint64_t{14}, uint64_t{64}, UINT64_MAX, UINT64_MAX - 2})
    {
        SCOPED_TRACE(count);
        uint8_t output[2] = {0x5A, 0x5A};
        EXPECT_FALSE(stream.ReadBits(output, count));
        EXPECT_EQ(0x5A, output[0]);
        EXPECT_EQ(3u, stream.GetReadOffset());
    }
    uint8_t rest[2] = {};
    EXPECT_TRUE(stream.ReadBits(rest, 13));
    EXPECT_EQ(0u, stream.GetNumberOfUnreadBits());
    // The offset is clamped to the bits there are.
    stream.SetReadOffset(UINT64_MAX);
    EXPECT_EQ(16u, stream.GetReadOffset());
    uint8_t none = 0;
    EXPECT_FALSE(stream.ReadBits(&none, 1));
}

// A stream over received bytes reads them in place; writing appends after
// them into the stream's own copy.
TEST(BitStream, AStreamOverReceivedBytesCopiesThemBeforeWriting)
{
    uint8_t data[1] = {0xF0};
    BitStream stream(data, 1);
    EXPECT_EQ(data, stream.GetData());
    stream.Write1();
    EXPECT_NE(data, stream.GetData());
    data[0] = 0;
    EXPECT_EQ((std::vector<uint8_t>{0xF0, 0x80}), Bytes(stream));
    EXPECT_EQ(9u, stream.GetNumberOfBitsUsed());
}
