/*
 * Exercises the type tree, a depth-first array of nodes plus a buffer of names, by building,
 * walking, comparing, searching and reading it. Several tests start from the small sample tree
 * made by the helpers at the top. The stored-form tests take bytes from the support writer, or
 * from hand-built records and blobs where an exact limit or damage matters, and pass them through
 * one wrapper around ReadTypeTree. Two tests use very wide trees to keep the cost of names and
 * field ends in check. The last one reads whole type records, in which hashes come before an
 * optional tree.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Serialize/CommonStringTable.h"
#include "Runtime/Serialize/SerializationFlags.h"
#include "Runtime/Serialize/TypeRecord.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TypeTreeWriter.h"

namespace
{
// The child is created first because the setters address a node that is already in the tree. Type
// comes before name here, while BeginField in the transfer test takes the name first. The size is
// only written to this node and not summed up the tree: in the sample, c keeps 4 although its one
// child has 1.
TypeTreeIterator AddField(TypeTree& tree, const TypeTreeIterator& parent, const char* type, const char* name,
                          int32_t byteSize = 4)
{
    TypeTreeIterator node = tree.AddChild(parent);
    tree.SetTypeName(node, type);
    tree.SetFieldName(node, name);
    tree.GetNode(node).m_ByteSize = byteSize;
    return node;
}

// Base { a { a1, a2 }, b, c { c1 } }
TypeTree MakeSampleTree()
{
    TypeTree tree;
    tree.SetTypeName(tree.Root(), "Sample");
    tree.SetFieldName(tree.Root(), "Base");
    // Fields are added in depth-first order, so the nodes land at fixed indices that other tests
    // use directly: 0 Base, 1 a, 2 a1, 3 a2, 4 b, 5 c, 6 c1. Adding or moving a field here shifts
    // them.
    TypeTreeIterator a = AddField(tree, tree.Root(), "Inner", "a", 8);
    AddField(tree, a, "int", "a1");
    AddField(tree, a, "float", "a2");
    AddField(tree, tree.Root(), "int", "b");
    TypeTreeIterator c = AddField(tree, tree.Root(), "Other", "c");
    AddField(tree, c, "UInt8", "c1", 1);
    return tree;
}

// A name is held as one integer. With the top bit set, the rest is an offset into the common
// string table; without it, the value is an offset into the tree's own buffer.
TEST(TypeTree, CommonNamesAreReferencedAndOwnNamesStoredOnce)
{
    TypeTree tree;
    TypeTreeIterator first = tree.AddChild(tree.Root());
    TypeTreeIterator second = tree.AddChild(tree.Root());
    tree.SetFieldName(first, "m_Name");
    tree.SetFieldName(second, "m_Name");
    EXPECT_EQ(static_cast<int32_t>(0x80000000u | kCommonStringOffset_m_Name), first->m_FieldName);
    EXPECT_EQ(first->m_FieldName, second->m_FieldName);
    EXPECT_TRUE(tree.Strings().empty());
    // Comparing char pointers with EXPECT_EQ compares addresses, so this asks for the common
    // table's own string and not merely for equal text.
    EXPECT_EQ(CommonString(m_Name), first.GetFieldName());

    tree.SetFieldName(first, "m_Speed");
    tree.SetFieldName(second, "m_Speed");
    EXPECT_EQ(0, first->m_FieldName);
    EXPECT_EQ(0, second->m_FieldName);
    // Seven characters and a terminator: the second use of m_Speed added nothing.
    EXPECT_EQ(8u, tree.Strings().size());
    // m_Spee is the start of a stored name but not all of it, so it must not share that entry. Its
    // own begins at 8, right after the terminator of m_Speed.
    tree.SetTypeName(second, "m_Spee");
    EXPECT_EQ(8, second->m_TypeName);
    EXPECT_STREQ("m_Spee", second.GetTypeName());
}

TEST(TypeTree, ANewTreeHoldsItsRootWithDefaults)
{
    TypeTree tree;
    ASSERT_EQ(1u, tree.GetNodeCount());
    const TypeTreeNode& root = tree.GetNode(0);
    EXPECT_EQ(1, root.m_Version);
    EXPECT_EQ(0, root.m_Depth);
    // A size, index or byte offset that has not been set reads as -1, because 0 would be a usable
    // value.
    EXPECT_EQ(-1, root.m_ByteSize);
    EXPECT_EQ(-1, root.m_Index);
    EXPECT_EQ(0u, root.m_MetaFlags);
    EXPECT_EQ(-1, tree.Root().GetByteOffset());
    tree.SetByteOffset(TypeTreeIterator(&tree, 0), 16);
    EXPECT_EQ(16, tree.Root().GetByteOffset());
}

TEST(TypeTree, NavigationOverTheDepthFirstNodes)
{
    const TypeTree tree = MakeSampleTree();
    const TypeTreeIterator root = tree.Root();
    const TypeTreeIterator a = root.FirstChild();
    EXPECT_STREQ("a", a.GetFieldName());
    EXPECT_STREQ("a1", a.FirstChild().GetFieldName());
    EXPECT_STREQ("a2", a.LastChild().GetFieldName());
    // In the array a1 and a2 lie between a and b, so the step to the next sibling has to pass a's
    // whole subtree, from index 1 to index 4.
    EXPECT_STREQ("b", a.NextSibling().GetFieldName());
    EXPECT_STREQ("c", root.LastChild().GetFieldName());
    EXPECT_EQ(root, a.Parent());
    EXPECT_EQ(a, a.LastChild().Parent());
    EXPECT_EQ(3u, root.ChildCount());
    // Ends: no child of a leaf, no sibling after the last, no parent of the root.
    EXPECT_TRUE(a.NextSibling().FirstChild().IsNull());
    // The node after a2 in the array is b, which is less deep. It has to end the search instead of
    // being returned as a sibling.
    EXPECT_TRUE(a.LastChild().NextSibling().IsNull());
    EXPECT_TRUE(root.LastChild().NextSibling().IsNull());
    EXPECT_TRUE(root.Parent().IsNull());
    EXPECT_TRUE(root.NextSibling().IsNull());
}

TEST(TypeTree, EqualityComparesSizesVersionsNamesAndAlignment)
{
    const TypeTree reference = MakeSampleTree();
    // The temporary tree lives until the end of the full expression, so the iterator into it stays
    // usable during the call.
    EXPECT_TRUE(TypeTreesEqual(reference.Root(), MakeSampleTree().Root()));

    // One change to the sample tree, and whether the result still compares equal. Lambdas without
    // captures convert to the plain function pointer.
    struct Change
    {
        const char* what;
        void (*apply)(TypeTree&);
        bool equal;
    };
    // The 0x1 flag, the index and the array mark do not take part in the comparison. Among the
    // meta flags tried here the align flag does, since it decides where the data after a field
    // begins.
    const Change changes[] = {
        {"meta flag 0x1", [](TypeTree& t) { t.GetNode(2).m_MetaFlags |= kHideInEditorMask; }, true},
        {"index", [](TypeTree& t) { t.GetNode(2).m_Index = 7; }, true},
        {"array flag", [](TypeTree& t) { t.GetNode(2).m_IsArray = 1; }, true},
        {"meta flag 0x4000", [](TypeTree& t) { t.GetNode(2).m_MetaFlags |= kAlignBytesFlag; }, false},
        {"byte size", [](TypeTree& t) { t.GetNode(4).m_ByteSize = 8; }, false},
        {"version", [](TypeTree& t) { t.GetNode(5).m_Version = 2; }, false},
        {"field name", [](TypeTree& t) { t.SetFieldName(TypeTreeIterator(&t, 3), "a3"); }, false},
        {"type name", [](TypeTree& t) { t.SetTypeName(TypeTreeIterator(&t, 3), "double"); }, false},
        {"one more child", [](TypeTree& t) { AddField(t, TypeTreeIterator(&t, 5), "int", "c2"); }, false},
    };
    for (const Change& change : changes)
    {
        // Each case gets a fresh tree, so that changes do not add up.
        TypeTree changed = MakeSampleTree();
        change.apply(changed);
        EXPECT_EQ(change.equal, TypeTreesEqual(reference.Root(), changed.Root())) << change.what;
    }

    // A null name equals only another null. Otherwise the text decides, so the common int and a
    // literal match although their addresses may differ.
    EXPECT_TRUE(TypeNamesEqual(nullptr, nullptr));
    EXPECT_FALSE(TypeNamesEqual(nullptr, "int"));
    EXPECT_TRUE(TypeNamesEqual(CommonString(int), "int"));
    EXPECT_FALSE(TypeNamesEqual(CommonString(int), CommonString(float)));
}

TEST(TypeTree, FindNodeByDottedPath)
{
    const TypeTree tree = MakeSampleTree();
    // The path starts with a child of the given node; the root's own name, Base, is not part of
    // it.
    EXPECT_STREQ("a2", FindNodeByPath(tree.Root(), "a.a2").GetFieldName());
    EXPECT_STREQ("c1", FindNodeByPath(tree.Root(), "c.c1").GetFieldName());
    EXPECT_STREQ("b", FindNodeByPath(tree.Root(), "b").GetFieldName());
    EXPECT_TRUE(FindNodeByPath(tree.Root(), "a.a").IsNull());  // only the start of a name
    EXPECT_TRUE(FindNodeByPath(tree.Root(), "a2").IsNull());   // not a direct child
    EXPECT_TRUE(FindNodeByPath(tree.Root(), "c.c1.x").IsNull());
    // An empty path gives a null iterator, not the node the search started from.
    EXPECT_TRUE(FindNodeByPath(tree.Root(), "").IsNull());
}

// ---- stored forms

bool Read(TypeTree& tree, const std::vector<uint8_t>& bytes, int format, bool swap, size_t* consumed = nullptr)
{
    // ReadTypeTree moves the cursor past what it has read, and its distance from the start is the
    // consumed count. That count is written whether or not the read succeeded.
    const uint8_t* cursor = bytes.data();
    const bool ok = ReadTypeTree(tree, cursor, bytes.data() + bytes.size(), format, swap);
    if (consumed != nullptr)
        *consumed = static_cast<size_t>(cursor - bytes.data());
    return ok;
}

TEST(TypeTreeStoredForms, BothFormsInBothByteOrdersReadBackEqual)
{
    TypeTree source = MakeSampleTree();
    // These values differ from the defaults, so that one lost in writing or reading shows: flags
    // on a, a version on a2, and on each node its own position as index.
    source.GetNode(1).m_MetaFlags = kAlignBytesFlag | kHideInEditorMask;
    source.GetNode(3).m_Version = 3;
    for (int i = 0; i < static_cast<int>(source.GetNodeCount()); ++i)
        source.GetNode(static_cast<size_t>(i)).m_Index = i;
    for (int format : {5, 9, 10, 11, 13, 15})
        for (bool swap : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "format " << format << (swap ? " swapped" : ""));
            std::vector<uint8_t> bytes;
            orvex::test::AppendTypeTree(bytes, source, format, swap);
            bytes.push_back(0xEE);  // what follows the tree is left unread
            TypeTree read;
            size_t consumed = 0;
            ASSERT_TRUE(Read(read, bytes, format, swap, &consumed));
            EXPECT_EQ(bytes.size() - 1, consumed);
            EXPECT_TRUE(TypeTreesEqual(source.Root(), read.Root()));
            // TypeTreesEqual passes over the index and the 0x1 flag, so they are compared node by
            // node. The counts must match first because the loop indexes both trees.
            ASSERT_EQ(source.GetNodeCount(), read.GetNodeCount());
            for (size_t i = 0; i < source.GetNodeCount(); ++i)
            {
                EXPECT_EQ(source.GetNode(i).m_Index, read.GetNode(i).m_Index);
                EXPECT_EQ(source.GetNode(i).m_MetaFlags, read.GetNode(i).m_MetaFlags);
                EXPECT_EQ(source.GetNode(i).m_Depth, read.GetNode(i).m_Depth);
            }
        }
}

TEST(TypeTreeStoredForms, OldRecursiveFormats)
{
    TypeTree source;
    source.SetTypeName(source.Root(), "Thing");
    source.SetFieldName(source.Root(), "Base");
    TypeTreeIterator field = AddField(source, source.Root(), "SInt32", "m_Count");
    source.GetNode(field).m_Index = 4;
    source.GetNode(field).m_MetaFlags = kAlignBytesFlag;
    AddField(source, source.Root(), "UInt32", "m_Mask");

    // Format 9 names 32-bit integers by their common names.
    std::vector<uint8_t> bytes;
    orvex::test::AppendTypeTreeRecursive(bytes, source, 9);
    TypeTree nine;
    ASSERT_TRUE(Read(nine, bytes, 9, false));
    // The source says SInt32, so the reader has replaced the name. The pointer comparison also
    // shows that the new name refers to the common table.
    EXPECT_EQ(CommonString(int), nine.Root().FirstChild().GetTypeName());
    EXPECT_EQ(CommonString(unsigned_int), nine.Root().LastChild().GetTypeName());

    // Format 3 stores neither index nor meta flags.
    bytes.clear();
    orvex::test::AppendTypeTreeRecursive(bytes, source, 3);
    TypeTree three;
    ASSERT_TRUE(Read(three, bytes, 3, false));
    // The source had index 4 and the align flag, yet the node ends up with the defaults.
    EXPECT_EQ(-1, three.GetNode(1).m_Index);
    EXPECT_EQ(0u, three.GetNode(1).m_MetaFlags);

    // Format 2 has one more word before the index.
    bytes.clear();
    orvex::test::AppendTypeTreeRecursive(bytes, source, 2, true);
    TypeTree two;
    ASSERT_TRUE(Read(two, bytes, 2, true));
    // If the additional word were not skipped, it would be taken for the index and the values
    // after it would come from the wrong places.
    EXPECT_EQ(4, two.GetNode(1).m_Index);
    EXPECT_EQ(kAlignBytesFlag, two.GetNode(1).m_MetaFlags);

    // Cut short anywhere: refused.
    bytes.clear();
    orvex::test::AppendTypeTreeRecursive(bytes, source, 9);
    // The data begins with Thing in 6 bytes and Base in 5, terminators included. So 0 is empty
    // input, 3 ends inside the type name, 10 lacks just the terminator of Base, and the last cut
    // splits the final integer.
    for (size_t cut : {size_t(0), size_t(3), size_t(10), bytes.size() / 2, bytes.size() - 1})
    {
        std::vector<uint8_t> shorter(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut));
        TypeTree partial;
        EXPECT_FALSE(Read(partial, shorter, 9, false)) << cut;
    }
}

// Builds one node as format 9 stores it: two terminated names, then six 32-bit integers in the
// machine's byte order, so it is read with swap off. For int, x and no children that is 4 + 2 + 24
// = 30 bytes. Only the count of children is written; the caller must append the child nodes right
// behind.
std::vector<uint8_t> RecursiveNode(const char* type, const char* name, int32_t childCount)
{
    std::vector<uint8_t> out(type, type + std::strlen(type) + 1);
    out.insert(out.end(), name, name + std::strlen(name) + 1);
    const int32_t fields[] = {4, -1, 0, 1, 0, childCount};  // size, index, array, version, meta, children
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(fields);
    out.insert(out.end(), bytes, bytes + sizeof(fields));
    return out;
}

TEST(TypeTreeStoredForms, RecursiveChildCountAndDepthLimits)
{
    for (int32_t children : {5000, 5001, -1})
    {
        // With 5001 children all the leaves are really present, so the refusal comes from the
        // limit and not from missing data. For -1 no leaf is written.
        std::vector<uint8_t> bytes = RecursiveNode("Base", "Base", children);
        const std::vector<uint8_t> leaf = RecursiveNode("int", "x", 0);
        for (int32_t i = 0; i < (children > 0 ? children : 0); ++i)
            bytes.insert(bytes.end(), leaf.begin(), leaf.end());
        orvex::test::LogCapture log;
        TypeTree tree;
        const bool ok = Read(tree, bytes, 9, false);
        EXPECT_EQ(children == 5000, ok) << children;
        EXPECT_EQ(children == 5000 ? 0u : 1u, log.CountContaining("Fatal error while reading file. Header is invalid!"));
        if (ok)
        {
            EXPECT_EQ(5001u, tree.GetNodeCount());
        }
    }
    // A chain of nodes: 49 levels below the root are fine, 50 are not.
    for (int levels : {49, 50})
    {
        std::vector<uint8_t> bytes;
        // For 49 levels this writes 50 nodes. Each declares one child except the last, so the
        // chain is complete in both cases and only its depth differs.
        for (int depth = 0; depth <= levels; ++depth)
        {
            const std::vector<uint8_t> node = RecursiveNode("T", "n", depth < levels ? 1 : 0);
            bytes.insert(bytes.end(), node.begin(), node.end());
        }
        orvex::test::LogCapture log;
        TypeTree tree;
        EXPECT_EQ(levels == 49, Read(tree, bytes, 9, false)) << levels;
        // The refusal happens deep inside the nesting, yet the message must appear once and not
        // again for each level above.
        EXPECT_EQ(levels == 49 ? 0u : 1u, log.CountContaining("Header is invalid"));
    }
}

// Reading and building a tree costs work in proportion to its size: a name is
// found among the tree's own names without a scan of all of them, and ending a
// field or aligning after it walks nothing.
TEST(TypeTreeStoredForms, ManyOwnNamesReadInLinearTime)
{
    // A node may have at most 5000 children, so the 200000 names are spread over 40 groups. The
    // checks look at content only; a slower name lookup shows in how long the test runs.
    const int32_t groups = 40;
    const int32_t perGroup = 5000;
    std::vector<uint8_t> bytes = RecursiveNode("Base", "Base", groups);
    for (int32_t g = 0; g < groups; ++g)
    {
        const std::vector<uint8_t> group = RecursiveNode("Group", ("g" + std::to_string(g)).c_str(), perGroup);
        bytes.insert(bytes.end(), group.begin(), group.end());
        for (int32_t i = 0; i < perGroup; ++i)
        {
            // Each name once, and each again as a type name of its own group.
            const std::string name = "field" + std::to_string(g * perGroup + i);
            const std::vector<uint8_t> leaf = RecursiveNode(name.c_str(), name.c_str(), 0);
            bytes.insert(bytes.end(), leaf.begin(), leaf.end());
        }
    }
    TypeTree tree;
    ASSERT_TRUE(Read(tree, bytes, 9, false));
    EXPECT_EQ(static_cast<size_t>(1 + groups + groups * perGroup), tree.GetNodeCount());
    const TypeTreeIterator last = tree.Root().LastChild().LastChild();
    // The last leaf is number 4999 of group 39: 39 * 5000 + 4999 = 199999.
    EXPECT_STREQ("field199999", last.GetFieldName());
    EXPECT_EQ(last->m_TypeName, last->m_FieldName) << "stored once";
    // Storing a name that is already there returns its existing offset. Node 0 is the root, 1 is
    // g0 and 2 is field0, so field123 is node 125.
    EXPECT_EQ(tree.StoreString("field123"), tree.GetNode(1 + 1 + 123).m_FieldName);
}

TEST(TypeTreeTransfer, ManyFieldsBuildInLinearTime)
{
    TypeTree tree;
    TypeTreeTransfer transfer(tree, 0, nullptr, 0);
    // The outermost field describes the root that the tree already has. Only the 200000 inner ones
    // add nodes, which makes 200001.
    transfer.BeginField("Base", "Wide", nullptr, kNoTransferFlags);
    const int fields = 200000;
    for (int i = 0; i < fields; ++i)
    {
        transfer.BeginField(CommonString(data), CommonString(UInt8), nullptr, kNoTransferFlags);
        transfer.SetCurrentByteSize(1);
        transfer.EndField();
        // Align comes after EndField, so it has to find the field that was just ended and mark
        // that one.
        transfer.Align();
    }
    transfer.EndField();
    ASSERT_EQ(static_cast<size_t>(fields + 1), tree.GetNodeCount());
    // The root's size is the sum of its children, 200000 times 1. Aligning after each of them adds
    // no padding to it.
    EXPECT_EQ(fields, tree.GetNode(0).m_ByteSize);
    EXPECT_NE(0u, tree.GetNode(fields).m_MetaFlags & kAlignBytesFlag);
    EXPECT_NE(0u, tree.GetNode(0).m_MetaFlags & kAnyChildUsesAlignBytesFlag);
}

// Lays out a blob: node count, length of the strings, 24 bytes for each node, then the strings.
// Nodes are copied straight from memory, so the first 24 bytes of TypeTreeNode must be the stored
// form. One node with 10 bytes of strings gives 8 + 24 + 10 = 42 bytes.
std::vector<uint8_t> Blob(const std::vector<TypeTreeNode>& nodes, const std::string& strings)
{
    std::vector<uint8_t> out;
    const uint32_t counts[] = {static_cast<uint32_t>(nodes.size()), static_cast<uint32_t>(strings.size())};
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(counts), reinterpret_cast<const uint8_t*>(counts) + 8);
    for (const TypeTreeNode& n : nodes)
        out.insert(out.end(), reinterpret_cast<const uint8_t*>(&n), reinterpret_cast<const uint8_t*>(&n) + 24);
    out.insert(out.end(), strings.begin(), strings.end());
    return out;
}

// The type and name are raw references, so a case can point them at any offset, valid or not.
TypeTreeNode BlobNode(uint8_t depth, int32_t type, int32_t name)
{
    TypeTreeNode n;
    n.m_Depth = depth;
    n.m_TypeName = type;
    n.m_FieldName = name;
    return n;
}

TEST(TypeTreeStoredForms, MalformedBlobsAreRefusedWithoutAMessage)
{
    const int32_t common = static_cast<int32_t>(0x80000000u);
    const int32_t commonInt = common | kCommonStringOffset_int;
    // The length is passed because the text contains terminators. Thing starts at 0 and m_A at 6;
    // the last offset is 9, so a name at 10 lies just past the end.
    const std::string strings("Thing\0m_A\0", 10);
    // A reference into the common table has to hit the start of an entry, so one past int is
    // refused although readable text follows. Depth is 0 for the first node and no other, and may
    // grow by at most one from a node to the next.
    const struct
    {
        const char* what;
        std::vector<uint8_t> bytes;
        bool ok;
    } cases[] = {
        {"valid", Blob({BlobNode(0, 0, common | kCommonStringOffset_Base), BlobNode(1, commonInt, 6)}, strings), true},
        {"no nodes", Blob({}, ""), true},
        {"name past the strings", Blob({BlobNode(0, 0, 10)}, strings), false},
        {"name without terminator", Blob({BlobNode(0, 0, 0)}, std::string("abc", 3)), false},
        {"inside a common name", Blob({BlobNode(0, 0, common | (kCommonStringOffset_int + 1))}, strings), false},
        {"past the common table", Blob({BlobNode(0, 0, common | 5000)}, strings), false},
        {"root below depth 0", Blob({BlobNode(1, 0, 0)}, strings), false},
        {"depth jumps two levels", Blob({BlobNode(0, 0, 0), BlobNode(2, 0, 0)}, strings), false},
        {"a second root", Blob({BlobNode(0, 0, 0), BlobNode(0, 0, 0)}, strings), false},
    };
    for (const auto& c : cases)
    {
        orvex::test::LogCapture log;
        TypeTree tree;
        EXPECT_EQ(c.ok, Read(tree, c.bytes, 15, false)) << c.what;
        // Unlike the limits of the recursive form, a bad blob is refused without a log entry.
        EXPECT_EQ(0u, log.Count()) << c.what;
    }

    // Declared sizes beyond the data, with the size computed in 64 bits:
    // 24 * 0x0AAAAAAB wraps to 8 in 32 bits.
    std::vector<uint8_t> huge = Blob({}, "");
    const uint32_t count = 0x0AAAAAABu;
    std::memcpy(huge.data(), &count, 4);
    // With 64 bytes there is room for a node size wrapped to 8, so only the 64-bit product reveals
    // that the nodes cannot fit.
    huge.resize(64, 0);
    TypeTree tree;
    EXPECT_FALSE(Read(tree, huge, 15, false));
    std::vector<uint8_t> truncated = Blob({BlobNode(0, 0, 0)}, strings);
    // Leaves 41 of the 42 bytes that the two counts declare.
    truncated.pop_back();
    EXPECT_FALSE(Read(tree, truncated, 12, false));
}
}

namespace
{
TEST(TypeRecords, ScriptIdentifierHashAndTree)
{
    TypeTree tree = MakeSampleTree();
    for (bool swap : {false, true})
    {
        std::vector<uint8_t> bytes;
        // The first four words are the script identifier, the next four the type hash. The bytes
        // of 0xA0B0C0D0 all differ, so a word read in the wrong order cannot match.
        const uint32_t words[8] = {1, 2, 3, 4, 0xA0B0C0D0u, 6, 7, 8};
        for (uint32_t w : words)
        {
            const uint32_t stored = swap ? __builtin_bswap32(w) : w;
            bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&stored), reinterpret_cast<const uint8_t*>(&stored) + 4);
        }
        orvex::test::AppendTypeTreeBlob(bytes, tree, swap);
        TypeRecord record;
        const uint8_t* cursor = bytes.data();
        // For class ID -3 the script identifier is read first, then the type hash, then the tree.
        // The cursor must stop exactly at the end of the data.
        ASSERT_TRUE(ReadTypeRecord(record, 15, true, -3, cursor, bytes.data() + bytes.size(), swap));
        EXPECT_EQ(bytes.data() + bytes.size(), cursor);
        EXPECT_EQ(1u, record.scriptID.hashData.u32[0]);
        EXPECT_EQ(0xA0B0C0D0u, record.typeHash.hashData.u32[0]);
        EXPECT_EQ(8u, record.typeHash.hashData.u32[3]);
        ASSERT_NE(nullptr, record.typeTree);
        EXPECT_TRUE(TypeTreesEqual(tree.Root(), record.typeTree->Root()));

        // A class of the engine has no script identifier.
        TypeRecord engine;
        // Steps over the 16 bytes of script identifier, because a record with class ID 114 begins
        // with the type hash.
        cursor = bytes.data() + 16;
        ASSERT_TRUE(ReadTypeRecord(engine, 15, true, 114, cursor, bytes.data() + bytes.size(), swap));
        EXPECT_EQ(0xA0B0C0D0u, engine.typeHash.hashData.u32[0]);

        // A damaged tree leaves the record without one.
        std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 3);
        TypeRecord damaged;
        cursor = cut.data();
        EXPECT_FALSE(ReadTypeRecord(damaged, 15, true, -3, cursor, cut.data() + cut.size(), swap));
        EXPECT_EQ(nullptr, damaged.typeTree);
    }
    // Without trees only the hashes are read; too few bytes for them fail.
    const uint8_t sixteen[16] = {};
    const uint8_t* cursor = sixteen;
    TypeRecord record;
    // Sixteen bytes hold one hash. That is enough for class ID 1, while -1 also needs a script
    // identifier, 32 bytes in all.
    EXPECT_TRUE(ReadTypeRecord(record, 15, false, 1, cursor, sixteen + 16, false));
    EXPECT_EQ(nullptr, record.typeTree);
    cursor = sixteen;
    EXPECT_FALSE(ReadTypeRecord(record, 15, false, -1, cursor, sixteen + 16, false));
}
}
