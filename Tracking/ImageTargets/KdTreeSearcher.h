#pragma once
#include <cstdint>

#include "Tracking/ImageTargets/FeatureSearcher.h"

// The searcher (kind 2) of targets made at run time, which bring no search
// structure of their own: one randomized kd-tree (FLANN's) over every
// feature of the database's store, built on the real-valued descriptors
// (components times the inverse norm) with the descriptor distance, asked
// for 8 neighbours within 32 checks. FLANN builds the tree; the queries walk
// our flat copy of it (read through FLANN's serializer) with FLANN's
// best-bin-first steps in FLANN's order, so the answers are FLANN's, without
// its per-query heap and bitset over every feature. No lock beyond the
// reference count: the detector's thread queries it, and the database
// changes it only while its data set is inactive.
namespace VRIX
{
class KdTreeSearcher : public FeatureSearcher
{
public:
    KdTreeSearcher();
    ~KdTreeSearcher() override;

    // Clears, then builds over the store's features: false (no index) when
    // it holds none. The stream and slot are ignored; built is set either way.
    bool attach(DetectorFeatureStore* source, KitInputFile* stream, int32_t slot) override;
    void clear() override;
    bool isIndexed() const override { return true; }
    // The nearest features (ascending) whose distance is below maxDistance.
    void query(const int8_t* descriptor, float inverseNorm, NeighbourList& list, float maxDistance) override;
    int32_t build(DetectorFeatureStore* source) override { return attach(source, nullptr, 0) ? 1 : 0; }
    int32_t kind() const override { return 2; }

    bool built() const { return m_Ready; }
    DetectorFeatureStore* store() const { return m_Store; }
    int32_t trees() const { return m_Trees; }
    bool hasIndex() const { return m_Index != nullptr; }
    uint64_t indexedCount() const { return m_Features.size(); }
    // FLANN's own search over the same tree, for comparing the walk with it.
    void referenceQuery(const int8_t* descriptor, float inverseNorm, NeighbourList& list, float maxDistance) const;
    // Nodes of the flat tree (2n - 1 for n features; 0 without an index).
    uint64_t nodeCount() const { return m_Splits.size() + m_Leaves.size(); }

    static constexpr int32_t kNeighbours = 8;
    static constexpr int32_t kChecks = 32;

    // The flat tree: splits and leaves apart, both in FLANN's preorder, so
    // a subtree's leaves are adjacent. A child reference >= 0 is a split,
    // else the leaf ~reference. A leaf keeps its feature's descriptor and
    // inverse norm (the real-valued row is their product, computed as the
    // build computed it) and its row, in 44 of the row's 144 bytes.
    struct Split
    {
        float value;
        int32_t dimension;
        int32_t first;
        int32_t second;
    };
    struct Leaf
    {
        int8_t descriptor[kDescriptorBytes];
        float inverseNorm;
        uint32_t row;
    };

private:
    struct Index;
    bool copyTree();
    void answer(const size_t* indices, const float* distances, int found, NeighbourList& list, float maxDistance) const;
    DetectorFeatureStore* m_Store = nullptr;
    int32_t m_Trees = 1;
    Index* m_Index = nullptr;
    // The indexed features in row order, and their real-valued rows.
    KitVector<const DetectorFeature*> m_Features;
    KitVector<float> m_Rows;
    KitVector<Split> m_Splits;
    KitVector<Leaf> m_Leaves;
};
}
