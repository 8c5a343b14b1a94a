/*
 * Walks a type tree and the object's bytes in step, with one byte position passed by reference
 * through the recursion. Leaves are reversed in place, arrays repeat their element subtree, and
 * other nodes visit their children in order. Any step that would leave the data returns false,
 * which stops the whole walk, so a failed in-place swap can leave the front of the data already
 * reversed. The copying variant hides that half-done state by returning an empty vector.
 */
#include "tools/PlayerData/TypeTreeByteSwap.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Serialize/SerializationFlags.h"
#include "Runtime/Serialize/TypeTree.h"

namespace orvex::tools
{
namespace
{
bool SwapValue(uint8_t* data, size_t size, size_t& position, int32_t byteSize)
{
    if (byteSize < 0 || position + static_cast<size_t>(byteSize) > size)
        return false;
    std::reverse(data + position, data + position + byteSize);
    position += static_cast<size_t>(byteSize);
    return true;
}

// An 8-bit colour ("ColorRGBA" of one "rgba" word) is stored as its bytes in
// either byte order.
bool IsByteColor(const TypeTreeIterator& node, const TypeTreeIterator& first)
{
    return std::strcmp(node.GetTypeName(), "ColorRGBA") == 0 && !first.IsNull() &&
           std::strcmp(first.GetFieldName(), "rgba") == 0 && first.NextSibling().IsNull();
}

bool SwapNode(const TypeTreeIterator& node, uint8_t* data, size_t size, size_t& position)
{
    const TypeTreeNode& n = node.GetNode();
    const TypeTreeIterator first = node.FirstChild();
    if (IsByteColor(node, first))
    {
        if (position + 4 > size)
            return false;
        position += 4;
    }
    else if (n.m_IsArray)
    {
        // "size", then the element "data" as many times as the native count says.
        if (first.IsNull() || position + 4 > size)
            return false;
        // The count must be read while it is still in native order. Once SwapValue has reversed
        // it, a count of 3 would read as 50331648 and drive the loop below.
        int32_t count = 0;
        std::memcpy(&count, data + position, 4);
        if (count < 0)
            return false;
        SwapValue(data, size, position, 4);
        const TypeTreeIterator element = first.NextSibling();
        if (element.IsNull())
            return false;
        for (int32_t i = 0; i < count; ++i)
            if (!SwapNode(element, data, size, position))
                return false;
    }
    else if (first.IsNull())
    {
        if (!SwapValue(data, size, position, n.m_ByteSize))
            return false;
    }
    else
    {
        for (TypeTreeIterator child = first; !child.IsNull(); child = child.NextSibling())
            if (!SwapNode(child, data, size, position))
                return false;
    }
    // The padding is counted from the start of the data: position 5 moves to 8, and 8 stays.
    // Rounding can pass the end, so the bound is tested after it.
    if (n.m_MetaFlags & kAlignBytesFlag)
        position = (position + 3) & ~static_cast<size_t>(3);
    return position <= size;
}
}

bool SwapBytesAlongTypeTree(const TypeTree& tree, uint8_t* data, size_t size)
{
    size_t position = 0;
    return !tree.Root().IsNull() && SwapNode(tree.Root(), data, size, position);
}

std::vector<uint8_t> SwappedAlongTypeTree(const TypeTree& tree, const uint8_t* data, size_t size)
{
    std::vector<uint8_t> copy(data, data + size);
    if (!SwapBytesAlongTypeTree(tree, copy.data(), copy.size()))
        copy.clear();
    return copy;
}
}
