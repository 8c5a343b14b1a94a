// The middle stages of a detection: duplicate-feature groups of a
// registered database, matching the frame's features through the shared
// vocabulary tree, votes per target and the candidate list with its
// carry-over queue.
#include <algorithm>
#include <cmath>

#include "Tracking/ImageTargets/DetectionEngine.h"
#include "Tracking/ImageTargets/DetectorDatabase.h"
#include "Tracking/ImageTargets/VocabularyTree.h"

namespace VRIX
{
namespace
{
// A point of a run of one target's features, by its position in the list.
struct GroupPoint
{
    float x, y, z;
    uint32_t position;
};

// Later points one point is compared with at most: a feature file that
// stacks thousands of features on one column must not cost the square of
// their number (real targets hold a handful within a group radius).
constexpr uint32_t kMaxGroupComparisons = 512;

bool Contains(const KitVector<PackedTargetId>& list, PackedTargetId id)
{
    for (PackedTargetId other : list)
        if (other == id)
            return true;
    return false;
}
}

void DetectionEngine::buildDuplicateGroups(uint32_t slot)
{
    DetectorDatabase* database = m_Slots[slot];
    KitVector<KitVector<int32_t>>& table = m_Groups[slot];
    table.clear();
    if (database == nullptr)
        return;
    const KitVector<KitVector<DetectorFeature>>& lists = database->store().lists;
    if (!table.resize(lists.size()))
        return;
    KitVector<GroupPoint> points;
    points.reserve(8192);
    for (uint64_t l = 0; l < lists.size(); ++l)
    {
        const KitVector<DetectorFeature>& list = lists[l];
        KitVector<int32_t>& groups = table[l];
        if (!groups.resize(list.size()))
            continue;
        std::fill(groups.data(), groups.data() + groups.size(), -1);
        int32_t next = 0;
        for (uint64_t start = 0; start < list.size();)
        {
            const uint32_t target = PackedIndex(list[start].targetId);
            uint64_t end = start;
            points.reserve(0);
            float lo[3] = {INFINITY, INFINITY, INFINITY};
            float hi[3] = {-INFINITY, -INFINITY, -INFINITY};
            for (; end < list.size() && PackedIndex(list[end].targetId) == target; ++end)
            {
                const DetectorFeature& f = list[end];
                // A position that is not a number (a file's) joins no group.
                if (!std::isfinite(f.x) || !std::isfinite(f.y) || !std::isfinite(f.z))
                    continue;
                const float p[3] = {f.x, f.y, f.z};
                for (int k = 0; k < 3; ++k)
                {
                    lo[k] = std::min(lo[k], p[k]);
                    hi[k] = std::max(hi[k], p[k]);
                }
                points.pushBack({f.x, f.y, f.z, static_cast<uint32_t>(end)});
            }
            start = end;
            if (points.empty())
                continue;
            const float extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
            const float radius = m_Parameters.groupRadiusFactor * extent;
            const float radius2 = radius * radius;
            std::stable_sort(points.data(), points.data() + points.size(),
                             [](const GroupPoint& a, const GroupPoint& b) { return a.x < b.x; });
            for (uint64_t a = 0; a < points.size(); ++a)
            {
                const GroupPoint& pa = points[a];
                uint32_t compared = 0;
                for (uint64_t b = a + 1; b < points.size() && compared < kMaxGroupComparisons; ++b, ++compared)
                {
                    const GroupPoint& pb = points[b];
                    const float dx = pb.x - pa.x, dy = pb.y - pa.y, dz = pb.z - pa.z;
                    if (dx * dx + dy * dy + dz * dz <= radius2)
                    {
                        int32_t& own = groups[pa.position];
                        if (own == -1)
                            own = next++;
                        groups[pb.position] = own;
                    }
                    else if (dx > radius)
                        break;
                }
            }
        }
    }
}

void DetectionEngine::matchFeatures(const KitVector<PackedTargetId>& excluded, KitVector<QueryFeature>& features,
                                    KitVector<FeatureMatch>& matches, bool sliced)
{
    if (sliced && m_MatchingState == 2)
        return;
    if (!sliced || m_MatchingState == 0)
    {
        matches.reserve(0);
        matches.reserve(4096);
        m_MatchingState = 1;
        if (!sliced)
            m_MatchPosition = 0;
    }
    if (!sliced)
        m_MatchPosition = 0;

    const BudgetClock unlimited;
    const BudgetClock& clock = sliced ? m_Clock : unlimited;
    const float average = m_QueryTimes.average();
    uint64_t batch = 10000;
    if (sliced)
    {
        if (m_QueryTimes.fill == 0 || !(average > 0.0f))
            batch = 100;
        else
        {
            const float estimate = std::max(clock.remaining(), 0.0f) / average;
            if (estimate >= 10000.0f)
                batch = 10000;
            else if (estimate >= 1.0f)
                batch = static_cast<uint64_t>(estimate);
            else if (m_Clock.force != 0)
            {
                m_Clock.force = 0;
                batch = 100;
            }
            else
                batch = 0;
        }
    }

    const uint64_t count = features.size();
    uint64_t handled = 0;
    m_QueryTimes.stopwatch.start(true);
    NeighbourList neighbours;
    int32_t seenGroups[NeighbourList::kCapacity];
    VocabularyTree* tree = m_Vocabulary.get();
    const bool grouping = m_Parameters.groupDuplicates;
    bool stopped = false;
    while (m_MatchPosition < count && !stopped)
    {
        if (abortRequested())
            break;
        if (handled >= batch)
        {
            m_QueryTimes.stopwatch.stop();
            // A batch of no feature measures nothing: no sample.
            if (handled > 0)
                m_QueryTimes.record(m_QueryTimes.stopwatch.elapsedSeconds() / static_cast<float>(handled + 1) +
                                    m_QueryTimes.carried);
            m_QueryTimes.carried = 0.0f;
            const float mean = m_QueryTimes.average();
            const uint64_t left = count - m_MatchPosition;
            if (!(mean > 0.0f))
                batch = 100;
            else
            {
                const float estimate = std::max(clock.remaining(), 0.0f) / mean;
                batch = estimate >= static_cast<float>(left) ? left : static_cast<uint64_t>(estimate);
            }
            if (batch < 1)
            {
                stopped = true;
                break;
            }
            m_QueryTimes.stopwatch.start(true);
            handled = 0;
        }
        QueryFeature& feature = features[m_MatchPosition];
        neighbours.count = 0;
        if (tree != nullptr)
            tree->query(feature.descriptor, feature.inverseNorm, neighbours, m_Parameters.queryRadius);
        if (neighbours.count > 0)
        {
            const Vec2 normalised = {(feature.x - m_Calibration.principalX) * m_Calibration.invFocalX,
                                     (feature.y - m_Calibration.principalY) * m_Calibration.invFocalY};
            const Vec2 undistorted = m_Calibration.undistort(normalised);
            feature.normalised[0] = undistorted.x;
            feature.normalised[1] = undistorted.y;
        }
        uint32_t groupCount = 0;
        for (uint64_t n = 0; n < neighbours.count; ++n)
        {
            const DetectorFeature* target = neighbours.entries[n].feature;
            if (target == nullptr || Contains(excluded, target->targetId))
                continue;
            const FeatureMatch match = {target, &feature, neighbours.entries[n].distance,
                                        static_cast<int32_t>(target->orientation) - static_cast<int32_t>(feature.orientation)};
            int32_t group = -1;
            const uint32_t slot = PackedSlot(target->targetId);
            if (grouping && slot < m_Groups.size())
            {
                const KitVector<KitVector<int32_t>>& table = m_Groups[slot];
                const uint64_t list = table.size() > 1 ? PackedIndex(target->targetId) : 0;
                if (list < table.size() && target->index < table[list].size())
                    group = table[list][target->index];
            }
            if (group >= 0)
            {
                int32_t* end = seenGroups + groupCount;
                int32_t* at = std::lower_bound(seenGroups, end, group);
                if (at != end && *at == group)
                    continue;
                std::copy_backward(at, end, end + 1);
                *at = group;
                ++groupCount;
            }
            matches.pushBack(match);
        }
        ++m_MatchPosition;
        ++handled;
    }
    m_QueryTimes.stopwatch.stop();
    if (sliced)
    {
        ++m_MatchingCalls;
        if (m_MatchPosition >= count)
            m_MatchingState = 2;
    }
    else
        m_MatchingState = 2;
}

void DetectionEngine::selectCandidates(const KitVector<FeatureMatch>& matches, uint32_t threshold)
{
    m_CandidateCount = 0;
    uint64_t total = 0;
    for (DetectorDatabase* database : m_Slots)
        if (database != nullptr)
            total += database->targets().size();
    if (total == 0)
        return;
    for (uint64_t s = 0; s < m_Slots.size(); ++s)
    {
        KitVector<uint32_t>& votes = m_Votes[s];
        votes.reserve(0);
        if (m_Slots[s] != nullptr)
            votes.resize(m_Slots[s]->slots().size());
        std::fill(votes.data(), votes.data() + votes.size(), 0u);
    }
    for (const FeatureMatch& match : matches)
    {
        const PackedTargetId id = match.target->targetId;
        const uint32_t slot = PackedSlot(id), index = PackedIndex(id);
        if (slot < m_Votes.size() && index < m_Votes[slot].size())
            ++m_Votes[slot][index];
    }
    m_Keys.reserve(0);
    for (uint64_t s = 0; s < m_Slots.size(); ++s)
    {
        if (m_Slots[s] == nullptr)
            continue;
        for (const DetectorTarget* target : m_Slots[s]->targets())
        {
            if (target == nullptr)
                continue;
            const uint32_t index = PackedIndex(target->targetId);
            const uint64_t votes = PackedSlot(target->targetId) == s && index < m_Votes[s].size() ? m_Votes[s][index] : 0;
            m_Keys.pushBack((votes << 32) | target->targetId);
        }
    }
    std::sort(m_Keys.data(), m_Keys.data() + m_Keys.size());

    const uint32_t capacity = std::min<uint32_t>(static_cast<uint32_t>(std::max(m_Parameters.maxCandidates, 0)),
                                                 kCandidateCapacity);
    auto full = [&]() { return m_CandidateCount >= capacity; };
    auto votesOf = [](uint64_t key) { return static_cast<uint32_t>(key >> 32); };
    auto idOf = [](uint64_t key) { return static_cast<PackedTargetId>(key & 0xFFFFFFFFu); };

    if (m_CarryOver.empty())
    {
        for (uint64_t k = m_Keys.size(); k-- > 0 && votesOf(m_Keys[k]) >= threshold;)
        {
            if (!full())
                m_Candidates[m_CandidateCount++] = idOf(m_Keys[k]);
            else
                m_CarryOver.pushBack(idOf(m_Keys[k]));
        }
        return;
    }

    // Qualifying ids, most votes first, each with a taken flag.
    KitVector<uint64_t> qualifying;
    for (uint64_t k = m_Keys.size(); k-- > 0 && votesOf(m_Keys[k]) >= threshold;)
        qualifying.pushBack(idOf(m_Keys[k]));
    if (qualifying.empty())
    {
        m_CarryOver.reserve(0);
        return;
    }
    KitVector<uint8_t> taken;
    taken.resize(qualifying.size());
    auto find = [&](PackedTargetId id) -> int64_t {
        for (uint64_t q = 0; q < qualifying.size(); ++q)
            if (qualifying[q] == id)
                return static_cast<int64_t>(q);
        return -1;
    };
    while (!full() && !m_CarryOver.empty())
    {
        const PackedTargetId head = m_CarryOver[0];
        m_CarryOver.erase(0);
        const int64_t q = find(head);
        if (q >= 0 && taken[q] == 0)
        {
            m_Candidates[m_CandidateCount++] = head;
            taken[q] = 1;
        }
    }
    for (uint64_t q = 0; q < qualifying.size(); ++q)
    {
        if (taken[q] != 0)
            continue;
        const PackedTargetId id = static_cast<PackedTargetId>(qualifying[q]);
        if (!full())
        {
            m_Candidates[m_CandidateCount++] = id;
            for (uint64_t c = 0; c < m_CarryOver.size(); ++c)
            {
                if (m_CarryOver[c] == id)
                {
                    m_CarryOver.erase(c);
                    break;
                }
            }
        }
        else if (!Contains(m_CarryOver, id))
            m_CarryOver.pushBack(id);
    }
}
}
