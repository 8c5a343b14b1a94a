/*
 * Stores pair results in lists indexed by two keyframe ids, growing them on demand.
 */
#include "Tracking/SLAMMapper/ICP/ICPPairCache.h"

namespace VRIX
{
bool ICPPairCache::addList(KeyframeHandle handle)
{
    if (!handle.valid() || handle.id < m_Lists.size())
        return true;
    return m_Lists.resize(static_cast<uint64_t>(handle.id) + 1);
}

ICPPairCacheEntry* ICPPairCache::entry(KeyframeHandle first, KeyframeHandle second)
{
    if (!first.idValid() || !second.idValid() || first.id >= m_Lists.size())
        return nullptr;
    KitVector<ICPPairCacheEntry>& list = m_Lists[first.id];
    if (second.id >= list.size() && !list.resize(static_cast<uint64_t>(second.id) + 1))
        return nullptr;
    // Points into the list, so a later growth or clear can leave it dangling.
    return &list[second.id];
}

bool ICPPairCache::matchGeneration(MapHandle map)
{
    // The upper half of the handle is the generation: 0x00030007 gives 3.
    const uint16_t generation = static_cast<uint16_t>(map >> 16);
    if (generation == m_Generation)
        return false;
    m_Generation = generation;
    clear();
    return true;
}

void ICPPairCache::clear()
{
    m_Lists.clear();
}
}
