/*
 * Builds and marks a tree of nested regions, and computes the bounding boxes its nodes refer to.
 * Marking a node's ancestors or descendants as consumed also sets their regions' variation to 0,
 * the value byVariation compares, so marking changes a later sort. Marking downwards and freeing
 * share one walk with its own stack, so deep nesting cannot exhaust the call stack.
 */
#include "Tracking/TextClassification/RegionTree.h"

#include <algorithm>

#include "Tracking/Base/KitVector.h"

namespace VRIX
{
void RegionTreeNode::appendChild(RegionTreeNode* child)
{
    child->parent = this;
    children.pushBack(child);
    ++childCount;
}

// Stops at the first ancestor already consumed and leaves whatever lies above it untouched. A null
// node does nothing.
void RegionTreeNode::consumeAncestors(RegionTreeNode* node)
{
    for (RegionTreeNode* n = node != nullptr ? node->parent : nullptr; n != nullptr && !n->consumed; n = n->parent)
    {
        n->consumed = 1;
        if (n->region != nullptr)
            n->region->variation = 0;
    }
}

namespace
{
// Every node below root in child order (depth first), without recursion.
template<class Visit>
void WalkDescendants(RegionTreeNode* root, Visit visit)
{
    KitVector<RegionTreeNode*> pending;
    auto pushChildren = [&pending](RegionTreeNode* n) {
        // Reversed, so that the first child is taken first.
        const uint64_t at = pending.size();
        for (auto* c = n->children.first(); c != n->children.end(); c = c->next)
            pending.pushBack(c->item);
        std::reverse(pending.begin() + at, pending.end());
    };
    pushChildren(root);
    while (!pending.empty())
    {
        RegionTreeNode* n = pending.back();
        pending.resize(pending.size() - 1);
        pushChildren(n);
        visit(n);
    }
}
}

void RegionTreeNode::consumeDescendants(RegionTreeNode* node)
{
    if (node == nullptr)
        return;
    WalkDescendants(node, [](RegionTreeNode* n) {
        n->consumed = 1;
        if (n->region != nullptr)
            n->region->variation = 0;
    });
}

// Compares instead of subtracting, since an unsigned difference would wrap. Both nodes must have a
// region.
int RegionTreeNode::byVariation(const void* a, const void* b)
{
    const uint32_t va = (*static_cast<RegionTreeNode* const*>(a))->region->variation;
    const uint32_t vb = (*static_cast<RegionTreeNode* const*>(b))->region->variation;
    return va < vb ? -1 : va > vb ? 1 : 0;
}

void RegionTreeNode::freeTree(RegionTreeNode* root)
{
    if (root == nullptr)
        return;
    // Collects first and deletes afterwards, because the walk still reads nodes while it runs. The
    // regions the nodes point to are not freed.
    KitVector<RegionTreeNode*> nodes;
    WalkDescendants(root, [&nodes](RegionTreeNode* n) { nodes.pushBack(n); });
    for (RegionTreeNode* n : nodes)
        delete n;
    delete root;
}

void RegionBoxWorker::run()
{
    int64_t position = 0, first = 0;
    for (int32_t i = 0; i < m_Count; ++i)
    {
        RegionInfo& info = m_Out[i];
        const int32_t size = m_Sizes[i];
        info.index = i;
        info.firstPixel = static_cast<int32_t>(first);
        info.variation = static_cast<uint32_t>(m_Variation[i]);
        int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
        for (int32_t k = 0; k < size; ++k)
        {
            const int32_t x = m_Coordinates[position + 2 * k], y = m_Coordinates[position + 2 * k + 1];
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
        // A region without pixels gets the box 0, 0 with width and height 1, not the extremes
        // above.
        if (size <= 0)
            x0 = y0 = x1 = y1 = 0;
        info.x = x0;
        info.y = y0;
        info.w = x1 - x0 + 1;
        info.h = y1 - y0 + 1;
        first += size;
        // An empty region still takes up one coordinate pair, though it adds nothing to
        // firstPixel. Sizes 3, 0, 2 start at coordinates 0, 6, 8 but have firstPixel 0, 3, 3.
        position += size < 2 ? 2 : 2ll * size;
    }
}
}
