#pragma once
// What the ICP pose-graph solver knows of each keyframe pair of a map: per
// first keyframe id a list addressed by the second keyframe's id, each
// entry not measured, measured (with the relative pose found) or failed, so
// that a pair is aligned at most once while both keep their ids.
//
// Keyframe ids start again at 0 when a map is cleared: the cache belongs to
// one generation of its map, and a new generation empties it, since old
// measurements would otherwise tie the new keyframes that reuse the ids.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"

namespace VRIX
{
struct ICPPairCacheEntry
{
    enum State : int32_t
    {
        kNotMeasured = 0,
        kMeasured = 1,
        kFailed = 2
    };
    int32_t state = kNotMeasured;
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};  // rotation rows, then translation
};

class ICPPairCache
{
public:
    // A handle valid in both halves whose id has no list yet grows the
    // cache to id + 1 lists (the new ones empty); any other handle changes
    // nothing. False only when the room cannot be had.
    bool addList(KeyframeHandle handle);
    // The entry of the pair, its list grown with new entries to reach it;
    // null when the first id has no list or a handle's id is invalid (such
    // a pair is not measured and nothing is remembered of it).
    ICPPairCacheEntry* entry(KeyframeHandle first, KeyframeHandle second);
    // Empties the cache when the map's generation is not the one it holds
    // measurements of (the first call binds it); true when it did.
    bool matchGeneration(MapHandle map);
    void clear();

    uint64_t listCount() const { return m_Lists.size(); }
    // The list of a first id (null when it has none).
    const KitVector<ICPPairCacheEntry>* list(uint16_t firstId) const
    {
        return firstId < m_Lists.size() ? &m_Lists[firstId] : nullptr;
    }

private:
    KitVector<KitVector<ICPPairCacheEntry>> m_Lists;
    uint16_t m_Generation = 0;  // 0: none yet
};
}
