#include "Runtime/Serialize/TypeTree.h"

#include <cstring>
#include <utility>

#include "Runtime/BaseClasses/InternedString.h"
#include "Runtime/Serialize/CommonStringTable.h"
#include "Runtime/Serialize/SerializationFlags.h"

// ---- iterator

const char* TypeTreeIterator::GetTypeName() const
{
    return m_Tree->GetString(GetNode().m_TypeName);
}

const char* TypeTreeIterator::GetFieldName() const
{
    return m_Tree->GetString(GetNode().m_FieldName);
}

int32_t TypeTreeIterator::GetByteOffset() const
{
    const dynamic_array<int32_t>& offsets = m_Tree->ByteOffsets();
    return m_Index < offsets.size() ? offsets[m_Index] : -1;
}

TypeTreeIterator TypeTreeIterator::Parent() const
{
    if (m_Tree == nullptr)
        return TypeTreeIterator();
    const int depth = GetNode().m_Depth;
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

TypeTree::TypeTree(MemLabelId label) : m_Nodes(label), m_Strings(label), m_ByteOffsets(label)
{
    m_Nodes.push_back(TypeTreeNode());
}

TypeTree::TypeTree(const TypeTree& other)
    : m_Nodes(other.m_Nodes), m_Strings(other.m_Strings), m_ByteOffsets(other.m_ByteOffsets)
{
}

TypeTree& TypeTree::operator=(const TypeTree& other)
{
    if (this != &other)
    {
        m_Nodes = other.m_Nodes;
        m_Strings = other.m_Strings;
        m_ByteOffsets = other.m_ByteOffsets;
    }
    return *this;
}

TypeTreeIterator TypeTree::Root() const
{
    return m_Nodes.empty() ? TypeTreeIterator() : TypeTreeIterator(this, 0);
}

TypeTreeIterator TypeTree::AddChild(const TypeTreeIterator& parent)
{
    TypeTreeNode node;
    node.m_Depth = static_cast<uint8_t>(m_Nodes[parent.GetIndex()].m_Depth + 1);
    m_Nodes.push_back(node);
    return TypeTreeIterator(this, m_Nodes.size() - 1);
}

const char* TypeTree::GetString(int32_t reference) const
{
    const uint32_t bits = static_cast<uint32_t>(reference);
    if (bits & kTypeTreeCommonStringBit)
    {
        const uint32_t offset = bits & ~kTypeTreeCommonStringBit;
        return offset < kCommonStringTableSize ? CommonStringAt(static_cast<int32_t>(offset)) : nullptr;
    }
    return bits < m_Strings.size() ? m_Strings.data() + bits : nullptr;
}

int32_t TypeTree::StoreString(const char* name)
{
    if (name == nullptr)
        name = "";
    if (const char* common = FindCommonString(name))
        return static_cast<int32_t>(kTypeTreeCommonStringBit | static_cast<uint32_t>(common - kCommonStringTable));
    const size_t length = std::strlen(name);
    const size_t size = m_Strings.size();
    for (size_t at = 0; at < size;)
    {
        const char* existing = m_Strings.data() + at;
        const size_t existingLength = strnlen(existing, size - at);
        if (existingLength == length && std::memcmp(existing, name, length) == 0)
            return static_cast<int32_t>(at);
        at += existingLength + 1;
    }
    m_Strings.insert(m_Strings.end(), name, name + length + 1);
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
}

void TypeTree::Swap(TypeTree& other)
{
    std::swap(m_Nodes, other.m_Nodes);
    std::swap(m_Strings, other.m_Strings);
    std::swap(m_ByteOffsets, other.m_ByteOffsets);
}

// ---- comparison and lookup

bool TypeNamesEqual(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    if (IsCommonStringPointer(a) && IsCommonStringPointer(b))
        return a == b;
    return std::strcmp(a, b) == 0;
}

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
        if (name != nullptr && std::strncmp(name, path, length) == 0 && name[length] == '\0')
            return dot != nullptr ? FindNodeByPath(child, dot + 1) : child;
    }
    return TypeTreeIterator();
}
