#pragma once
#include <cstdint>

#include "Runtime/Utilities/Hash128.h"

class TypeTree;

// One type of a serialized file of format 13 or later: the script identifier
// (for negative class IDs), the type hash and, in files that carry them, the
// stored type tree, which the record owns.
struct TypeRecord
{
    TypeRecord() : classID(0), typeTree(nullptr) {}
    ~TypeRecord();
    TypeRecord(TypeRecord&& other) noexcept;
    TypeRecord& operator=(TypeRecord&& other) noexcept;
    TypeRecord(const TypeRecord&) = delete;
    TypeRecord& operator=(const TypeRecord&) = delete;

    void DestroyTypeTree();

    int32_t classID;
    Hash128 scriptID;
    Hash128 typeHash;
    TypeTree* typeTree;
};

// Reads one type record (the class ID was read before it): the script
// identifier when classID is negative, the type hash and, with hasTypeTrees,
// the tree. False, and the record without a tree, when the data is malformed.
bool ReadTypeRecord(TypeRecord& record, int formatVersion, bool hasTypeTrees, int32_t classID,
                    const uint8_t*& cursor, const uint8_t* end, bool swap);

// A stored tree read into a new tree under the type-tree label (null, and
// nothing kept, when the data is malformed); freed with DestroyStoredTypeTree.
TypeTree* ReadNewTypeTree(const uint8_t*& cursor, const uint8_t* end, int formatVersion, bool swap);
void DestroyStoredTypeTree(TypeTree* tree);
