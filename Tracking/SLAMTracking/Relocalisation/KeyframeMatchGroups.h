#pragma once
// The containers of a frame's verification against the map's keyframes:
// matches grouped by the keyframe that owns the matched observation, a pose
// per keyframe, the set that keeps each (point, feature) pair's closest
// match, and the image segments predicted for the vote grid. Sorted flat
// vectors, found by lower bound and inserted in place; no lock.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMTracking/Relocalisation/KMeansTree.h"

namespace VRIX
{
// 16 bytes taken from the matched observation: the keyframe handle (slot,
// then id) and identifiers that travel with it. Ordered by id, then slot;
// the identifiers are not compared.
struct KeyframeKey
{
    uint16_t slot = 0xFFFF;
    uint16_t id = 0xFFFF;
    uint32_t group = 0xFFFFFFFFu;
    int64_t identifier = -1;

    // The observation's keyframe, with its map as the identifier.
    static KeyframeKey of(const DatabaseFeature& observation);
    bool sameKeyframe(const KeyframeKey& other) const { return slot == other.slot && id == other.id; }
};
static_assert(sizeof(KeyframeKey) == 16);

inline bool KeyframeKeyLess(const KeyframeKey& a, const KeyframeKey& b)
{
    return a.id != b.id ? a.id < b.id : a.slot < b.slot;
}

struct KeyframeMatchGroup
{
    KeyframeKey key;
    KitVector<DescriptorMatch> matches;
};

struct KeyframePoseEntry
{
    KeyframeKey key;
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
};

// The first index whose key is not below the key.
uint64_t LowerBoundKey(const KitVector<KeyframeMatchGroup>& groups, const KeyframeKey& key);
uint64_t LowerBoundKey(const KitVector<KeyframePoseEntry>& poses, const KeyframeKey& key);

// Each match into the group of its observation's keyframe, a new empty
// group inserted at its sorted place when the key is absent (a full vector
// grows by 16). False when room could not be had (the match is dropped).
bool GroupMatchesByKeyframe(const KitVector<DescriptorMatch>& matches, KitVector<KeyframeMatchGroup>& groups);
// The keyframe's entry (inserted when absent) takes the pose; false when
// room could not be had.
bool SetKeyframePose(KitVector<KeyframePoseEntry>& poses, const KeyframeKey& key, const float pose[12]);

struct PointFeaturePair
{
    uint64_t point = 0;
    uint64_t feature = 0;
};

inline bool PointFeaturePairLess(const PointFeaturePair& a, const PointFeaturePair& b)
{
    return a.point != b.point ? a.point < b.point : a.feature < b.feature;
}

// Pairs sorted by point, then feature.
class PointFeaturePairSet
{
public:
    uint64_t lowerBound(const PointFeaturePair& pair) const;
    bool contains(const PointFeaturePair& pair) const;
    // Before position, shifting later pairs; a full set grows to 16 or
    // twice its count.
    bool insertAt(uint64_t position, const PointFeaturePair& pair);
    // Inserted at its sorted place; false when it was there already.
    bool insert(const PointFeaturePair& pair);
    void clear() { m_Pairs.clear(); }
    uint64_t size() const { return m_Pairs.size(); }
    const PointFeaturePair& operator[](uint64_t i) const { return m_Pairs[i]; }
    uint64_t capacity() const { return m_Pairs.capacity(); }

private:
    KitVector<PointFeaturePair> m_Pairs;
};

// The matches by ascending distance, each (point of the observation,
// feature of the query) pair keeping only its closest match (the earlier of
// equal distances); the kept pairs end up in pairs.
void RemoveDuplicatePairs(KitVector<DescriptorMatch>& matches, PointFeaturePairSet& pairs);
inline void RemoveDuplicatePairs(KeyframeMatchGroup& group, PointFeaturePairSet& pairs)
{
    RemoveDuplicatePairs(group.matches, pairs);
}

// A predicted image segment of a match, for the vote grid.
struct EpipolarSegment
{
    float start[2] = {0, 0};
    float end[2] = {0, 0};
    uint64_t feature = 0xFFFFFFFFFFFFFFFFull;
    KeyframeKey key;
    int32_t step = -1;
};
}
