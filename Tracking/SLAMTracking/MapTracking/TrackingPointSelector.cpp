#include "Tracking/SLAMTracking/MapTracking/TrackingPointSelector.h"

#include <algorithm>
#include <cmath>

#include "Tracking/SLAMMap/MapSnapshot.h"

namespace VRIX
{
namespace
{
constexpr float kCosine88 = 0.03489949f;
constexpr uint64_t kReservedPerLevel = 1024;
constexpr uint64_t kReuseDropWorstPercent = 5;
}

TrackingPointSelector::TrackingPointSelector()
{
    for (int32_t level = 0; level < kLevels; ++level)
    {
        m_Matches[level].reserve(kReservedPerLevel);
        m_Previous[level].reserve(kReservedPerLevel);
        m_Candidates[level].reserve(kReservedPerLevel);
    }
}

void TrackingPointSelector::clear()
{
    for (int32_t level = 0; level < kLevels; ++level)
    {
        m_Matches[level].clear();
        m_Previous[level].clear();
        m_Candidates[level].clear();
    }
    m_LastLiveCount = 0;
}

const KitVector<TrackingCandidate>& TrackingPointSelector::candidates(int32_t level) const
{
    return level >= 0 && level < kLevels ? m_Candidates[level] : m_Empty;
}

void TrackingPointSelector::addMatch(int32_t level, const PointMatch& match)
{
    if (level >= 0 && level < kLevels)
        m_Matches[level].pushBack(match);
}

void TrackingPointSelector::selectCandidates(SLAMMapSnapshot& snapshot, const CameraCalibration& calibration,
                                             int32_t levelCount, const float pose[12], bool distorted)
{
    levelCount = std::clamp(levelCount, 0, kLevels);
    for (int32_t level = levelCount; level < kLevels; ++level)
    {
        m_Matches[level].clear();
        m_Previous[level].clear();
        m_Candidates[level].clear();
    }
    // After points went, last frame's matches may name slots reused since.
    const uint64_t live = snapshot.pointTable.liveCount();
    if (live < m_LastLiveCount)
        for (int32_t level = 0; level < kLevels; ++level)
        {
            m_Matches[level].clear();
            m_Previous[level].clear();
        }
    m_LastLiveCount = live;

    m_Projected.clear();
    m_Ordered.clear();
    for (KitVector<uint32_t>& cell : m_Cells)
        cell.clear();
    const float w = calibration.width, h = calibration.height;
    if (live > 0 && w > 0.0f && h > 0.0f && calibration.focalX > 0.0f && calibration.focalY > 0.0f)
    {
        m_Projected.reserve(live);
        const float centre[3] = {-(pose[0] * pose[9] + pose[3] * pose[10] + pose[6] * pose[11]),
                                 -(pose[1] * pose[9] + pose[4] * pose[10] + pose[7] * pose[11]),
                                 -(pose[2] * pose[9] + pose[5] * pose[10] + pose[8] * pose[11])};
        const float fx = calibration.focalX, fy = calibration.focalY, cx = calibration.principalX,
                    cy = calibration.principalY;
        snapshot.pointTable.forEach([&](MapPointSnapshot* p) {
            if (p->valid == 0)
                return;
            const float* P = p->position;
            float v[3] = {centre[0] - P[0], centre[1] - P[1], centre[2] - P[2]};
            const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            const float* nrm = p->normal;
            // A point without a normal is taken as facing every camera.
            const bool hasNormal = nrm[0] != 0.0f || nrm[1] != 0.0f || nrm[2] != 0.0f;
            if (hasNormal && !(nrm[0] * v[0] + nrm[1] * v[1] + nrm[2] * v[2] >= kCosine88 * length))
                return;
            const float X = pose[0] * P[0] + pose[1] * P[1] + pose[2] * P[2] + pose[9];
            const float Y = pose[3] * P[0] + pose[4] * P[1] + pose[5] * P[2] + pose[10];
            const float Z = pose[6] * P[0] + pose[7] * P[1] + pose[8] * P[2] + pose[11];
            if (!(Z > 0.0f))
                return;
            Vec2 n{X / Z, Y / Z};
            if (distorted)
                n = calibration.distort(n);
            const float x = n.x * fx + cx, y = n.y * fy + cy;
            if (!(x >= 0.0f && x <= w && y >= 0.0f && y <= h))
                return;
            m_Projected.pushBack({p, x, y, Z});
        });
        for (uint64_t i = 0; i < m_Projected.size(); ++i)
        {
            const int32_t column = static_cast<int32_t>(m_Projected[i].x * (kGrid / w));
            const int32_t row = static_cast<int32_t>(m_Projected[i].y * (kGrid / h));
            if (column < 0 || column >= kGrid || row < 0 || row >= kGrid)
                continue;
            KitVector<uint32_t>& cell = m_Cells[column * kGrid + row];
            if (cell.size() < kCellCapacity)
                cell.pushBack(static_cast<uint32_t>(i));
        }
        // Nearest first within a cell; the cells taken in turn.
        uint64_t remaining = 0;
        for (KitVector<uint32_t>& cell : m_Cells)
        {
            // Ties by projection order, so the order does not depend on the sort.
            std::sort(cell.begin(), cell.end(), [&](uint32_t a, uint32_t b) {
                const float da = m_Projected[a].depth, db = m_Projected[b].depth;
                return da < db || (!(db < da) && a < b);
            });
            remaining += cell.size();
        }
        m_Ordered.reserve(remaining);
        for (uint64_t round = 0; m_Ordered.size() < remaining; ++round)
            for (KitVector<uint32_t>& cell : m_Cells)
                if (round < cell.size())
                    m_Ordered.pushBack(cell[round]);
    }

    m_Used.resize(snapshot.pointTable.slotCount());
    for (int32_t level = 0; level < levelCount; ++level)
    {
        m_Previous[level].swap(m_Matches[level]);
        m_Matches[level].clear();
        KitVector<PointMatch>& previous = m_Previous[level];
        std::sort(previous.begin(), previous.end(), [](const PointMatch& a, const PointMatch& b) {
            return a.score > b.score || (a.score == b.score && a.point.id < b.point.id);
        });
        const uint64_t reused = previous.size() - previous.size() * kReuseDropWorstPercent / 100;
        std::fill(m_Used.begin(), m_Used.end(), uint8_t{0});
        KitVector<TrackingCandidate>& list = m_Candidates[level];
        list.clear();
        list.reserve(live);
        for (uint64_t i = 0; i < reused; ++i)
        {
            MapPointSnapshot* p = snapshot.pointTable.find(previous[i].point);
            if (p == nullptr || p->valid == 0)
                continue;
            const uint32_t slot = p->handle.slot;
            if (slot < m_Used.size())
            {
                if (m_Used[slot] != 0)
                    continue;
                m_Used[slot] = 1;
            }
            list.pushBack({p, previous[i].observation, previous[i].u, previous[i].v});
        }
        for (uint32_t index : m_Ordered)
        {
            const Projected& c = m_Projected[index];
            const uint32_t slot = c.point->handle.slot;
            if (slot < m_Used.size() && m_Used[slot] != 0)
                continue;
            list.pushBack({c.point, KeyframeHandle(), c.x, c.y});
        }
    }
}
}
