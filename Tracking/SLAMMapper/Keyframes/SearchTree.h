#pragma once
// The relocalisation index: a fixed vocabulary tree over 36-byte BlurD
// descriptors, read from a "SEARCHU" stream (the kit's one reader checks its
// shape: every node reached at most once from the root), whose leaves keep
// the postings of the stored keyframe features that fell into them.
//
// A leaf's postings lie contiguously in one slot of the pool of its size
// class (16 x 2^L postings, L 0 to 7): a full slot moves to the next class,
// so a leaf holds at most 2048. Nodes, leaves and radii stay as loaded; only
// the pools change. No lock of its own: its owner (the keyframe database)
// is used under its data lock.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/PostingPool.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"

namespace VRIX
{
class KitInputFile;

constexpr int32_t kSearchTreeDescriptorBytes = 36;

// Which keyframe feature of which database entry fell into a leaf; its
// identity is keyframe, featureIndex and map. A place never written holds
// the invalid keyframe halves, feature -1, map all ones and slot -1.
struct SearchTreePosting
{
    KeyframeHandle keyframe;
    int16_t featureIndex = -1;
    uint16_t reserved = 0;
    MapHandle map = 0xFFFFFFFFu;  // the entry's handle
    int32_t entrySlot = -1;       // the entry's slot in the database

    bool sameIdentity(const SearchTreePosting& other) const
    {
        return featureIndex == other.featureIndex && keyframe == other.keyframe && map == other.map;
    }
};
static_assert(sizeof(SearchTreePosting) == 16, "postings are 16 bytes");

struct SearchTreeNode
{
    int8_t descriptor[kSearchTreeDescriptorBytes] = {};
    float inverseNorm = 1;
    float radius = 0;
    uint32_t childCount = 0;
    int32_t children[8] = {};  // bit 31 set: a leaf number
    // This node's child block (built after loading): the children's inverse
    // norms and their descriptors' 16-byte aligned copies, in child order.
    const float* childInverseNorms = nullptr;
    const int8_t* const* childDescriptors = nullptr;
};

struct SearchTreeLeaf
{
    int8_t descriptor[kSearchTreeDescriptorBytes] = {};
    float inverseNorm = 1;
    float radius = 0;
    int32_t poolLevel = -1;  // -1 while the leaf never held a posting
    int32_t slot = -1;
    uint32_t postingCount = 0;
};

class SearchTree
{
public:
    static constexpr uint32_t kLeafBit = 0x80000000u;
    static constexpr int32_t kPools = 8;
    static constexpr uint32_t kMaxPostings = 2048;  // pool 7's slot

    // The multi-branch query's rule: at every node entered the nearest child
    // and each child whose distance lies within ratio of the nearest one's
    // become pending branches, keyed by their path's excess (the sum of
    // those differences from the root; a branch past threshold is dropped);
    // the pending branch of least excess over the whole tree is taken next,
    // until limit leaves with postings are collected. (A depth-first walk
    // with the same limit spent it in the first subtree and found about
    // half the matches the linear search does; branches keyed by their own
    // distance, about 85%.)
    struct QueryParameters
    {
        float threshold = 0.3f;
        float ratio = 0.2f;
        int32_t limit = 20;
    };

    SearchTree() = default;
    SearchTree(const SearchTree&) = delete;
    SearchTree& operator=(const SearchTree&) = delete;

    // Reads a "SEARCHU" stream of 36-byte descriptors (readSectionsWhole:
    // each section through memory first; the result is the same). False on
    // a wrong magic, tag, length, branching, shape or a short read; the
    // flag, when given, is cleared and set only for a version other than 4.
    // A failed load leaves no nodes, no leaves, no blocks and no pools.
    bool load(KitInputFile* input, bool readSectionsWhole, bool* wrongVersion);
    // The built-in block loaded record by record from a copy, then the
    // radii from the root, the child blocks and the pools (16, 2, 1.5).
    bool loadBuiltIn();
    // Each node's radius below node from its children's radii as they stand
    // and their distances (a parent reads a node child's loaded radius;
    // leaf radii never change). Iterative.
    void computeRadii(uint32_t node);
    // One block per node in pre-order; false without nodes.
    bool buildChildBlocks();
    bool hasChildBlocks() const { return m_BlocksUsed != 0; }
    uint64_t childBlocksUsed() const { return m_BlocksUsed; }
    void setUpPools(uint32_t firstSlotSize, float slotSizeFactor, float growth);

    // Descend to the nearest child at every node (the first on ties) and
    // append the posting to the leaf reached: its index, or -1 when the
    // descent ends without a leaf or the leaf is full. outDistance (when
    // given) receives the last choice's distance.
    int32_t insertNearest(const int8_t* descriptor, float inverseNorm, const SearchTreePosting& posting,
                          float* outDistance);
    // As insertNearest with each child scored threshold - (distance -
    // radius x radiusWeight), the highest winning.
    int32_t insertScored(const int8_t* descriptor, float inverseNorm, const SearchTreePosting& posting,
                         float* outDistance, float threshold, float radiusWeight);
    // The leaf the nearest descent reaches, or -1; nothing is stored.
    int32_t nearestLeaf(const int8_t* descriptor, float inverseNorm, float* outDistance) const;
    // Appends to a known leaf; false out of range, when full or when no
    // slot can be had.
    bool addPosting(uint32_t leaf, const SearchTreePosting& posting);
    // Removes the first posting of the key's identity (the last takes its
    // place); false out of range, for an empty leaf or no match. An emptied
    // leaf keeps its slot and size class.
    bool removePosting(uint32_t leaf, const SearchTreePosting& key);

    // The leaves the multi-branch query collects for the descriptor, in visit
    // order, nearest first (leaves is emptied first; those without postings
    // are left out).
    void query(const int8_t* descriptor, float inverseNorm, const QueryParameters& parameters,
               KitVector<uint32_t>& leaves) const;

    // 2 - 2 x dot x ia x ib for every child, in child order (four at a time
    // through the child block when built); the child count.
    uint32_t childDistances(const SearchTreeNode& node, const int8_t* descriptor, float inverseNorm,
                            float out[8]) const;

    uint64_t nodeCount() const { return m_Nodes.size(); }
    uint64_t leafCount() const { return m_Leaves.size(); }
    const SearchTreeNode& node(uint64_t i) const { return m_Nodes[i]; }
    const SearchTreeLeaf& leaf(uint64_t i) const { return m_Leaves[i]; }
    // The leaf's postings (postingCount of them); null for a leaf that
    // never held one.
    const SearchTreePosting* postings(uint32_t leaf) const;
    const PostingPool<SearchTreePosting>& pool(int32_t level) const { return m_Pools[level]; }
    uint64_t postingTotal() const { return m_PostingTotal; }

private:
    class Loader;
    void clear();
    template<class Score>
    int32_t descend(const int8_t* descriptor, float inverseNorm, float* outDistance, Score score) const;

    KitVector<SearchTreeNode> m_Nodes;
    KitVector<SearchTreeLeaf> m_Leaves;
    PostingPool<SearchTreePosting> m_Pools[kPools];
    KitAlignedVector<int8_t> m_BlockDescriptors;  // 8 x 48 bytes per node
    KitAlignedVector<const int8_t*> m_BlockPointers;
    KitAlignedVector<float> m_BlockNorms;
    uint64_t m_BlocksUsed = 0;
    uint64_t m_PostingTotal = 0;
};

// 1 / sqrt of the integer sum of squares; 1 when the sum is 0.
float SearchTreeInverseNorm(const int8_t descriptor[kSearchTreeDescriptorBytes]);
}
