/*
 * Groups descriptor matches by the keyframe their feature came from, and thins each group to one
 * match per point and query feature. Groups, poses and pairs are sorted vectors searched by lower
 * bound, so a lookup is a binary search and an insertion at the found position keeps the order.
 * Callers must not reorder these vectors between calls. Allocation failures are reported or leave
 * the matches as they were, rather than stopping the program.
 */
#include "Tracking/SLAMMap/Matching/KeyframeMatchGroups.h"

#include <algorithm>

#include "Tracking/Base/KitQuickSort.h"

namespace VRIX
{
KeyframeKey KeyframeKey::of(const DatabaseFeature& observation)
{
    KeyframeKey key;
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

// Adds to the groups already present instead of clearing them, so several match lists can be
// gathered by repeated calls. False means that at least one match was lost to a failed allocation;
// the rest are still grouped.
bool GroupMatchesByKeyframe(const KitVector<DescriptorMatch>& matches, KitVector<KeyframeMatchGroup>& groups)
{
    bool all = true;
    for (const DescriptorMatch& m : matches)
    {
        if (m.feature == nullptr)
            continue;
        const KeyframeKey key = KeyframeKey::of(*m.feature);
        const uint64_t at = LowerBoundKey(groups, key);
        // A lower bound gives the first key not less than the wanted one, which may be a different
        // keyframe, hence the second test.
        if (at == groups.size() || !groups[at].key.sameKeyframe(key))
        {
            KeyframeMatchGroup fresh;
            fresh.key = key;
            if (!groups.insertAt(at, fresh))
            {
                all = false;
                continue;
            }
        }
        // The append stands left of the && so that it still runs after an earlier failure.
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
    // Reached for new and existing entries alike: a second pose for a keyframe replaces the first.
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
    // The entry found is not less than the pair; if the pair is not less than it either, the two
    // are equal.
    return at < m_Pairs.size() && !PointFeaturePairLess(pair, m_Pairs[at]);
}

// Does not check the order: the position must be the pair's lower bound, or later searches go
// wrong.
bool PointFeaturePairSet::insertAt(uint64_t position, const PointFeaturePair& pair)
{
    return m_Pairs.insert(position, pair);
}

bool PointFeaturePairSet::insert(const PointFeaturePair& pair)
{
    const uint64_t at = lowerBound(pair);
    // False here means a duplicate, while false from the insertion below means it failed.
    if (at < m_Pairs.size() && !PointFeaturePairLess(pair, m_Pairs[at]))
        return false;
    return insertAt(at, pair);
}

// For distances A 5, A 3, B 3 the ranking is A 3, B 3, A 5; the later A is dropped and A 3, B 3
// remain, closest first. Matches need a non-null feature and query.
void RemoveDuplicatePairs(KeyframeMatchGroup& group, PointFeaturePairSet& pairs)
{
    pairs.clear();
    KitVector<DescriptorMatch>& matches = group.matches;
    const int32_t n = int32_t(std::min<uint64_t>(matches.size(), 0x7FFFFFFF));
    // Equal distances: the earlier match first, so the result does not hang
    // on the sort's pivots.
    struct Ranked
    {
        DescriptorMatch match;
        uint64_t rank;
    };
    KitVector<Ranked> ranked;
    // This and the later allocation exits come before the matches are touched, so a failure leaves
    // the group whole, duplicates included.
    if (!ranked.reserve(uint64_t(n)))
        return;
    for (int32_t i = 0; i < n; ++i)
        ranked.pushBack({matches[i], uint64_t(i)});
    KitQuickSort(ranked.data(), n, [](const Ranked& a, const Ranked& b) {
        return a.match.distance != b.match.distance ? a.match.distance < b.match.distance : a.rank < b.rank;
    });
    // Each pair's first (closest) match is kept. The pairs are sorted with
    // their rank once (n log n) rather than inserted one by one, which would
    // shift the set quadratically for a frame of many matches.
    struct Keyed
    {
        PointFeaturePair pair;
        uint64_t rank;
    };
    KitVector<Keyed> keyed;
    if (!keyed.reserve(uint64_t(n)))
        return;
    for (int32_t i = 0; i < n; ++i)
        keyed.pushBack({{ranked[i].match.feature->pointId, uint64_t(ranked[i].match.query->index)}, uint64_t(i)});
    KitQuickSort(keyed.data(), n, [](const Keyed& a, const Keyed& b) {
        return PointFeaturePairLess(a.pair, b.pair) ||
               (!PointFeaturePairLess(b.pair, a.pair) && a.rank < b.rank);
    });
    KitVector<uint8_t> keep;
    if (!keep.resize(uint64_t(n)))
        return;
    for (int32_t i = 0; i < n; ++i)
        if (i == 0 || PointFeaturePairLess(keyed[i - 1].pair, keyed[i].pair))
        {
            // The rank leads back from pair order to distance order, in which the survivors are
            // written out.
            keep[keyed[i].rank] = 1;
            // Pairs arrive in ascending order here, so appending at the end keeps the set sorted
            // without a search.
            pairs.insertAt(pairs.size(), keyed[i].pair);
        }
    matches.truncate(0);
    for (int32_t i = 0; i < n; ++i)
        if (keep[i])
            matches.pushBack(ranked[i].match);
}
}
