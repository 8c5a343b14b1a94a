/*
 * Builds, compares and searches type trees kept as a flat array of nodes, where depth and position
 * alone express the hierarchy. Names become integer references through StoreString, which tries
 * the common table, then the tree's own strings, and appends only when both fail. A hash index
 * over those strings is filled lazily by FindOwnString and dropped whenever the strings are
 * replaced, so it must never be relied on outside that path. The iterator walks and the free
 * functions at the end only read the tree.
 */
#include "Runtime/Serialize/TypeTree.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Runtime/BaseClasses/InternedString.h"
#include "Runtime/Serialize/CommonStringTable.h"
#include "Runtime/Serialize/SerializationFlags.h"

// ---- iterator

int32_t TypeTreeIterator::GetByteOffset() const
{
    const dynamic_array<int32_t>& offsets = m_Tree->ByteOffsets();
    // The offset array may be shorter than the node array, since SetByteOffset grows it only as
    // far as needed.
    return m_Index < offsets.size() ? offsets[m_Index] : -1;
}

TypeTreeIterator TypeTreeIterator::Parent() const
{
    if (m_Tree == nullptr)
        return TypeTreeIterator();
    const int depth = GetNode().m_Depth;
    // In depth-first order the nearest earlier node one level up is the parent. With depths 0 1 2
    // 2 1, the search from index 3 skips index 2 and stops at index 1. The root looks for depth -1
    // and gets the end.
    for (size_t i = m_Index; i-- > 0;)
        if (m_Tree->GetNode(i).m_Depth == depth - 1)
            return TypeTreeIterator(m_Tree, i);
    return TypeTreeIterator();
}

TypeTreeIterator TypeTreeIterator::LastChild() const
{
    TypeTreeIterator child = FirstChild();
    if (child.IsNull())
        return child;
    for (TypeTreeIterator next = child.NextSibling(); !next.IsNull(); next = next.NextSibling())
        child = next;
    return child;
}

size_t TypeTreeIterator::ChildCount() const
{
    size_t count = 0;
    for (TypeTreeIterator child = FirstChild(); !child.IsNull(); child = child.NextSibling())
        ++count;
    return count;
}

// ---- tree

TypeTree::TypeTree(MemLabelId label)
    : m_Nodes(label), m_Strings(label), m_ByteOffsets(label), m_StringIndex(label)
{
    m_Nodes.push_back(TypeTreeNode());
}

// The index starts empty here; the first StoreString that reaches FindOwnString builds it from the
// copied names.
TypeTree::TypeTree(const TypeTree& other)
    : m_Nodes(other.m_Nodes)
    , m_Strings(other.m_Strings)
    , m_ByteOffsets(other.m_ByteOffsets)
    , m_StringIndex(other.m_Strings.get_memory_label())
{
}

TypeTree& TypeTree::operator=(const TypeTree& other)
{
    if (this != &other)
    {
        m_Nodes = other.m_Nodes;
        m_Strings = other.m_Strings;
        m_ByteOffsets = other.m_ByteOffsets;
        ForgetStringIndex();
    }
    return *this;
}

TypeTreeIterator TypeTree::Root() const
{
    return m_Nodes.empty() ? TypeTreeIterator() : TypeTreeIterator(this, 0);
}

// The node goes at the end of the array, so parent must be the last node or one of its ancestors.
// Otherwise the new node would sit under a different branch and break the depth-first order.
TypeTreeIterator TypeTree::AddChild(const TypeTreeIterator& parent)
{
    TypeTreeNode node;
    node.m_Depth = static_cast<uint8_t>(m_Nodes[parent.GetIndex()].m_Depth + 1);
    m_Nodes.push_back(node);
    return TypeTreeIterator(this, m_Nodes.size() - 1);
}

namespace
{
// FNV-1a over the characters without the terminator. Storing and looking up must hash the same
// length, or equal names would start at different slots.
uint32_t HashName(const char* name, size_t length)
{
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; ++i)
        hash = (hash ^ static_cast<uint8_t>(name[i])) * 16777619u;
    return hash;
}
}

void TypeTree::ForgetStringIndex()
{
    m_StringIndex.clear();
    m_IndexedBytes = 0;
    m_IndexedCount = 0;
}

void TypeTree::IndexString(int32_t offset)
{
    // Kept at most half full; growing re-enters every name indexed so far.
    if ((m_IndexedCount + 1) * 2 > m_StringIndex.size())
    {
        // The size stays a power of two because slots are taken with a mask. The first 64 slots
        // hold 32 names; the 33rd doubles the table to 128.
        const size_t size = m_StringIndex.empty() ? 64 : m_StringIndex.size() * 2;
        m_StringIndex.resize_initialized(size, -1);
        // Resizing keeps the old entries, whose slots were computed with the old mask, so all of
        // them are wiped before re-entry.
        std::fill(m_StringIndex.begin(), m_StringIndex.end(), -1);
        m_IndexedCount = 0;
        // Every name before this one is indexed (names join in order).
        const size_t end = static_cast<size_t>(offset);
        for (size_t at = 0; at < end;)
        {
            const size_t length = strnlen(m_Strings.data() + at, end - at);
            // This recursion does not grow the table again: the doubled size has room for the
            // names indexed before.
            IndexString(static_cast<int32_t>(at));
            at += length + 1;
        }
    }
    const char* name = m_Strings.data() + offset;
    const size_t mask = m_StringIndex.size() - 1;
    size_t slot = HashName(name, strnlen(name, m_Strings.size() - static_cast<size_t>(offset))) & mask;
    while (m_StringIndex[slot] != -1)
        slot = (slot + 1) & mask;
    m_StringIndex[slot] = offset;
    ++m_IndexedCount;
}

int32_t TypeTree::FindOwnString(const char* name, size_t length)
{
    // Names added without the index (a stored tree's whole block) join it first.
    const size_t size = m_Strings.size();
    // The strings have shrunk, so indexed offsets may point past their end.
    if (m_IndexedBytes > size)
        ForgetStringIndex();
    while (m_IndexedBytes < size)
    {
        const size_t at = m_IndexedBytes;
        const size_t existing = strnlen(m_Strings.data() + at, size - at);
        m_IndexedBytes = std::min(size, at + existing + 1);
        IndexString(static_cast<int32_t>(at));
    }
    if (m_StringIndex.empty())
        return -1;
    const size_t mask = m_StringIndex.size() - 1;
    // Probing ends at an empty slot, which exists because IndexString keeps half of the table
    // free.
    for (size_t slot = HashName(name, length) & mask; m_StringIndex[slot] != -1; slot = (slot + 1) & mask)
    {
        const size_t at = static_cast<size_t>(m_StringIndex[slot]);
        // The length test keeps both the comparison and the terminator read inside the array. The
        // terminator test rejects longer names that merely begin with this one.
        if (size - at > length && std::memcmp(m_Strings.data() + at, name, length) == 0 && m_Strings[at + length] == 0)
            return m_StringIndex[slot];
    }
    return -1;
}

int32_t TypeTree::StoreString(const char* name)
{
    if (name == nullptr)
        name = "";
    // A common name at table offset 5 is stored as 0x80000005 and takes no space in the tree.
    if (const char* common = FindCommonString(name))
        return static_cast<int32_t>(kTypeTreeCommonStringBit | static_cast<uint32_t>(common - kCommonStringTable));
    const size_t length = std::strlen(name);
    const int32_t existing = FindOwnString(name, length);
    if (existing != -1)
        return existing;
    const size_t size = m_Strings.size();
    m_Strings.insert(m_Strings.end(), name, name + length + 1);
    // FindOwnString has just indexed everything before the new name, so counting its bytes here
    // and indexing it once keeps the next look-up from entering it again.
    m_IndexedBytes = m_Strings.size();
    IndexString(static_cast<int32_t>(size));
    return static_cast<int32_t>(size);
}

void TypeTree::SetTypeName(const TypeTreeIterator& it, const char* name)
{
    const int32_t reference = StoreString(name);
    m_Nodes[it.GetIndex()].m_TypeName = reference;
}

void TypeTree::SetFieldName(const TypeTreeIterator& it, const char* name)
{
    const int32_t reference = StoreString(name);
    m_Nodes[it.GetIndex()].m_FieldName = reference;
}

void TypeTree::SetByteOffset(const TypeTreeIterator& it, int32_t offset)
{
    const size_t index = it.GetIndex();
    if (m_ByteOffsets.size() <= index)
        m_ByteOffsets.resize_initialized(index + 1, -1);
    m_ByteOffsets[index] = offset;
}

void TypeTree::Clear()
{
    m_Nodes.clear_keep_capacity();
    m_Nodes.push_back(TypeTreeNode());
    m_Strings.clear_keep_capacity();
    m_ByteOffsets.clear_keep_capacity();
    ForgetStringIndex();
}

void TypeTree::Swap(TypeTree& other)
{
    std::swap(m_Nodes, other.m_Nodes);
    std::swap(m_Strings, other.m_Strings);
    std::swap(m_ByteOffsets, other.m_ByteOffsets);
    // The index and its two counters must travel with the strings they describe.
    std::swap(m_StringIndex, other.m_StringIndex);
    std::swap(m_IndexedBytes, other.m_IndexedBytes);
    std::swap(m_IndexedCount, other.m_IndexedCount);
}

// ---- comparison and lookup

bool TypeNamesEqual(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    // Comparing addresses is enough only as long as the common table gives each text a single
    // address.
    if (IsCommonStringPointer(a) && IsCommonStringPointer(b))
        return a == b;
    return std::strcmp(a, b) == 0;
}

// Recurses in step through both trees, so the order of children matters. The array flag, node
// index, recorded byte offsets and other meta flags are left out of the comparison.
bool TypeTreesEqual(const TypeTreeIterator& a, const TypeTreeIterator& b)
{
    if (a.IsNull() || b.IsNull())
        return a.IsNull() && b.IsNull();
    const TypeTreeNode& na = a.GetNode();
    const TypeTreeNode& nb = b.GetNode();
    if (na.m_ByteSize != nb.m_ByteSize || na.m_Version != nb.m_Version ||
        (na.m_MetaFlags & kAlignBytesFlag) != (nb.m_MetaFlags & kAlignBytesFlag) ||
        !TypeNamesEqual(a.GetFieldName(), b.GetFieldName()) || !TypeNamesEqual(a.GetTypeName(), b.GetTypeName()))
        return false;
    TypeTreeIterator ca = a.FirstChild();
    TypeTreeIterator cb = b.FirstChild();
    for (; !ca.IsNull() && !cb.IsNull(); ca = ca.NextSibling(), cb = cb.NextSibling())
        if (!TypeTreesEqual(ca, cb))
            return false;
    // One side with children left over makes the trees unequal.
    return ca.IsNull() && cb.IsNull();
}

TypeTreeIterator FindNodeByPath(const TypeTreeIterator& it, const char* path)
{
    if (it.IsNull() || path == nullptr)
        return TypeTreeIterator();
    const char* dot = std::strchr(path, '.');
    const size_t length = dot != nullptr ? static_cast<size_t>(dot - path) : std::strlen(path);
    for (TypeTreeIterator child = it.FirstChild(); !child.IsNull(); child = child.NextSibling())
    {
        const char* name = child.GetFieldName();
        // The terminator test makes the whole name match: "m_Rect.x" has a first part of length 6,
        // which must not accept "m_RectOffset". The first child that matches decides the result; a
        // later sibling of the same name is not tried.
        if (name != nullptr && std::strncmp(name, path, length) == 0 && name[length] == '\0')
            return dot != nullptr ? FindNodeByPath(child, dot + 1) : child;
    }
    return TypeTreeIterator();
}
