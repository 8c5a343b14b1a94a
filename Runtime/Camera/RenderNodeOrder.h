#pragma once
// The keys the render loops' pass orders share, and the orders of the
// forward and vertex-lit pass lists around their own middle keys. In line:
// the sorts call them for every pair they compare.
#include <bit>
#include <cstdint>

#include "Runtime/Camera/RenderLoop.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"

// The sign and high exponent bits of a distance: a coarse near-to-far order.
inline uint32_t CoarseDistanceBits(float distance)
{
    return std::bit_cast<uint32_t>(distance) >> 24;
}

inline InstanceID NodeShaderID(const RenderNode& node)
{
    return node.shader != nullptr ? node.shader->GetInstanceID() : 0;
}

inline InstanceID NodeMaterialID(const RenderNode& node)
{
    return node.material != nullptr ? node.material->GetInstanceID() : 0;
}

// -1, 1 or 0 as a is before, after or with b in a key.
template <class T>
inline int KeyOrder(const T& a, const T& b)
{
    return a < b ? -1 : b < a ? 1 : 0;
}

// Both orders start with the sorting key, then the queue.
inline int SortingKeyAndQueueOrder(const RenderNode& a, const RenderNode& b)
{
    if (const int order = KeyOrder(a.sortingKey, b.sortingKey))
        return order;
    return KeyOrder(a.renderQueue, b.renderQueue);
}

// Opaque passes: sorting key, queue, a node's first pass first, the coarse
// distance; then the loop's own keys (middle(a, b): negative, positive, or 0
// for a tie); then the pass index, nearer first, the larger sorting order,
// the node index.
template <class Entry, class Middle>
inline bool ComparePassesOpaque(const Entry& ea, const Entry& eb, const RenderNode* nodes, Middle middle)
{
    const RenderNode& a = nodes[ea.nodeIndex];
    const RenderNode& b = nodes[eb.nodeIndex];
    if (const int order = SortingKeyAndQueueOrder(a, b))
        return order < 0;
    if (ea.IsFirstPass() != eb.IsFirstPass())
        return ea.IsFirstPass();
    const uint32_t ta = CoarseDistanceBits(a.sortDistance), tb = CoarseDistanceBits(b.sortDistance);
    if (ta != tb)
        return ta < tb;
    if (const int order = middle(a, b))
        return order < 0;
    if (ea.GetPassIndex() != eb.GetPassIndex())
        return ea.GetPassIndex() < eb.GetPassIndex();
    if (a.sortDistance != b.sortDistance)
        return a.sortDistance > b.sortDistance;
    if (a.sortingOrder != b.sortingOrder)
        return a.sortingOrder > b.sortingOrder;
    return ea.nodeIndex < eb.nodeIndex;
}

// Transparent passes: sorting key, queue, farther first, the smaller
// sorting order, material slot, a node's first pass first; then the loop's
// own keys; then the pass index and the node index.
template <class Entry, class Middle>
inline bool ComparePassesTransparent(const Entry& ea, const Entry& eb, const RenderNode* nodes, Middle middle)
{
    const RenderNode& a = nodes[ea.nodeIndex];
    const RenderNode& b = nodes[eb.nodeIndex];
    if (const int order = SortingKeyAndQueueOrder(a, b))
        return order < 0;
    if (a.sortDistance != b.sortDistance)
        return a.sortDistance < b.sortDistance;
    if (a.sortingOrder != b.sortingOrder)
        return a.sortingOrder < b.sortingOrder;
    if (a.materialIndex != b.materialIndex)
        return a.materialIndex < b.materialIndex;
    if (ea.IsFirstPass() != eb.IsFirstPass())
        return ea.IsFirstPass();
    if (const int order = middle(a, b))
        return order < 0;
    if (ea.GetPassIndex() != eb.GetPassIndex())
        return ea.GetPassIndex() < eb.GetPassIndex();
    return ea.nodeIndex < eb.nodeIndex;
}
