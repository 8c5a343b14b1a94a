#include "Tracking/ImageTargets/KdTreeSearcher.h"

#include <flann/algorithms/kdtree_index.h>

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
    m_Ready = false;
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
    // One query straight to the tree: the matrix form's batch set-up
    // (result-set choice, threads) costs more than a 32-check search.
    flann::KNNSimpleResultSet<float> results(wanted);
    m_Index->tree.findNeighbors(results, query, parameters);
    const int found = static_cast<int>(results.size() < wanted ? results.size() : wanted);
    results.copy(indices, distances, static_cast<size_t>(found), true);
    for (int i = 0; i < found && i < kNeighbours && list.count < NeighbourList::kCapacity; ++i)
    {
        if (indices[i] >= m_Features.size() || !(distances[i] < maxDistance))
            break;
        list.entries[list.count++] = NeighbourList::Entry{m_Features[indices[i]], distances[i]};
    }
}
}
