/*
 * Sorts labelled points into boxes that split as they fill, then reads them back as nearest
 * neighbours or as one vertex per box. Insertion walks from an inner root to the leaf whose box
 * holds the position. PointOctree::nearest starts at the query's own leaf and climbs the parent
 * links, while PointQuadtree::visit goes down from the root. Nodes hold bare pointers, so the
 * records must stay in place while a tree is in use.
 */
#include "Tracking/SLAMReconstruction/MapMeshes/PointTrees.h"

#include <algorithm>
#include <cmath>

namespace VRIX
{
template<int D>
bool BucketTree<D>::Node::contains(const float* p) const
{
    // NaN fails both comparisons, so a position that is not finite lies in
    // no box.
    for (int a = 0; a < D; ++a)
        if (!(min[a] < p[a] && p[a] <= max[a]))
            return false;
    return true;
}

template<int D>
BucketTree<D>::BucketTree(const float* centre, float edge, int32_t capacity, uint64_t depthBoundLimit)
{
    float min[D], max[D];
    for (int a = 0; a < D; ++a)
    {
        min[a] = centre[a] - edge / 2;
        max[a] = centre[a] + edge / 2;
    }
    Node shape;
    // A capacity of 0 would make even the first record split its leaf again and again down to
    // kMaxDepth.
    shape.capacity = capacity < 1 ? 1 : capacity;
    shape.depthBoundLimit = depthBoundLimit;
    m_Root = MakeInner(shape, min, max, nullptr, 0);
}

template<int D>
typename BucketTree<D>::Node* BucketTree<D>::MakeInner(const Node& shape, const float* min, const float* max,
                                                     Node* parent, int32_t depth)
{
    Node* node = new Node();
    node->isLeaf = false;
    node->depth = depth;
    node->capacity = shape.capacity;
    node->depthBoundLimit = shape.depthBoundLimit;
    node->parent = parent;
    float centre[D];
    for (int a = 0; a < D; ++a)
    {
        node->min[a] = min[a];
        node->max[a] = max[a];
        centre[a] = (min[a] + max[a]) / 2;
    }
    // The children's boxes meet at the centre exactly, so every position of
    // the parent's box lies in one child's.
    for (int i = 0; i < kChildren; ++i)
    {
        Node* leaf = new Node();
        leaf->depth = depth + 1;
        leaf->capacity = shape.capacity;
        leaf->depthBoundLimit = shape.depthBoundLimit;
        leaf->parent = node;
        for (int a = 0; a < D; ++a)
        {
            // In a quadtree, slot 2 (binary 10) takes the lower half in x and the upper half in y.
            const bool upper = (i >> a) & 1;
            leaf->min[a] = upper ? centre[a] : min[a];
            leaf->max[a] = upper ? max[a] : centre[a];
        }
        node->children[i] = leaf;
    }
    return node;
}

template<int D>
void BucketTree<D>::Free(Node* node)
{
    if (node == nullptr)
        return;
    // At most kMaxDepth levels deep.
    for (Node* child : node->children)
        Free(child);
    delete node;
}

template<int D>
void BucketTree<D>::destroy()
{
    Free(m_Root);
    // Cleared so that the destructor can call this again and a later insert, nearest or visit
    // finds an empty tree, not freed nodes.
    m_Root = nullptr;
}

template<int D>
bool BucketTree<D>::insert(const LabelledPoint* record)
{
    return m_Root != nullptr && record != nullptr && Insert(m_Root, record);
}

template<int D>
bool BucketTree<D>::Insert(Node* node, const LabelledPoint* record)
{
    const float* p = Position(record);
    for (int i = 0; i < kChildren; ++i)
    {
        Node* child = node->children[i];
        if (!child->contains(p))
            continue;
        if (!child->isLeaf)
            return Insert(child, record);
        if (child->points.size() < static_cast<uint64_t>(child->capacity))
            return child->points.pushBack(record);
        // With an octree capacity of 8 the limit is 64 * 8 = 512, so a 513th record in such a leaf
        // is refused.
        if (child->depth >= kMaxDepth)
            return (child->depthBoundLimit == 0 || child->points.size() < child->depthBoundLimit) &&
                   child->points.pushBack(record);
        // The new inner node takes over the full leaf's box and depth, and the held records go in
        // again before the new one. With capacity 2, a third record splits the leaf; if all three
        // fall in one child, that child splits in turn.
        Node* split = MakeInner(*child, child->min, child->max, node, child->depth);
        // Insert stands first in each && below so that every record is still tried after one has
        // failed.
        bool inserted = true;
        for (const LabelledPoint* held : child->points)
            inserted = Insert(split, held) && inserted;
        inserted = Insert(split, record) && inserted;
        node->children[i] = split;
        Free(child);
        return inserted;
    }
    return false;
}

// The member templates are defined here and not in the header, so other units can link only these
// two dimensions.
template class BucketTree<2>;
template class BucketTree<3>;

namespace
{
using OctreeNode = BucketTree<3>::Node;

float Distance(const LabelledPoint& a, const LabelledPoint& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

struct Search
{
    const LabelledPoint& query;
    uint64_t k;
    KitVector<NeighbourRef>& found;
    float half;  // the search box's half-size on every axis

    bool overlaps(const OctreeNode& node) const
    {
        const float q[3] = {query.x, query.y, query.z};
        for (int a = 0; a < 3; ++a)
            if (q[a] + half < node.min[a] || q[a] - half > node.max[a])
                return false;
        return true;
    }
    // Touching a face is not enough, because a record just beyond it could be as near as the k-th.
    // On an axis from 0 to 1, a query at 0.4 with half 0.3 spans 0.1 to 0.7 and fits; with half
    // 0.5 it starts at -0.1 and the search climbs on.
    bool strictlyInside(const OctreeNode& node) const
    {
        const float q[3] = {query.x, query.y, query.z};
        for (int a = 0; a < 3; ++a)
            if (!(q[a] - half > node.min[a] && q[a] + half < node.max[a]))
                return false;
        return true;
    }

    void searchLeaf(const OctreeNode& leaf)
    {
        float radius;
        // Each call leaves found sorted and cut to k, so entry k - 1 is the farthest one kept.
        // Once there are k, half cannot grow again, and each leaf searched helps to prune the
        // later ones.
        if (found.size() >= k)
            radius = found[k - 1].distance;
        else
        {
            float longest = 0;
            for (int a = 0; a < 3; ++a)
                longest = std::max(longest, leaf.max[a] - leaf.min[a]);
            radius = 3 * longest;
        }
        for (const LabelledPoint* record : leaf.points)
        {
            const float d = Distance(query, *record);
            if (d > 0 && d <= radius)
                found.pushBack(NeighbourRef{record, d});
        }
        std::sort(found.begin(), found.end(),
                  [](const NeighbourRef& a, const NeighbourRef& b)
                  { return a.distance < b.distance || (a.distance == b.distance && a.record < b.record); });
        found.truncate(k);
        if (found.size() == k)
            half = found[k - 1].distance;
    }

    // The subtree's leaves that meet the search box, in slot order (at most
    // kMaxDepth levels deep).
    void searchTree(const OctreeNode& node)
    {
        if (!overlaps(node))
            return;
        if (node.isLeaf)
        {
            searchLeaf(node);
            return;
        }
        for (const OctreeNode* child : node.children)
            searchTree(*child);
    }
};
}

bool PointOctree::nearest(const LabelledPoint& query, int32_t k, KitVector<NeighbourRef>& out) const
{
    if (m_Root == nullptr || k < 1)
        return false;
    const float q[3] = {query.x, query.y, query.z};
    const Node* leaf = m_Root;
    while (leaf != nullptr && !leaf->isLeaf)
    {
        const Node* next = nullptr;
        for (const Node* child : leaf->children)
            if (child->contains(q))
            {
                next = child;
                break;
            }
        leaf = next;
    }
    if (leaf == nullptr)
        return false;
    KitVector<NeighbourRef> found;
    found.reserve(static_cast<uint64_t>(k) + static_cast<uint64_t>(leaf->capacity));
    // Until k neighbours are found the search box is as wide as the root's, so it fits strictly
    // inside no ancestor and the climb goes on to the root.
    Search search{query, static_cast<uint64_t>(k), found, (m_Root->max[0] - m_Root->min[0]) / 2};
    search.searchLeaf(*leaf);
    // Widen from the leaf outwards: each ancestor's other children that meet
    // the search box, until the box lies inside an ancestor searched whole.
    const Node* from = leaf;
    for (const Node* node = leaf->parent; node != nullptr; from = node, node = node->parent)
    {
        for (const Node* child : node->children)
            if (child != from)
                search.searchTree(*child);
        if (search.strictlyInside(*node))
            break;
    }
    out.truncate(0);
    for (const NeighbourRef& each : found)
        out.pushBack(each);
    return true;
}

void PointQuadtree::visit(PointQuadtreeVisitor& visitor) const
{
    struct Walk
    {
        PointQuadtreeVisitor& visitor;
        void inner(const Node& node)
        {
            visitor.visit(node);
            for (const Node* child : node.children)
            {
                // A leaf's child slots are null and inner follows every slot, so leaves must go
                // straight to the visitor.
                if (child->isLeaf)
                    visitor.visit(*child);
                else
                    inner(*child);
            }
        }
    };
    if (m_Root != nullptr)
        Walk{visitor}.inner(*m_Root);
}

void LeafVertexVisitor::visit(const BucketTree<2>::Node& node)
{
    if (!node.isLeaf || node.points.empty())
        return;
    // Records (0, 0, 1) and (2, 0, 3) give the vertex (1, 0, 3). Heights of -20000 and -30000
    // never pass the starting value of -10000, so their mean, -25000, is used.
    double x = 0, y = 0, z = 0;
    float highest = -10000.0f;
    for (const LabelledPoint* record : node.points)
    {
        x += record->x;
        y += record->y;
        z += record->z;
        if (record->z > highest)
            highest = record->z;
    }
    const double n = static_cast<double>(node.points.size());
    const float top = highest > -10000.0f ? highest : static_cast<float>(z / n);
    m_Out.pushBack(Vec3F{{static_cast<float>(x / n), static_cast<float>(y / n), top}});
}

int32_t FitPlaneRobust(const NeighbourRef* candidates, int32_t n, float centroid[3], float normal[3],
                       PlaneFitResult& result, int32_t iterations, bool useGiven, int32_t mode)
{
    if (candidates == nullptr || n < 3)
        return -1;
    KitVector<Vec3F> positions;
    if (!positions.reserve(static_cast<uint64_t>(n)))
        return -1;
    // Copied in order, so a place in the result's lists is also an index into candidates.
    for (int32_t i = 0; i < n; ++i)
    {
        const LabelledPoint& p = *candidates[i].record;
        positions.pushBack(Vec3F{{p.x, p.y, p.z}});
    }
    return RefinePlaneTrimmed(positions.data(), positions.size(), centroid, normal, result, iterations, useGiven,
                              mode);
}
}
