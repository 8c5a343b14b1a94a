#pragma once
// The map-point mesher's spatial helpers over labelled points (read by
// position, referenced, never copied or owned): a bucket octree with a
// k-nearest-neighbour search, a bucket quadtree over x and y with a
// depth-first visit, and the trimmed plane fit of a neighbourhood. Each is
// built, used and destroyed inside one call on one thread.
//
// A box holds a position p when min < p <= max on every axis (the lower
// bound belongs to the box below). A position that is not finite lies in no
// box. A leaf that is full splits into 2^D children, except at depth
// kMaxDepth: coincident records cannot be separated by splitting, so there
// the leaf keeps what it is given, up to the tree's depth-bound limit (none
// unless given): the octree's searches scan whole leaves, and a map's
// points, which come from files, could otherwise pile many thousands into
// one leaf and make a labelling pass quadratic.
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMReconstruction/MapMeshes/LabelledPoint.h"
#include "Tracking/SmartTerrain/Hooks/PlaneGeometry.h"

namespace VRIX
{
// A neighbour found by a search: the record and its distance to the query.
struct NeighbourRef
{
    const LabelledPoint* record;
    float distance;
};

// The trimmed plane fit's lists: its last iteration's inliers (positions
// and their places in the input) and every candidate's distance there.
using PlaneFitResult = TrimmedPlaneLists;

template<int D>
class BucketTree
{
public:
    static constexpr int kChildren = 1 << D;
    static constexpr int32_t kMaxDepth = 16;

    struct Node
    {
        bool isLeaf = true;
        int32_t depth = 0;
        int32_t capacity = 0;
        uint64_t depthBoundLimit = 0;  // at kMaxDepth: most records kept (0: every one)
        float min[D] = {};
        float max[D] = {};
        Node* parent = nullptr;
        Node* children[kChildren] = {};  // inner nodes: every slot set
        KitVector<const LabelledPoint*> points;  // leaves

        bool contains(const float* p) const;
    };

    // The root's box is centre +- edge / 2 on every axis; it starts inner,
    // with 2^D empty leaves. Child slot i lies above the centre on axis a
    // when bit a of i is set.
    BucketTree(const float* centre, float edge, int32_t capacity, uint64_t depthBoundLimit = 0);
    ~BucketTree() { destroy(); }
    BucketTree(const BucketTree&) = delete;
    BucketTree& operator=(const BucketTree&) = delete;

    // False when no box holds the record's position, a leaf at the depth
    // bound is at its limit, or storage ran out.
    bool insert(const LabelledPoint* record);
    // Every node freed; the tree holds nothing afterwards.
    void destroy();
    const Node* root() const { return m_Root; }

protected:
    static const float* Position(const LabelledPoint* record) { return &record->x; }
    static Node* MakeInner(const Node& shape, const float* min, const float* max, Node* parent, int32_t depth);
    static void Free(Node* node);
    static bool Insert(Node* node, const LabelledPoint* record);

    Node* m_Root = nullptr;
};

class PointOctree : public BucketTree<3>
{
public:
    // A leaf at the depth bound keeps at most kDepthBoundLeaves leaves' worth
    // of records.
    static constexpr uint64_t kDepthBoundLeaves = 64;
    PointOctree(const float centre[3], float edge, int32_t capacity)
        : BucketTree(centre, edge, capacity, kDepthBoundLeaves * static_cast<uint64_t>(capacity < 1 ? 1 : capacity))
    {
    }
    // Up to k records nearest the query's position, nearest first (equal
    // distances in record address order), into out; a record at distance 0
    // (the query itself, or one at its position) is never a neighbour. A
    // leaf adds only records within the k-th distance found so far, or,
    // before k are found, within three times its longest edge, so fewer
    // than k may come back. False, out unchanged, when the query lies in no
    // leaf.
    bool nearest(const LabelledPoint& query, int32_t k, KitVector<NeighbourRef>& out) const;
};

class PointQuadtreeVisitor
{
public:
    virtual void visit(const BucketTree<2>::Node& node) = 0;

protected:
    ~PointQuadtreeVisitor() = default;
};

class PointQuadtree : public BucketTree<2>
{
public:
    PointQuadtree(const float centre[2], float edge, int32_t capacity) : BucketTree(centre, edge, capacity) {}
    // The root, then each child slot in order: a leaf handed to the visitor,
    // an inner node visited so in turn (parents before children).
    void visit(PointQuadtreeVisitor& visitor) const;
};

// One vertex per leaf with a record: the records' mean x and y and their
// largest z (their mean z when none exceeds -10000).
class LeafVertexVisitor : public PointQuadtreeVisitor
{
public:
    explicit LeafVertexVisitor(KitVector<Vec3F>& out) : m_Out(out) {}
    void visit(const BucketTree<2>::Node& node) override;

private:
    KitVector<Vec3F>& m_Out;
};

// The plane of the candidates' positions by trimmed refits (the plane
// through centroid and normal; mode 0 by the scatter matrix, 1 by least
// squares in z; with useGiven the given plane starts the fit): the inlier
// count, -1 for fewer than three candidates, another mode or a failed fit.
int32_t FitPlaneRobust(const NeighbourRef* candidates, int32_t n, float centroid[3], float normal[3],
                       PlaneFitResult& result, int32_t iterations, bool useGiven, int32_t mode);
}
