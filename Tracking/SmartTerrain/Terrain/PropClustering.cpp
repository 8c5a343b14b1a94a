/*
 * Groups plane points into clusters whose members are linked by steps shorter than a radius, and
 * pairs clusters with enclosed holes. clusterPoints sets the bucket grid's bounds, fills it, then
 * grows a cluster from each point not yet visited, with one visited array shared by all the walks.
 * The clusters come out largest first, and matchClustersToRegions leans on that order when
 * overlaps are equal.
 */
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Tracking/SmartTerrain/Terrain/PropStage.h"

namespace VRIX
{
bool PointBucketGrid::setBounds(uint64_t count, const float minimum[2], const float maximum[2])
{
    float extent[4] = {minimum[0], minimum[1], maximum[0], maximum[1]};
    // An empty or inverted extent (a grid of no cells) is the single point
    // at its minimum.
    for (int a = 0; a < 2; ++a)
        if (!(extent[2 + a] >= extent[a]))
            extent[2 + a] = extent[a];
    if (!std::equal(extent, extent + 4, m_Extent))
    {
        std::copy(extent, extent + 4, m_Extent);
        for (int a = 0; a < 2; ++a)
        {
            // The added 1 keeps the divisor at 1 or more: an extent from -3 to 4 gives 8 / 8 = 1
            // bucket per unit. A scale that is not finite becomes 0, which puts every point in the
            // first bucket of that axis.
            const float scale = 8.0f / (extent[2 + a] - extent[a] + 1.0f);
            m_Scale[a] = std::isfinite(scale) ? scale : 0.0f;
        }
    }
    if (count != m_Capacity || m_Entries.size() != count * kSide * kSide)
    {
        // Capacity drops to 0 first, so after a failed return fill refuses any points. Each bucket
        // gets room for all the points, since they may all fall into one.
        m_Capacity = 0;
        m_Entries.clear();
        if (count >= kUnused || count > UINT64_MAX / (kSide * kSide))
            return false;
        if (!m_Entries.resize(count * kSide * kSide))
            return false;
        m_Capacity = count;
    }
    return true;
}

void PointBucketGrid::cellOf(float x, float y, float& fx, float& fy, int32_t& bx, int32_t& by) const
{
    const float cx = std::min(std::max(x, m_Extent[0]), m_Extent[2]);
    const float cy = std::min(std::max(y, m_Extent[1]), m_Extent[3]);
    fx = (cx - m_Extent[0]) * m_Scale[0];
    fy = (cy - m_Extent[1]) * m_Scale[1];
    // The negated test also catches NaN, which the clamping above lets through and which must not
    // reach the integer cast.
    if (!(fx >= 0.0f))
        fx = 0.0f;
    if (!(fy >= 0.0f))
        fy = 0.0f;
    // Capped before the cast to keep it in range, and again after it: a value of exactly 8 belongs
    // to the last bucket, 7.
    bx = std::min(kSide - 1, static_cast<int32_t>(std::min(fx, 8.0f)));
    by = std::min(kSide - 1, static_cast<int32_t>(std::min(fy, 8.0f)));
}

int32_t PointBucketGrid::bucketOf(float x, float y) const
{
    float fx, fy;
    int32_t bx, by;
    cellOf(x, y, fx, fy, bx, by);
    return bx + kSide * by;
}

bool PointBucketGrid::fill(const Vec2F* points, uint64_t count, float radius)
{
    // Only the pointer is kept, so the caller's array must stay alive and in place for as long as
    // the grid is queried.
    m_Points = points;
    std::fill(std::begin(m_Counts), std::end(m_Counts), 0u);
    for (uint32_t& e : m_Entries)
        e = kUnused;
    if (count > m_Capacity)
        return false;
    auto add = [&](int32_t b, uint64_t i) {
        if (m_Counts[b] >= m_Capacity)
            return false;
        m_Entries[static_cast<uint64_t>(b) * m_Capacity + m_Counts[b]++] = static_cast<uint32_t>(i);
        return true;
    };
    for (uint64_t i = 0; i < count; ++i)
    {
        float fx, fy;
        int32_t bx, by;
        cellOf(points[i].data[0], points[i].data[1], fx, fy, bx, by);
        const int32_t b = bx + kSide * by;
        if (!add(b, i))
            return false;
        if (!(radius > 0.0f))
            continue;
        // The radius in bucket units. A point is also entered in the adjoining buckets its radius
        // reaches, so a query reads only its own bucket: fx = 3.1 with rx = 0.2 gives trunc(2.9) =
        // 2, below 3, and the point goes into the left bucket as well.
        const float rx = radius * m_Scale[0], ry = radius * m_Scale[1];
        const bool left = bx > 0 && std::trunc(fx - rx) < bx;
        const bool right = bx < kSide - 1 && std::trunc(fx + rx) > bx;
        const bool down = by > 0 && std::trunc(fy - ry) < by;
        const bool up = by < kSide - 1 && std::trunc(fy + ry) > by;
        // The offsets 7, 8 and 9 go with rows of 8 buckets. A diagonal is entered when both its
        // sides are reached, even if the corner itself is farther off; CollectNeighbours tests the
        // real distance.
        const std::pair<bool, int32_t> more[8] = {{left, b - 1},          {left && down, b - 9}, {left && up, b + 7},
                                                  {right, b + 1},         {right && down, b - 7},
                                                  {right && up, b + 9},   {down, b - 8},         {up, b + 8}};
        for (const auto& [reached, bucket] : more)
            if (reached && !add(bucket, i))
                return false;
    }
    return true;
}

// Depth-first walk on an explicit stack, so a long chain of points does not deepen the call stack.
// The caller must already have marked the seed and put it in the cluster. Links chain: with radius
// 1, points at 0, 0.9 and 1.8 form one cluster.
void CollectNeighbours(uint64_t seed, PointCluster& cluster, KitVector<uint8_t>& visited, const PointBucketGrid& grid,
                       float radius)
{
    struct Frame
    {
        uint64_t point;
        int32_t bucket;
        uint32_t next;
    };
    const Vec2F* p = grid.points();
    const float r2 = radius * radius;
    std::vector<Frame> stack;
    stack.push_back(Frame{seed, grid.bucketOf(p[seed].data[0], p[seed].data[1]), 0});
    while (!stack.empty())
    {
        // This reference dies when push_back reallocates the stack. The inner loop therefore
        // leaves right after pushing, and next has been advanced by then, so the frame resumes
        // behind the point it descended into.
        Frame& f = stack.back();
        const uint32_t* entries = grid.bucket(f.bucket);
        const uint32_t count = grid.count(f.bucket);
        const float qx = p[f.point].data[0], qy = p[f.point].data[1];
        bool deeper = false;
        while (f.next < count)
        {
            const uint32_t j = entries[f.next++];
            if (visited[j] != 0)
                continue;
            const float dx = p[j].data[0] - qx, dy = p[j].data[1] - qy;
            if (!(dx * dx + dy * dy < r2))
                continue;
            visited[j] = 1;
            cluster.pushBack(j);
            stack.push_back(Frame{j, grid.bucketOf(p[j].data[0], p[j].data[1]), 0});
            deeper = true;
            break;
        }
        if (!deeper)
            stack.pop_back();
    }
}

void PropStageContext::clusterPoints(const KitVector<PlanePoint>& points, KitVector<PointCluster>& clusters,
                                     float radius)
{
    clusters.clear();
    const uint64_t n = points.size();
    if (n == 0)
        return;
    // Without a grid the extent stays inverted, which setBounds turns into a single point. All
    // points then share one bucket and only the distance test separates them.
    float minimum[2] = {0, 0}, maximum[2] = {-1, -1};
    if (grid != nullptr)
    {
        const float cs = grid->cellSize;
        minimum[0] = static_cast<float>(grid->originX) * cs;
        minimum[1] = static_cast<float>(grid->originY) * cs;
        maximum[0] = static_cast<float>(static_cast<int64_t>(grid->originX) + grid->width - 1) * cs;
        maximum[1] = static_cast<float>(static_cast<int64_t>(grid->originY) + grid->height - 1) * cs;
    }
    PointBucketGrid buckets;
    if (!buckets.setBounds(n, minimum, maximum))
        return;
    KitVector<Vec2F> xy;
    if (!xy.reserve(n))
        return;
    for (const PlanePoint& p : points)
        xy.pushBack(Vec2F{{p.position[0], p.position[1]}});
    if (!buckets.fill(xy.data(), n, radius))
        return;
    KitVector<uint8_t> visited;
    if (!visited.resize(n))
        return;
    for (uint64_t i = 0; i < n; ++i)
    {
        if (visited[i] != 0)
            continue;
        visited[i] = 1;
        PointCluster cluster;
        cluster.pushBack(i);
        CollectNeighbours(i, cluster, visited, buckets, radius);
        clusters.pushBack(cluster);
    }
    std::vector<uint64_t> order(clusters.size());
    for (uint64_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Stable, so clusters of equal size stay in the order of their lowest point index. splitProps
    // treats the first cluster as the main body.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint64_t a, uint64_t b) { return clusters[a].size() > clusters[b].size(); });
    KitVector<PointCluster> sorted;
    sorted.reserve(order.size());
    for (uint64_t i : order)
        sorted.pushBack(clusters[i]);
    clusters.swap(sorted);
}

KitVector<ClusterRegion> PropStageContext::matchClustersToRegions(const KitVector<PlanePoint>& points,
                                                                  const KitVector<PointCluster>& clusters) const
{
    // Each cell to the holes holding it (once per holding), so a hole's
    // overlap with a cluster is counted from the cluster's distinct cells.
    std::unordered_map<uint64_t, std::vector<uint64_t>> holesOf;
    for (uint64_t h = 0; h < holes.size(); ++h)
        for (const GridCell& c : holes[h])
            holesOf[CellKey(c)].push_back(h);
    // overlap[h]: (cluster, count) in cluster order.
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> overlap(holes.size());
    for (uint64_t k = 0; k < clusters.size(); ++k)
    {
        std::unordered_set<uint64_t> seen;
        for (uint64_t member : clusters[k])
        {
            if (member >= points.size())
                continue;
            const uint64_t key = CellKey(cellOf(points[member].position));
            if (!seen.insert(key).second)
                continue;
            const auto found = holesOf.find(key);
            if (found == holesOf.end())
                continue;
            for (uint64_t h : found->second)
            {
                auto& list = overlap[h];
                // Clusters are visited in ascending order, so checking the last entry is enough to
                // keep one entry per cluster.
                if (list.empty() || list.back().first != k)
                    list.emplace_back(k, 0);
                ++list.back().second;
            }
        }
    }
    KitVector<ClusterRegion> result;
    std::vector<uint8_t> named(clusters.size(), 0);
    for (uint64_t h = 0; h < holes.size(); ++h)
    {
        uint64_t best = 0, bestCount = 0;
        for (const auto& [cluster, count] : overlap[h])
            if (count > bestCount)
            {
                best = cluster;
                bestCount = count;
            }
        // A hole gets no second choice. If holes 0 and 1 both overlap cluster 0 most, only hole 0
        // is paired, even when hole 1 also touches cluster 1.
        if (bestCount == 0 || named[best] != 0)
            continue;
        named[best] = 1;
        result.pushBack(ClusterRegion{best, h});
    }
    // One pair per cluster: sorting by cluster is the order of insertion at
    // each key's lower bound.
    std::sort(result.begin(), result.end(),
              [](const ClusterRegion& a, const ClusterRegion& b) { return a.cluster < b.cluster; });
    return result;
}
}
