#include "Tracking/ImageTargets/KdTreeSearcher.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include <flann/algorithms/kdtree_index.h>

#include "Platform/Prefetch.h"
#include "Tracking/Base/KitTime.h"

namespace VRIX
{
namespace KdTreeDetail
{
// The descriptor distance 2 - 2 dot(x, y) over the real-valued rows (unit
// vectors), whose per-dimension bound for the tree's splits and branches is
// the squared difference, as in a squared Euclidean metric.
struct UnitDescriptorDistance
{
    typedef bool is_kdtree_distance;
    typedef float ElementType;
    typedef float ResultType;

    template<typename Iterator1, typename Iterator2>
    ResultType operator()(Iterator1 a, Iterator2 b, size_t size, ResultType = -1) const
    {
        float dot = 0.0f;
        for (size_t k = 0; k < size; ++k)
            dot += a[k] * b[k];
        return 2.0f - 2.0f * dot;
    }
    template<typename U, typename V>
    ResultType accum_dist(const U& a, const V& b, int) const
    {
        return (a - b) * (a - b);
    }
};
}

using KdTreeDetail::UnitDescriptorDistance;

namespace
{
// An output archive for FLANN's index serializer that keeps only the trees:
// the base index's part (parameters, data set) is skipped, and every node
// gives its split, value and leaf flag in preorder.
class TreeArchive : public flann::serialization::ArchiveBase
{
public:
    typedef flann::serialization::bool_<false> is_loading;
    typedef flann::serialization::bool_<true> is_saving;

    struct Entry
    {
        int32_t split;
        float value;
        bool leaf;
    };
    std::vector<Entry> entries;
    int32_t trees = -1;
    bool wellFormed = true;

    TreeArchive& operator&(flann::NNIndex<UnitDescriptorDistance>&) { return *this; }
    template<typename T>
    TreeArchive& operator&(T& value)
    {
        if constexpr (std::is_same_v<T, bool>)
        {
            if (entries.empty() || m_Fields != 2)
                wellFormed = false;
            else
                entries.back().leaf = value;
            m_Fields = 0;
        }
        else if constexpr (std::is_integral_v<T>)
        {
            if (trees < 0)
                trees = static_cast<int32_t>(value);
            else if (m_Fields != 0)
                wellFormed = false;
            else
            {
                entries.push_back(Entry{static_cast<int32_t>(value), 0.0f, false});
                m_Fields = 1;
            }
        }
        else if constexpr (std::is_floating_point_v<T>)
        {
            if (m_Fields != 1)
                wellFormed = false;
            else
                entries.back().value = static_cast<float>(value);
            m_Fields = 2;
        }
        else
            flann::serialization::access::serialize(*this, value);
        return *this;
    }

private:
    int m_Fields = 0;
};

// FLANN's result set for k nearest (KNNSimpleResultSet): same insertion,
// same ties (a later equal distance goes after), same worst distance.
struct NearestSet
{
    float distances[KdTreeSearcher::kNeighbours];
    size_t indices[KdTreeSearcher::kNeighbours];
    size_t count = 0;
    size_t capacity;
    float worst = std::numeric_limits<float>::max();

    explicit NearestSet(size_t wanted) : capacity(wanted)
    {
        for (size_t i = 0; i < capacity; ++i)
            distances[i] = std::numeric_limits<float>::max();
    }
    bool full() const { return count == capacity; }
    void add(float distance, size_t index)
    {
        if (distance >= worst)
            return;
        if (count < capacity)
            ++count;
        size_t i = count - 1;
        for (; i > 0 && distances[i - 1] > distance; --i)
        {
            distances[i] = distances[i - 1];
            indices[i] = indices[i - 1];
        }
        distances[i] = distance;
        indices[i] = index;
        worst = distances[capacity - 1];
    }
};

// FLANN's branch heap: a binary heap over a local buffer (grown only past
// 256 entries), with the steps of std::push_heap and std::pop_heap that
// FLANN's heap calls, under the same comparison, so equal distances leave
// in FLANN's order. The size lives in a register through each step.
struct BranchHeap
{
    struct Branch
    {
        int32_t node;
        float mindist;
    };
    Branch local[256];
    std::vector<Branch> spilled;
    Branch* items = local;
    int64_t count = 0;
    int64_t room = 256;

    // FLANN's order: a is below b when b's distance is smaller.
    static bool later(const Branch& a, const Branch& b) { return b.mindist < a.mindist; }

    // libstdc++'s `__push_heap` step: the value rises from the hole while
    // its parent comes later.
    static void siftUp(Branch* heap, int64_t hole, const Branch& value)
    {
        int64_t parent = (hole - 1) / 2;
        while (hole > 0 && later(heap[parent], value))
        {
            heap[hole] = heap[parent];
            hole = parent;
            parent = (hole - 1) / 2;
        }
        heap[hole] = value;
    }

    void insert(Branch value)
    {
        if (count == room)
        {
            if (items == local)
                spilled.assign(local, local + count);
            spilled.resize(static_cast<size_t>(room * 2));
            room *= 2;
            items = spilled.data();
        }
        Branch* heap = items;
        int64_t hole = count;
        count = hole + 1;
        siftUp(heap, hole, value);
    }
    bool popMin(Branch& top)
    {
        const int64_t size = count;
        if (size == 0)
            return false;
        Branch* heap = items;
        top = heap[0];
        count = size - 1;
        if (size == 1)
            return true;
        // The last entry sinks from the root's hole: down the earlier child
        // to the bottom, then back up.
        const Branch value = heap[size - 1];
        const int64_t length = size - 1;
        int64_t hole = 0;
        int64_t child = 0;
        while (child < (length - 1) / 2)
        {
            child = 2 * (child + 1);
            child -= static_cast<int64_t>(later(heap[child], heap[child - 1]));
            heap[hole] = heap[child];
            hole = child;
        }
        if ((length & 1) == 0 && child == (length - 2) / 2)
        {
            child = 2 * (child + 1);
            heap[hole] = heap[child - 1];
            hole = child - 1;
        }
        siftUp(heap, hole, value);
        return true;
    }
};
}

struct KdTreeSearcher::Index
{
    flann::Matrix<float> rows;
    flann::KDTreeIndex<UnitDescriptorDistance> tree;
    Index(float* data, size_t count)
        : rows(data, count, kDescriptorBytes), tree(rows, flann::KDTreeIndexParams(1), UnitDescriptorDistance())
    {
    }
};

KdTreeSearcher::KdTreeSearcher()
{
    m_BuildTime = -1;
    m_Ready = false;
}

KdTreeSearcher::~KdTreeSearcher()
{
    delete m_Index;
}

void KdTreeSearcher::clear()
{
    m_Store = nullptr;
    delete m_Index;
    m_Index = nullptr;
    m_Features.clear();
    m_Rows.clear();
    m_Splits.clear();
    m_Leaves.clear();
    m_Ready = false;
}

bool KdTreeSearcher::copyTree()
{
    TreeArchive archive;
    m_Index->tree.serialize(archive);
    const uint64_t count = m_Features.size();
    if (!archive.wellFormed || archive.trees != 1 || archive.entries.size() != 2 * count - 1 ||
        !m_Splits.reserve(count - 1) || !m_Leaves.reserve(count))
        return false;
    // Preorder: each node is the first unset child of the newest split that
    // still lacks one (a stack of them, no recursion).
    std::vector<int32_t> open;
    open.reserve(64);
    for (const TreeArchive::Entry& entry : archive.entries)
    {
        int32_t reference;
        if (entry.leaf)
        {
            if (entry.split < 0 || static_cast<uint64_t>(entry.split) >= count)
                return false;
            const DetectorFeature& feature = *m_Features[static_cast<uint64_t>(entry.split)];
            Leaf leaf;
            std::memcpy(leaf.descriptor, feature.descriptor, sizeof(leaf.descriptor));
            leaf.inverseNorm = feature.inverseNorm;
            leaf.row = static_cast<uint32_t>(entry.split);
            reference = ~static_cast<int32_t>(m_Leaves.size());
            m_Leaves.pushBack(leaf);
        }
        else
        {
            if (entry.split < 0 || entry.split >= kDescriptorBytes)
                return false;
            reference = static_cast<int32_t>(m_Splits.size());
            m_Splits.pushBack(Split{entry.value, entry.split, 0, 0});
        }
        if (!open.empty())
        {
            Split& parent = m_Splits[static_cast<uint64_t>(open.back())];
            if (parent.first == 0)
                parent.first = reference;
            else
            {
                parent.second = reference;
                open.pop_back();
            }
        }
        else if (reference != 0 && reference != ~0)
            return false;  // a second root
        if (!entry.leaf)
            open.push_back(reference);
    }
    return open.empty() && m_Leaves.size() == count;
}

void KdTreeSearcher::answer(const size_t* indices, const float* distances, int found, NeighbourList& list,
                            float maxDistance) const
{
    for (int i = 0; i < found && i < kNeighbours && list.count < NeighbourList::kCapacity; ++i)
    {
        if (indices[i] >= m_Features.size() || !(distances[i] < maxDistance))
            break;
        list.entries[list.count++] = NeighbourList::Entry{m_Features[indices[i]], distances[i]};
    }
}

bool KdTreeSearcher::attach(DetectorFeatureStore* source, KitInputFile*, int32_t)
{
    clear();
    m_Store = source;
    KitStopwatch watch;
    watch.start(true);
    bool indexed = false;
    if (source != nullptr)
    {
        uint64_t total = 0;
        for (const KitVector<DetectorFeature>& list : source->lists)
            total += list.size();
        if (total > 0 && m_Features.reserve(total) && m_Rows.resize(total * kDescriptorBytes))
        {
            for (const KitVector<DetectorFeature>& list : source->lists)
                for (const DetectorFeature& feature : list)
                {
                    float* row = m_Rows.data() + m_Features.size() * kDescriptorBytes;
                    for (int32_t k = 0; k < kDescriptorBytes; ++k)
                        row[k] = static_cast<float>(feature.descriptor[k]) * feature.inverseNorm;
                    m_Features.pushBack(&feature);
                }
            m_Index = new Index(m_Rows.data(), static_cast<size_t>(total));
            m_Index->tree.buildIndex();
            // Without the flat copy (no memory, or a tree not in the form
            // read) the queries go through FLANN's search.
            if (!copyTree())
            {
                m_Splits.clear();
                m_Leaves.clear();
            }
            indexed = true;
        }
    }
    watch.stop();
    m_BuildTime = static_cast<int64_t>(watch.elapsedMicroseconds());
    m_Ready = true;
    if (!indexed)
    {
        m_Features.clear();
        m_Rows.clear();
    }
    return indexed;
}

void KdTreeSearcher::query(const int8_t* descriptor, float inverseNorm, NeighbourList& list, float maxDistance)
{
    if (m_Leaves.empty())
    {
        referenceQuery(descriptor, inverseNorm, list, maxDistance);
        return;
    }
    list.count = 0;
    if (descriptor == nullptr)
        return;
    float query[kDescriptorBytes];
    for (int32_t k = 0; k < kDescriptorBytes; ++k)
        query[k] = static_cast<float>(descriptor[k]) * inverseNorm;
    const size_t wanted = m_Features.size() < static_cast<uint64_t>(kNeighbours) ? m_Features.size() : kNeighbours;
    // FLANN's getNeighbors over one tree (eps 0, nothing removed): one
    // descent from the root, then from the nearest untaken branch while
    // fewer than 32 rows were checked or the set is not full. One tree
    // meets each leaf at most once, so FLANN's checked-row bitset never
    // refuses one and is left out.
    const UnitDescriptorDistance distance;
    const Split* splits = m_Splits.data();
    const Leaf* leaves = m_Leaves.data();
    NearestSet nearest(wanted);
    BranchHeap heap;
    int checks = 0;
    BranchHeap::Branch branch{m_Splits.empty() ? ~0 : 0, 0.0f};
    do
    {
        if (nearest.worst < branch.mindist)
            continue;
        int32_t at = branch.node;
        // The nearest untaken branch is most often the next start: its node
        // is fetched while this descent runs.
        if (heap.count > 0)
        {
            const int32_t next = heap.items[0].node;
            orvex::platform::PrefetchRead(next >= 0 ? static_cast<const void*>(splits + next) : static_cast<const void*>(leaves + ~next));
        }
        while (at >= 0)
        {
            const Split& node = splits[at];
            const float value = query[node.dimension];
            const float difference = value - node.value;
            // The side is a coin toss for the branch predictor: chosen by a
            // mask instead.
            const int32_t left = -static_cast<int32_t>(difference < 0);
            const int32_t best = (node.first & left) | (node.second & ~left);
            const int32_t other = (node.second & left) | (node.first & ~left);
            const float bound = branch.mindist + distance.accum_dist(value, node.value, node.dimension);
            if (bound < nearest.worst || !nearest.full())
                heap.insert(BranchHeap::Branch{other, bound});
            at = best;
        }
        if (checks >= kChecks && nearest.full())
            continue;
        ++checks;
        // The functor's value: each product of the row's component (as the
        // build rounded it) and the query's, summed in order.
        const Leaf& leaf = leaves[~at];
        float products[kDescriptorBytes];
        for (int32_t k = 0; k < kDescriptorBytes; ++k)
            products[k] = static_cast<float>(leaf.descriptor[k]) * leaf.inverseNorm * query[k];
        float dot = 0.0f;
        for (int32_t k = 0; k < kDescriptorBytes; ++k)
            dot += products[k];
        nearest.add(2.0f - 2.0f * dot, leaf.row);
    } while (heap.popMin(branch) && (checks < kChecks || !nearest.full()));
    answer(nearest.indices, nearest.distances, static_cast<int>(nearest.count), list, maxDistance);
}

void KdTreeSearcher::referenceQuery(const int8_t* descriptor, float inverseNorm, NeighbourList& list,
                                    float maxDistance) const
{
    list.count = 0;
    if (m_Index == nullptr || descriptor == nullptr)
        return;
    float query[kDescriptorBytes];
    for (int32_t k = 0; k < kDescriptorBytes; ++k)
        query[k] = static_cast<float>(descriptor[k]) * inverseNorm;
    size_t indices[kNeighbours];
    float distances[kNeighbours];
    const size_t wanted = m_Features.size() < static_cast<uint64_t>(kNeighbours) ? m_Features.size() : kNeighbours;
    flann::SearchParams parameters(kChecks);
    parameters.sorted = true;
    flann::KNNSimpleResultSet<float> results(wanted);
    m_Index->tree.findNeighbors(results, query, parameters);
    const int found = static_cast<int>(results.size() < wanted ? results.size() : wanted);
    results.copy(indices, distances, static_cast<size_t>(found), true);
    answer(indices, distances, found, list, maxDistance);
}
}
