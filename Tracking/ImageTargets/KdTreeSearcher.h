#pragma once
#include <cstdint>

#include "Tracking/ImageTargets/FeatureSearcher.h"

// The searcher (kind 2) of targets made at run time, which bring no search
// structure of their own: one randomized kd-tree (FLANN's) over every
// feature of the database's store, built on the real-valued descriptors
// (components times the inverse norm) with the descriptor distance, asked
// for 8 neighbours within 32 checks. No lock beyond the reference count: the
// detector's thread queries it, and the database changes it only while its
// data set is inactive.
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

    static constexpr int32_t kNeighbours = 8;
    static constexpr int32_t kChecks = 32;

private:
    struct Index;
    DetectorFeatureStore* m_Store = nullptr;
    int32_t m_Trees = 1;
    Index* m_Index = nullptr;
    // The indexed features in row order, and their real-valued rows.
    KitVector<const DetectorFeature*> m_Features;
    KitVector<float> m_Rows;
};
}
