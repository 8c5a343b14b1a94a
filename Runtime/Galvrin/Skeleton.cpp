/*
 * Allocates, copies and searches skeletons and poses, and expands a local pose into a global one.
 * A skeleton keeps nodes and identifiers in parallel arrays, and its axes in a third array that
 * nodes refer to by index. Nodes of two skeletons are matched by identifier through FirstIDIndex,
 * and the resulting map can be inverted for the opposite direction. Missing arrays count as empty
 * in most of these functions, and -1 stands for no node.
 */
#include "Runtime/Galvrin/Skeleton.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/Animation/GalvrinMemory.h"
#include "Runtime/Galvrin/XformMath.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace galvrin
{
namespace
{
// Nodes and identifiers are used together, so a skeleton lacking either array counts as having no
// nodes.
uint32_t NodeCountOf(const Skeleton& skeleton)
{
    return skeleton.m_Node.IsNull() || skeleton.m_ID.IsNull() ? 0 : skeleton.m_Count;
}

uint32_t AxesCountOf(const Skeleton& skeleton)
{
    return skeleton.m_AxesArray.IsNull() ? 0 : skeleton.m_AxesCount;
}

// Up to this many IDs a plain search is cheaper than sorting them.
constexpr uint32_t kLinearSearchLimit = 64;
}

Skeleton* CreateSkeleton(uint32_t nodeCount, uint32_t axesCount, memory::Allocator& allocator)
{
    Skeleton* skeleton = memory::New<Skeleton>(allocator);
    if (skeleton == nullptr)
        return nullptr;
    Node* nodes = memory::NewArray<Node>(allocator, nodeCount);
    uint32_t* ids = memory::NewArray<uint32_t>(allocator, nodeCount);
    Axes* axes = memory::NewArray<Axes>(allocator, axesCount);
    // A null array is a failure only if entries were asked for; a skeleton without axes is valid.
    if ((nodeCount != 0 && (nodes == nullptr || ids == nullptr)) || (axesCount != 0 && axes == nullptr))
    {
        memory::Delete(allocator, axes);
        memory::Delete(allocator, ids);
        memory::Delete(allocator, nodes);
        memory::Delete(allocator, skeleton);
        return nullptr;
    }
    // Filled in only after all the allocations have succeeded, so the caller gets a complete
    // skeleton or null.
    skeleton->m_Count = nodeCount;
    skeleton->m_Node.Set(nodes);
    skeleton->m_ID.Set(ids);
    skeleton->m_AxesCount = axesCount;
    skeleton->m_AxesArray.Set(axes);
    return skeleton;
}

// Must be given the allocator that created the skeleton. The arrays go first because their
// pointers are read from the record.
void DestroySkeleton(Skeleton* skeleton, memory::Allocator& allocator)
{
    if (skeleton == nullptr)
        return;
    memory::Delete(allocator, skeleton->m_AxesArray.Get());
    memory::Delete(allocator, skeleton->m_ID.Get());
    memory::Delete(allocator, skeleton->m_Node.Get());
    memory::Delete(allocator, skeleton);
}

// Copies into arrays the destination already has and allocates nothing. The smaller count wins and
// becomes the destination's count: 60 nodes copied into 50 leave the first 50. That count is also
// the capacity seen by the next copy.
void CopySkeleton(const Skeleton& source, Skeleton& destination)
{
    const uint32_t nodes = std::min(NodeCountOf(source), NodeCountOf(destination));
    const uint32_t axes = std::min(AxesCountOf(source), AxesCountOf(destination));
    destination.m_Count = nodes;
    destination.m_AxesCount = axes;
    if (nodes != 0)
    {
        std::memcpy(static_cast<void*>(destination.m_Node.Get()), source.m_Node.Get(), nodes * sizeof(Node));
        std::memcpy(destination.m_ID.Get(), source.m_ID.Get(), nodes * sizeof(uint32_t));
    }
    if (axes != 0)
        std::memcpy(static_cast<void*>(destination.m_AxesArray.Get()), source.m_AxesArray.Get(), axes * sizeof(Axes));
}

int32_t FindSkeletonNode(const Skeleton& skeleton, uint32_t id)
{
    const uint32_t count = NodeCountOf(skeleton);
    const uint32_t* ids = skeleton.m_ID.Get();
    for (uint32_t i = 0; i < count; ++i)
        if (ids[i] == id)
            return static_cast<int32_t>(i);
    return -1;
}

// out needs one entry for each node of a; a node whose identifier is not in b gets -1.
void MapSkeletonNodes(int32_t* out, const Skeleton& a, const Skeleton& b)
{
    const uint32_t countA = NodeCountOf(a);
    const uint32_t* idsA = a.m_ID.Get();
    // Built once before the loop, so a large b is sorted once rather than scanned for each node of
    // a.
    const FirstIDIndex index(b.m_ID.Get(), NodeCountOf(b));
    for (uint32_t i = 0; i < countA; ++i)
        out[i] = index.Find(idsA[i]);
}

// Keeps the pointer rather than a copy, so the identifiers must outlive the index.
FirstIDIndex::FirstIDIndex(const uint32_t* ids, uint32_t count)
    : m_IDs(ids), m_Count(ids != nullptr ? count : 0), m_Sorted(kMemTempAlloc)
{
    // Leaving m_Sorted empty is what tells Find to scan the identifiers directly.
    if (m_Count <= kLinearSearchLimit)
        return;
    m_Sorted.resize_uninitialized(m_Count);
    // The identifier fills the high half and its position the low half, so equal identifiers sort
    // by position: 7 at position 3 comes before 7 at position 90.
    for (uint32_t j = 0; j < m_Count; ++j)
        m_Sorted[j] = static_cast<uint64_t>(ids[j]) << 32 | j;
    std::sort(m_Sorted.begin(), m_Sorted.end());
}

int32_t FirstIDIndex::Find(uint32_t id) const
{
    if (m_Sorted.empty())
    {
        for (uint32_t j = 0; j < m_Count; ++j)
            if (m_IDs[j] == id)
                return static_cast<int32_t>(j);
        return -1;
    }
    // With a zero low half this is the smallest entry possible for the identifier, so the search
    // lands on its first position, the same answer the linear scan gives.
    const uint64_t key = static_cast<uint64_t>(id) << 32;
    const uint64_t* found = std::lower_bound(m_Sorted.begin(), m_Sorted.end(), key);
    return found != m_Sorted.end() && (*found >> 32) == id ? static_cast<int32_t>(*found & 0xFFFFFFFFu) : -1;
}

// A map of {1, -1, 0} with outCount 3 becomes {2, 0, -1}. If several entries name the same target,
// the last one stays. out must not overlap map, since it is cleared first.
void InvertSkeletonMapEntries(int32_t* out, uint32_t outCount, const int32_t* map, uint32_t mapCount)
{
    for (uint32_t j = 0; j < outCount; ++j)
        out[j] = -1;
    for (uint32_t i = 0; i < mapCount; ++i)
    {
        const int32_t j = map[i];
        if (j >= 0 && static_cast<uint32_t>(j) < outCount)
            out[j] = static_cast<int32_t>(i);
    }
}

void InvertSkeletonMap(int32_t* out, const int32_t* map, const Skeleton& a, const Skeleton& b)
{
    InvertSkeletonMapEntries(out, NodeCountOf(b), map, NodeCountOf(a));
}

SkeletonPose* CreateSkeletonPose(const Skeleton& skeleton, memory::Allocator& allocator)
{
    SkeletonPose* pose = memory::New<SkeletonPose>(allocator);
    if (pose == nullptr)
        return nullptr;
    const uint32_t count = NodeCountOf(skeleton);
    xform* transforms = memory::NewArray<xform>(allocator, count);
    // The pose record is given back if its transforms cannot be allocated; zero transforms are
    // allowed.
    if (count != 0 && transforms == nullptr)
    {
        memory::Delete(allocator, pose);
        return nullptr;
    }
    pose->m_Count = count;
    pose->m_X.Set(transforms);
    return pose;
}

void DestroySkeletonPose(SkeletonPose* pose, memory::Allocator& allocator)
{
    if (pose == nullptr)
        return;
    memory::Delete(allocator, pose->m_X.Get());
    memory::Delete(allocator, pose);
}

// Unlike CopySkeleton, this leaves the destination's count alone, and transforms past the shorter
// pose keep their values.
void CopySkeletonPose(const SkeletonPose& source, SkeletonPose& destination)
{
    const uint32_t sourceCount = source.m_X.IsNull() ? 0 : source.m_Count;
    const uint32_t destinationCount = destination.m_X.IsNull() ? 0 : destination.m_Count;
    const uint32_t count = std::min(sourceCount, destinationCount);
    for (uint32_t i = 0; i < count; ++i)
        destination.m_X[i] = source.m_X[i];
}
}

namespace galvrin
{
xform ComposeXform(const xform& parent, const xform& child)
{
    return Compose(parent, child);
}

// The result points into the skeleton's own array. An axes index outside that array is treated
// like a node without axes.
const Axes* NodeAxes(const Skeleton& skeleton, uint32_t node)
{
    if (skeleton.m_Node.IsNull() || node >= skeleton.m_Count || skeleton.m_AxesArray.IsNull())
        return nullptr;
    const int32_t id = skeleton.m_Node[node].m_AxesId;
    return id >= 0 && static_cast<uint32_t>(id) < skeleton.m_AxesCount ? &skeleton.m_AxesArray[static_cast<uint32_t>(id)]
                                                                       : nullptr;
}

// Both poses need at least as many transforms as the skeleton has nodes. They may be the same
// pose: a node's local is read before its global replaces it, and its parent is already global by
// then.
void LocalToGlobalPose(const Skeleton& skeleton, const SkeletonPose& local, SkeletonPose& global)
{
    const uint32_t count = NodeCountOf(skeleton);
    if (count == 0 || local.m_X.IsNull() || global.m_X.IsNull())
        return;
    const Node* nodes = skeleton.m_Node.Get();
    xform* out = global.m_X.Get();
    const xform* in = local.m_X.Get();
    // Node 0 is taken as a root whatever its parent link says.
    out[0] = in[0];
    for (uint32_t j = 1; j < count; ++j)
    {
        const int32_t parent = nodes[j].m_ParentId;
        // Parents come first (the avatar's repairs keep them so); a root
        // further down is taken as it is.
        out[j] = parent >= 0 && static_cast<uint32_t>(parent) < j ? ComposeXform(out[parent], in[j]) : in[j];
    }
}
}
