#pragma once
#include <cstdint>

#include "Tracking/ImageTargets/FeatureSearcher.h"

// The indexed search tree (kind 1) of one database, read from its search
// file: a "SEARCH1" stream of version 4, or of version 2 (narrow entries,
// widened after reading), then "INDICES". A query follows one path from the
// root to the nearest leaf and compares the features the leaf lists.
//
// The attach refuses a tree whose nodes could send a walk out of range: a
// child count above 10, a child outside 1..N-1, a leaf range beyond the K
// indices, or an index not below the store's feature count; a descent takes
// at most N steps.
namespace VRIX
{
class DetectorStream;

class IndexedSearchTree : public FeatureSearcher
{
public:
    static constexpr int32_t kMaxChildren = 10;

    struct IndexedNode
    {
        int8_t descriptor[kDescriptorBytes];
        float inverseNorm;
        uint64_t childCount;
        uint32_t entries[kMaxChildren];  // children, or for a leaf {0, first, count}
    };
    struct NarrowNode
    {
        int8_t descriptor[kDescriptorBytes];
        float inverseNorm;
        uint64_t childCount;
        uint16_t entries[12];
    };

    bool attach(DetectorFeatureStore* source, KitInputFile* stream, int32_t slot) override;
    void clear() override;
    bool isIndexed() const override { return true; }
    void query(const int8_t* descriptor, float inverseNorm, NeighbourList& list, float maxDistance) override;
    int32_t build(DetectorFeatureStore*) override { return 0; }
    int32_t kind() const override { return 1; }

    // Version 4 into the tree; version 2 into the narrow nodes and indices.
    bool readCurrent(KitInputFile* stream, bool buffered, bool* versionMismatch);
    bool readOlder(KitInputFile* stream, bool buffered, bool* versionMismatch, KitVector<NarrowNode>& nodes,
                   KitVector<uint16_t>& indices);
    void widen(const KitVector<NarrowNode>& nodes, const KitVector<uint16_t>& indices);

    uint64_t nodeCount() const { return m_Nodes.size(); }
    const IndexedNode& node(uint64_t i) const { return m_Nodes[i]; }
    const KitVector<uint32_t>& indices() const { return m_Indices; }
    uint64_t comparisons() const { return m_Comparisons; }

private:
    template<class Node, class Index>
    bool readStream(KitInputFile* file, bool buffered, bool* versionMismatch, int32_t expectedVersion,
                    KitVector<Node>& nodes, KitVector<Index>& indices);
    bool validate(const DetectorFeatureStore* source) const;

    DetectorFeatureStore* m_Source = nullptr;
    KitVector<IndexedNode> m_Nodes;
    KitVector<uint32_t> m_Indices;
    uint64_t m_Comparisons = 0;
    KitVector<float> m_Distances;  // reused by every query
};
}
