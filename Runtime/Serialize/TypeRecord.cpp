/*
 * Reads the type entries of a serialized file and manages the one heap object an entry holds, its
 * tree. ReadTypeRecord drops the old tree, reads the hashes and then takes a new tree from
 * ReadNewTypeTree. The record owns it from there, moves hand it over, and each release ends in
 * DestroyStoredTypeTree.
 */
#include "Runtime/Serialize/TypeRecord.h"

#include <cstring>
#include <utility>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Serialize/BoundedByteReader.h"
#include "Runtime/Serialize/TypeTree.h"

namespace
{
bool ReadStoredHash(Hash128& hash, BoundedByteReader& in)
{
    // Checked for the whole hash up front, so short input leaves hash unchanged.
    if (in.Remaining() < sizeof(hash.hashData))
        return false;
    for (uint32_t& word : hash.hashData.u32)
        in.Read(word);
    return true;
}
}

TypeTree* ReadNewTypeTree(const uint8_t*& cursor, const uint8_t* end, int formatVersion, bool swap)
{
    TypeTree* tree = ORVEX_NEW(TypeTree, kMemTypeTree)(kMemTypeTree);
    if (!ReadTypeTree(*tree, cursor, end, formatVersion, swap))
    {
        DestroyStoredTypeTree(tree);
        return nullptr;
    }
    return tree;
}

void DestroyStoredTypeTree(TypeTree* tree)
{
    // The label has to match the one ReadNewTypeTree allocates with.
    ORVEX_DELETE(tree, kMemTypeTree);
}

TypeRecord::~TypeRecord()
{
    DestroyTypeTree();
}

TypeRecord::TypeRecord(TypeRecord&& other) noexcept
    : classID(other.classID), scriptID(other.scriptID), typeHash(other.typeHash), typeTree(other.typeTree)
{
    // Without this both destructors would free the same tree.
    other.typeTree = nullptr;
}

TypeRecord& TypeRecord::operator=(TypeRecord&& other) noexcept
{
    // Assigning a record to itself would otherwise destroy its tree.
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
    DestroyStoredTypeTree(typeTree);
    typeTree = nullptr;
}

bool ReadTypeRecord(TypeRecord& record, int formatVersion, bool hasTypeTrees, int32_t classID,
                    const uint8_t*& cursor, const uint8_t* end, bool swap)
{
    record.DestroyTypeTree();
    record.classID = classID;
    if (cursor == nullptr || end == nullptr || end < cursor)
        return false;
    BoundedByteReader in(cursor, end, swap);
    // A classID of -1 reads two hashes; a classID of 1 reads one and leaves scriptID as it was.
    if (classID < 0 && !ReadStoredHash(record.scriptID, in))
        return false;
    if (!ReadStoredHash(record.typeHash, in))
        return false;
    if (!hasTypeTrees)
        return true;
    record.typeTree = ReadNewTypeTree(cursor, end, formatVersion, swap);
    return record.typeTree != nullptr;
}
