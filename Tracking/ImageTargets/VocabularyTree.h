#pragma once
#include <cstdint>

#include "Tracking/Base/PostingPool.h"
#include "Tracking/ImageTargets/FeatureSearcher.h"

// The shared vocabulary tree (kind 15): a fixed tree of descriptor clusters
// read from a "SEARCHU" stream whose leaves (words) hold posting lists of
// the registered databases' features, in buckets of eight size classes.
//
// A stream is refused unless it describes a tree: at most 8 children per
// node, every child reference inside the node or word range, no node mixing
// nodes and words, no node referenced twice and the root never referenced.
// So every walk from the root visits each node at most once, and the walks
// iterate (no recursion over the file's graph).
namespace VRIX
{
class KitInputFile;

// One 64-bit posting: PackedTargetId in the low half, the feature's index in
// its target's list in the high half.
inline uint64_t MakePosting(uint32_t targetId, uint32_t index)
{
    return static_cast<uint64_t>(targetId) | (static_cast<uint64_t>(index) << 32);
}


namespace detail
{
// One level of the vocabulary walk of a query: a node's children ranked by
// key, and the next one to visit.
struct VocabularyWalkFrame
{
    struct Child
    {
        float key;
        int32_t reference;
    };
    Child children[8];
    uint32_t count;
    uint32_t position;
};
}

class VocabularyTree : public FeatureSearcher
{
public:
    static constexpr uint32_t kWordBit = 0x80000000u;
    static constexpr uint32_t kNoBucket = 0xFFFFFFFFu;
    static constexpr int32_t kLevels = 8;

    struct TreeNode
    {
        int8_t descriptor[kDescriptorBytes];
        float inverseNorm;
        float radius;
        uint64_t childCount;
        int32_t children[8];
        const float* packedNorms;
        const int8_t* const* packedDescriptors;
    };
    struct TreeWord
    {
        int8_t descriptor[kDescriptorBytes];
        float inverseNorm;
        float radius;
        uint32_t postingLevel;
        uint32_t postingBucket;
        uint32_t postingCount;
    };
    struct Parameters
    {
        int32_t descentMode = 1;
        float maxDescentDistance = 0.2f;
        float radiusWeight = 0.0f;
        uint32_t maxPostingLists = 5;
        float relativeMargin = 0.2f;
    };

    VocabularyTree();

    // Reads a "SEARCHU" stream (buffered: each section through memory). The
    // mismatch flag, when given, is cleared and set when the version is not 4.
    bool load(KitInputFile* stream, bool buffered, bool* versionMismatch);
    // From the built-in vocabulary, then radii, pools and packed children as
    // the detection engine sets the shared tree up; false leaves it empty.
    bool loadBuiltIn(const uint8_t* bytes, uint64_t size);
    void recomputeRadii();
    void setUpPools(uint32_t firstCapacity, float factor, float growth);
    void packChildren();

    bool attach(DetectorFeatureStore* source, KitInputFile* stream, int32_t slot) override;
    void clear() override;
    bool isIndexed() const override { return true; }
    void query(const int8_t* descriptor, float inverseNorm, NeighbourList& list, float maxDistance) override;
    int32_t build(DetectorFeatureStore*) override { return 1; }
    int32_t kind() const override { return 15; }

    // The nearest word by greedy descent; kNoWord when the descent ends at a
    // node without children (or there is no tree).
    uint32_t assignWord(const int8_t* descriptor) const;
    bool insertPosting(uint32_t word, uint64_t posting);
    void removePosting(uint32_t word, uint64_t posting);

    uint64_t nodeCount() const { return m_Nodes.size(); }
    uint64_t wordCount() const { return m_Words.size(); }
    const TreeNode& node(uint64_t i) const { return m_Nodes[i]; }
    const TreeWord& word(uint64_t i) const { return m_Words[i]; }
    uint64_t sourceCount() const { return m_Sources.size(); }
    Parameters& parameters() { return m_Parameters; }
    uint64_t packedNodeCount() const { return m_PackedCount; }
    // The postings of a word (count of them in postingCount).
    const uint64_t* postings(uint32_t word);

private:
    struct Collected
    {
        const uint64_t* postings;
        uint32_t count;
    };
    class Loader;  // takes the records of the kit's tree-file reader
    void collect(const int8_t* descriptor, float inverseNorm, bool packed);
    void childDistances(const TreeNode& node, const int8_t* descriptor, float inverseNorm, bool packed,
                        float* distances) const;
    const DetectorFeature* locate(uint64_t posting) const;

    KitVector<DetectorFeatureStore*> m_Sources;
    KitVector<TreeNode> m_Nodes;
    KitVector<TreeWord> m_Words;
    PostingPool<uint64_t> m_Pools[kLevels];
    KitAlignedVector<int8_t> m_PackedDescriptors;  // 48 bytes per child slot
    KitAlignedVector<float> m_PackedNorms;
    KitAlignedVector<const int8_t*> m_PackedPointers;
    uint64_t m_PackedCount = 0;
    Parameters m_Parameters;
    KitVector<Collected> m_Collected;  // reused by every query
    KitVector<detail::VocabularyWalkFrame> m_Walk;  // likewise
};
}
