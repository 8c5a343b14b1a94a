#pragma once
#include <cstdint>

#include "Runtime/Animation/OffsetPtr.h"
#include "Runtime/Galvrin/GalvrinMath.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace galvrin
{
namespace memory
{
class Allocator;
}

// A skeleton node: parent and axes by index, -1 for none.
struct Node
{
    int32_t m_ParentId = -1;
    int32_t m_AxesId = -1;

    GALVRIN_BLOB_RECORD(Node, 8)
};

struct Limit
{
    float4 m_Min{1.0f, 1.0f, 1.0f, 1.0f};
    float4 m_Max{-1.0f, -1.0f, -1.0f, -1.0f};

    GALVRIN_BLOB_RECORD(Limit, 32)
};

// The rotation frame and limits of a bone.
struct Axes
{
    float4 m_PreQ{0.0f, 0.0f, 0.0f, 1.0f};
    float4 m_PostQ{0.0f, 0.0f, 0.0f, 1.0f};
    float4 m_Sgn{1.0f, 1.0f, 1.0f, 1.0f};
    Limit m_Limit;
    float m_Length = 1.0f;
    uint32_t m_Type = 3;

    GALVRIN_BLOB_RECORD(Axes, 88)
};

// Nodes (parents before children, node 0 the root) and one path hash per
// node share one count; the axes are indexed by the nodes.
struct Skeleton
{
    uint32_t m_Count = 0;
    OffsetPtr<Node> m_Node;
    OffsetPtr<uint32_t> m_ID;
    uint32_t m_AxesCount = 0;
    OffsetPtr<Axes> m_AxesArray;

    GALVRIN_BLOB_RECORD(Skeleton, 12)
};

// One transform per node of a skeleton.
struct SkeletonPose
{
    uint32_t m_Count = 0;
    OffsetPtr<xform> m_X;

    GALVRIN_BLOB_RECORD(SkeletonPose, 4)
};

// The node's axes, or null (no axes, or a node or axes index outside the skeleton).
const Axes* NodeAxes(const Skeleton& skeleton, uint32_t node);

// A skeleton of nodeCount nodes (both indices -1), as many zeroed IDs (the
// caller writes them) and axesCount default axes; null when any part cannot be
// had (what was made is given back).
Skeleton* CreateSkeleton(uint32_t nodeCount, uint32_t axesCount, memory::Allocator& allocator);
void DestroySkeleton(Skeleton* skeleton, memory::Allocator& allocator);
// Copies nodes, IDs and axes into a skeleton made with the same counts (with
// smaller counts, as many as it holds).
void CopySkeleton(const Skeleton& source, Skeleton& destination);
// The first node whose ID is id, or -1.
int32_t FindSkeletonNode(const Skeleton& skeleton, uint32_t id);
// out[i] (one entry per node of a) = FindSkeletonNode(b, ID i of a), in
// O((a + b) log b) for large skeletons (FirstIDIndex).
void MapSkeletonNodes(int32_t* out, const Skeleton& a, const Skeleton& b);
// out[j] = -1 for every node j of b, then out[map[i]] = i for every node i
// of a whose entry maps into b (a later i wins).
void InvertSkeletonMap(int32_t* out, const int32_t* map, const Skeleton& a, const Skeleton& b);
// The same over counts: mapCount entries of map into outCount entries of out.
void InvertSkeletonMapEntries(int32_t* out, uint32_t outCount, const int32_t* map, uint32_t mapCount);

// The first position of each of count IDs (a skeleton's or a name table's,
// from a file): a plain search for a few, else one sort and binary searches,
// so that matching many IDs against them is never quadratic. The IDs must
// outlive it.
class FirstIDIndex
{
public:
    FirstIDIndex(const uint32_t* ids, uint32_t count);
    // The first position holding id, or -1.
    int32_t Find(uint32_t id) const;

private:
    const uint32_t* m_IDs;
    uint32_t m_Count;
    // (ID << 32 | position), ascending: the first position of an ID first.
    dynamic_array<uint64_t> m_Sorted;
};

// One identity transform per node; null when it cannot be had.
SkeletonPose* CreateSkeletonPose(const Skeleton& skeleton, memory::Allocator& allocator);
void DestroySkeletonPose(SkeletonPose* pose, memory::Allocator& allocator);
// Copies the first min(source count, destination count) transforms.
void CopySkeletonPose(const SkeletonPose& source, SkeletonPose& destination);
}

namespace galvrin
{
// Global transforms from local ones, parents before children: node 0 as
// it is, then each node under its parent's global transform (translation
// by the parent's scale and rotation, rotations multiplied parent first and
// normalised, scales multiplied). Both poses hold at least the skeleton's
// nodes.
void LocalToGlobalPose(const Skeleton& skeleton, const SkeletonPose& local, SkeletonPose& global);
// parent * child as LocalToGlobalPose composes them.
xform ComposeXform(const xform& parent, const xform& child);
}
