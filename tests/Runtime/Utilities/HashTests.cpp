#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Utilities/Hash128.h"
#include "Runtime/Utilities/HashString.h"
#include "Runtime/Utilities/MurmurHash.h"
#include "Runtime/Utilities/SpookyHash.h"

namespace
{
// The message of the published SpookyHash test: byte i is i + 128.
std::vector<uint8_t> SpookyTestMessage(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i + 128);
    return bytes;
}
}

TEST(SpookyHash, MatchesThePublishedV2ValuesOfShortMessages)
{
    // Hash32 with seed 0 of the first lengths of the published V2 test table.
    const uint32_t expected[12] = {0x6bf50919, 0x70de1d26, 0xa2b37298, 0x35bc5fbf, 0x8223b279, 0x5bcb315e,
                                   0x53fe88a1, 0xf9f1a233, 0xee193982, 0x54f86f29, 0xc8772d36, 0x9ed60886};
    const std::vector<uint8_t> message = SpookyTestMessage(512);
    for (size_t length = 0; length < 12; ++length)
        EXPECT_EQ(expected[length], SpookyHash::Hash32(message.data(), length, 0)) << "length " << length;
}

TEST(SpookyHash, LongPathStartsAt192Bytes)
{
    // Values of this implementation around the switch from the short path to
    // the 96-byte block path, kept so a change to either path shows.
    const std::vector<uint8_t> message = SpookyTestMessage(512);
    const struct
    {
        size_t length;
        uint32_t hash;
    } cases[] = {{190, 0x11efbbae}, {191, 0xe13d9e19}, {192, 0x77e012bd}, {193, 0x2d05114c}};
    for (const auto& c : cases)
        EXPECT_EQ(c.hash, SpookyHash::Hash32(message.data(), c.length, 0)) << "length " << c.length;

    // Unaligned input hashes like aligned input.
    std::vector<uint8_t> shifted(message.size() + 1);
    std::memcpy(shifted.data() + 1, message.data(), message.size());
    for (size_t length : {0u, 15u, 31u, 191u, 192u, 289u, 500u})
        EXPECT_EQ(SpookyHash::Hash32(message.data(), length, 7), SpookyHash::Hash32(shifted.data() + 1, length, 7))
            << "length " << length;
}

TEST(SpookyHash, SeedsAreReadAndResultsWritten)
{
    const std::vector<uint8_t> message = SpookyTestMessage(300);
    for (size_t length : {0u, 10u, 300u})
    {
        uint64_t a1 = 0, a2 = 0, b1 = 1, b2 = 0;
        SpookyHash::Hash128(message.data(), length, &a1, &a2);
        SpookyHash::Hash128(message.data(), length, &b1, &b2);
        EXPECT_NE(a1, b1) << "the seed changes the result, length " << length;
        EXPECT_EQ(a1, SpookyHash::Hash64(message.data(), length, 0));
    }
}

TEST(Hash128, FeedingChainsPiecesThroughTheSeeds)
{
    // An empty message with zero seeds is SpookyHash V2 of the empty message.
    Hash128 empty;
    HashBytes("", 0, empty);
    uint64_t h1 = 0, h2 = 0;
    SpookyHash::Hash128("", 0, &h1, &h2);
    EXPECT_EQ(h1, empty.hashData.u64[0]);
    EXPECT_EQ(h2, empty.hashData.u64[1]);
    EXPECT_EQ(static_cast<uint32_t>(h1), 0x6bf50919u);

    // Two pieces: the second is hashed with the first's result as seeds, which
    // is not the hash of the concatenation.
    const std::string first = "engine", second = "bundle";
    Hash128 chained;
    HashBytes(first.data(), first.size(), chained);
    HashBytes(second.data(), second.size(), chained);

    uint64_t s1 = 0, s2 = 0;
    SpookyHash::Hash128(first.data(), first.size(), &s1, &s2);
    SpookyHash::Hash128(second.data(), second.size(), &s1, &s2);
    EXPECT_EQ(Hash128(s1, s2), chained);
    const std::string joined = first + second;
    EXPECT_NE(ComputeHash128(joined.data(), joined.size()), chained);
}

TEST(Hash128, LayoutAndValues)
{
    Hash128 h(0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(i, h.hashData.bytes[i]) << "words are little-endian, byte " << i;
    EXPECT_TRUE(h.IsValid());
    EXPECT_FALSE(Hash128().IsValid());

    // Fixed-width values are fed as their bytes.
    Hash128 a, b;
    const uint32_t value = 0xA1B2C3D4u;
    HashValue(value, a);
    HashBytes(&value, 4, b);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(Hash128(1, 0) < Hash128(1, 1));
    EXPECT_TRUE(Hash128(0, 5) < Hash128(1, 0));
}

TEST(MurmurHash, ReferenceValues)
{
    struct Case
    {
        const char* text;
        uint64_t h64Seed0;
        uint64_t h64Seed1234;
        uint32_t h32Seed0;
        uint32_t h32SeedShader;
    };
    // Computed independently from the published algorithms.
    const Case cases[] = {
        {"", 0x0ull, 0xed3a6663690e3630ull, 0x0u, 0xe37c4f59u},
        {"a", 0x071717d2d36b6b11ull, 0xe90223dd85ed9800ull, 0x0803888bu, 0x541bc5c9u},
        {"abc", 0x9cc9c33498a95efbull, 0x6f68b6e7d1fcd0caull, 0x11589f67u, 0x4e0e2aa7u},
        {"hello world", 0xd3ba2368a832afceull, 0x45bdb14ed628cadeull, 0x9dfc8997u, 0xd9dcf393u},
        {"The quick brown fox jumps over the lazy dog", 0x5589ca33042a861bull, 0xf38241f13ae451dfull, 0x53e1b5e5u,
         0xe5809c92u},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        const size_t n = std::strlen(c.text);
        EXPECT_EQ(c.h64Seed0, MurmurHash64A(c.text, n, 0));
        EXPECT_EQ(c.h64Seed1234, MurmurHash64A(c.text, n, 0x1234));
        EXPECT_EQ(c.h32Seed0, MurmurHash2A(c.text, n, 0));
        EXPECT_EQ(c.h32SeedShader, MurmurHash2A(c.text, n, 0x9747b28c));
    }
}

TEST(HashString, FnvWithFinalMixing)
{
    // The empty text is the final mixing of the offset basis 0x811c9dc5.
    uint32_t h = 0x811c9dc5u;
    h += h << 13;
    h ^= h >> 7;
    h += h << 3;
    h ^= h >> 17;
    h += h << 5;
    EXPECT_EQ(h, HashString(""));
    EXPECT_EQ(0x5902879eu, HashString(""));
    EXPECT_EQ(HashString(""), HashString(nullptr));

    EXPECT_EQ(0xd94aa0cfu, HashString("a"));
    EXPECT_EQ(0xf9ffccc3u, HashString("Horizontal"));
    // Bytes from 0x80 up are sign-extended before the exclusive or.
    EXPECT_EQ(0x4aca278eu, HashString("\xC3\xA9"));
}
