/*
 * Gathers candidate features for a query and picks its closest matches. search turns keyframe
 * records into lists that borrow the database's arrays, and CollectBestMatches measures the query
 * against every usable feature in them. The matches point at the same features and at the query,
 * so the database must stay unchanged, and the query alive, while lists or matches are in use.
 */
#include "Tracking/SLAMMap/KMeansTree.h"

#include <algorithm>
#include <cmath>

namespace VRIX
{
void KMeansTree::search(KeyframeDatabase& database, const BlurDFeature&, KitVector<CandidateList>& lists,
                        const Parameters&)
{
    for (uint64_t i = 0; i < database.entryCount(); ++i)
    {
        const KeyframeDatabaseEntry& entry = *database.entryAt(i);
        if (!entry.active)
            continue;
        for (const DatabaseKeyframe& record : entry.records)
            if (record.inUse && !record.features.empty())
            {
                CandidateList list;
                list.features = record.features.data();
                list.observations = &record.observations;
                list.count = static_cast<uint32_t>(record.features.size());
                lists.pushBack(list);
            }
    }
}

uint64_t CollectBestMatches(const BlurDFeature& query, const KitVector<CandidateList>& lists,
                            KitVector<DescriptorMatch>& out, KitVector<DescriptorMatch>* extras, float threshold)
{
    constexpr uint64_t kKept = 6;
    KitVector<DescriptorMatch> work;
    work.reserve(128);
    uint64_t total = 0;
    for (const CandidateList& list : lists)
    {
        total += list.count;
        for (uint32_t i = 0; i < list.count; ++i)
        {
            const DatabaseFeature& f = list.features[i];
            // An observation index past the end counts as inactive; a list without observations is
            // filtered by the flag alone.
            const bool active = list.observations == nullptr ||
                                (f.observation < list.observations->size() && (*list.observations)[f.observation].active);
            if (!f.flag || !active)
                continue;
            const float d = BlurDDistance(query.descriptor, query.inverseNorm, f.descriptor, f.inverseNorm);
            // A descriptor whose stored length is wrong (outside data) gives
            // a distance outside [0, 4] and matches nothing.
            if (!std::isfinite(d) || d < -1e-3f || d > threshold)
                continue;
            DescriptorMatch m;
            m.feature = &f;
            m.query = &query;
            m.distance = d;
            // The plain difference, not wrapped: 1000 against 10 gives 990.
            m.orientationDifference = int32_t(f.orientation) - int32_t(query.orientation);
            work.pushBack(m);
        }
    }
    const uint64_t n = work.size();
    if (n > kKept)
    {
        // Stable, so equal distances keep discovery order and the choice of six is repeatable.
        // extras is replaced only in this branch; with six matches or fewer it keeps what it held.
        std::stable_sort(work.begin(), work.end(),
                         [](const DescriptorMatch& a, const DescriptorMatch& b) { return a.distance < b.distance; });
        if (extras != nullptr)
        {
            extras->clear();
            for (uint64_t i = kKept; i < n; ++i)
                extras->pushBack(work[i]);
        }
        work.truncate(kKept);
    }
    for (DescriptorMatch& m : work)
    {
        // The count before truncation: with 9 matches, each of the six appended records 9.
        m.matchCount = n;
        out.pushBack(m);
    }
    return total;
}
}
