#pragma once
// A hierarchical k-means tree over 128-byte descriptors ("SEARCHU" files of
// kind 9, version 4), whose leaves are visual words with inverted lists of
// the keyframe features quantised to them; queries walk it to the nearest
// leaves and answer their lists as candidates.
//
// A tree file comes from outside. Every count and section size is checked in
// 64 bits against the bytes really left before anything is allocated, and a
// file is refused unless it describes a tree: at most 8 children per node,
// every child inside its table, no node mixing nodes and leaves (the sorted
// search reads every child by its first's kind), no node referenced twice
// and the root never referenced. So every walk from the root meets each node
// at most once; the walks keep their own stacks (no recursion over the
// file's graph). A refused file leaves the tree empty.
//
// The tree has no lock: its owner calls it under its own.
#include <cstdint>

#include "Tracking/Base/KitVector.h"

namespace VRIX
{
class KitInputFile;

constexpr int32_t kSearchDescriptorBytes = 128;

// The integer dot product of two 128-byte signed descriptors.
int32_t DescriptorDot128(const int8_t* a, const int8_t* b);
// 1 / sqrt(sum of squares), 1 when the sum is 0.
float DescriptorInverseNorm128(const int8_t* descriptor);
// 2 - 2 dot(a, b) na nb: the squared distance of the normalised descriptors,
// held to 0..4.
float DescriptorDistance128(const int8_t* a, float na, const int8_t* b, float nb);

// One entry of a leaf's inverted list: a 32-bit keyframe key as its two
// 16-bit halves, then the feature's number in that keyframe.
struct InvertedListEntry
{
    uint16_t keyLow = 0;
    uint16_t keyHigh = 0;
    uint16_t feature = 0;

    static InvertedListEntry of(uint32_t key, uint16_t feature)
    {
        InvertedListEntry entry;
        entry.keyLow = static_cast<uint16_t>(key & 0xFFFFu);
        entry.keyHigh = static_cast<uint16_t>(key >> 16);
        entry.feature = feature;
        return entry;
    }
    uint32_t key() const { return uint32_t(keyLow) | (uint32_t(keyHigh) << 16); }
    bool operator==(const InvertedListEntry& other) const
    {
        return keyLow == other.keyLow && keyHigh == other.keyHigh && feature == other.feature;
    }
};

// The parameters of a candidate search.
struct TreeSearchParameters
{
    int32_t mode = 1;
    float maxDistance = 0.5f;
    float radiusWeight = 0.0f;
    uint64_t maxLeaves = 20;
    float margin = 0.1f;
};

class DescriptorSearchTree
{
public:
    static constexpr uint32_t kLeafBit = 0x80000000u;
    static constexpr uint32_t kNoLeaf = 0x0FFFFFFFu;
    static constexpr int32_t kMaxChildren = 8;
    static constexpr int32_t kLevels = 8;

    struct TreeNode
    {
        int8_t descriptor[kSearchDescriptorBytes];
        float inverseNorm;
        float radius;
        uint32_t childCount;
        int32_t children[kMaxChildren];  // bit 31 set: a leaf number
        const int8_t* packedDescriptors;  // the children's, 128 bytes each
        const float* packedNorms;
    };
    struct TreeLeaf
    {
        int8_t descriptor[kSearchDescriptorBytes];
        float inverseNorm;
        float radius;
        int32_t listLevel;  // -1: no list yet
        int32_t listSlot;
        int32_t listCount;
    };

    DescriptorSearchTree() = default;
    DescriptorSearchTree(const DescriptorSearchTree&) = delete;
    DescriptorSearchTree& operator=(const DescriptorSearchTree&) = delete;

    // buffered: each section read whole into memory, then parsed; else the
    // records are parsed from the file. wrongVersion, when given, is cleared
    // and set for a version other than 4.
    bool load(KitInputFile* file, bool buffered, bool* wrongVersion = nullptr);
    // Depth first from the node: its radius becomes sqrt(mean over its
    // children of (child radius + distance to the child)^2), child nodes
    // updated first; a node without children gets 0.
    void updateRadii(uint32_t node = 0);
    // Level i holds slots of first x factor^i entries and grows by growth;
    // every list is emptied.
    void configureLevels(uint32_t firstCapacity, float factor, float growth);
    // The children's descriptors and norms packed per node; false with no
    // nodes (or no memory).
    bool prepareSearch();
    bool prepared() const { return m_Prepared; }

    // The leaf of the greedy descent (first child on ties) and its distance;
    // kNoLeaf with 1e9 when the descent meets a node without children.
    uint32_t quantize(const int8_t* descriptor, float* distance = nullptr) const;
    // False for a leaf outside the table, a list at 2048 entries or no memory.
    bool addToLeaf(uint32_t leaf, const InvertedListEntry& entry);
    // The entry's place takes the list's last entry; false when not found.
    bool removeFromLeaf(uint32_t leaf, const InvertedListEntry& entry);
    // Every list empty and the pools released.
    void clearLists();

    // From node: the non-empty lists of the nearest leaves with their
    // lengths (the sorted descent: distances pruned by maxDistance and the
    // relative margin; needs prepareSearch).
    void search(uint32_t node, const int8_t* query, float queryNorm, KitVector<const InvertedListEntry*>& lists,
                KitVector<uint32_t>& lengths, const TreeSearchParameters& parameters) const;
    // The scored descent (base - d + radiusWeight x radius, highest first).
    void searchWeighted(uint32_t node, const int8_t* query, float queryNorm, KitVector<const InvertedListEntry*>& lists,
                        KitVector<uint32_t>& lengths, const TreeSearchParameters& parameters) const;
    // search when the mode is 1 and the tree is prepared, else
    // searchWeighted; neither without nodes.
    void query(const int8_t* query, float queryNorm, KitVector<const InvertedListEntry*>& lists,
               KitVector<uint32_t>& lengths, const TreeSearchParameters& parameters) const;

    void release();

    uint64_t nodeCount() const { return m_Nodes.size(); }
    uint64_t leafCount() const { return m_Leaves.size(); }
    const TreeNode& node(uint64_t i) const { return m_Nodes[i]; }
    const TreeLeaf& leaf(uint64_t i) const { return m_Leaves[i]; }
    uint32_t slotCapacity(int32_t level) const { return m_Levels[level].slotCapacity; }
    // The leaf's entries (listCount of them); null without a list.
    const InvertedListEntry* leafEntries(uint32_t leaf) const;

private:
    struct Level
    {
        uint32_t slotCapacity = 16;
        float growth = 1.5f;
        uint64_t slots = 0;
        KitVector<InvertedListEntry> pool;
        KitVector<uint64_t> freeSlots;
    };
    struct Ranked
    {
        float key;
        int32_t child;
    };

    // The walk of both searches from start: children ranked ascending by
    // rank(distance, child); before each child but a node's first (and
    // before that one too once a list is collected) stop(its key, the
    // node's first key) ends the node's walk. Leaves append their non-empty
    // lists; node children are entered while fewer than maxLeaves lists
    // are held.
    template<class Rank, class Stop>
    void walk(uint32_t start, const int8_t* query, float queryNorm, KitVector<const InvertedListEntry*>& lists,
              KitVector<uint32_t>& lengths, uint64_t maxLeaves, Rank rank, Stop stop) const;
    class Loader;  // takes the records of the kit's tree-file reader
    bool takeSlot(int32_t level, uint64_t& slot);
    InvertedListEntry* slotEntries(int32_t level, uint64_t slot);
    // The node's children with their distances to the query, in child order.
    uint32_t childDistances(const TreeNode& node, const int8_t* query, float queryNorm, Ranked* out) const;
    float childRadius(int32_t child) const;
    bool isLeaf(int32_t child) const { return (static_cast<uint32_t>(child) & kLeafBit) != 0; }
    uint32_t indexOf(int32_t child) const { return static_cast<uint32_t>(child) & ~kLeafBit; }

    KitVector<TreeNode> m_Nodes;
    KitVector<TreeLeaf> m_Leaves;
    Level m_Levels[kLevels];
    KitAlignedVector<int8_t> m_PackedDescriptors;
    KitAlignedVector<float> m_PackedNorms;
    bool m_Prepared = false;
};
}
