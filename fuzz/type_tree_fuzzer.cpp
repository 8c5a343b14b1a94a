// Stored type trees and type records from untrusted bytes: the first byte picks
// the format version and byte order, the rest is the stored data.
#include <cstddef>
#include <cstdint>

#include "Runtime/Serialize/TypeRecord.h"
#include "Runtime/Serialize/TypeTree.h"

namespace
{
const int kFormats[] = {1, 2, 3, 5, 9, 10, 11, 12, 13, 15, 17};

void Walk(const TypeTreeIterator& it, int depth)
{
    if (depth > 64)
        __builtin_trap();  // a tree deeper than the reader allows
    if (it.GetTypeName() == nullptr || it.GetFieldName() == nullptr)
        __builtin_trap();  // every accepted name reference resolves
    for (TypeTreeIterator child = it.FirstChild(); !child.IsNull(); child = child.NextSibling())
    {
        if (child.Parent() != it)
            __builtin_trap();
        Walk(child, depth + 1);
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int format = kFormats[(data[0] & 0x7F) % (sizeof(kFormats) / sizeof(kFormats[0]))];
    const bool swap = (data[0] & 0x80) != 0;
    const uint8_t* const begin = data + 1;
    const uint8_t* const end = data + size;

    TypeTree tree;
    const uint8_t* cursor = begin;
    if (ReadTypeTree(tree, cursor, end, format, swap))
    {
        if (cursor < begin || cursor > end)
            __builtin_trap();
        if (!tree.Root().IsNull())
        {
            Walk(tree.Root(), 0);
            if (!TypeTreesEqual(tree.Root(), tree.Root()))
                __builtin_trap();
            FindNodeByPath(tree.Root(), "Base.m_Name");
        }
    }

    TypeRecord record;
    cursor = begin;
    if (ReadTypeRecord(record, format, true, (data[0] & 1) ? -1 : 114, cursor, end, swap))
    {
        if (record.typeTree == nullptr || cursor > end)
            __builtin_trap();
    }
    else if (record.typeTree != nullptr)
        __builtin_trap();
    return 0;
}
