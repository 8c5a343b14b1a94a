/*
 * Checks the serialization backends against one another by running the same templated Transfer
 * methods through a stream writer, native and byte-swapped readers, a type tree builder and a
 * reference visitor. Small structs with known defaults serve as fixtures: a value is written to a
 * byte buffer, the bytes are compared with a literal or read back into a second value, and the
 * type tree is inspected for names, sizes, flags and indices. Later tests damage counts and sizes
 * on purpose and expect a reader to report the overrun. The last ones work on engine objects,
 * which the tests produce and destroy themselves.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Serialize/MemoryCacher.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "tests/support/AllFieldKinds.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TransferRoundTrip.h"
#include "tests/support/TypeTreeByteSwap.h"

namespace
{
using orvex::test::AllFieldKinds;

// Takes a non-const reference because Transfer methods serve reading and writing alike. The cacher
// is built over out, so CompleteWriting has to run before out is handed back.
template<class T>
dynamic_array<uint8_t> WriteBytes(T& value, TransferInstructionFlags flags = 0)
{
    dynamic_array<uint8_t> out;
    MemoryCacheWriter cacher(out);
    StreamWriteTransfer writer(flags);
    writer.SetupWrite(cacher);
    writer.Transfer(value, "Base");
    writer.CompleteWriting();
    return out;
}

// Reads value from bytes; answers the position the reader reached.
template<class Reader, class T>
size_t ReadBytes(T& value, dynamic_array<uint8_t>& bytes, TransferInstructionFlags flags = 0,
                 bool* outOfBounds = nullptr)
{
    MemoryCacheReader cacher(bytes);
    Reader reader(flags, kMemBaseObject);
    reader.SetupRead(cacher, 0, bytes.size());
    reader.Transfer(value, "Base");
    // Stored on each call that passes a pointer, so a caller may reuse one variable for several
    // reads. It is taken while the read is still open, before EndRead.
    if (outOfBounds != nullptr)
        *outOfBounds = reader.GetCachedReader().IsOutOfBounds();
    return reader.EndRead();
}

// Passes no object to the transfer, unlike the ObjectTransfer tests, so trees from here serve for
// names, sizes, flags and indices but not for checks on field offsets.
template<class T>
TypeTree TreeOf(T& value, TransferInstructionFlags flags = 0)
{
    TypeTree tree;
    TypeTreeTransfer transfer(tree, flags, nullptr, 0);
    transfer.Transfer(value, "Base");
    return tree;
}

// A std::vector lets EXPECT_EQ compare the bytes with a braced literal.
std::vector<uint8_t> AsVector(const dynamic_array<uint8_t>& bytes)
{
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

dynamic_array<uint8_t> FromBytes(std::initializer_list<uint8_t> bytes)
{
    dynamic_array<uint8_t> out;
    out.assign(bytes.begin(), bytes.end());
    return out;
}

// The defaults make each byte recognizable: a has four different bytes, so byte order shows, and d
// is all 0xFF, so zero fill in front of it stands out.
struct IntBoolBoolAlignInt
{
    DECLARE_SERIALIZE(IntBoolBoolAlignInt)
    int32_t a = 0x01020304;
    bool b = true;
    bool c = true;
    int32_t d = -1;
};
template<class TransferFunction>
void IntBoolBoolAlignInt::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(a, "a");
    transfer.Transfer(b, "b");
    transfer.Transfer(c, "c");
    // Four bytes of a and two bools end at 6, so this adds two fill bytes and d starts at 8.
    // Without it d would follow c directly.
    transfer.Align();
    transfer.Transfer(d, "d");
}

TEST(TransferLayout, FillBytesOnlyWhereTheClassAligns)
{
    IntBoolBoolAlignInt value;
    // The expected bytes are those of a little-endian host. The stream takes 12 bytes, while the
    // root node below reports 4 + 1 + 1 + 4 = 10.
    EXPECT_EQ((std::vector<uint8_t>{4, 3, 2, 1, 1, 1, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), AsVector(WriteBytes(value)));

    const TypeTree tree = TreeOf(value);
    const TypeTreeIterator root = tree.Root();
    EXPECT_STREQ("IntBoolBoolAlignInt", root.GetTypeName());
    EXPECT_STREQ("Base", root.GetFieldName());
    EXPECT_EQ(10, root->m_ByteSize);  // fill bytes are not counted
    EXPECT_EQ(kAnyChildUsesAlignBytesFlag, root->m_MetaFlags & kAnyChildUsesAlignBytesFlag);
    const TypeTreeIterator c = FindNodeByPath(root, "c");
    // Align marks the field transferred just before it, which is c; b stays unmarked, and the root
    // only notes that some child aligns.
    EXPECT_EQ(kAlignBytesFlag, c->m_MetaFlags);
    EXPECT_EQ(0u, FindNodeByPath(root, "b")->m_MetaFlags);
    EXPECT_STREQ("bool", c.GetTypeName());
    // EXPECT_EQ on C strings compares addresses: the node must point at the shared common string,
    // not at a copy with equal text.
    EXPECT_EQ(CommonString(bool), c.GetTypeName());
    // The five nodes are the root, a, b, c and d, numbered 0 to 4 in transfer order.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(i, tree.GetNode(static_cast<size_t>(i)).m_Index);
}

TEST(TransferLayout, StringsAreALengthTheCharactersAndFill)
{
    std::string text("abc");
    EXPECT_EQ((std::vector<uint8_t>{3, 0, 0, 0, 'a', 'b', 'c', 0}), AsVector(WriteBytes(text)));

    const TypeTree tree = TreeOf(text);
    const TypeTreeIterator root = tree.Root();
    EXPECT_STREQ("string", root.GetTypeName());
    const TypeTreeIterator array = root.FirstChild();
    EXPECT_STREQ("Array", array.GetFieldName());
    EXPECT_STREQ("Array", array.GetTypeName());
    EXPECT_EQ(1, array->m_IsArray);
    // The size is -1 because the length differs from string to string; only the size and data
    // children have a fixed one.
    EXPECT_EQ(-1, array->m_ByteSize);
    // The align flag sits on the Array node and accounts for the fill byte after the characters: 4
    // + 3 = 7, rounded up to 8.
    EXPECT_EQ(kAlignBytesFlag | kHideInEditorMask, array->m_MetaFlags);
    const TypeTreeIterator size = array.FirstChild();
    EXPECT_STREQ("size", size.GetFieldName());
    EXPECT_STREQ("int", size.GetTypeName());
    EXPECT_EQ(4, size->m_ByteSize);
    const TypeTreeIterator data = size.NextSibling();
    EXPECT_STREQ("data", data.GetFieldName());
    EXPECT_STREQ("char", data.GetTypeName());
    EXPECT_EQ(1, data->m_ByteSize);
    EXPECT_EQ(kHideInEditorMask, data->m_MetaFlags);
    EXPECT_TRUE(data.NextSibling().IsNull());

    std::string back;
    dynamic_array<uint8_t> bytes = WriteBytes(text);
    // The position is 8 and not 7, so the reader consumes the fill as well. A field after the
    // string would otherwise start one byte early.
    EXPECT_EQ(8u, ReadBytes<StreamReadTransfer>(back, bytes));
    EXPECT_EQ("abc", back);
}

// Holds raw bytes sent as a size followed by data. readSize keeps the size the transfer ended up
// with, and its start value of 0xFFFFFFFF tells a size read as 0 from one that was never set.
struct TypelessHolder
{
    DECLARE_SERIALIZE(TypelessHolder)
    std::vector<uint8_t> bytes;
    uint32_t readSize = 0xFFFFFFFF;
};
template<class TransferFunction>
void TypelessHolder::Transfer(TransferFunction& transfer)
{
    // Input when writing, output when reading: TransferTypeless may replace it, so the code below
    // uses size and not bytes.size().
    uint32_t size = static_cast<uint32_t>(bytes.size());
    transfer.TransferTypeless(&size, "m_Bytes");
    readSize = size;
    // Must stand between the two transfers: the size is known only after the first, and the second
    // needs a buffer of that length. A size the data cannot hold has become 0 by now, as the
    // damage test checks, so no oversized buffer is requested.
    if constexpr (TransferFunction::IsReading())
        bytes.resize(size);
    transfer.TransferTypelessData(size, bytes.empty() ? nullptr : bytes.data());
}

TEST(TransferLayout, TypelessData)
{
    TypelessHolder empty;
    dynamic_array<uint8_t> bytes = WriteBytes(empty);
    // An empty block is its count alone. It already ends on a multiple of four, so no fill
    // follows.
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0}), AsVector(bytes));
    bytes.push_back(0xEE);  // not touched by the read
    TypelessHolder back;
    EXPECT_EQ(4u, ReadBytes<StreamReadTransfer>(back, bytes));
    EXPECT_EQ(0u, back.readSize);

    TypelessHolder three;
    three.bytes = {7, 8, 9};
    // Count and data take 4 + 3 = 7 bytes, and one fill byte brings them to 8.
    EXPECT_EQ((std::vector<uint8_t>{3, 0, 0, 0, 7, 8, 9, 0}), AsVector(WriteBytes(three)));

    const TypeTree tree = TreeOf(three);
    const TypeTreeIterator node = tree.Root().FirstChild();
    EXPECT_STREQ("m_Bytes", node.GetFieldName());
    EXPECT_STREQ("TypelessData", node.GetTypeName());
    EXPECT_EQ(1, node->m_IsArray);
    EXPECT_EQ(kAlignBytesFlag, node->m_MetaFlags & kAlignBytesFlag);
    EXPECT_STREQ("UInt8", node.LastChild().GetTypeName());
    EXPECT_EQ(1, node.LastChild()->m_ByteSize);
}

TEST(TransferLayout, TheSwappedReaderSwapsCounts)
{
    // The count 3 is stored high byte first. Read natively it would be 0x03000000, far more than
    // the three bytes present. The single-byte elements look the same in both orders, so only the
    // count tests the swap, and the end at 4 + 3 = 7 shows that a plain byte vector takes no fill.
    dynamic_array<uint8_t> bytes = FromBytes({0, 0, 0, 3, 1, 2, 3});
    std::vector<uint8_t> values;
    EXPECT_EQ(7u, ReadBytes<SwappedStreamReadTransfer>(values, bytes));
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), values);
}

// The debug field stands between two ordinary ones so that leaving it out of the numbering shows
// in the index of b.
struct WithDebugField
{
    DECLARE_SERIALIZE(WithDebugField)
    int32_t a = 0, debug = 0, b = 0;
};
template<class TransferFunction>
void WithDebugField::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(a, "a");
    transfer.Transfer(debug, "debug", kDebugPropertyMask);
    transfer.Transfer(b, "b");
}

struct OwnTypeName
{
    DECLARE_SERIALIZE(OwnTypeName)
    std::vector<int32_t> values{1, 2};
};
template<class TransferFunction>
void OwnTypeName::Transfer(TransferFunction& transfer)
{
    transfer.TransferWithTypeString(values, "values", "staticvector", kAlignBytesFlag);
}

TEST(TransferLayout, AFieldUnderATypeNameOfItsOwn)
{
    OwnTypeName value;
    // The count and two integers make 12 bytes, so the align flag adds no fill here; it shows only
    // in the tree.
    EXPECT_EQ((std::vector<uint8_t>{2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}), AsVector(WriteBytes(value)));
    const TypeTree tree = TreeOf(value);
    const TypeTreeIterator node = tree.Root().FirstChild();
    EXPECT_EQ(CommonString(staticvector), node.GetTypeName());
    EXPECT_EQ(kAlignBytesFlag, node->m_MetaFlags & kAlignBytesFlag);
    EXPECT_STREQ("Array", node.FirstChild().GetFieldName());
}

// By default the root, a, debug and b are numbered 0, 1, 2 and 3. With the flag, debug gets -1 and
// b moves up to 2, yet the debug node stays in the tree and can still be found by path.
TEST(TransferLayout, DebugPropertiesGetNoIndexWhenAsked)
{
    WithDebugField value;
    const TypeTree indexed = TreeOf(value);
    EXPECT_EQ(2, FindNodeByPath(indexed.Root(), "debug")->m_Index);
    EXPECT_EQ(3, FindNodeByPath(indexed.Root(), "b")->m_Index);
    const TypeTree release = TreeOf(value, kIgnoreDebugPropertiesForIndex);
    EXPECT_EQ(-1, FindNodeByPath(release.Root(), "debug")->m_Index);
    EXPECT_EQ(2, FindNodeByPath(release.Root(), "b")->m_Index);
    EXPECT_EQ(kDebugPropertyMask, FindNodeByPath(release.Root(), "debug")->m_MetaFlags);
}

// ---- every field kind, both byte orders

TEST(TransferRoundTrip, EveryFieldKindInBothByteOrders)
{
    AllFieldKinds source;
    source.Fill();
    dynamic_array<uint8_t> native = WriteBytes(source);
    const TypeTree tree = TreeOf(source);

    AllFieldKinds back;
    EXPECT_EQ(native.size(), ReadBytes<StreamReadTransfer>(back, native));
    EXPECT_TRUE(source == back);

    // The tree is needed because the bytes alone do not tell where a field starts or how wide it
    // is, and the swap depends on both.
    const std::vector<uint8_t> swapped = orvex::test::SwappedAlongTypeTree(tree, native.data(), native.size());
    ASSERT_EQ(native.size(), swapped.size());
    // Guards the checks below: if the swap changed nothing, reading with the swapped reader would
    // prove little.
    EXPECT_NE(AsVector(native), swapped);
    dynamic_array<uint8_t> big;
    big.assign(swapped.begin(), swapped.end());
    AllFieldKinds backSwapped;
    // Starts as true so that the EXPECT_FALSE below passes only if the read really stored false.
    bool outOfBounds = true;
    EXPECT_EQ(big.size(), ReadBytes<SwappedStreamReadTransfer>(backSwapped, big, 0, &outOfBounds));
    EXPECT_FALSE(outOfBounds);
    EXPECT_TRUE(source == backSwapped);

    // The same bytes through the native reader are not the same object.
    AllFieldKinds misread;
    ReadBytes<StreamReadTransfer>(misread, big);
    EXPECT_FALSE(source == misread);

    // And an empty value round-trips too.
    AllFieldKinds empty;
    dynamic_array<uint8_t> emptyBytes = WriteBytes(empty);
    AllFieldKinds emptyBack;
    // Filled before the read so that a reader which skips empty containers or zero values leaves
    // old contents behind and fails the comparison.
    emptyBack.Fill();
    ReadBytes<StreamReadTransfer>(emptyBack, emptyBytes);
    EXPECT_TRUE(empty == emptyBack);
}

// ---- damaged counts and sizes

const char* const kCorruptedText = "is corrupted! Remove it and launch orvex again!";

// All three fields start with values or are given some by the test, or come after the damage, so
// what the read does to them can be seen. In particular, after begins at 5, and a result of 0
// means it was overwritten.
struct CountThenInt
{
    DECLARE_SERIALIZE(CountThenInt)
    std::vector<int32_t> values{1, 2};
    std::vector<std::string> texts;
    int32_t after = 5;
};
template<class TransferFunction>
void CountThenInt::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(values, "values");
    transfer.Transfer(texts, "texts");
    transfer.Transfer(after, "after");
}

TEST(TransferDamage, CountsTheDataCannotHoldLeaveTheContainerEmpty)
{
    // The third case claims 4 integers but has 12 bytes left, enough for 3. In the fourth, values
    // has a count of 0 and texts claims 3 strings with 8 bytes left; each string needs at least
    // its 4-byte length, so 12 would be required.
    const struct
    {
        const char* what;
        std::initializer_list<uint8_t> bytes;
    } cases[] = {
        {"negative count", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 9, 0, 0, 0}},
        {"huge count", {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 9, 0, 0, 0}},
        {"one element too many", {4, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 9, 0, 0, 0}},
        {"strings of at least 4 bytes each", {0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        dynamic_array<uint8_t> bytes = FromBytes(c.bytes);
        orvex::test::LogCapture log;
        CountThenInt value;
        // With values filled by its default, both containers start non-empty, so an empty one was
        // emptied by the read.
        value.texts = {"x"};
        bool outOfBounds = false;
        ReadBytes<StreamReadTransfer>(value, bytes, 0, &outOfBounds);
        EXPECT_TRUE(outOfBounds) << c.what;
        // One message per damaged object: the fields read after the damage must not log it again.
        EXPECT_EQ(1u, log.CountContaining(kCorruptedText)) << c.what;
        EXPECT_TRUE(value.texts.empty() || value.values.empty()) << c.what;
        EXPECT_EQ(0, value.after) << c.what;  // everything after the damage reads as zero
    }

    // A string longer than what is left, and typeless data likewise.
    dynamic_array<uint8_t> text = FromBytes({200, 0, 0, 0, 'a', 'b'});
    std::string s = "keep";
    bool outOfBounds = false;
    ReadBytes<StreamReadTransfer>(s, text, 0, &outOfBounds);
    EXPECT_TRUE(outOfBounds);
    EXPECT_TRUE(s.empty());

    // In swapped order the size is 0x40 = 64, with two bytes left. The holder must see 0, since it
    // resizes its buffer by that value.
    dynamic_array<uint8_t> typeless = FromBytes({0, 0, 0, 0x40, 1, 2});
    TypelessHolder holder;
    ReadBytes<SwappedStreamReadTransfer>(holder, typeless, 0, &outOfBounds);
    EXPECT_TRUE(outOfBounds);
    EXPECT_EQ(0u, holder.readSize);

    // The count bytes are -16 as a signed integer. The map starts with an entry, so being empty
    // afterwards is the work of the read.
    std::map<std::string, int32_t> map{{"a", 1}};
    dynamic_array<uint8_t> mapBytes = FromBytes({0xF0, 0xFF, 0xFF, 0xFF});
    ReadBytes<StreamReadTransfer>(map, mapBytes, 0, &outOfBounds);
    EXPECT_TRUE(outOfBounds);
    EXPECT_TRUE(map.empty());
}

// The count check answers from the reader's current block where it can: the
// block ends at the object's end, so an object inside larger data refuses a
// count the data (but not the object) could hold, and a count that runs past
// the block into the object's next blocks is still taken.
TEST(TransferDamage, CountsAreBoundedByTheObjectNotTheBlockOrTheData)
{
    const struct
    {
        const char* what;
        size_t objectStart;
        int32_t storedCount;
        size_t objectElements;  // elements the object's bytes hold after the count
        bool fits;
    } cases[] = {
        {"within the first block", 0, 10, 10, true},
        {"across three blocks", 0, 150, 150, true},
        {"one past the object, data follows", 0, 11, 10, false},
        {"one past an object ending mid-block", 20, 3, 2, false},
        {"one past an object ending two blocks on", 100, 120, 119, false},
        {"an object starting in a later block", 300, 40, 40, true},
    };
    for (const auto& c : cases)
    {
        dynamic_array<uint8_t> bytes;
        // The buffer extends well past each object and is filled with 7, so a count that is one
        // too high would find readable bytes. Only the object's own end can make the reader refuse
        // it.
        bytes.resize_initialized(1024, 7);
        std::memcpy(bytes.data() + c.objectStart, &c.storedCount, 4);
        // Four bytes of count plus four per element. For the third case that is 44 bytes, while a
        // count of 11 needs 48; for the fifth the object runs from 100 to 580, and a count of 120
        // needs 4 bytes more.
        const size_t objectSize = 4 + 4 * c.objectElements;
        MemoryCacheReader cacher(bytes);
        // Set up by hand because ReadBytes starts at 0 and takes the whole buffer as the object,
        // while these cases need an object that covers just part of it.
        StreamReadTransfer reader(0, kMemBaseObject);
        reader.SetupRead(cacher, c.objectStart, objectSize);
        orvex::test::LogCapture log;
        // One element to begin with, so a refused count has to clear the vector and not merely
        // leave it alone.
        std::vector<int32_t> values{1};
        reader.Transfer(values, "values");
        EXPECT_EQ(c.fits, !reader.GetCachedReader().IsOutOfBounds()) << c.what;
        EXPECT_EQ(c.fits ? size_t(c.storedCount) : 0u, values.size()) << c.what;
        EXPECT_EQ(c.fits ? 0u : 1u, log.CountContaining(kCorruptedText)) << c.what;
        reader.EndRead();
    }
}

struct StoredBools
{
    DECLARE_SERIALIZE(StoredBools)
    bool single = false;
    dynamic_array<bool> many;
};
template<class TransferFunction>
void StoredBools::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(single, "single");
    transfer.Align();
    transfer.Transfer(many, "many");
}

// A stored byte other than 0 and 1 is no bool: every reader makes it true
// (byte 1) as it reads it, for single fields and arrays alike, so nothing
// ever loads a bool holding another byte.
TEST(TransferDamage, StoredBoolBytesBeyond1ReadAsTrueInEveryReader)
{
    StoredBools stored;
    stored.single = true;
    stored.many = {true, false, true};
    dynamic_array<uint8_t> bytes = WriteBytes(stored);
    ASSERT_EQ(11u, bytes.size()) << "single, fill, count, three elements";
    // Byte 0 is single, 1 to 3 are fill, 4 to 7 the count and 8 to 10 the elements. Byte 9 stays 0
    // to check that a stored false is still false.
    bytes[0] = 2;
    bytes[8] = 0x80;
    bytes[10] = 0xFF;
    const TypeTree tree = TreeOf(stored);
    // Copies out the raw byte. Comparing the bool itself could hide a stray value, because the
    // compiler may assume that a bool holds only 0 or 1.
    auto byteOf = [](const bool& value) {
        uint8_t byte;
        std::memcpy(&byte, &value, 1);
        return byte;
    };
    for (orvex::test::Reader reader : orvex::test::kAllReaders)
    {
        SCOPED_TRACE(orvex::test::ReaderName(reader));
        StoredBools read;
        ASSERT_TRUE(orvex::test::ReadValueBytes(read, bytes, tree, reader));
        EXPECT_EQ(1, byteOf(read.single));
        ASSERT_EQ(3u, read.many.size());
        EXPECT_EQ(1, byteOf(read.many[0]));
        EXPECT_EQ(0, byteOf(read.many[1]));
        EXPECT_EQ(1, byteOf(read.many[2]));
    }
}

// ---- persistent references

struct References
{
    DECLARE_SERIALIZE(References)
    PPtr<Object> strong;
    PPtr<Object> plain;
    std::vector<PPtr<Object>> list;
    ImmediatePtr<Object> immediate;
};
template<class TransferFunction>
void References::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(strong, "strong", kStrongPPtrMask);
    transfer.Transfer(plain, "plain");
    transfer.Transfer(list, "list", kStrongPPtrMask | kHideInEditorMask);
    transfer.Transfer(immediate, "immediate");
}

TEST(PersistentReferences, InMemoryIDsAndNullInFiles)
{
    Object* target = Object::Produce(18, 0, kMemBaseObject, kCreateDefault);
    References source;
    source.strong = PPtr<Object>(target);
    source.plain = PPtr<Object>(-40);
    source.list = {PPtr<Object>(7)};
    source.immediate = target;

    // Without the file flag the instance ID travels in m_FileID.
    dynamic_array<uint8_t> bytes = WriteBytes(source);
    // Each reference takes 4 + 8 = 12 bytes with no fill between. strong starts at 0, plain at 12,
    // the list's count at 24, its one element at 28 and immediate at 40, for 52 in all.
    ASSERT_EQ(12u * 3 + 4 + 12, bytes.size());
    int32_t fileID;
    int64_t pathID;
    // Copied with memcpy because the 8-byte path ID starts at offset 4, where a direct 64-bit load
    // might be misaligned.
    std::memcpy(&fileID, bytes.data(), 4);
    std::memcpy(&pathID, bytes.data() + 4, 8);
    EXPECT_EQ(target->GetInstanceID(), fileID);
    EXPECT_EQ(0, pathID);
    References back;
    ReadBytes<StreamReadTransfer>(back, bytes);
    EXPECT_EQ(source.strong, back.strong);
    EXPECT_EQ(-40, back.plain.GetInstanceID());
    EXPECT_EQ(7, back.list[0].GetInstanceID());
    EXPECT_EQ(target, back.immediate.GetTarget());

    // In a file without a persistent manager every reference is (0, 0) and
    // reads back as null.
    dynamic_array<uint8_t> fileBytes = WriteBytes(source, kReadWriteFromSerializedFile);
    for (size_t i = 0; i < fileBytes.size(); ++i)
    {
        if (i < 24 || i >= 28)  // all but the list's count
        {
            EXPECT_EQ(0, fileBytes[i]) << i;
        }
    }
    References fromFile;
    // Set to a non-null ID first, so IsNull below shows that the read replaced it.
    fromFile.strong = PPtr<Object>(99);
    ReadBytes<StreamReadTransfer>(fromFile, fileBytes, kReadWriteFromSerializedFile);
    EXPECT_TRUE(fromFile.strong.IsNull());
    EXPECT_EQ(nullptr, fromFile.immediate.GetTarget());

    // A destroyed run-time object dereferences to null.
    DestroySingleObject(target);
    EXPECT_EQ(nullptr, source.strong.Dereference());
    EXPECT_EQ(nullptr, static_cast<Object*>(PPtr<Object>()));

    const TypeTree tree = TreeOf(source);
    const TypeTreeIterator strong = FindNodeByPath(tree.Root(), "strong");
    EXPECT_STREQ("PPtr<Object>", strong.GetTypeName());
    // Compares addresses again: the name has to be the shared common string for this type.
    EXPECT_EQ(CommonString(PPtr_Object), strong.GetTypeName());
    EXPECT_EQ(12, strong->m_ByteSize);
    EXPECT_STREQ("m_FileID", strong.FirstChild().GetFieldName());
    EXPECT_STREQ("int", strong.FirstChild().GetTypeName());
    // The flag given to the strong field reaches its children, where it is combined with the hide
    // flag they have on their own.
    EXPECT_EQ(kHideInEditorMask | kStrongPPtrMask, strong.FirstChild()->m_MetaFlags);
    EXPECT_STREQ("m_PathID", strong.LastChild().GetFieldName());
    EXPECT_STREQ("SInt64", strong.LastChild().GetTypeName());
    EXPECT_EQ(8, strong.LastChild()->m_ByteSize);
}

// Logs each ID with the flags it arrives under and then answers with a replacement. It does not
// own remap; the test destroys that object.
struct RecordingFunctor : GenerateIDFunctor
{
    InstanceID GenerateInstanceID(InstanceID id, TransferMetaFlags flags) override
    {
        seen.push_back({id, flags});
        // Null stays null even when remapping. Without a remap target the answer is the ID plus
        // 1000, so 1 gives 1001, and a write-back that should not happen would be visible in the
        // field.
        return id == 0 ? 0 : (remap != nullptr ? remap->GetInstanceID() : id + 1000);
    }
    std::vector<std::pair<InstanceID, TransferMetaFlags>> seen;
    Object* remap = nullptr;
};

TEST(PersistentReferences, TheVisitorSeesMetaFlagsAndRetargetsOnWriteBack)
{
    Object* first = Object::Produce(18, 0, kMemBaseObject, kCreateDefault);
    Object* second = Object::Produce(18, 0, kMemBaseObject, kCreateDefault);
    References refs;
    refs.strong = PPtr<Object>(1);
    refs.plain = PPtr<Object>(2);
    refs.list = {PPtr<Object>(3), PPtr<Object>(4)};
    refs.immediate = first;

    RecordingFunctor collect;
    // False means that the functor's answers are dropped: strong still holds 1 after the walk, not
    // 1001.
    PPtrVisitTransfer visit(collect, false);
    visit.Transfer(refs, "Base");
    // Entries follow the order of References::Transfer. Both list elements appear with the flags
    // of the list, and plain and immediate, which pass none, appear with 0.
    const std::vector<std::pair<InstanceID, TransferMetaFlags>> expected = {
        {1, kStrongPPtrMask}, {2, 0}, {3, kStrongPPtrMask | kHideInEditorMask},
        {4, kStrongPPtrMask | kHideInEditorMask}, {first->GetInstanceID(), 0}};
    EXPECT_EQ(expected, collect.seen);
    EXPECT_EQ(1, refs.strong.GetInstanceID());  // no write-back
    // The flags of the last field must not remain set once the walk is over, or they would leak
    // into whatever is visited next.
    EXPECT_EQ(0u, visit.GetCurrentMetaFlags());

    RecordingFunctor remap;
    // With a target set, each non-null reference becomes the ID of second, including list elements
    // and the immediate pointer.
    remap.remap = second;
    PPtrVisitTransfer rewrite(remap, true);
    rewrite.Transfer(refs, "Base");
    EXPECT_EQ(second->GetInstanceID(), refs.strong.GetInstanceID());
    EXPECT_EQ(second->GetInstanceID(), refs.list[1].GetInstanceID());
    EXPECT_EQ(second, refs.immediate.GetTarget());

    // Fields that cannot hold references are not visited at all.
    AllFieldKinds all;
    all.Fill();
    RecordingFunctor fields;
    PPtrVisitTransfer allVisit(fields, false);
    allVisit.Transfer(all, "Base");
    // Tied to the references AllFieldKinds holds after Fill: adding one there changes this count,
    // and moving one to the front can change the flags checked next.
    EXPECT_EQ(4u, fields.seen.size());
    EXPECT_EQ(kStrongPPtrMask, fields.seen[0].second);
    DestroySingleObject(first);
    DestroySingleObject(second);
}

// ---- objects

TEST(ObjectTransfer, NamedObjectsStoreTheirNameFirst)
{
    // A class not built yet: a placeholder over the named object alone.
    Object* font = Object::Produce(128, 0, kMemBaseObject, kCreateDefault);
    font->SetName("abc");
    const char* before = font->GetName();
    font->SetName("abc");  // the same name: the interned string stays
    EXPECT_EQ(before, font->GetName());

    dynamic_array<uint8_t> bytes;
    MemoryCacheWriter cacher(bytes);
    // Written out instead of using WriteBytes, because the object is entered through
    // VirtualRedirectTransfer, which picks the Transfer of its actual class.
    StreamWriteTransfer writer;
    writer.SetupWrite(cacher);
    font->VirtualRedirectTransfer(writer);
    writer.CompleteWriting();
    // The same 8 bytes as a lone string "abc", so this object stores nothing besides its name.
    EXPECT_EQ((std::vector<uint8_t>{3, 0, 0, 0, 'a', 'b', 'c', 0}), AsVector(bytes));

    Object* copy = Object::Produce(128, 0, kMemBaseObject, kCreateDefault);
    MemoryCacheReader readCacher(bytes);
    StreamReadTransfer reader(0, copy->GetMemoryLabel());
    reader.SetupRead(readCacher, 0, bytes.size());
    copy->VirtualRedirectTransfer(reader);
    EXPECT_EQ(bytes.size(), reader.EndRead());
    EXPECT_STREQ("abc", copy->GetName());

    TypeTree tree;
    GenerateTypeTree(*font, tree);
    EXPECT_STREQ("Base", tree.Root().GetFieldName());
    EXPECT_STREQ("Font", tree.Root().GetTypeName());
    EXPECT_EQ(0, tree.Root().GetByteOffset());
    const TypeTreeIterator name = tree.Root().FirstChild();
    EXPECT_EQ(CommonString(m_Name), name.GetFieldName());
    EXPECT_STREQ("string", name.GetTypeName());
    EXPECT_EQ(kHideInEditorMask, name->m_MetaFlags & kHideInEditorMask);
    // The exact offset is left open; the name only has to lie past the object's start and within
    // the size registered for its class.
    EXPECT_GT(name.GetByteOffset(), 0);
    EXPECT_LT(name.GetByteOffset(), FindClassInfo(128)->size);
    DestroySingleObject(font);
    DestroySingleObject(copy);
}

TEST(ObjectTransfer, TypeTreesOfWholeObjectsRecordFieldOffsets)
{
    // Has to come before Produce so that class 299 is known. The static_cast below relies on this
    // ID belonging to AllFieldKindsObject.
    orvex::test::RegisterAllFieldKindsObjectClass();
    Object* object = Object::Produce(299, 0, kMemBaseObject, kCreateDefault);
    ASSERT_NE(nullptr, object);
    auto* fields = static_cast<orvex::test::AllFieldKindsObject*>(object);
    TypeTree tree;
    GenerateTypeTree(*object, tree);
    EXPECT_STREQ("AllFieldKindsObject", tree.Root().GetTypeName());
    // Measures the distance from the object's start using real addresses, so the expected offsets
    // follow the compiler's layout and need no update when fields move.
    const auto offsetOf = [&](const void* member) {
        return static_cast<int32_t>(static_cast<const uint8_t*>(member) - reinterpret_cast<const uint8_t*>(object));
    };
    EXPECT_EQ(offsetOf(&fields->m_Fields), FindNodeByPath(tree.Root(), "m_Fields").GetByteOffset());
    EXPECT_EQ(offsetOf(&fields->m_Fields.m_Int), FindNodeByPath(tree.Root(), "m_Fields.m_Int").GetByteOffset());
    EXPECT_EQ(offsetOf(&fields->m_Fields.m_Pair.second),
              FindNodeByPath(tree.Root(), "m_Fields.m_Pair.second").GetByteOffset());
    // Array elements are described by a stand-in, which lies outside the object.
    EXPECT_EQ(-1, FindNodeByPath(tree.Root(), "m_Fields.m_Nested.Array.data").GetByteOffset());
    EXPECT_EQ(-1, FindNodeByPath(tree.Root(), "m_Fields.m_Nested.Array.data.m_Value").GetByteOffset());
    DestroySingleObject(object);
}

// Checks that these manager classes transfer no fields of their own: their trees are a single root
// node and their streams are empty.
TEST(ObjectTransfer, ManagerBasesDescribeARootOnly)
{
    Object* physics = Object::Produce(ClassNameToID("PhysicsManager"), 0, kMemBaseObject, kCreateDefault);
    TypeTree tree;
    GenerateTypeTree(*physics, tree);
    EXPECT_STREQ("PhysicsManager", tree.Root().GetTypeName());
    EXPECT_EQ(1u, tree.GetNodeCount());

    TypeTree baseTree;
    TypeTreeTransfer transfer(baseTree, 0, physics, 0);
    // The qualified name bypasses virtual dispatch, so the base version runs on a PhysicsManager
    // object and the root is named GlobalGameManager. A plain call would go to the override of the
    // actual class, if it has one.
    static_cast<GlobalGameManager*>(physics)->GlobalGameManager::VirtualRedirectTransfer(transfer);
    EXPECT_STREQ("GlobalGameManager", baseTree.Root().GetTypeName());
    EXPECT_STREQ("Base", baseTree.Root().GetFieldName());
    EXPECT_EQ(1u, baseTree.GetNodeCount());

    // The stream backends write nothing for them.
    dynamic_array<uint8_t> bytes;
    MemoryCacheWriter cacher(bytes);
    StreamWriteTransfer writer;
    writer.SetupWrite(cacher);
    physics->VirtualRedirectTransfer(writer);
    writer.CompleteWriting();
    EXPECT_TRUE(bytes.empty());
    DestroySingleObject(physics);
}
}
