#pragma once
// The BlurD index's rows: for every keyframe key it has described, the
// keypoint features found in that keyframe's image, kept in a table sorted
// by key (the tag half first, then the index half: the key's value, its tag
// being the high half).
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMTracking/Hooks/DescriptorSearchTree.h"

namespace VRIX
{
// A key with either 16-bit half all ones names no keyframe.
constexpr uint32_t kBlurDNullKey = 0xFFFFFFFFu;
inline bool BlurDKeyValid(uint32_t key)
{
    return (key & 0xFFFFu) != 0xFFFFu && (key >> 16) != 0xFFFFu;
}

// One keypoint feature of one keyframe.
struct BlurDIndexFeature
{
    static constexpr uint32_t kNoTrack = 0xFFFFFFFFu;

    int8_t descriptor[kSearchDescriptorBytes] = {};
    float reciprocalNorm = 1.0f;
    float x = 0, y = 0;    // pixels
    float nx = 0, ny = 0;  // (x - cx) / fx, (y - cy) / fy
    uint16_t angle = 0;    // floor(angle / 6.2832 x 1023)
    uint16_t scale = 0;    // floor((scale + 0.5) x 1024): larger is stronger
    int32_t level = 0;
    uint32_t leaf = DescriptorSearchTree::kNoLeaf;
    uint32_t keyframe = 0;
    int32_t index = 0;  // within its keyframe
    // The point track it supports: its list position and id (none when
    // either is kNoTrack).
    uint32_t pointSlot = kNoTrack;
    uint32_t pointId = kNoTrack;

    bool linked() const { return pointSlot != kNoTrack && pointId != kNoTrack; }
};

struct KeyframeFeatureEntry
{
    uint32_t key = kBlurDNullKey;
    KitVector<BlurDIndexFeature> features;  // in detection order
    // The key whose features the row holds: null until some are stored.
    uint32_t recordedHandle = kBlurDNullKey;
    // Keyframe matching ran for the row; kept when its features are
    // dropped and made again (until the index is reset).
    bool processed = false;
};

class KeyframeFeatureTable
{
public:
    // The row of the key, or null.
    KeyframeFeatureEntry* find(uint32_t key);
    const KeyframeFeatureEntry* find(uint32_t key) const;
    // The row of the key, inserted empty at its place when there is none;
    // null only when the table cannot grow. Inserting moves rows: no row
    // pointer survives a call that may insert.
    KeyframeFeatureEntry* findOrInsert(uint32_t key);
    // A full table first grows by 16 rows (sorted tables take one row at a
    // time).
    KeyframeFeatureEntry* insertAt(uint64_t position, const KeyframeFeatureEntry& row);
    // Exactly n rows of room (the rows past n dropped).
    bool reserve(uint64_t n);
    void clear() { m_Rows.clear(); }

    uint64_t size() const { return m_Rows.size(); }
    uint64_t capacity() const { return m_Rows.capacity(); }
    KeyframeFeatureEntry& operator[](uint64_t i) { return m_Rows[i]; }
    const KeyframeFeatureEntry& operator[](uint64_t i) const { return m_Rows[i]; }

private:
    uint64_t lowerBound(uint32_t key) const;

    KitVector<KeyframeFeatureEntry> m_Rows;
};
}
