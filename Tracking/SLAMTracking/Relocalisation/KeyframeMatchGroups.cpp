/*
 * Sorts a frame's descriptor matches into per-keyframe groups, stores one pose per keyframe, and
 * reduces matches to one per map point and image feature. The containers are flat vectors whose
 * order is given by the Less functions, so a lookup is a binary search and an insertion happens at
 * the index that search returned. That pairing must hold: an element put anywhere else breaks
 * later searches.
 */
#include "Tracking/SLAMTracking/Relocalisation/KeyframeMatchGroups.h"

#include <algorithm>

#include "Tracking/Base/KitQuickSort.h"

namespace VRIX
{
KeyframeKey KeyframeKey::of(const DatabaseFeature& observation)
{
    KeyframeKey key;
    // The map handle goes into identifier, which neither the ordering nor sameKeyframe() looks at,
    // so keyframes of two maps with equal slot and id share one group. The group field keeps its
    // default.
    key.slot = observation.keyframe.slot;
    key.id = observation.keyframe.id;
    key.identifier = int64_t(observation.entry);
    return key;
}

uint64_t LowerBoundKey(const KitVector<KeyframeMatchGroup>& groups, const KeyframeKey& key)
{
    return LowerBound(groups, [&](const KeyframeMatchGroup& g) { return KeyframeKeyLess(g.key, key); });
}

uint64_t LowerBoundKey(const KitVector<KeyframePoseEntry>& poses, const KeyframeKey& key)
{
    return LowerBound(poses, [&](const KeyframePoseEntry& e) { return KeyframeKeyLess(e.key, key); });
}

bool GroupMatchesByKeyframe(const KitVector<DescriptorMatch>& matches, KitVector<KeyframeMatchGroup>& groups)
{
    bool all = true;
    for (const DescriptorMatch& m : matches)
    {
        // A match without a database feature has no keyframe and is skipped without counting as a
        // failure.
        if (m.feature == nullptr)
            continue;
        const KeyframeKey key = KeyframeKey::of(*m.feature);
        const uint64_t at = LowerBoundKey(groups, key);
        if (at == groups.size() || !groups[at].key.sameKeyframe(key))
        {
            KeyframeMatchGroup fresh;
            fresh.key = key;
            // A failed insertion leaves no group at this index, so the match must be passed over
            // before groups[at] is used.
            if (!groups.insertAt(at, fresh))
            {
                all = false;
                continue;
            }
        }
        // pushBack stands first so that it still runs after an earlier failure has made all false.
        all = groups[at].matches.pushBack(m) && all;
    }
    return all;
}

bool SetKeyframePose(KitVector<KeyframePoseEntry>& poses, const KeyframeKey& key, const float pose[12])
{
    const uint64_t at = LowerBoundKey(poses, key);
    if (at == poses.size() || !poses[at].key.sameKeyframe(key))
    {
        KeyframePoseEntry fresh;
        fresh.key = key;
        if (!poses.insertAt(at, fresh))
            return false;
    }
    // For a keyframe already present only the pose is replaced; the stored key keeps the
    // identifier of its first insertion.
    std::copy(pose, pose + 12, poses[at].pose);
    return true;
}

uint64_t PointFeaturePairSet::lowerBound(const PointFeaturePair& pair) const
{
    return LowerBound(m_Pairs, [&](const PointFeaturePair& p) { return PointFeaturePairLess(p, pair); });
}

bool PointFeaturePairSet::contains(const PointFeaturePair& pair) const
{
    const uint64_t at = lowerBound(pair);
    // The element found is not below pair, so one comparison the other way is enough to prove
    // equality.
    return at < m_Pairs.size() && !PointFeaturePairLess(pair, m_Pairs[at]);
}

bool PointFeaturePairSet::insertAt(uint64_t position, const PointFeaturePair& pair)
{
    return m_Pairs.insert(position, pair);
}

bool PointFeaturePairSet::insert(const PointFeaturePair& pair)
{
    const uint64_t at = lowerBound(pair);
    if (at < m_Pairs.size() && !PointFeaturePairLess(pair, m_Pairs[at]))
        return false;
    return insertAt(at, pair);
}

void RemoveDuplicatePairs(KitVector<DescriptorMatch>& matches, PointFeaturePairSet& pairs)
{
    pairs.clear();
    // The sort takes a 32-bit count, hence the cap. Each match needs a non-null feature and query,
    // as both are read for its pair.
    const int32_t n = int32_t(std::min<uint64_t>(matches.size(), 0x7FFFFFFF));
    // Each pair's closest match (the earlier of equal distances) is kept.
    // The matches are sorted by pair once (n log n) rather than their pairs
    // inserted one by one, which would shift the set quadratically for a
    // frame of many matches.
    struct Ranked
    {
        DescriptorMatch match;
        PointFeaturePair pair;
        // Position in the input; it breaks ties in distance, so the result does not depend on the
        // sort being stable.
        uint64_t rank;
    };
    auto closer = [](const Ranked& a, const Ranked& b) {
        return a.match.distance != b.match.distance ? a.match.distance < b.match.distance : a.rank < b.rank;
    };
    KitVector<Ranked> ranked;
    if (!ranked.reserve(uint64_t(n)))
        return;
    for (int32_t i = 0; i < n; ++i)
        ranked.pushBack({matches[i], {matches[i].feature->pointId, uint64_t(matches[i].query->index)}, uint64_t(i)});
    // Equal pairs become neighbours with the closest first: A at 0.2, B at 0.1, A at 0.05 turn
    // into A 0.05, A 0.2, B 0.1, of which the first and third are kept.
    KitQuickSort(ranked.data(), n, [&](const Ranked& a, const Ranked& b) {
        if (PointFeaturePairLess(a.pair, b.pair) || PointFeaturePairLess(b.pair, a.pair))
            return PointFeaturePairLess(a.pair, b.pair);
        return closer(a, b);
    });
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i)
        if (i == 0 || PointFeaturePairLess(ranked[i - 1].pair, ranked[i].pair))
        {
            // Pairs arrive in ascending order here, so appending keeps the set sorted without a
            // search.
            pairs.insertAt(pairs.size(), ranked[i].pair);
            // Compacting in place is sound because kept never passes i, and ranked[i - 1] is still
            // the original element when the next turn compares with it.
            ranked[kept++] = ranked[i];
        }
    KitQuickSort(ranked.data(), kept, closer);
    matches.truncate(0);
    for (int32_t i = 0; i < kept; ++i)
        matches.pushBack(ranked[i].match);
}
}
