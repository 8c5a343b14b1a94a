#include "Runtime/Serialize/TypeRecord.h"

#include <cstring>
#include <new>
#include <utility>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Runtime/Serialize/TypeTree.h"

namespace
{
bool ReadStoredHash(Hash128& hash, const uint8_t*& cursor, const uint8_t* end, bool swap)
{
    if (static_cast<size_t>(end - cursor) < sizeof(hash.hashData))
        return false;
    for (uint32_t& word : hash.hashData.u32)
    {
        std::memcpy(&word, cursor, 4);
        if (swap)
            SwapEndianBytes(word);
        cursor += 4;
    }
    return true;
}
}

TypeRecord::~TypeRecord()
{
    DestroyTypeTree();
}

TypeRecord::TypeRecord(TypeRecord&& other) noexcept
    : classID(other.classID), scriptID(other.scriptID), typeHash(other.typeHash), typeTree(other.typeTree)
{
    other.typeTree = nullptr;
}

TypeRecord& TypeRecord::operator=(TypeRecord&& other) noexcept
{
    if (this != &other)
    {
        DestroyTypeTree();
        classID = other.classID;
        scriptID = other.scriptID;
        typeHash = other.typeHash;
        typeTree = other.typeTree;
        other.typeTree = nullptr;
    }
    return *this;
}

void TypeRecord::DestroyTypeTree()
{
    if (typeTree != nullptr)
    {
        typeTree->~TypeTree();
        FreeWithLabel(typeTree, kMemTypeTree);
        typeTree = nullptr;
    }
}

bool ReadTypeRecord(TypeRecord& record, int formatVersion, bool hasTypeTrees, int32_t classID,
                    const uint8_t*& cursor, const uint8_t* end, bool swap)
{
    record.DestroyTypeTree();
    record.classID = classID;
    if (cursor == nullptr || end == nullptr || end < cursor)
        return false;
    if (classID < 0 && !ReadStoredHash(record.scriptID, cursor, end, swap))
        return false;
    if (!ReadStoredHash(record.typeHash, cursor, end, swap))
        return false;
    if (!hasTypeTrees)
        return true;
    void* memory = AllocateWithLabel(sizeof(TypeTree), 16, kMemTypeTree, kAllocateOptionNone, "", __LINE__);
    TypeTree* tree = new (memory) TypeTree(kMemTypeTree);
    if (!ReadTypeTree(*tree, cursor, end, formatVersion, swap))
    {
        tree->~TypeTree();
        FreeWithLabel(tree, kMemTypeTree);
        return false;
    }
    record.typeTree = tree;
    return true;
}
