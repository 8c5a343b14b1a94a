/*
 * Reads a stored type tree from a bounded range of bytes into a TypeTree. ReadTypeTree picks one
 * of two layouts by format version: a flat blob of nodes followed by their strings, or nodes
 * nested one inside the other with their names inline. The blob reader checks a private copy of
 * the nodes and replaces the tree's contents only when all of them pass. The recursive reader
 * clears the tree first and fills it as it goes, so its result is complete only when true is
 * returned.
 */
#include <cstring>

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/BoundedByteReader.h"
#include "Runtime/Serialize/CommonStringTable.h"
#include "Runtime/Serialize/TypeTree.h"

namespace
{
// Limits for the recursive layout, where the data itself decides how deep the calls go. A node at
// depth 50 is refused even without children; 5000 children pass, 5001 do not.
enum
{
    kMaxRecursiveTypeTreeDepth = 50,
    kMaxRecursiveTypeTreeChildren = 5000,
};

// Reads one node, then its children in stored order, each by a further call. The order of the
// reads is the layout: both names, the byte size, the fields that depend on formatVersion, then
// the child count.
bool ReadRecursiveTypeTreeNode(TypeTree& tree, const TypeTreeIterator& node, BoundedByteReader& in, int formatVersion)
{
    const char* typeName = nullptr;
    const char* fieldName = nullptr;
    if (!in.ReadCString(typeName) || !in.ReadCString(fieldName))
        return false;
    // Old files name the 32-bit integers by their sized names.
    if (std::strcmp(typeName, "SInt32") == 0)
        typeName = CommonString(int);
    else if (std::strcmp(typeName, "UInt32") == 0)
        typeName = CommonString(unsigned_int);
    tree.SetTypeName(node, typeName);
    tree.SetFieldName(node, fieldName);

    TypeTreeNode& n = tree.GetNode(node);
    // These starting values stay where the layout has no such field: version 3 stores neither
    // index nor meta flags, so its nodes get -1 and 0.
    int32_t byteSize = 0, index = -1, isArray = 0, version = 1, childCount = 0;
    uint32_t metaFlags = 0;
    if (!in.Read(byteSize))
        return false;
    if (formatVersion == 3)
    {
        if (!in.Read(isArray) || !in.Read(version))
            return false;
    }
    else
    {
        if (formatVersion == 2)
        {
            // Version 2 has one more 32-bit value here. It must be consumed, or each later read
            // would be four bytes off.
            uint32_t skipped = 0;
            if (!in.Read(skipped))
                return false;
        }
        if (!in.Read(index) || !in.Read(isArray) || !in.Read(version) || !in.Read(metaFlags))
            return false;
    }
    if (!in.Read(childCount))
        return false;
    n.m_ByteSize = byteSize;
    n.m_Index = index;
    n.m_IsArray = static_cast<uint8_t>(isArray & 0xFF);
    n.m_Version = static_cast<int16_t>(version);
    n.m_MetaFlags = metaFlags;
    // A negative count has to be refused here, since the loop below would take it for a node
    // without children.
    if (n.m_Depth >= kMaxRecursiveTypeTreeDepth || childCount < 0 || childCount > kMaxRecursiveTypeTreeChildren)
    {
        LogMessage("Fatal error while reading file. Header is invalid!", 0, "", __LINE__, kLogModeError);
        return false;
    }
    for (int32_t i = 0; i < childCount; ++i)
    {
        // AddChild may grow the node array and move its nodes, so n is not used from here on.
        const TypeTreeIterator child = tree.AddChild(node);
        if (!ReadRecursiveTypeTreeNode(tree, child, in, formatVersion))
            return false;
    }
    return true;
}

bool IsValidNameReference(int32_t reference, const char* strings, size_t stringsSize)
{
    const uint32_t bits = static_cast<uint32_t>(reference);
    if (bits & kTypeTreeCommonStringBit)
    {
        // Only the start of a common name.
        const uint32_t offset = bits & ~kTypeTreeCommonStringBit;
        // Offset 0 is tested first because it has no preceding byte to look at.
        return offset < kCommonStringTableSize && (offset == 0 || kCommonStringTable[offset - 1] == '\0');
    }
    // The range test comes first and keeps the subtraction from wrapping. With 3 bytes of strings,
    // reference 3 fails, and reference 2 passes only if the last byte is the terminator.
    return bits < stringsSize && std::memchr(strings + bits, 0, stringsSize - bits) != nullptr;
}

bool ReadBlobTypeTree(TypeTree& tree, BoundedByteReader& in)
{
    uint32_t nodeCount = 0, stringsSize = 0;
    if (!in.Read(nodeCount) || !in.Read(stringsSize))
        return false;
    // Computed in 64 bits, so that a huge node count cannot wrap to a small size and pass the test
    // below.
    const uint64_t needed = static_cast<uint64_t>(nodeCount) * sizeof(TypeTreeNode) + stringsSize;
    if (needed > in.Remaining())
        return false;

    const uint8_t* nodeBytes = in.Position();
    const char* strings = reinterpret_cast<const char*>(nodeBytes + static_cast<size_t>(nodeCount) * sizeof(TypeTreeNode));

    // Check everything before the tree is touched: names inside the strings
    // (or at a common name), and depths that form one depth-first tree.
    dynamic_array<TypeTreeNode, 4> nodes(tree.Nodes().get_memory_label());
    nodes.resize_uninitialized(nodeCount);
    if (nodeCount != 0)
        std::memcpy(nodes.data(), nodeBytes, static_cast<size_t>(nodeCount) * sizeof(TypeTreeNode));
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        TypeTreeNode& n = nodes[i];
        // Swapping comes before the checks, which need the name references in native order.
        if (in.Swaps())
        {
            SwapEndianBytes(n.m_Version);
            SwapEndianBytes(n.m_TypeName);
            SwapEndianBytes(n.m_FieldName);
            SwapEndianBytes(n.m_ByteSize);
            SwapEndianBytes(n.m_Index);
            SwapEndianBytes(n.m_MetaFlags);
        }
        // The first node must have depth 0, and later ones 1 up to one more than their
        // predecessor. Depths 0, 1, 2, 1 pass; 0, 2 skips a level and 0, 1, 0 starts a second
        // root, so both fail.
        const int expectedMax = i == 0 ? 0 : nodes[i - 1].m_Depth + 1;
        const int expectedMin = i == 0 ? 0 : 1;
        if (n.m_Depth < expectedMin || n.m_Depth > expectedMax)
            return false;
        if (!IsValidNameReference(n.m_TypeName, strings, stringsSize) ||
            !IsValidNameReference(n.m_FieldName, strings, stringsSize))
            return false;
    }

    tree.Nodes() = std::move(nodes);
    tree.Strings().assign(strings, strings + stringsSize);
    // Offsets describe an object in memory; a stored tree has none.
    tree.ByteOffsets().clear();
    // The reader has stood at the first node until now; this passes nodes and strings in one step.
    in.Skip(static_cast<size_t>(needed));
    return true;
}
}

bool ReadTypeTree(TypeTree& tree, const uint8_t*& cursor, const uint8_t* end, int formatVersion, bool swap)
{
    if (cursor == nullptr || end == nullptr || end < cursor)
        return false;
    BoundedByteReader in(cursor, end, swap);
    // Version 11 falls between the two tests and is read recursively, like 9 and below.
    if (formatVersion == 10 || formatVersion >= 12)
        return ReadBlobTypeTree(tree, in);
    tree.Clear();
    return ReadRecursiveTypeTreeNode(tree, tree.Root(), in, formatVersion);
}
