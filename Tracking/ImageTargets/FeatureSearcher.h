#pragma once
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/ImageTargets/DetectorFeature.h"

// The searchers that find, for one descriptor, the nearest database
// features: the linear scan (kind 0), the indexed tree read from a data
// set's search file (kind 1) and the shared vocabulary tree (kind 15) whose
// words hold posting lists of the databases' features. They take no lock of
// their own (their callers serialise changes); the base's lock serves the
// reference count.
namespace VRIX
{
class KitInputFile;

// The 8 nearest, by ascending distance.
struct NeighbourList
{
    struct Entry
    {
        const DetectorFeature* feature;
        float distance;
    };
    static constexpr uint64_t kCapacity = 8;
    uint64_t count = 0;
    Entry entries[kCapacity];

    // Appends, or shifts in before the first farther entry (the eighth falls
    // off); a full list makes maxDistance its eighth distance.
    void insert(const DetectorFeature* feature, float distance, float& maxDistance);
};

class FeatureSearcher : public KitRefCounted
{
public:
    virtual bool attach(DetectorFeatureStore* source, KitInputFile* stream, int32_t slot) = 0;
    virtual void clear() = 0;
    virtual bool isIndexed() const = 0;
    virtual void query(const int8_t* descriptor, float inverseNorm, NeighbourList& list, float maxDistance) = 0;
    virtual int32_t build(DetectorFeatureStore* source) = 0;
    virtual int32_t kind() const = 0;

    int64_t buildTime() const { return m_BuildTime; }
    bool ready() const { return m_Ready; }

protected:
    int64_t m_BuildTime = 0;
    bool m_Ready = false;
};

class LinearSearcher : public FeatureSearcher
{
public:
    bool attach(DetectorFeatureStore* source, KitInputFile* stream, int32_t slot) override;
    void clear() override;
    bool isIndexed() const override { return false; }
    void query(const int8_t* descriptor, float inverseNorm, NeighbourList& list, float maxDistance) override;
    int32_t build(DetectorFeatureStore* source) override { return attach(source, nullptr, 0) ? 1 : 0; }
    int32_t kind() const override { return 0; }

private:
    DetectorFeatureStore* m_Source = nullptr;
};
}
