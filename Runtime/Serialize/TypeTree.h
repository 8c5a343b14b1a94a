#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/Serialize/CommonStringTable.h"
#include "Runtime/Utilities/dynamic_array.h"

// One field of a type tree: 24 bytes, the same in memory and in the stored
// blob form. A name reference with bit 31 set is an offset into the common
// string table; otherwise it is an offset into the tree's own strings.
struct TypeTreeNode
{
    int16_t m_Version;
    uint8_t m_Depth;
    uint8_t m_IsArray;
    int32_t m_TypeName;
    int32_t m_FieldName;
    int32_t m_ByteSize;
    int32_t m_Index;
    uint32_t m_MetaFlags;

    TypeTreeNode()
        : m_Version(1), m_Depth(0), m_IsArray(0), m_TypeName(0), m_FieldName(0), m_ByteSize(-1), m_Index(-1),
          m_MetaFlags(0)
    {
    }
};
static_assert(sizeof(TypeTreeNode) == 24, "type tree nodes are stored as they are in memory");

enum : uint32_t
{
    kTypeTreeCommonStringBit = 0x80000000u,
};

class TypeTree;

// A node of a tree by position; an iterator without a tree is the end.
class TypeTreeIterator
{
public:
    TypeTreeIterator() : m_Tree(nullptr), m_Index(0) {}
    TypeTreeIterator(const TypeTree* tree, size_t index) : m_Tree(tree), m_Index(index) {}

    bool IsNull() const { return m_Tree == nullptr; }
    const TypeTree* GetTree() const { return m_Tree; }
    size_t GetIndex() const { return m_Index; }

    const TypeTreeNode& GetNode() const;
    const TypeTreeNode* operator->() const { return &GetNode(); }
    const char* GetTypeName() const;
    const char* GetFieldName() const;
    // The recorded byte offset of the field inside its object, -1 when none.
    int32_t GetByteOffset() const;

    TypeTreeIterator FirstChild() const;
    TypeTreeIterator NextSibling() const;
    TypeTreeIterator Parent() const;
    TypeTreeIterator LastChild() const;  // of this node
    // The number of direct children.
    size_t ChildCount() const;

    friend bool operator==(const TypeTreeIterator& a, const TypeTreeIterator& b)
    {
        return a.m_Tree == b.m_Tree && (a.m_Tree == nullptr || a.m_Index == b.m_Index);
    }
    friend bool operator!=(const TypeTreeIterator& a, const TypeTreeIterator& b) { return !(a == b); }

private:
    const TypeTree* m_Tree;
    size_t m_Index;
};

// The serialized layout of one class: nodes in depth-first order (each node is
// followed by all of its descendants), the tree's own names and the byte
// offsets of the fields in the described object. A new tree holds its root.
class TypeTree
{
public:
    explicit TypeTree(MemLabelId label = kMemTypeTree);
    TypeTree(const TypeTree& other);
    TypeTree& operator=(const TypeTree& other);

    TypeTreeIterator Root() const;
    size_t GetNodeCount() const { return m_Nodes.size(); }
    const TypeTreeNode& GetNode(size_t index) const { return m_Nodes[index]; }
    TypeTreeNode& GetNode(size_t index) { return m_Nodes[index]; }
    TypeTreeNode& GetNode(const TypeTreeIterator& it) { return m_Nodes[it.GetIndex()]; }

    // Appends a child as the last node of the tree, one level below it.
    TypeTreeIterator AddChild(const TypeTreeIterator& parent);
    void SetTypeName(const TypeTreeIterator& it, const char* name);
    void SetFieldName(const TypeTreeIterator& it, const char* name);
    void SetByteOffset(const TypeTreeIterator& it, int32_t offset);

    // The text of a name reference (null when it points nowhere).
    const char* GetString(int32_t reference) const
    {
        const uint32_t bits = static_cast<uint32_t>(reference);
        if (bits & kTypeTreeCommonStringBit)
        {
            const uint32_t offset = bits & ~kTypeTreeCommonStringBit;
            return offset < kCommonStringTableSize ? CommonStringAt(static_cast<int32_t>(offset)) : nullptr;
        }
        return bits < m_Strings.size() ? m_Strings.data() + bits : nullptr;
    }
    // The reference under which a name is stored: its common-table offset with
    // bit 31 set, an equal name already in the tree's strings, or a new one.
    int32_t StoreString(const char* name);

    // Back to one root node with default fields.
    void Clear();
    // Contents exchanged with another tree.
    void Swap(TypeTree& other);

    dynamic_array<TypeTreeNode, 4>& Nodes() { return m_Nodes; }
    const dynamic_array<TypeTreeNode, 4>& Nodes() const { return m_Nodes; }
    // Mutable access forgets the look-up index of the names (rebuilt on use).
    dynamic_array<char>& Strings()
    {
        ForgetStringIndex();
        return m_Strings;
    }
    const dynamic_array<char>& Strings() const { return m_Strings; }
    dynamic_array<int32_t>& ByteOffsets() { return m_ByteOffsets; }
    const dynamic_array<int32_t>& ByteOffsets() const { return m_ByteOffsets; }

private:
    // The offset of an equal name in m_Strings, or -1; indexes what is new first.
    int32_t FindOwnString(const char* name, size_t length);
    void IndexString(int32_t offset);
    void ForgetStringIndex();

    dynamic_array<TypeTreeNode, 4> m_Nodes;
    dynamic_array<char> m_Strings;
    dynamic_array<int32_t> m_ByteOffsets;
    // Open addressing over the offsets of the names in m_Strings (-1: empty),
    // so that storing a name costs one look-up instead of a scan of every
    // name before it; m_IndexedBytes of m_Strings are in it. Never copied.
    dynamic_array<int32_t> m_StringIndex;
    size_t m_IndexedBytes = 0;
    size_t m_IndexedCount = 0;
};

// The walks of the converting reader step through trees node by node.
inline const TypeTreeNode& TypeTreeIterator::GetNode() const
{
    return m_Tree->GetNode(m_Index);
}

inline const char* TypeTreeIterator::GetTypeName() const
{
    return m_Tree->GetString(GetNode().m_TypeName);
}

inline const char* TypeTreeIterator::GetFieldName() const
{
    return m_Tree->GetString(GetNode().m_FieldName);
}

inline TypeTreeIterator TypeTreeIterator::FirstChild() const
{
    if (m_Tree == nullptr)
        return TypeTreeIterator();
    const size_t next = m_Index + 1;
    if (next < m_Tree->GetNodeCount() && m_Tree->GetNode(next).m_Depth == GetNode().m_Depth + 1)
        return TypeTreeIterator(m_Tree, next);
    return TypeTreeIterator();
}

inline TypeTreeIterator TypeTreeIterator::NextSibling() const
{
    if (m_Tree == nullptr)
        return TypeTreeIterator();
    const int depth = GetNode().m_Depth;
    const size_t count = m_Tree->GetNodeCount();
    for (size_t i = m_Index + 1; i < count; ++i)
    {
        const int d = m_Tree->GetNode(i).m_Depth;
        if (d <= depth)
            return d == depth ? TypeTreeIterator(m_Tree, i) : TypeTreeIterator();
    }
    return TypeTreeIterator();
}

// Two names are equal when both are null, when both lie in the common table at
// the same address, or otherwise when their characters are equal.
bool TypeNamesEqual(const char* a, const char* b);
// Equal byte sizes, versions, field and type names and kAlignBytesFlag, and
// pairwise equal children.
bool TypeTreesEqual(const TypeTreeIterator& a, const TypeTreeIterator& b);
// A descendant by a dotted path of field names ("m_Rect.x"), or the end.
TypeTreeIterator FindNodeByPath(const TypeTreeIterator& it, const char* path);

// Reads a stored tree: the blob form for formats 10 and 12 up, the recursive
// form otherwise. Moves cursor past it; false for malformed data.
bool ReadTypeTree(TypeTree& tree, const uint8_t*& cursor, const uint8_t* end, int formatVersion, bool swap);
