/*
 * Serialises a type tree by appending to a byte vector, in one of two layouts picked from the
 * format number. The blob layout is a flat node table followed by the string buffer, while the
 * recursive layout writes each node with its names inline and then its children. Numbers go
 * through one helper that handles the byte order, and text is the same in both orders.
 */
#include "tools/PlayerData/TypeTreeWriter.h"

#include <cstring>
#include <string>

#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Runtime/Serialize/TypeTree.h"

namespace orvex::tools
{
namespace
{
template<class T>
void Put(std::vector<uint8_t>& out, T value, bool swap)
{
    if (swap)
        SwapEndianBytes(value);
    // The value is a by-value copy, so swapping it leaves the tree's node as it was.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

void PutString(std::vector<uint8_t>& out, const char* text)
{
    // The added 1 keeps the terminating zero, which marks where the text ends: "int" takes four
    // bytes.
    out.insert(out.end(), text, text + std::strlen(text) + 1);
}

void PutRecursive(std::vector<uint8_t>& out, const TypeTreeIterator& it, int format, bool swap)
{
    const TypeTreeNode& n = it.GetNode();
    PutString(out, it.GetTypeName());
    PutString(out, it.GetFieldName());
    Put<int32_t>(out, n.m_ByteSize, swap);
    if (format == 3)
    {
        Put<int32_t>(out, n.m_IsArray, swap);
        Put<int32_t>(out, n.m_Version, swap);
    }
    else
    {
        if (format == 2)
            Put<uint32_t>(out, 0, swap);
        Put<int32_t>(out, n.m_Index, swap);
        Put<int32_t>(out, n.m_IsArray, swap);
        Put<int32_t>(out, n.m_Version, swap);
        Put<uint32_t>(out, n.m_MetaFlags, swap);
    }
    // The count comes before the children because nothing marks their end; a leaf writes 0 and
    // recursion stops there.
    Put<int32_t>(out, static_cast<int32_t>(it.ChildCount()), swap);
    for (TypeTreeIterator child = it.FirstChild(); !child.IsNull(); child = child.NextSibling())
        PutRecursive(out, child, format, swap);
}
}

void AppendTypeTreeBlob(std::vector<uint8_t>& out, const TypeTree& tree, bool swap)
{
    // Both sizes come first, so a reader can find the strings: each node takes 2 + 1 + 1 + 5 * 4 =
    // 24 bytes, and the strings of a 10-node tree start 8 + 240 bytes in. The depth byte carries
    // the nesting that child counts carry in the recursive form.
    Put<uint32_t>(out, static_cast<uint32_t>(tree.GetNodeCount()), swap);
    Put<uint32_t>(out, static_cast<uint32_t>(tree.Strings().size()), swap);
    for (size_t i = 0; i < tree.GetNodeCount(); ++i)
    {
        const TypeTreeNode& n = tree.GetNode(i);
        Put<int16_t>(out, n.m_Version, swap);
        out.push_back(n.m_Depth);
        out.push_back(n.m_IsArray);
        Put<int32_t>(out, n.m_TypeName, swap);
        Put<int32_t>(out, n.m_FieldName, swap);
        Put<int32_t>(out, n.m_ByteSize, swap);
        Put<int32_t>(out, n.m_Index, swap);
        Put<uint32_t>(out, n.m_MetaFlags, swap);
    }
    out.insert(out.end(), tree.Strings().begin(), tree.Strings().end());
}

void AppendTypeTreeRecursive(std::vector<uint8_t>& out, const TypeTree& tree, int formatVersion, bool swap)
{
    // A tree without a root appends nothing here, whereas the blob form still writes its two
    // counts.
    if (!tree.Root().IsNull())
        PutRecursive(out, tree.Root(), formatVersion, swap);
}

void AppendTypeTree(std::vector<uint8_t>& out, const TypeTree& tree, int formatVersion, bool swap)
{
    if (formatVersion == 10 || formatVersion >= 12)
        AppendTypeTreeBlob(out, tree, swap);
    else
        AppendTypeTreeRecursive(out, tree, formatVersion, swap);
}
}
