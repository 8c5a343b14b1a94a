#pragma once
#include <cstdint>

#include "Runtime/Utilities/dynamic_array.h"

class Transform;
namespace galvrin
{
struct AvatarConstant;
}

// Transform attribute codes of a generic binding of class 4.
enum
{
    kBindTransformPosition = 1,
    kBindTransformRotation = 2,
    kBindTransformScale = 3
};

// The floats a transform binding animates: 3 for position and scale, 4 for
// the rotation's quaternion, 1 (never written) for any other attribute.
inline int TransformValueCount(uint32_t attribute)
{
    return attribute == kBindTransformRotation ? 4
           : attribute == kBindTransformPosition || attribute == kBindTransformScale ? 3
                                                                                      : 1;
}

// One transform of an animated hierarchy: the hash of its path below the
// animated root (0 for the root itself), the transform, and its node in the
// avatar's skeleton or name table (-1 for none).
struct TransformPathRecord
{
    uint32_t pathHash;
    Transform* transform;
    int32_t nodeIndex;
};

// Appends a record for root (whose path's running checksum state is
// rootState: 0xFFFFFFFF for the animated root) and for every transform below
// it, in pre-order (parents before children, siblings in child order). A
// path hash is the standard CRC-32 of the "/"-joined game object names below
// the animated root. Node indices come from the avatar's skeleton IDs
// (bySkeleton) or its skeleton name IDs, the first match; -1 without an
// avatar or its table. Hierarchies come from files: the walk keeps its own
// stack, however deep the chain.
void CollectTransformPaths(Transform& root, uint32_t rootState, dynamic_array<TransformPathRecord>& records,
                           const galvrin::AvatarConstant* avatar, bool bySkeleton);
