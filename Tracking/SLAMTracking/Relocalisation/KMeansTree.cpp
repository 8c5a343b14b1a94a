/*
 * Finds the stored descriptors closest to a query in two stages: candidates are gathered first,
 * then compared. A depth-first tree walk appends runs of references and their lengths to two
 * parallel lists, while the database routes yield runs of features with a table that tells which
 * observations are active. Both kinds end in one collector, which computes distances in batches of
 * four, drops repeats and hands on at most six matches. Lists and matches hold addresses inside
 * the tree's tables, the map or the database, so those must stay in place while the results are in
 * use.
 */
#include "Tracking/SLAMTracking/Relocalisation/KMeansTree.h"

#include <cmath>
#include <limits>
#include <utility>

#include "Platform/ImagePrimitives/KeypointPrimitives.h"
#include "Tracking/Base/KitQuickSort.h"

namespace VRIX
{
namespace
{
constexpr uint64_t kKeptMatches = 6;
constexpr float kFar = std::numeric_limits<float>::infinity();

// The squared distance of two vectors scaled to unit length, 2 - 2 cos: 0 for the same direction,
// 2 at right angles, 4 for opposite ones. An inverse length of 0 gives 2 whatever the other vector
// is.
float SingleDistance(const int8_t* a, float inverseA, const int8_t* b, float inverseB)
{
    return 2.0f - 2.0f * float(orvex::ipp::dotProduct36(a, b)) * inverseA * inverseB;
}

// Sorts (key, id) pairs by ascending key: the 19 comparators of Batcher's
// odd-even merge for 8, else the iterative quicksort.
void SortChildren(float* keys, uint32_t* ids, uint32_t n)
{
    if (n == 8)
    {
        // The order of the pairs matters: the first 4 sort twos, the next 6 merge them into two
        // sorted fours, and the last 9 merge those into eight.
        static constexpr uint8_t kNetwork[19][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3}, {4, 6},
                                                    {5, 7}, {1, 2}, {5, 6}, {0, 4}, {1, 5}, {2, 6}, {3, 7},
                                                    {2, 4}, {3, 5}, {1, 2}, {3, 4}, {5, 6}};
        for (const auto& c : kNetwork)
            if (keys[c[1]] < keys[c[0]])
            {
                std::swap(keys[c[0]], keys[c[1]]);
                std::swap(ids[c[0]], ids[c[1]]);
            }
        return;
    }
    struct Pair
    {
        float key;
        uint32_t id;
    };
    // The array has room for kMaxChildren pairs, so n must not exceed it; distances() caps the
    // count it answers accordingly.
    Pair pairs[KMeansTree::kMaxChildren];
    for (uint32_t i = 0; i < n; ++i)
        pairs[i] = {keys[i], ids[i]};
    KitQuickSort(pairs, int32_t(n), [](const Pair& a, const Pair& b) { return a.key < b.key; });
    for (uint32_t i = 0; i < n; ++i)
    {
        keys[i] = pairs[i].key;
        ids[i] = pairs[i].id;
    }
}

bool IsValid(const DatabaseFeature& f)
{
    return f.flag != 0;
}

// The work list of one query: matches as they are found, then the six
// closest handed on.
class MatchCollector
{
public:
    // The query is held by reference and each match stores its address, so it must outlive the
    // matches as well as the collector.
    MatchCollector(const BlurDFeature& query, float threshold) : m_Query(query), m_Threshold(threshold)
    {
        m_Work.reserve(128);
    }
    void add(const DatabaseFeature* observation)
    {
        m_Batch[m_Count++] = observation;
        if (m_Count == 4)
            flush();
    }
    // Also called from finish(), since the last one to three candidates never fill a batch and
    // would otherwise go uncompared.
    void flush()
    {
        if (m_Count > 0)
            MatchDescriptorsBatch(m_Query, m_Batch, m_Count, m_Work, m_Threshold);
        m_Count = 0;
    }
    void finish(KitVector<DescriptorMatch>& out, KitVector<DescriptorMatch>* extras)
    {
        flush();
        dropRepeats();
        // Counted after the repeats are gone and before the cut to six. With 9 distinct matches,
        // six are handed on, each with a matchCount of 9, and three go to extras.
        const uint64_t n = m_Work.size();
        if (n > kKeptMatches)
        {
            KitQuickSort(m_Work.data(), int32_t(std::min<uint64_t>(n, 0x7FFFFFFF)),
                         [](const DescriptorMatch& a, const DescriptorMatch& b) { return a.distance < b.distance; });
            if (extras != nullptr)
            {
                // Reached only with more than six matches; with fewer, extras keeps whatever it
                // held before the call.
                extras->clear();
                for (uint64_t i = kKeptMatches; i < n; ++i)
                    extras->pushBack(m_Work[i]);
            }
            m_Work.truncate(kKeptMatches);
        }
        for (DescriptorMatch& m : m_Work)
        {
            m.matchCount = n;
            out.pushBack(m);
        }
    }

private:
    // An observation that several leaves reference (their borders shared)
    // is one match, kept where it was first found: it would otherwise take
    // several of the six places. By sorting (n log n), never pairwise.
    void dropRepeats()
    {
        const uint64_t n = m_Work.size();
        if (n < 2 || n > 0x7FFFFFFF)
            return;
        struct Seen
        {
            const DatabaseFeature* feature;
            uint64_t index;
        };
        KitVector<Seen> seen;
        // Without memory for the side list the matches stay as they are, repeats included.
        if (!seen.reserve(n))
            return;
        for (uint64_t i = 0; i < n; ++i)
            seen.pushBack({m_Work[i].feature, i});
        // Equal addresses become neighbours, and the index breaks the tie so that the earliest
        // find leads its run. With feature A found at 0 and 3 and B at 1, A's entries sort as 0
        // then 3, and entry 3 is the one cleared below.
        KitQuickSort(seen.data(), int32_t(n), [](const Seen& a, const Seen& b) {
            return a.feature != b.feature ? a.feature < b.feature : a.index < b.index;
        });
        bool any = false;
        for (uint64_t i = 1; i < n; ++i)
            if (seen[i].feature == seen[i - 1].feature)
            {
                m_Work[seen[i].index].feature = nullptr;
                any = true;
            }
        if (!any)
            return;
        // Closes the gaps in place without changing the order of discovery; kept never runs ahead
        // of i, so no entry is overwritten before it is read.
        uint64_t kept = 0;
        for (uint64_t i = 0; i < n; ++i)
            if (m_Work[i].feature != nullptr)
                m_Work[kept++] = m_Work[i];
        m_Work.truncate(kept);
    }

    const BlurDFeature& m_Query;
    float m_Threshold;
    const DatabaseFeature* m_Batch[4] = {};
    uint32_t m_Count = 0;
    KitVector<DescriptorMatch> m_Work;
};
}

const DatabaseFeature* DescriptorMap::find(const ObservationReference& r) const
{
    if (r.keyframe >= keyframes.size())
        return nullptr;
    const DescriptorMapKeyframe& k = keyframes[r.keyframe];
    if (r.feature >= k.features.size())
        return nullptr;
    const DescriptorMapFeature& f = k.features[r.feature];
    return r.observation < f.observations.size() ? &f.observations[r.observation] : nullptr;
}

// The caller decides how the id is read. As a leaf, its top bit is stripped before the range test;
// as a node, the id is used whole, so a set leaf bit makes it a huge index that fails the test.
bool KMeansTree::childDescriptor(uint32_t id, bool leaf, const int8_t*& descriptor, float& inverseLength) const
{
    if (leaf)
    {
        const uint32_t i = id & ~kLeafBit;
        if (i >= leaves.size())
            return false;
        descriptor = leaves[i].descriptor;
        inverseLength = leaves[i].inverseLength;
        return true;
    }
    if (id >= nodes.size())
        return false;
    descriptor = nodes[id].descriptor;
    inverseLength = nodes[id].inverseLength;
    return true;
}

template<bool Scored>
uint32_t KMeansTree::distances(const BlurDFeature& query, const Node& node, float out[kMaxChildren]) const
{
    const uint32_t n = uint32_t(std::min<uint64_t>(node.childCount, kMaxChildren));
    if (n == 0)
        return 0;
    // The sorted layout's kind is the first child's for all of them.
    const bool firstIsLeaf = (node.children[0] & kLeafBit) != 0;
    // Stands in for a child that is not there, so the four-wide distance call has readable memory
    // behind each pointer.
    static const int8_t kNone[kBlurDBytes] = {};
    const int8_t* descriptors[kMaxChildren];
    float inverse[kMaxChildren];
    bool present[kMaxChildren];
    for (uint32_t i = 0; i < n; ++i)
    {
        const bool leaf = Scored ? (node.children[i] & kLeafBit) != 0 : firstIsLeaf;
        present[i] = childDescriptor(node.children[i], leaf, descriptors[i], inverse[i]);
        if (!present[i])
        {
            descriptors[i] = kNone;
            inverse[i] = 0;
        }
    }
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4)
        orvex::ipp::descriptorDistances36x4(query.descriptor, query.inverseNorm, descriptors + i, inverse + i, out + i);
    for (; i < n; ++i)
    {
        const float d = SingleDistance(query.descriptor, query.inverseNorm, descriptors[i], inverse[i]);
        out[i] = Scored ? d : std::fabs(d);
    }
    for (i = 0; i < n; ++i)
        if (!present[i])
            out[i] = kFar;
    return n;
}

uint32_t KMeansTree::childDistances(const BlurDFeature& query, uint32_t node, float out[kMaxChildren]) const
{
    return node < nodes.size() ? distances<false>(query, nodes[node], out) : 0;
}

uint32_t KMeansTree::childDistancesScored(const BlurDFeature& query, uint32_t node, float out[kMaxChildren]) const
{
    return node < nodes.size() ? distances<true>(query, nodes[node], out) : 0;
}

bool KMeansTree::leafList(uint32_t leaf, CandidateList& list, uint32_t& count) const
{
    if (leaf >= leaves.size())
        return false;
    const Leaf& l = leaves[leaf];
    if (l.keyframe >= tables.size())
        return false;
    const ReferenceTable& t = tables[l.keyframe];
    // 64-bit: row x length + count against the table's size.
    const uint64_t first = uint64_t(l.feature) * t.rowLength;
    // Written as a subtraction so that it cannot overflow; the first test keeps it from going
    // below zero. With rowLength 4, feature 2 and count 3, first is 8 and the table must hold at
    // least 11 references.
    if (first > t.references.size() || l.count > t.references.size() - first)
        return false;
    list = t.references.data() + first;
    count = l.count;
    return true;
}

void KMeansTree::search(const BlurDFeature& query, KitVector<CandidateList>& lists, KitVector<uint32_t>& counts,
                        const Parameters& parameters, Walk* scratch) const
{
    if (sorted != 0)
        searchSorted(0, query, lists, counts, parameters, scratch);
    else
        searchScored(0, query, lists, counts, parameters, scratch);
}

void KMeansTree::searchSorted(uint32_t node, const BlurDFeature& query, KitVector<CandidateList>& lists,
                              KitVector<uint32_t>& counts, const Parameters& parameters, Walk* scratch) const
{
    walk<false>(node, query, lists, counts, parameters, scratch);
}

void KMeansTree::searchScored(uint32_t node, const BlurDFeature& query, KitVector<CandidateList>& lists,
                              KitVector<uint32_t>& counts, const Parameters& parameters, Walk* scratch) const
{
    walk<true>(node, query, lists, counts, parameters, scratch);
}

// The depth-first walk of the Part's recursion on a stack of its own: a
// frame per node being walked, its children in visiting order; a node is
// entered at most once per search.
template<bool Scored>
void KMeansTree::walk(uint32_t start, const BlurDFeature& query, KitVector<CandidateList>& lists,
                      KitVector<uint32_t>& counts, const Parameters& p, Walk* scratch) const
{
    if (start >= nodes.size())
        return;
    Walk own;
    // A scratch walk saves allocations between searches, but it is written throughout, so two
    // searches must not use one at the same time.
    Walk& w = scratch != nullptr ? *scratch : own;
    w.stack.truncate(0);
    // A node counts as visited when its mark equals the current stamp, so raising the stamp
    // forgets the last search without clearing the array. The marks are rebuilt when the node
    // count changes or the stamp is about to wrap, as an old mark could then match a new stamp.
    if (w.marks.size() != nodes.size() || w.stamp == 0xFFFFFFFFu)
    {
        w.marks.clear();
        if (!w.marks.resize(nodes.size()))
            return;
        w.stamp = 0;
    }
    const uint32_t stamp = ++w.stamp;
    // The caller's lists may already hold entries; the list limit and the test for a first find
    // count only what this walk adds.
    const uint64_t before = lists.size();
    // A scored child gets base - (distance - weight x prior), so a larger prior raises it when the
    // weight is positive. In mode 1, distance 0.2, weight 0.5 and prior 0.1 give -0.15; in other
    // modes a margin of 0.3 lifts that to 0.15.
    const float base = p.mode == 1 ? 0.0f : p.margin;

    // Pushes the node's frame (nothing for a node without children).
    auto enter = [&](uint32_t id) {
        // Marked before the children are looked at, so a child id that leads back here is not
        // entered again.
        w.marks[id] = stamp;
        const Node& node = nodes[id];
        Walk::Frame f;
        f.node = id;
        f.next = 0;
        f.count = distances<Scored>(query, node, f.order);
        if (f.count == 0)
            return;
        for (uint32_t i = 0; i < f.count; ++i)
        {
            f.children[i] = node.children[i];
            // Scores are sorted as their negatives, so the highest comes first.
            if (Scored)
                f.order[i] = -(base - (f.order[i] - p.weight * childPrior(node.children[i])));
        }
        SortChildren(f.order, f.children, f.count);
        if (Scored)
            for (uint32_t i = 0; i < f.count; ++i)
                f.order[i] = -f.order[i];
        w.stack.pushBack(f);
    };
    enter(start);
    while (!w.stack.empty())
    {
        Walk::Frame& f = w.stack.back();
        if (f.next >= f.count)
        {
            w.stack.truncate(w.stack.size() - 1);
            continue;
        }
        const uint32_t j = f.next++;
        const float value = f.order[j], best = f.order[0];
        const uint32_t id = f.children[j];
        const bool collected = lists.size() > before;
        // Until a list has been found, the best child of each frame is followed without a test, so
        // a query far from everything still descends towards a leaf. Afterwards even a first child
        // has to pass.
        if (j != 0 || collected)
        {
            bool stop;
            // The child must lie within the margin and close to its best sibling. With margin 0.3,
            // ratio 0.2 and best 0.10, a child at 0.12 passes (0.02 against 0.024) and one at 0.13
            // stops (0.03 against 0.026). The negated form also stops on a NaN.
            if (!Scored)
                stop = !(value < p.margin && value - best <= p.ratio * value);
            else if (p.mode == 1)
            {
                // Scores here are negated distances, so dividing by the lower one gives the same
                // relative gap: best -0.10 and value -0.13 give about 0.23, which is above a ratio
                // of 0.2. The sign test avoids dividing by zero.
                const float least = std::min(value, best);
                stop = value < -p.margin || (least < 0.0f && (value - best) / least > p.ratio);
            }
            else
                stop = value <= 0.0f;
            if (stop)
            {
                // Children are in visiting order, so the ones left rank no better than this one
                // and the whole frame is dropped.
                w.stack.truncate(w.stack.size() - 1);
                continue;
            }
        }
        const bool leaf = Scored ? (id & kLeafBit) != 0 : (f.children[0] & kLeafBit) != 0;
        if (leaf)
        {
            CandidateList list;
            uint32_t count = 0;
            if (leafList(id & ~kLeafBit, list, count) && count != 0)
            {
                // Both vectors grow together, as matching pairs them by index. The list limit is
                // tested only before entering a node, so an entered node's leaves can exceed it:
                // from 19 lists with a limit of 20, eight leaves make 27.
                lists.pushBack(list);
                counts.pushBack(count);
            }
        }
        else if (id < nodes.size() && w.marks[id] != stamp && lists.size() - before < uint64_t(std::max(p.maxLists, 0)))
            enter(id);  // may move the stack: f is not used after this
    }
}

float KMeansTree::childPrior(uint32_t id) const
{
    if ((id & kLeafBit) != 0)
        return (id & ~kLeafBit) < leaves.size() ? leaves[id & ~kLeafBit].priorWeight : 0.0f;
    return id < nodes.size() ? nodes[id].priorWeight : 0.0f;
}

void KMeansTree::searchDatabase(KeyframeDatabase& database, KitVector<DatabaseList>& lists)
{
    for (uint64_t i = 0; i < database.entryCount(); ++i)
    {
        const KeyframeDatabaseEntry& entry = *database.entryAt(i);
        if (!entry.active)
            continue;
        // Records are taken by reference because the lists keep addresses inside them. New lists
        // are appended after those already present.
        for (const DatabaseKeyframe& record : entry.records)
            if (record.inUse && !record.features.empty())
            {
                DatabaseList list;
                list.features = record.features.data();
                list.observations = &record.observations;
                list.count = static_cast<uint32_t>(record.features.size());
                lists.pushBack(list);
            }
    }
}

void KMeansTree::searchIndex(KeyframeDatabase& database, const BlurDFeature& query, KitVector<DatabaseList>& lists,
                             KitVector<uint32_t>& leaves)
{
    lists.truncate(0);
    const KeyframeDatabase::SearchParameters& p = database.searchParameters();
    SearchTree::QueryParameters walk;
    walk.threshold = p.threshold;
    walk.ratio = p.ratio;
    walk.limit = p.limit;
    const SearchTree& tree = database.tree();
    tree.query(query.descriptor, query.inverseNorm, walk, leaves);
    for (const uint32_t leaf : leaves)
    {
        const SearchTreePosting* postings = tree.postings(leaf);
        for (uint32_t i = 0; postings != nullptr && i < tree.leaf(leaf).postingCount; ++i)
        {
            const DatabaseKeyframe* record = nullptr;
            if (const DatabaseFeature* f = database.postedFeature(postings[i], &record))
            {
                DatabaseList list;
                list.features = f;
                list.observations = &record->observations;
                // A posting names a single feature, not a run. One posted in several leaves is
                // listed several times here, and the collector later reduces its matches to one.
                list.count = 1;
                lists.pushBack(list);
            }
        }
    }
}

void MatchDescriptorsBatch(const BlurDFeature& query, const DatabaseFeature* const* batch, uint32_t count,
                           KitVector<DescriptorMatch>& out, float threshold)
{
    if (count == 0 || count > 4)
        return;
    float d[4];
    if (count == 4)
    {
        const int8_t* descriptors[4] = {batch[0]->descriptor, batch[1]->descriptor, batch[2]->descriptor,
                                        batch[3]->descriptor};
        const float inverse[4] = {batch[0]->inverseNorm, batch[1]->inverseNorm, batch[2]->inverseNorm,
                                  batch[3]->inverseNorm};
        orvex::ipp::descriptorDistances36x4(query.descriptor, query.inverseNorm, descriptors, inverse, d);
    }
    else
        for (uint32_t i = 0; i < count; ++i)
            d[i] = SingleDistance(query.descriptor, query.inverseNorm, batch[i]->descriptor, batch[i]->inverseNorm);
    // The slack below 0 in the test admits rounding: an equal descriptor may come out a hair under
    // zero and still has to match.
    for (uint32_t i = 0; i < count; ++i)
    {
        // A descriptor whose stored length is wrong (outside data) gives a
        // distance outside [0, 4] and matches nothing.
        if (!std::isfinite(d[i]) || d[i] < -1e-3f || d[i] > threshold)
            continue;
        DescriptorMatch m;
        m.feature = batch[i];
        m.query = &query;
        m.distance = d[i];
        // A plain difference, not wrapped at a full turn: orientations 1000 and 20 give 980, not
        // -44.
        m.orientationDifference = int32_t(batch[i]->orientation) - int32_t(query.orientation);
        out.pushBack(m);
    }
}

uint64_t CollectBestMatches(const DescriptorMap& map, const BlurDFeature& query, const KitVector<CandidateList>& lists,
                            const KitVector<uint32_t>& counts, KitVector<DescriptorMatch>& out,
                            KitVector<DescriptorMatch>* extras, float threshold)
{
    MatchCollector collector(query, threshold);
    uint64_t total = 0;
    const uint64_t n = std::min(lists.size(), counts.size());
    for (uint64_t i = 0; i < n; ++i)
    {
        // Added before any candidate is checked, so the total also covers null lists and
        // observations that are skipped, and can exceed the number compared.
        total += counts[i];
        if (lists[i] == nullptr)
            continue;
        for (uint32_t k = 0; k < counts[i]; ++k)
        {
            const DatabaseFeature* observation = map.find(lists[i][k]);
            if (observation != nullptr && IsValid(*observation))
                collector.add(observation);
        }
    }
    collector.finish(out, extras);
    return total;
}

uint64_t CollectBestMatches(const BlurDFeature& query, const KitVector<KMeansTree::DatabaseList>& lists,
                            KitVector<DescriptorMatch>& out, KitVector<DescriptorMatch>* extras, float threshold)
{
    MatchCollector collector(query, threshold);
    uint64_t total = 0;
    for (const KMeansTree::DatabaseList& list : lists)
    {
        total += list.count;
        for (uint32_t i = 0; i < list.count; ++i)
        {
            const DatabaseFeature& f = list.features[i];
            // Without an observation table each feature counts as active. With one, the index is
            // checked against its size before the record is read, and an index beyond it counts as
            // inactive.
            const bool active = list.observations == nullptr ||
                                (f.observation < list.observations->size() && (*list.observations)[f.observation].active);
            if (IsValid(f) && active)
                collector.add(&f);
        }
    }
    collector.finish(out, extras);
    return total;
}
}
