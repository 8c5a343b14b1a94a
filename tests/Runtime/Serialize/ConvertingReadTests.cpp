/*
 * Checks that ConvertingReadTransfer can fill today's structures from bytes stored under another
 * layout. Each test writes a value to memory, builds or derives the TypeTree that describes those
 * bytes, and reads them into a structure whose fields may be reordered, renamed, retyped or new.
 * Fields that cannot be filled must keep their defaults, so the destinations start with values
 * that differ from the stored ones. Damaged counts, swapped byte order and the shortcut for
 * unchanged fields go through the same read helper. The conversion table is shared by the whole
 * process, and the helper fills it when it is empty.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Serialize/MemoryCacher.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "tests/support/AllFieldKinds.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TypeTreeByteSwap.h"

namespace converting_read_tests
{
using orvex::test::AllFieldKinds;

// Produces the stored side of a test. The root is named "Base" here and in StoredTree, which is
// also the name ReadConverting asks for by default, so a plain round trip reports no root
// mismatch.
template<class T>
dynamic_array<uint8_t> WriteStored(T& value)
{
    dynamic_array<uint8_t> out;
    MemoryCacheWriter cacher(out);
    StreamWriteTransfer writer;
    writer.SetupWrite(cacher);
    writer.Transfer(value, "Base");
    writer.CompleteWriting();
    return out;
}

// Runs the value's own Transfer against a tree builder, so the tree describes exactly the fields
// and order that WriteStored emits for the same type.
template<class T>
TypeTree StoredTree(T& value)
{
    TypeTree tree;
    TypeTreeTransfer transfer(tree, 0, nullptr, 0);
    transfer.Transfer(value, "Base");
    return tree;
}

// What a test can learn about a read besides the value: the position at which it ended and whether
// it broke a bound.
struct ConvertedRead
{
    size_t reached = 0;
    bool outOfBounds = false;
};

// Reads bytes stored under the layout of tree into value.
template<class T>
ConvertedRead ReadConverting(const TypeTree& tree, dynamic_array<uint8_t>& bytes, T& value,
                             TransferInstructionFlags flags = 0, const char* rootName = "Base",
                             const dynamic_array<uint8_t>* sameLayout = nullptr)
{
    // Registration happens only while the table is empty, so the exact count checked in
    // PrimitiveConversions holds whichever test runs first.
    if (GetRegisteredConversionCount() == 0)
        RegisterAllowedTypeConversions();
    MemoryCacheReader cacher(bytes);
    ConvertingReadTransfer reader(tree.Root(), 0, bytes.size(), flags, kMemBaseObject);
    reader.SetupRead(cacher);
    // A null sameLayout marks no field, and the read then goes through the stored tree alone.
    // Otherwise the array holds one byte for each node of that tree.
    reader.SetSameLayoutFields(sameLayout);
    reader.Transfer(value, rootName);
    ConvertedRead result;
    // The flag is taken before EndRead, so it tells of the transfer itself and not of anything
    // found while ending.
    result.outOfBounds = reader.GetCachedReader().IsOutOfBounds();
    result.reached = reader.EndRead();
    return result;
}

// Wraps one value so that the stored and the current side differ in the field's type alone: the
// type string and the field name are the same for every T.
template<class T>
struct OneField
{
    static const char* GetTypeString() { return "OneField"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(value, "value");
    }
    T value{};
};

// Stores a value of type From and reads it into a field of type To whose
// default is fallback.
template<class From, class To>
To Convert(From stored, To fallback)
{
    OneField<From> source;
    source.value = stored;
    dynamic_array<uint8_t> bytes = WriteStored(source);
    const TypeTree tree = StoredTree(source);
    OneField<To> destination;
    // The fallback is what a caller sees when no conversion exists, so it has to differ from the
    // value a working conversion would give.
    destination.value = fallback;
    ReadConverting(tree, bytes, destination);
    return destination.value;
}

// A stored "bool" as its raw byte, so that bytes other than 0 and 1 can be
// written and read back without ever being loaded as a bool.
struct BoolByte
{
    uint8_t byte;
};
}

// The specialization has to stand in a namespace that encloses the primary template, so the test
// namespace is closed before it and opened again after it.
template<>
struct SerializeTraits<converting_read_tests::BoolByte> : SerializeTraitsForBasicType<converting_read_tests::BoolByte>
{
    // Reporting "bool" makes the stored tree, and the conversion lookup on the reading side, treat
    // this raw byte as a bool.
    static const char* GetTypeString(const void* = nullptr) { return CommonString(bool); }
};

namespace converting_read_tests
{
BoolByte Byte(uint8_t byte)
{
    return BoolByte{byte};
}

TEST(ConvertingRead, PrimitiveConversions)
{
    // 16777217 is 2^24 + 1, which a float cannot hold; it lies halfway between two floats and
    // rounds to the even one, 16777216.
    EXPECT_EQ(16777216.0f, Convert(int32_t(16777217), 0.0f));  // the nearest float
    // The sign is extended before the value becomes unsigned: -1 in 16 bits turns into 0xFFFFFFFF,
    // not 65535.
    EXPECT_EQ(4294967295u, Convert(int16_t(-1), 7u));
    EXPECT_EQ(65535, Convert(uint16_t(65535), int32_t(7)));
    // Narrowing keeps the low byte: 300 - 256 = 44.
    EXPECT_EQ(44, Convert(int32_t(300), uint8_t(7)));
    EXPECT_EQ(-1, Convert(int8_t(-1), int64_t(7)));
    EXPECT_EQ(0xFFFFFFFFFFFFFFFFull, Convert(int32_t(-1), uint64_t(7)));
    EXPECT_EQ(255u, Convert(uint8_t(255), 7u));
    EXPECT_EQ(0.25, Convert(0.25f, 7.0));
    EXPECT_EQ(1.0f / 3.0f, Convert(1.0 / 3.0, 7.0f));
    // Bools: a stored byte 2 reads as true (1), into a bool and into an int
    // alike; so does a stored 2 of another type.
    const bool fromByte = Convert(Byte(2), false);
    uint8_t raw = 0;
    // The bool's byte is inspected through memcpy, because comparing it as a bool would not tell a
    // stored 1 from another nonzero byte.
    std::memcpy(&raw, &fromByte, 1);
    EXPECT_EQ(1, raw);
    EXPECT_EQ(1, Convert(Byte(2), int32_t(7)));
    EXPECT_EQ(1, Convert(uint8_t(2), Byte(0)).byte);
    EXPECT_EQ(0, Convert(uint16_t(0), Byte(1)).byte);
    // No conversion from SInt64, char or between these and composites.
    EXPECT_EQ(7, Convert(int64_t(5), int32_t(7)));
    EXPECT_EQ(7, Convert('x', int32_t(7)));
    EXPECT_EQ(7.0f, Convert(std::string("3"), 7.0f));
    // This is the exact size of the table, so registering or dropping a conversion means changing
    // the number here.
    EXPECT_EQ(75u, GetRegisteredConversionCount());
}

TEST(ConvertingRead, ALookedUpConversionFollowsTheTableAndTheNamesText)
{
    if (GetRegisteredConversionCount() == 0)
        RegisterAllowedTypeConversions();
    // The function found through string literals is the reference for the lookups below, which
    // pass the same text from other addresses.
    const ConversionFunction intToFloat = FindConversion("int", "float");
    ASSERT_NE(nullptr, intToFloat);
    {
        // Names from a stored tree: equal text at other addresses, then gone.
        std::string stored = "int", expected = "float";
        EXPECT_EQ(intToFloat, FindConversion(stored.c_str(), expected.c_str()));
        // The new text is short enough to be assigned in place, so a lookup that went by the
        // pointer would wrongly answer with the int conversion.
        stored = "UInt8";
        EXPECT_NE(intToFloat, FindConversion(stored.c_str(), expected.c_str())) << "same address, other text";
    }
    // A result remembered from an earlier lookup must not outlive the table; if it did, the next
    // line would still get a function.
    ClearAllowedTypeConversions();
    EXPECT_EQ(nullptr, FindConversion("int", "float")) << "the emptied table answers";
    RegisterAllowedTypeConversions();
    EXPECT_EQ(intToFloat, FindConversion("int", "float"));
}

// The stored side of the reordering test. Its field "removed" has no counterpart in CurrentLayout,
// and its strings have different lengths, so reaching "last" means stepping over data of variable
// size.
struct StoredLayout
{
    DECLARE_SERIALIZE(StoredLayout)
    int32_t first = 11;
    std::vector<std::string> names{"a", "bb", "ccc"};
    float removed = 2.5f;
    int16_t last = -3;
};
template<class TransferFunction>
void StoredLayout::Transfer(TransferFunction& transfer)
{
    // Version 2 travels with the stored layout; CurrentLayout declares 3, and so sees old data
    // when it asks.
    transfer.SetVersion(2);
    transfer.Transfer(first, "first");
    transfer.Transfer(names, "names");
    transfer.Transfer(removed, "removed");
    transfer.Transfer(last, "last");
}

// Read in another order, one field renamed, one retyped, one added.
struct CurrentLayout
{
    DECLARE_SERIALIZE(CurrentLayout)
    int32_t last = 0;
    // Stored as an int. The table converts int to float but not to double, so this field must come
    // through untouched.
    double first = 0;
    std::vector<std::string> names;
    int32_t added = 42;
    // These three flags start as the opposite of what the test expects, so a Transfer that never
    // set them would fail the checks.
    bool wasCurrentVersion = true;
    bool wasVersion2 = false;
    bool foundAdded = true;
};
template<class TransferFunction>
void CurrentLayout::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(3);
    transfer.Transfer(last, "last");
    transfer.Transfer(first, "first");
    transfer.Transfer(names, "names");
    transfer.Transfer(added, "added");
    // This must follow the transfer of "added" directly, since it reports on the latest property
    // only.
    foundAdded = transfer.DidReadLastProperty();
    wasCurrentVersion = transfer.IsCurrentVersion();
    wasVersion2 = transfer.IsOldVersion(2);
}

TEST(ConvertingRead, FieldsAreFoundByNameInAnyOrder)
{
    StoredLayout stored;
    dynamic_array<uint8_t> bytes = WriteStored(stored);
    const TypeTree tree = StoredTree(stored);
    for (bool swapped : {false, true})
    {
        // Swapping works in place, so each round takes its own copy and the native bytes stay as
        // they were.
        dynamic_array<uint8_t> data = bytes;
        if (swapped)
        {
            ASSERT_TRUE(orvex::test::SwapBytesAlongTypeTree(tree, data.data(), data.size()));
        }
        CurrentLayout current;
        orvex::test::LogCapture log;
        const ConvertedRead read = ReadConverting(tree, data, current, swapped ? TransferInstructionFlags(kSwapEndianess) : 0u);
        EXPECT_EQ(-3, current.last);
        // "int" has no conversion into "double": the default stays.
        EXPECT_EQ(0.0, current.first);
        EXPECT_EQ((std::vector<std::string>{"a", "bb", "ccc"}), current.names);
        EXPECT_EQ(42, current.added);
        EXPECT_FALSE(current.foundAdded);
        EXPECT_FALSE(current.wasCurrentVersion);
        EXPECT_TRUE(current.wasVersion2);
        EXPECT_FALSE(read.outOfBounds);
        // The fields are asked for out of stored order, so the read may end before the end of the
        // data; it must just not end beyond it.
        EXPECT_LE(read.reached, bytes.size());
        EXPECT_EQ(0u, log.Count());
    }
}

TEST(ConvertingRead, TheSameLayoutReadsBackEveryFieldKindInBothByteOrders)
{
    // One structure with all field kinds is compared as a whole, so a kind that fails in either
    // byte order makes the equality fail.
    AllFieldKinds stored;
    stored.Fill();
    dynamic_array<uint8_t> bytes = WriteStored(stored);
    const TypeTree tree = StoredTree(stored);
    AllFieldKinds native;
    EXPECT_FALSE(ReadConverting(tree, bytes, native).outOfBounds);
    EXPECT_TRUE(native == stored);

    dynamic_array<uint8_t> swapped = bytes;
    ASSERT_TRUE(orvex::test::SwapBytesAlongTypeTree(tree, swapped.data(), swapped.size()));
    AllFieldKinds fromSwapped;
    EXPECT_FALSE(ReadConverting(tree, swapped, fromSwapped, kSwapEndianess).outOfBounds);
    EXPECT_TRUE(fromSwapped == stored);
}

// A record stored in an earlier layout: its count was 16 bits and one field
// is gone since; the rest is as the code has it.
struct EarlierRecord
{
    // Both record structures declare the type name Record, so they stand for two ages of one type.
    DECLARE_SERIALIZE(Record)
    std::string title = "stored";
    int16_t count = 1234;
    std::vector<orvex::test::AllFieldKindsNested> entries{{1, "one", true}, {2, "two", false}};
    int32_t removed = 7;
    std::vector<std::string> tags{"x", "yy", "zzz"};
    float weight = 2.5f;
};
template<class TransferFunction>
void EarlierRecord::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(title, "title");
    // LaterRecord asks for "count" without this flag, so the alignment after the 16-bit value has
    // to come from the stored layout.
    transfer.Transfer(count, "count", kAlignBytesFlag);
    transfer.Transfer(entries, "entries");
    transfer.Transfer(removed, "removed");
    transfer.Transfer(tags, "tags");
    transfer.Transfer(weight, "weight");
}

struct LaterRecord
{
    DECLARE_SERIALIZE(Record)
    std::string title;
    int32_t count = -1;
    std::vector<orvex::test::AllFieldKindsNested> entries;
    std::vector<std::string> tags;
    float weight = 0;
};
template<class TransferFunction>
void LaterRecord::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(title, "title");
    transfer.Transfer(count, "count");
    transfer.Transfer(entries, "entries");
    transfer.Transfer(tags, "tags");
    transfer.Transfer(weight, "weight");
}

TEST(ConvertingRead, FieldsOfTheCodesLayoutAreReadInOneGo)
{
    EarlierRecord stored;
    dynamic_array<uint8_t> bytes = WriteStored(stored);
    const TypeTree tree = StoredTree(stored);
    // Only the type of this object matters: it yields the tree of the current layout, against
    // which the stored tree is compared.
    LaterRecord probe;
    const TypeTree current = StoredTree(probe);
    dynamic_array<uint8_t> same(kMemTempAlloc);
    // The result is indexed by the nodes of the stored tree, not of the current one; a 1 marks a
    // field whose stored layout equals the code's.
    FindFieldsOfSameLayout(tree.Root(), current.Root(), same);
    ASSERT_EQ(tree.GetNodeCount(), same.size());
    for (const char* path : {"title", "entries", "tags", "weight"})
        EXPECT_EQ(1, same[FindNodeByPath(tree.Root(), path).GetIndex()]) << path;
    for (const char* path : {"count", "removed"})
        EXPECT_EQ(0, same[FindNodeByPath(tree.Root(), path).GetIndex()]) << path;
    // The root cannot be marked, because "count" changed its type and "removed" is gone; marking
    // it would read the whole record as if nothing had changed.
    EXPECT_EQ(0, same[0]);

    // Native data goes through the stream reader for the marked fields; each
    // field after one of them starts where that one ended. Swapped data is
    // walked field by field.
    for (bool swapped : {false, true})
    {
        SCOPED_TRACE(swapped ? "swapped" : "native");
        dynamic_array<uint8_t> data = bytes;
        if (swapped)
        {
            ASSERT_TRUE(orvex::test::SwapBytesAlongTypeTree(tree, data.data(), data.size()));
        }
        LaterRecord read;
        const ConvertedRead result =
            ReadConverting(tree, data, read, swapped ? TransferInstructionFlags(kSwapEndianess) : 0u, "Base", &same);
        EXPECT_FALSE(result.outOfBounds);
        // "weight" is last in both layouts, so the read must end exactly at the end of the data,
        // whether or not the shortcut was taken.
        EXPECT_EQ(bytes.size(), result.reached);
        EXPECT_EQ("stored", read.title);
        EXPECT_EQ(1234, read.count);
        EXPECT_TRUE(read.entries == stored.entries);
        EXPECT_EQ(stored.tags, read.tags);
        EXPECT_EQ(2.5f, read.weight);
    }
}

// Renames are looked up under the type name of the enclosing field.
struct OldMeshFilter
{
    // The declared type name is MeshFilter, not the name of the C++ structure, and the rename is
    // registered under it.
    DECLARE_SERIALIZE(MeshFilter)
    int32_t before = 1;
    // "before" sits in front so that the renamed field is not simply the first one: finding 77
    // instead of 1 proves the match by name.
    int32_t m_LodMesh = 77;
};
template<class TransferFunction>
void OldMeshFilter::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(before, "before");
    transfer.Transfer(m_LodMesh, "m_LodMesh");
}

struct NewMeshFilter
{
    DECLARE_SERIALIZE(MeshFilter)
    int32_t m_Mesh = 0;
};
template<class TransferFunction>
void NewMeshFilter::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Mesh, "m_Mesh");
}

// Asks for the same field as NewMeshFilter but under another type name. The stored root is still
// MeshFilter, so the default surviving shows that the reading type decides which renames apply.
struct NewLineRenderer
{
    DECLARE_SERIALIZE(LineRenderer)
    int32_t m_Mesh = 0;
};
template<class TransferFunction>
void NewLineRenderer::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Mesh, "m_Mesh");
}

TEST(ConvertingRead, RenamedFieldsAreFoundUnderTheirOldNames)
{
    OldMeshFilter stored;
    dynamic_array<uint8_t> bytes = WriteStored(stored);
    const TypeTree tree = StoredTree(stored);
    NewMeshFilter current;
    ReadConverting(tree, bytes, current);
    EXPECT_EQ(77, current.m_Mesh);
    // The rename belongs to MeshFilter only.
    NewLineRenderer other;
    ReadConverting(tree, bytes, other);
    EXPECT_EQ(0, other.m_Mesh);

    ASSERT_NE(nullptr, GetRenamedFieldRegistry());
    // Exact like the conversion count: adding or removing a rename means changing this number.
    EXPECT_EQ(38u, GetRenamedFieldRegistry()->GetEntryCount());
    EXPECT_TRUE(GetRenamedFieldRegistry()->IsOldName("PhysicMaterial", "bounciness", "bouncyness"));
}

struct CountThenInt
{
    DECLARE_SERIALIZE(CountThenInt)
    std::vector<std::string> strings{"x", "y"};
    int32_t after = 5;
};
template<class TransferFunction>
void CountThenInt::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(strings, "strings");
    transfer.Transfer(after, "after");
}

// Skips "strings", so the reader has to walk over the stored array to find "after". "missing" is
// not stored at all and must keep -8, even after a failed walk.
struct OnlyAfter
{
    DECLARE_SERIALIZE(CountThenInt)
    int32_t after = -9;
    int32_t missing = -8;
};
template<class TransferFunction>
void OnlyAfter::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(after, "after");
    transfer.Transfer(missing, "missing");
}

TEST(ConvertingRead, DamagedCountsInTheWalkEndTheRead)
{
    CountThenInt stored;
    const dynamic_array<uint8_t> bytes = WriteStored(stored);
    const TypeTree tree = StoredTree(stored);
    struct Case
    {
        const char* what;
        int32_t count;
    };
    const Case cases[] = {{"negative", -1}, {"more than the bytes", 1000}, {"far more", 0x7FFFFFFF}};
    for (const Case& c : cases)
    {
        dynamic_array<uint8_t> damaged = bytes;
        // "strings" is the first field, so its count occupies the first four bytes of the data.
        std::memcpy(damaged.data(), &c.count, 4);
        OnlyAfter current;
        orvex::test::LogCapture log;
        const ConvertedRead read = ReadConverting(tree, damaged, current);
        EXPECT_TRUE(read.outOfBounds) << c.what;
        EXPECT_EQ(-9, current.after) << c.what;
        EXPECT_EQ(-8, current.missing) << c.what;
        // Two fields are requested after the damage, yet one message is expected: once out of
        // bounds, the read stays ended and quiet.
        EXPECT_EQ(1u, log.CountContaining("is corrupted!")) << c.what;
    }
    // Undamaged, the walk steps over the strings.
    dynamic_array<uint8_t> intact = bytes;
    OnlyAfter current;
    ReadConverting(tree, intact, current);
    EXPECT_EQ(5, current.after);
    EXPECT_EQ(-8, current.missing);
}

// Eight ints under one name give an element of 32 bytes with no part of variable size.
struct Flat32
{
    DECLARE_SERIALIZE(Flat32)
    int32_t words[8] = {};
};
template<class TransferFunction>
void Flat32::Transfer(TransferFunction& transfer)
{
    for (int32_t& w : words)
        transfer.Transfer(w, "w");
}

// The counterpart of variable size: an empty name still stores its 4-byte length, so an element
// takes at least 4 + 4 = 8 bytes.
struct Named
{
    DECLARE_SERIALIZE(Named)
    int32_t id = 0;
    std::string name;
};
template<class TransferFunction>
void Named::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(id, "id");
    transfer.Transfer(name, "name");
}

template<class Element>
struct ListOf
{
    DECLARE_SERIALIZE(ListOf)
    std::vector<Element> items;
};
template<class Element>
template<class TransferFunction>
void ListOf<Element>::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(items, "items");
}

// A count is bounded by the fewest bytes each stored element takes (32 for
// eight ints, 8 for an int and an empty string), not by a byte each: a few
// stored bytes must not make as many large elements.
template<class Element>
void ExpectCountsBoundedByTheStoredElement()
{
    ListOf<Element> stored;
    stored.items.resize(3);
    dynamic_array<uint8_t> bytes = WriteStored(stored);
    const TypeTree tree = StoredTree(stored);
    ListOf<Element> all;
    EXPECT_FALSE(ReadConverting(tree, bytes, all).outOfBounds);
    EXPECT_EQ(3u, all.items.size());

    // The same bytes with the count of the elements that fit a byte each.
    const int32_t count = static_cast<int32_t>(bytes.size()) - 4;
    // Three Flat32 take 4 + 3 * 32 = 100 bytes, so the count becomes 96. A bound of one byte each
    // would accept it, though 96 elements need 3072 bytes; the right bound allows 3.
    std::memcpy(bytes.data(), &count, 4);
    ListOf<Element> read;
    orvex::test::LogCapture log;
    EXPECT_TRUE(ReadConverting(tree, bytes, read).outOfBounds);
    // The count must be refused before the vector grows, so not even the three elements that are
    // really there may appear.
    EXPECT_TRUE(read.items.empty()) << read.items.size() << " elements made from " << bytes.size() << " bytes";
}

TEST(ConvertingRead, ArrayCountsAreBoundedByWhatTheStoredElementsTake)
{
    ExpectCountsBoundedByTheStoredElement<Flat32>();
    ExpectCountsBoundedByTheStoredElement<Named>();
}

// A stored layout with a vector "items" of elements that each have `fields`
// children of `fieldSize` bytes, then an int "after"; data: the count, the
// elements, 5 for "after", and padding up to `bytes` bytes in all.
struct WideElements
{
    TypeTree tree;
    dynamic_array<uint8_t> data;

    // The count must not be negative, and the count, the elements and the final int must fit into
    // `bytes`, because the copies below do not check it.
    WideElements(int32_t count, int fields, int32_t fieldSize, size_t bytes)
    {
        TypeTreeIterator root = tree.Root();
        // The type and root name match what OnlyAfter reads, so the walk over "items" is the only
        // thing that can fail.
        tree.SetTypeName(root, "CountThenInt");
        tree.SetFieldName(root, "Base");
        TypeTreeIterator vector = tree.AddChild(root);
        tree.SetTypeName(vector, "vector");
        tree.SetFieldName(vector, "items");
        TypeTreeIterator array = tree.AddChild(vector);
        tree.SetTypeName(array, "Array");
        tree.SetFieldName(array, "Array");
        tree.GetNode(array).m_IsArray = 1;
        // An array node has two children in this order: the count, then one element that describes
        // them all.
        TypeTreeIterator size = tree.AddChild(array);
        tree.SetTypeName(size, "int");
        tree.SetFieldName(size, "size");
        tree.GetNode(size).m_ByteSize = 4;
        TypeTreeIterator element = tree.AddChild(array);
        tree.SetTypeName(element, "Wide");
        tree.SetFieldName(element, "data");
        for (int i = 0; i < fields; ++i)
        {
            TypeTreeIterator field = tree.AddChild(element);
            tree.SetTypeName(field, "UInt8");
            tree.SetFieldName(field, "f");
            tree.GetNode(field).m_ByteSize = fieldSize;
        }
        TypeTreeIterator after = tree.AddChild(root);
        tree.SetTypeName(after, "int");
        tree.SetFieldName(after, "after");
        tree.GetNode(after).m_ByteSize = 4;

        data.resize_initialized(bytes, 0);
        std::memcpy(data.data(), &count, 4);
        const int32_t five = 5;
        // The factors are widened before multiplying, so large counts do not overflow an int. With
        // a fieldSize of 0 the product is 0, and "after" lies at byte 4, straight behind the
        // count.
        const size_t at = 4 + static_cast<size_t>(count) * static_cast<size_t>(fields) * static_cast<size_t>(fieldSize);
        std::memcpy(data.data() + at, &five, 4);
    }
};

// Stepping over an array costs work in proportion to its bytes: elements that
// take no bytes are stepped over at once, whatever their count, and a layout
// that would need more steps than the object's bytes allow is damage.
TEST(ConvertingRead, SteppingOverStoredArraysIsLinear)
{
    {
        // The padding gives the count of 1,000,000 a byte for each element, so a bound on the
        // count does not end the read. Visiting each field would take 2,000,000,000 steps; the
        // elements must be passed over as zero bytes instead.
        WideElements empty(1000000, 2000, 0, 1000000 + 8);
        OnlyAfter current;
        const ConvertedRead read = ReadConverting(empty.tree, empty.data, current);
        EXPECT_FALSE(read.outOfBounds);
        EXPECT_EQ(5, current.after);
    }
    {
        WideElements wide(100000, 2000, 0, 100000 + 8);
        // "after" is the last node of the tree, so the one before it is the final field of the
        // element. It must be changed after construction, as the constructor gives all fields one
        // size.
        wide.tree.GetNode(wide.tree.GetNodeCount() - 2).m_ByteSize = 1;  // the last field of each element: a byte
        const int32_t five = 5;
        // The constructor put its 5 at byte 4, counting elements of no size. Now 100,000 elements
        // of one byte come first, so "after" belongs at byte 100,004.
        std::memcpy(wide.data.data() + 4 + 100000, &five, 4);
        OnlyAfter current;
        orvex::test::LogCapture log;
        const ConvertedRead read = ReadConverting(wide.tree, wide.data, current);
        // The bytes do fit this layout, but walking it takes 100,000 * 2000 = 200,000,000 field
        // steps for about 100,000 bytes, and that ratio alone ends the read as damage.
        EXPECT_TRUE(read.outOfBounds);
        EXPECT_EQ(-9, current.after);
        EXPECT_EQ(1u, log.CountContaining("is corrupted!"));
    }
}

TEST(ConvertingRead, ARootOfAnotherNameIsReportedAndRead)
{
    OneField<int32_t> stored;
    stored.value = 9;
    dynamic_array<uint8_t> bytes = WriteStored(stored);
    const TypeTree tree = StoredTree(stored);
    OneField<int32_t> current;
    orvex::test::LogCapture log;
    ReadConverting(tree, bytes, current, 0, "Other");
    EXPECT_TRUE(log.Contains("name != m_OldBaseType.Name ()"));
    // A mismatch of the root's name is only logged; the fields below it are still matched and
    // read.
    EXPECT_EQ(9, current.value);
}

struct Reference
{
    DECLARE_SERIALIZE(Reference)
    PPtr<Object> target;
};
template<class TransferFunction>
void Reference::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(target, "target");
}

TEST(ConvertingRead, ReferencesConvertTheirFieldsAndKeepTheValueWhenAbsent)
{
    // A reference whose file ID was stored as SInt16, read without file
    // identifiers: the ID travels in m_FileID.
    dynamic_array<uint8_t> bytes;
    {
        MemoryCacheWriter cacher(bytes);
        StreamWriteTransfer writer;
        writer.SetupWrite(cacher);
        int16_t value = -44;
        writer.Transfer(value, "m_FileID");
        writer.CompleteWriting();
    }
    TypeTree tree;
    {
        TypeTreeTransfer transfer(tree, 0, nullptr, 0);
        // The tree is built by hand because transferring a real reference would describe its
        // fields with their present types, not with a 16-bit file ID.
        transfer.BeginField("Base", "Reference", nullptr, 0);
        transfer.BeginField("target", "PPtr<Object>", nullptr, 0);
        int16_t value = 0;
        transfer.Transfer(value, "m_FileID");
        transfer.EndField();
        transfer.EndField();
    }
    Reference current;
    ReadConverting(tree, bytes, current);
    // The whole object is the two bytes of that ID. Sign extension must keep it at -44, and the
    // fields that are not stored must not disturb it.
    EXPECT_EQ(-44, current.target.GetInstanceID());

    // Without m_FileID the reference keeps what it held.
    OneField<int32_t> unrelated;
    dynamic_array<uint8_t> other = WriteStored(unrelated);
    const TypeTree otherTree = StoredTree(unrelated);
    Reference kept;
    // A held value other than the default is needed here: with a fresh reference, keeping it and
    // resetting it would look the same.
    kept.target = PPtr<Object>(-20);
    ReadConverting(otherTree, other, kept);
    EXPECT_EQ(-20, kept.target.GetInstanceID());
}
}
