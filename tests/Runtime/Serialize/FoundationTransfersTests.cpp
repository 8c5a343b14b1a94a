/*
 * Pins down the stored form of Gradient, Hash128 and StreamedResource, and checks that what is
 * written can be read back. Write produces the bytes of a value and Tree the type tree describing
 * them, both through the value's own transfer code. Read and ReadConverting then load those bytes,
 * as written or with their byte order swapped along the tree. The converting reader needs the
 * tree, so a test makes it from the same value before reading.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/MemoryCacher.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "tests/support/TypeTreeByteSwap.h"

namespace foundation_transfer_tests
{
// CompleteWriting has to run before out is handed back, as it ends the write that the cacher
// passes on to out.
template<class T>
dynamic_array<uint8_t> Write(T& value)
{
    dynamic_array<uint8_t> out;
    MemoryCacheWriter cacher(out);
    StreamWriteTransfer writer;
    writer.SetupWrite(cacher);
    writer.Transfer(value, "Base");
    writer.CompleteWriting();
    return out;
}

// Runs the same transfer as Write, but with a transfer that records type names, sizes and flags
// instead of values.
template<class T>
TypeTree Tree(T& value)
{
    TypeTree tree;
    TypeTreeTransfer transfer(tree, 0, nullptr, 0);
    transfer.Transfer(value, "Base");
    return tree;
}

// Reader decides the byte order: StreamReadTransfer takes the bytes as they stand and
// SwappedStreamReadTransfer swaps them. The result is what EndRead reports, which for a full read
// is the number of bytes, 68 for a gradient.
template<class Reader, class T>
size_t Read(T& value, dynamic_array<uint8_t>& bytes)
{
    MemoryCacheReader cacher(bytes);
    Reader reader(0, kMemBaseObject);
    reader.SetupRead(cacher, 0, bytes.size());
    reader.Transfer(value, "Base");
    return reader.EndRead();
}

// Unlike Read, this goes by the type tree of the stored data, and the byte order is a run-time
// flag rather than a reader type.
template<class T>
void ReadConverting(T& value, const TypeTree& tree, dynamic_array<uint8_t>& bytes, bool swapped)
{
    MemoryCacheReader cacher(bytes);
    ConvertingReadTransfer reader(tree.Root(), 0, bytes.size(), swapped ? kSwapEndianess : 0u, kMemBaseObject);
    reader.SetupRead(cacher);
    reader.Transfer(value, "Base");
    reader.EndRead();
}

bool SameGradient(const Gradient& a, const Gradient& b)
{
    // The whole arrays are compared, including slots beyond the key counts, so a round trip has to
    // keep unused keys and times too.
    return std::memcmp(a.m_Keys, b.m_Keys, sizeof(a.m_Keys)) == 0 &&
           std::memcmp(a.m_ColorTimes, b.m_ColorTimes, sizeof(a.m_ColorTimes)) == 0 &&
           std::memcmp(a.m_AlphaTimes, b.m_AlphaTimes, sizeof(a.m_AlphaTimes)) == 0 &&
           a.m_NumColorKeys == b.m_NumColorKeys && a.m_NumAlphaKeys == b.m_NumAlphaKeys;
}

// Slots not set here, and the alpha count, keep what a new Gradient holds.
Gradient ThreeKeys()
{
    Gradient gradient;
    gradient.m_NumColorKeys = 3;
    gradient.m_Keys[0] = ColorRGBA32(1, 2, 3, 4);
    gradient.m_Keys[1] = ColorRGBA32(5, 6, 7, 8);
    gradient.m_Keys[2] = ColorRGBA32(9, 10, 11, 12);
    gradient.m_ColorTimes[1] = 0x1234;
    gradient.m_ColorTimes[2] = 65535;
    return gradient;
}

TEST(FoundationTransfers, GradientLayoutAndItsReaders)
{
    Gradient gradient = ThreeKeys();
    dynamic_array<uint8_t> bytes = Write(gradient);
    // Eight colours of 4 bytes, eight colour times and eight alpha times of 2 bytes and two counts
    // of 1 byte make 32 + 16 + 16 + 2 = 66. So ctime1 is at 32 + 2 = 34 and the colour count at
    // 64.
    ASSERT_EQ(68u, bytes.size());  // 66 bytes and 2 of alignment
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4));
    EXPECT_EQ(0x34, bytes[34]);  // ctime1, little-endian
    EXPECT_EQ(3, bytes[64]);

    const TypeTree tree = Tree(gradient);
    EXPECT_STREQ("GradientNEW", tree.Root().GetTypeName());
    const TypeTreeIterator key = FindNodeByPath(tree.Root(), "key0");
    EXPECT_STREQ("ColorRGBA", key.GetTypeName());
    EXPECT_EQ(2, key->m_Version);
    EXPECT_STREQ("unsigned int", FindNodeByPath(key, "rgba").GetTypeName());
    EXPECT_STREQ("UInt16", FindNodeByPath(tree.Root(), "atime7").GetTypeName());
    EXPECT_EQ(kAlignBytesFlag, FindNodeByPath(tree.Root(), "m_NumAlphaKeys")->m_MetaFlags & kAlignBytesFlag);
    // The tree's size leaves out the fill bytes, which is why it is 66 while the stream has 68.
    EXPECT_EQ(66, tree.Root()->m_ByteSize);

    Gradient native;
    EXPECT_EQ(68u, Read<StreamReadTransfer>(native, bytes));
    EXPECT_TRUE(SameGradient(gradient, native));

    // A big-endian file swaps the times but stores the colours as their bytes.
    dynamic_array<uint8_t> swapped = bytes;
    ASSERT_TRUE(orvex::test::SwapBytesAlongTypeTree(tree, swapped.data(), swapped.size()));
    // The colour is an unsigned int in the tree, yet its first byte is still 1 and not 4; the time
    // 0x1234 does turn round, to 12 34.
    EXPECT_EQ(1, swapped[0]);
    EXPECT_EQ(0x12, swapped[34]);
    Gradient fromSwapped;
    Read<SwappedStreamReadTransfer>(fromSwapped, swapped);
    EXPECT_TRUE(SameGradient(gradient, fromSwapped));
    for (bool swap : {false, true})
    {
        Gradient converted;
        ReadConverting(converted, tree, swap ? swapped : bytes, swap);
        EXPECT_TRUE(SameGradient(gradient, converted)) << swap;
    }
}

TEST(FoundationTransfers, AGradientReadWithOneKeyHasTwo)
{
    Gradient gradient = ThreeKeys();
    dynamic_array<uint8_t> bytes = Write(gradient);
    // Patching the written bytes gives counts that the reader has to correct: 1 is raised to 2 and
    // 12 is cut to the 8 slots there are.
    bytes[64] = 1;   // m_NumColorKeys
    bytes[65] = 12;  // m_NumAlphaKeys
    Gradient read;
    Read<StreamReadTransfer>(read, bytes);
    EXPECT_EQ(2, read.m_NumColorKeys);
    EXPECT_EQ(8, read.m_NumAlphaKeys);
    // Key 1 was (5, 6, 7, 8). It takes the red, green and blue of key 0 but keeps its own alpha of
    // 8, and its time moves to the end, 65535.
    EXPECT_EQ(ColorRGBA32(1, 2, 3, 8), read.m_Keys[1]);
    EXPECT_EQ(65535, read.m_ColorTimes[1]);
}

TEST(FoundationTransfers, HashesAndStreamedResources)
{
    Hash128 hash;
    // The values run 0, 17, 34 up to 255, all different, so a byte in the wrong place would show.
    for (int i = 0; i < 16; ++i)
        hash.hashData.bytes[i] = static_cast<uint8_t>(i * 17);
    dynamic_array<uint8_t> hashBytes = Write(hash);
    EXPECT_EQ(16u, hashBytes.size());
    const TypeTree hashTree = Tree(hash);
    EXPECT_STREQ("Hash128", hashTree.Root().GetTypeName());
    EXPECT_EQ(16u, hashTree.Root().ChildCount());
    EXPECT_STREQ("UInt8", FindNodeByPath(hashTree.Root(), "bytes[15]").GetTypeName());
    Hash128 hashRead;
    // The bytes go unswapped into the swapping reader: the hash is stored as single bytes, which
    // have no byte order to change.
    Read<SwappedStreamReadTransfer>(hashRead, hashBytes);
    EXPECT_EQ(hash, hashRead);

    StreamedResource resource;
    resource.m_Source = "abc";
    resource.m_Offset = 0x0102030405060708ull;
    resource.m_Size = 9;
    dynamic_array<uint8_t> bytes = Write(resource);
    // That is 4 + 3 + 1 + 8 + 8 bytes, so m_Offset starts at byte 8 with its lowest byte, 0x08.
    ASSERT_EQ(24u, bytes.size());  // length, "abc", one fill byte, two 64-bit values
    EXPECT_EQ(8, bytes[8]);
    const TypeTree tree = Tree(resource);
    EXPECT_STREQ("StreamedResource", tree.Root().GetTypeName());
    EXPECT_EQ(kAlignBytesFlag, FindNodeByPath(tree.Root(), "m_Source")->m_MetaFlags & kAlignBytesFlag);
    EXPECT_STREQ("UInt64", FindNodeByPath(tree.Root(), "m_Size").GetTypeName());
    dynamic_array<uint8_t> swapped = bytes;
    ASSERT_TRUE(orvex::test::SwapBytesAlongTypeTree(tree, swapped.data(), swapped.size()));
    StreamedResource read;
    Read<SwappedStreamReadTransfer>(read, swapped);
    EXPECT_EQ(resource, read);
}
}
