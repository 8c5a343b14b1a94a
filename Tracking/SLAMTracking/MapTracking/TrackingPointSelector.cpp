/*
 * Projects the snapshot's points once per frame, orders them over the image grid, and builds one
 * candidate list per pyramid level from that shared order. Matches travel through a two-frame
 * cycle: addMatch fills a level's list while the frame is tracked, and the next selectCandidates
 * swaps it out, thins it and puts its points in front. The grid cells and the ordered list hold
 * indices into m_Projected, so they are valid only until the next selection. Random draws happen
 * in a fixed sequence, the crowded cells first and then level by level, so reordering these steps
 * changes the results under a fixed seed.
 */
#include "Tracking/SLAMTracking/MapTracking/TrackingPointSelector.h"

#include <algorithm>
#include <cmath>

#include "Tracking/Base/KitTime.h"
#include "Tracking/SLAMMap/MapSnapshot.h"

namespace VRIX
{
namespace
{
constexpr float kCosine88 = 0.03489949f;
constexpr uint64_t kReservedPerLevel = 1024;
constexpr uint64_t kShuffleMinCell = 20;
constexpr float kDepthGapFraction = 0.25f;
constexpr uint64_t kShuffleMinLayer = 6;

// Static because the selector keeps a pointer to its configuration: the defaults must outlive it,
// and so must a configuration passed in.
const SLAMConfiguration& Defaults()
{
    static const SLAMConfiguration defaults;
    return defaults;
}


// Clamped so that a bad setting can neither drop more records than there are nor wrap the unsigned
// counts.
uint64_t Percent(int32_t value) { return static_cast<uint64_t>(std::clamp(value, 0, 100)); }
}

TrackingPointSelector::TrackingPointSelector() : TrackingPointSelector(Defaults()) {}

TrackingPointSelector::TrackingPointSelector(const SLAMConfiguration& configuration) : m_Configuration(&configuration)
{
    m_Active.reserve(kGrid * kGrid);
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
    // With zero here the next selection cannot see a fall in the live count; there are no old
    // matches left to discard anyway.
    m_LastLiveCount = 0;
}

const KitVector<TrackingCandidate>& TrackingPointSelector::candidates(int32_t level) const
{
    // The reference stays with the selector and its contents change at the next selectCandidates
    // or clear.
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
    const int32_t seed = m_Configuration->pointSelectionSeed;
    // A negative setting takes the clock; zero and above are used as the seed itself.
    SeedRandom(seed >= 0 ? static_cast<uint32_t>(seed) : static_cast<uint32_t>(GetEpochMilliseconds()));
    for (uint64_t& r : m_Reused)
        r = 0;
    for (int32_t level = levelCount; level < kLevels; ++level)
    {
        m_Matches[level].truncate(0);
        m_Previous[level].truncate(0);
        m_Candidates[level].truncate(0);
    }
    // After points went, last frame's matches may name slots reused since.
    const uint64_t live = snapshot.pointTable.liveCount();
    // A lower count is the sign that points were removed. The lists are emptied before the swap
    // below, so this frame starts without re-used matches.
    if (live < m_LastLiveCount)
        for (int32_t level = 0; level < kLevels; ++level)
        {
            m_Matches[level].truncate(0);
            m_Previous[level].truncate(0);
        }
    m_LastLiveCount = live;

    m_Projected.truncate(0);
    m_Ordered.truncate(0);
    for (KitVector<uint32_t>& cell : m_Cells)
        cell.truncate(0);
    const float w = calibration.width, h = calibration.height;
    // When this fails, m_Ordered stays empty and the levels are offered re-used matches only.
    if (live > 0 && w > 0.0f && h > 0.0f && calibration.focalX > 0.0f && calibration.focalY > 0.0f)
    {
        m_Projected.reserve(live);
        // The camera's position in the world, -R^T t, from a row-major rotation in pose[0..8] and
        // the translation in pose[9..11].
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
            // Accepts a normal up to 88 degrees away from the direction to the camera. Multiplying
            // by the length avoids a division, and the negated comparison also drops NaN.
            if (hasNormal && !(nrm[0] * v[0] + nrm[1] * v[1] + nrm[2] * v[2] >= kCosine88 * length))
                return;
            const float X = pose[0] * P[0] + pose[1] * P[1] + pose[2] * P[2] + pose[9];
            const float Y = pose[3] * P[0] + pose[4] * P[1] + pose[5] * P[2] + pose[10];
            const float Z = pose[6] * P[0] + pose[7] * P[1] + pose[8] * P[2] + pose[11];
            if (!(Z > 0.0f))
                return;
            // Distortion acts on normalised coordinates, so it comes before the focal length and
            // principal point.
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
            // The image test lets x == w through, and this is where it falls out: with w = 640, x
            // = 320 gives column 3 and x = 640 gives column 6, outside 0..5.
            const int32_t column = static_cast<int32_t>(m_Projected[i].x * (kGrid / w));
            const int32_t row = static_cast<int32_t>(m_Projected[i].y * (kGrid / h));
            if (column < 0 || column >= kGrid || row < 0 || row >= kGrid)
                continue;
            KitVector<uint32_t>& cell = m_Cells[column * kGrid + row];
            // A full cell ignores later points. It fills in the table's order, since depths are
            // compared only afterwards.
            if (cell.size() < kCellCapacity)
                cell.pushBack(static_cast<uint32_t>(i));
        }
        // Each cell nearest last; the cells taken in turn, the nearest left
        // of each, a cell that runs out replaced by the last one still held.
        m_Active.truncate(0);
        uint64_t remaining = 0;
        for (KitVector<uint32_t>& cell : m_Cells)
        {
            orderCell(cell);
            remaining += cell.size();
            if (!cell.empty())
                m_Active.pushBack({&cell, cell.size()});
        }
        m_Ordered.reserve(remaining);
        while (!m_Active.empty())
            for (uint64_t at = 0; at < m_Active.size();)
            {
                Active& a = m_Active[at];
                // Taken from the back, where orderCell left the nearest. Cells A, B and C with 2,
                // 1 and 2 points come out as A B C A C.
                m_Ordered.pushBack((*a.cell)[--a.remaining]);
                if (a.remaining > 0)
                    ++at;
                else
                {
                    // The position is not advanced, so the cell moved in here still gets its turn
                    // in this round.
                    a = m_Active.back();
                    m_Active.truncate(m_Active.size() - 1);
                }
            }
    }

    // One flag per table slot, used to keep a point from entering a level's list twice. Slots past
    // its end are taken without that check.
    m_Used.resize(snapshot.pointTable.slotCount());
    for (int32_t level = 0; level < levelCount; ++level)
    {
        // Last frame's matches move to m_Previous, and the emptied list is ready for this frame's
        // addMatch calls.
        m_Previous[level].swap(m_Matches[level]);
        m_Matches[level].truncate(0);
        KitVector<PointMatch>& previous = m_Previous[level];
        // Equal scores fall back to the point id, so the order does not hang on the order of
        // reporting.
        std::sort(previous.begin(), previous.end(), [](const PointMatch& a, const PointMatch& b) {
            return a.score > b.score || (a.score == b.score && a.point.id < b.point.id);
        });
        // The worst dropped, then a few of the rest at random: the last
        // record still kept fills each hole.
        const uint64_t n = previous.size();
        // Rounded down: 50 matches at 5 percent lose 2 and keep 48, while fewer than 20 lose none.
        const uint64_t k = n * Percent(m_Configuration->reuseDropWorstPercent) / 100;
        uint64_t reused = n - k;
        const uint64_t randomPercent = Percent(m_Configuration->reuseRandomDropPercent);
        // True only when at least one whole record is to go. With 48 left at 5 percent, 240 / 100
        // gives 2.
        if (reused * randomPercent >= 100 && k < n)
        {
            const uint64_t m = std::min(reused * randomPercent / 100, reused);
            // For 48 records, record 47 and then 46 overwrite earlier ones and the count becomes
            // 46. A low-scoring record may land near the front, so the list is no longer strictly
            // in score order.
            for (uint64_t j = reused - 1, done = 0; done < m; --j, ++done)
                previous[static_cast<uint64_t>(RandomBelow(static_cast<int32_t>(j)))] = previous[j];
            reused -= m;
        }
        // Counted before the lookups below, so the list may hold fewer re-used points than this.
        m_Reused[level] = reused;
        // Cleared for each level, because a point may be a candidate at several levels.
        std::fill(m_Used.begin(), m_Used.end(), uint8_t{0});
        KitVector<TrackingCandidate>& list = m_Candidates[level];
        list.truncate(0);
        list.reserve(live);
        for (uint64_t i = 0; i < reused; ++i)
        {
            MapPointSnapshot* p = snapshot.pointTable.find(previous[i].point);
            // The point may have gone or become invalid since it was matched.
            if (p == nullptr || p->valid == 0)
                continue;
            const uint32_t slot = p->handle.slot;
            if (slot < m_Used.size())
            {
                if (m_Used[slot] != 0)
                    continue;
                m_Used[slot] = 1;
            }
            // Keeps the pixel measured last frame; the point is not projected again or tested
            // against the new pose.
            list.pushBack({p, previous[i].observation, previous[i].u, previous[i].v});
        }
        // The same order serves each level; only the points already placed as re-used differ.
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

void TrackingPointSelector::orderCell(KitVector<uint32_t>& cell)
{
    if (cell.size() < 2)
        return;
    // Ties by projection order, so the order does not depend on the sort.
    std::sort(cell.begin(), cell.end(), [&](uint32_t a, uint32_t b) {
        const float da = m_Projected[a].depth, db = m_Projected[b].depth;
        return da < db || (!(db < da) && a < b);
    });
    if (cell.size() > kShuffleMinCell)
    {
        // A step above a quarter of the cell's depth range starts a new layer. With depths 1.0 to
        // 1.5 and then 4.0 to 5.0 the limit is 1.0, so the step of 2.5 splits the cell in two.
        const float gap = (m_Projected[cell.back()].depth - m_Projected[cell[0]].depth) * kDepthGapFraction;
        uint64_t start = 0;
        // Runs one past the last entry so that the final layer is closed and shuffled too.
        for (uint64_t i = 1; i <= cell.size(); ++i)
        {
            if (i < cell.size() && !(m_Projected[cell[i]].depth - m_Projected[cell[i - 1]].depth > gap))
                continue;
            if (i - start >= kShuffleMinLayer)
                RandomShuffle(cell.data() + start, cell.data() + i);
            start = i;
        }
    }
    // Nearest last lets the caller take points by lowering a count, without moving entries.
    std::reverse(cell.begin(), cell.end());
}
}
