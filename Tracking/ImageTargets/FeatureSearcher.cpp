/*
 * Keeps the nearest database features of one descriptor in a bounded, ascending list and fills it
 * by scanning the first feature list of the attached store. Each query empties the list, then
 * tightens its own copy of the distance limit once eight neighbours are held.
 */
#include "Tracking/ImageTargets/FeatureSearcher.h"

namespace VRIX
{
void NeighbourList::insert(const DetectorFeature* feature, float distance, float& maxDistance)
{
    if (count < kCapacity && (count == 0 || !(distance < entries[count - 1].distance)))
    {
        entries[count++] = Entry{feature, distance};
    }
    else
    {
        // A feature at an equal distance goes behind those already held: 3 into {1, 3, 5} lands at
        // index 2.
        uint64_t at = 0;
        while (at < count && !(entries[at].distance > distance))
            ++at;
        if (at == count)
            return;
        const uint64_t last = count < kCapacity ? count : kCapacity - 1;
        for (uint64_t i = last; i > at; --i)
            entries[i] = entries[i - 1];
        entries[at] = Entry{feature, distance};
        if (count < kCapacity)
            ++count;
    }
    if (count == kCapacity)
        maxDistance = entries[kCapacity - 1].distance;
}

bool LinearSearcher::attach(DetectorFeatureStore* source, KitInputFile*, int32_t)
{
    m_Source = source;
    m_BuildTime = 0;
    m_Ready = true;
    return true;
}

void LinearSearcher::clear()
{
    m_Source = nullptr;
    m_Ready = false;
}

void LinearSearcher::query(const int8_t* descriptor, float inverseNorm, NeighbourList& list, float maxDistance)
{
    list.count = 0;
    if (m_Source == nullptr || m_Source->lists.empty())
        return;
    for (const DetectorFeature& feature : m_Source->lists[0])
    {
        const float d = DescriptorDistance(descriptor, inverseNorm, feature.descriptor, feature.inverseNorm);
        // A distance equal to the limit passes here, but a full list turns it away in insert.
        if (d > maxDistance)
            continue;
        list.insert(&feature, d, maxDistance);
    }
}
}
