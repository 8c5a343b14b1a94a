/*
 * Judges from tracked image patches whether the camera view is still, moving, dark or too poor to
 * tell. processFrame drives it: while not tracking it waits, then detects corners and starts
 * tracks; afterwards it follows the tracks on each frame and now and then replaces lost ones.
 * trackFrame turns the tracks' scatter and their distance from their anchor points into the next
 * state. m_TracksLock guards the tracks and anchor count, m_PointsLock the list of active points;
 * where both are held, m_TracksLock is taken first.
 */
#include "Tracking/Image/Graph/MotionStateTracker.h"

#include <algorithm>
#include <cmath>

#include "Platform/ImagePrimitives/ImageStatistics.h"

namespace VRIX
{
namespace
{
constexpr int32_t kGridColumns = kMotionGridColumns;
constexpr int32_t kGridRows = kMotionGridRows;
constexpr int32_t kMatchScore = 91;   // the finest level moves the track from here
constexpr int32_t kGuideScore = 81;   // a coarser level guides the next from here
constexpr int32_t kMinVariance = 1500;

// The levels as image views (their pixels, sizes and buffer shapes); false
// when a level has no image.
bool ViewLevels(const PyramidLevelList& levels, ImageBufferList& views)
{
    // On false the views after the failing level are not set up, so callers must give up the frame
    // instead of using the list.
    views.resize(levels.size());
    for (uint64_t i = 0; i < levels.size(); ++i)
    {
        const SharedImage* image = levels[i] ? levels[i]->getImage() : nullptr;
        if (image == nullptr || image->pixels() == nullptr)
            return false;
        views[i].wrap(image->pixels(), image->paddedSize(), image->stride());
        views[i].resize(image->size(), 1, false);
    }
    return true;
}

KitTimestamp After(KitTimestamp time, float seconds)
{
    return KitTimestamp::fromNanoseconds(time.toNanoseconds() + KitTimestamp::fromSeconds(seconds).toNanoseconds());
}
}

MotionStateTracker::MotionStateTracker(int32_t maxTracks)
    : m_OccupancyMask(new BitMask()), m_MaxTracks(maxTracks)
{
    // The radii are indexed by pyramid level: 3 on level 0, 4 on level 1 and 5 on level 2.
    // followTracks reads one for each level it searches, so a coarser search needs another entry
    // here.
    m_SearchBuffer.clearBorders();
    m_SearchRadius.pushBack(3);
    m_SearchRadius.pushBack(4);
    m_SearchRadius.pushBack(5);
}

MotionStateTracker::~MotionStateTracker()
{
    clearTracks();
    delete m_OccupancyMask;
}

void MotionStateTracker::setFractions(float minTrackFraction, float minSteadyRatio, float reanchorFraction)
{
    // trackFrame reads these fractions under the same lock, so one frame is judged with a single
    // consistent set.
    KitLockGuard<KitMutex> guard(m_TracksLock);
    m_MinTrackFraction = minTrackFraction;
    m_MinSteadyRatio = minSteadyRatio;
    m_ReanchorFraction = reanchorFraction;
}

// Only the width decides the halvings: 640 x 480 with limit 320 becomes 320 x 240 with
// m_MaskLevels 1. The mask itself is smaller by a further m_MaskShift halvings. m_MaskWidth also
// scales the distance limits in steadyRatioLocked and trackFrame, so changing the limit changes
// how motion is judged.
void MotionStateTracker::setMaskSize(int32_t limit, KitSize size)
{
    int32_t w = size.width, h = size.height;
    m_MaskLevels = 0;
    while (w > limit && w != 0)
    {
        w >>= 1;
        h >>= 1;
        ++m_MaskLevels;
    }
    m_MaskWidth = w;
    m_MaskHeight = h;
    m_OccupancyMask->resize(KitSize{w >> m_MaskShift, h >> m_MaskShift});
}

void MotionStateTracker::processFrame()
{
    if (frameSource == nullptr)
        return;
    frameSource->reconfigure();
    frameSource->update();
    const PyramidLevelList levels = frameSource->levelsCopy();
    const KitTimestamp now = clock();
    const bool due = nextDetectionTime < now;
    if (state() != kNotTracking)
    {
        trackFrame(levels);
        // Tracks are followed on every frame, but new corners are sought only when both the time
        // interval and the frame count have passed.
        if (!due || framesSinceDetection < minFramesBetweenDetections)
        {
            ++framesSinceDetection;
            return;
        }
        // Lost tracks go first, so that the room test and the limit in addTracks count only the
        // tracks that remain.
        removeLostTracks();
        bool room;
        {
            KitLockGuard<KitMutex> guard(m_TracksLock);
            // With m_MaxTracks 100 the refill happens at 89 tracks or fewer; from 90 up the
            // detection is skipped.
            room = static_cast<float>(m_Tracks.size()) < static_cast<float>(m_MaxTracks) * 0.9f;
        }
        if (room)
        {
            buildOccupancyMask();
            frameSource->detectCorners(m_Corners, m_CornerScores, 1, m_OccupancyMask);
            addTracks(levels, m_Corners);
        }
        // The interval restarts even when there was no room, so a full tracker does not retry on
        // the next frame.
        nextDetectionTime = After(now, detectionInterval);
        framesSinceDetection = 0;
        return;
    }
    // Starting afresh waits twice as many frames as a refill: with a minimum of 5, the counter
    // must reach 10.
    if (!due || framesSinceDetection < 2 * minFramesBetweenDetections)
    {
        ++framesSinceDetection;
        return;
    }
    // reset empties m_Corners and m_CornerScores, so it has to run before the detection that fills
    // them.
    reset();
    frameSource->detectCorners(m_Corners, m_CornerScores, 1, nullptr);
    nextDetectionTime = After(now, detectionInterval);
    framesSinceDetection = 0;
    startTracks(levels, m_Corners);
}

bool MotionStateTracker::activePoints(KitVector<MotionPoint>& out, int32_t level)
{
    KitLockGuard<KitMutex> guard(m_PointsLock);
    out = m_ActivePoints;
    if (level != 0)
        for (MotionPoint& p : out)
            p = MotionPoint{MotionFromLevel(p.x, level), MotionFromLevel(p.y, level)};
    return !out.empty();
}

void MotionStateTracker::anchorTracks()
{
    KitLockGuard<KitMutex> guard(m_TracksLock);
    // trackFrame raises this request under the same lock, so it cannot raise one halfway through
    // the anchoring. Tracks with at most one miss in a row become anchored where they are now; the
    // others lose their anchor and no longer count towards the held share.
    m_ReanchorRequested.store(false, std::memory_order_release);
    int32_t anchored = 0;
    for (MotionTrack* track : m_Tracks)
    {
        track->anchored = track->failures <= 1;
        if (!track->anchored)
            continue;
        track->origin = Point2I{static_cast<int32_t>(track->position.x), static_cast<int32_t>(track->position.y)};
        ++anchored;
    }
    // Kept at 1 or more because trackFrame divides by this count.
    m_AnchoredCount = static_cast<float>(std::max(anchored, 1));
}

// Returns to the not-tracking state, from which processFrame starts new tracks. It takes
// m_TracksLock itself, through clearTracks and again for the count, so it must not be called with
// that lock held.
void MotionStateTracker::reset()
{
    clearTracks();
    m_ReanchorRequested.store(true, std::memory_order_release);
    m_State.store(kNotTracking, std::memory_order_release);
    {
        KitLockGuard<KitMutex> guard(m_TracksLock);
        m_AnchoredCount = 0;
    }
    m_Corners.resize(0);
    m_CornerScores.resize(0);
}

// The tracks are owned raw pointers created in selectTracks. The caller holds m_TracksLock.
void MotionStateTracker::deleteTracks()
{
    for (MotionTrack* track : m_Tracks)
        delete track;
    m_Tracks.resize(0);
}

// The two locks are taken one after the other, not nested; the inner block releases the first
// before the second is taken.
void MotionStateTracker::clearTracks()
{
    {
        KitLockGuard<KitMutex> guard(m_TracksLock);
        deleteTracks();
    }
    KitLockGuard<KitMutex> guard(m_PointsLock);
    m_ActivePoints.resize(0);
}

float MotionStateTracker::anchoredCount()
{
    KitLockGuard<KitMutex> guard(m_TracksLock);
    return m_AnchoredCount;
}

float MotionStateTracker::steadyRatio()
{
    KitLockGuard<KitMutex> guard(m_TracksLock);
    return steadyRatioLocked();
}

// Share of all tracks that stayed in one place over their recent history. Failing tracks and those
// with too short a history count in the total but not as steady, so fresh tracks pull the ratio
// down. The caller holds m_TracksLock; steadyRatio is the locking form.
float MotionStateTracker::steadyRatioLocked() const
{
    if (m_Tracks.empty())
        return 0.0f;
    // The allowed scatter grows with the mask width: 320 gives 6.4 pixels, and widths up to 300
    // give the floor of 6.
    const float c = std::max(static_cast<float>(m_MaskWidth) / 50.0f, 6.0f);
    // A history length of 10 gives 8.1, cut to 8 positions needed; the floor of 1 covers very
    // short lengths.
    const uint64_t needed = static_cast<uint64_t>(std::max(1, static_cast<int32_t>(static_cast<float>(m_HistoryLength) * 0.81f)));
    int32_t steady = 0;
    for (const MotionTrack* track : m_Tracks)
    {
        const KitVector<MotionPoint>& history = track->history;
        if (track->failures != 0 || history.size() < needed)
            continue;
        // Scatter is the mean squared distance over all pairs of positions, 45 pairs for 10
        // positions, compared with c squared to avoid a root. A track jumping between two points 5
        // pixels apart has a mean of at most 25 and passes the 40.96 of c = 6.4.
        float sum = 0.0f;
        int32_t pairs = 0;
        for (uint64_t i = 0; i < history.size(); ++i)
            for (uint64_t j = i + 1; j < history.size(); ++j)
            {
                const float dx = history[i].x - history[j].x, dy = history[i].y - history[j].y;
                sum += dx * dx + dy * dy;
                ++pairs;
            }
        const float mean = pairs != 0 ? sum / static_cast<float>(pairs) : 0.0f;
        if (mean < c * c)
            ++steady;
    }
    return static_cast<float>(steady) / static_cast<float>(m_Tracks.size());
}

int32_t MotionStateTracker::removeLostTracks()
{
    KitLockGuard<KitMutex> guard(m_TracksLock);
    // Compacts in place: kept never runs ahead of i, so no unread entry is overwritten and the
    // survivors keep their order. Tracks go at the fourth miss in a row.
    uint64_t kept = 0;
    int32_t removed = 0;
    for (uint64_t i = 0; i < m_Tracks.size(); ++i)
    {
        MotionTrack* track = m_Tracks[i];
        if (track->failures > 3)
        {
            delete track;
            ++removed;
            continue;
        }
        m_Tracks[kept++] = track;
    }
    m_Tracks.resize(kept);
    return removed;
}

// Chooses up to limit corners spread over a grid on level 0 and turns them into tracks appended to
// m_Tracks. The caller holds m_TracksLock. Empty input, a limit of 0 or less, or a level without
// an image adds nothing.
void MotionStateTracker::selectTracks(const PyramidLevelList& levels, const CornerList& corners, int64_t limit,
                                      bool anchored)
{
    const SharedImage* level0 = levels.empty() || !levels[0] ? nullptr : levels[0]->getImage();
    if (level0 == nullptr || level0->width() <= 0 || level0->height() <= 0 || corners.empty() || limit <= 0 ||
        !ViewLevels(levels, m_Views))
        return;
    const int32_t n = static_cast<int32_t>(std::min<uint64_t>(corners.size(), INT32_MAX));
    KitVector<int32_t> shuffled;
    shuffled.resize(static_cast<uint64_t>(n));
    for (int32_t j = 0; j < n; ++j)
        shuffled[static_cast<uint64_t>(j)] = j;
    // Shuffling the indices makes it random which corners fill a cell. In raster order the topmost
    // corners of each cell would take its places every time.
    for (int32_t j = 0; j < n; ++j)
        std::swap(shuffled[static_cast<uint64_t>(j)], shuffled[static_cast<uint64_t>(j + RandomBelow(n - j))]);
    MotionGridCells cells{};
    const float fx = static_cast<float>(kGridColumns) / static_cast<float>(level0->width());
    const float fy = static_cast<float>(kGridRows) / static_cast<float>(level0->height());
    for (int32_t index : shuffled)
    {
        const Point2I c = corners[static_cast<uint64_t>(index)];
        const float cellX = static_cast<float>(c.x) * fx, cellY = static_cast<float>(c.y) * fy;
        // Skips corners outside level 0, which would otherwise index past the cell arrays.
        if (!(cellX >= 0.0f && cellX < kGridColumns && cellY >= 0.0f && cellY < kGridRows))
            continue;
        const int32_t cell = static_cast<int32_t>(cellY) * kGridColumns + static_cast<int32_t>(cellX);
        // Each cell holds at most two corners, so a richly textured area cannot take up all the
        // tracks.
        if (cells.count[cell] < 2)
            cells.index[cell][cells.count[cell]++] = index;
    }
    KitVector<int32_t> order;
    GridCellSelectionOrder(cells, order);
    const uint64_t count = std::min<uint64_t>(order.size(), static_cast<uint64_t>(limit));
    for (uint64_t i = 0; i < count; ++i)
    {
        MotionTrack* track = new MotionTrack(corners[static_cast<uint64_t>(order[i])], 0, m_Views, m_FinestLevel,
                                             m_CoarsestLevel);
        // Corners that start a run are anchored at once. Those added later stay out of the anchor
        // count until anchorTracks runs, so they do not distort the held share.
        track->anchored = anchored;
        m_Tracks.pushBack(track);
        if (anchored)
            m_AnchoredCount += 1.0f;
    }
}

bool MotionStateTracker::startTracks(const PyramidLevelList& levels, const CornerList& corners)
{
    if (levels.empty())
        return false;
    KitLockGuard<KitMutex> guard(m_TracksLock);
    // Zeroed here because selectTracks adds 1 for each anchored track it creates.
    m_AnchoredCount = 0;
    m_LevelImages = levels;
    // Set whether or not corners are found. With no tracks, the next trackFrame reports bad
    // quality or dark instead of processFrame starting over.
    m_State.store(kMoving, std::memory_order_release);
    selectTracks(levels, corners, m_MaxTracks, true);
    return true;
}

bool MotionStateTracker::addTracks(const PyramidLevelList& levels, const CornerList& corners)
{
    KitLockGuard<KitMutex> guard(m_TracksLock);
    if (corners.empty())
        return false;
    // The limit is signed: it turns negative when there are more tracks than the maximum, and
    // selectTracks then adds nothing.
    selectTracks(levels, corners, static_cast<int64_t>(m_MaxTracks) - static_cast<int64_t>(m_Tracks.size()), false);
    return true;
}

// Marks the surroundings of healthy tracks so that detection does not find the same corners again.
// Tracks with a current miss leave their place open for a replacement.
void MotionStateTracker::buildOccupancyMask()
{
    KitLockGuard<KitMutex> guard(m_TracksLock);
    m_OccupancyMask->clear();
    // Takes level-0 positions to mask pixels: one mask level and a shift of 1 give a scale of
    // 0.25, so x = 200 becomes 50.
    const float scale = std::ldexp(1.0f, -(m_MaskLevels + m_MaskShift));
    for (const MotionTrack* track : m_Tracks)
        if (track->failures == 0)
            m_OccupancyMask->fillRect(static_cast<int32_t>(track->position.x * scale),
                                      static_cast<int32_t>(track->position.y * scale), 16, 16);
}

// Step 2 of trackFrame: each track searched from the coarsest level down,
// moved by a good enough match on the finest (under tracksLock).
void MotionStateTracker::followTracks()
{
    // Limited to the levels at hand; if that falls below the finest level, each track counts a
    // miss.
    const int32_t coarsest = std::min<int32_t>(m_CoarsestLevel, static_cast<int32_t>(m_Views.size()) - 1);
    for (MotionTrack* track : m_Tracks)
    {
        if (track->failures >= m_MaxFailures || coarsest < m_FinestLevel)
        {
            // No search is made, but the count still rises, so such a track passes the limit of 3
            // in removeLostTracks.
            ++track->failures;
            continue;
        }
        // The search starts from the last known position scaled down to the coarsest level; no
        // motion is extrapolated.
        float predicted[2] = {MotionToLevel(track->position.x, coarsest), MotionToLevel(track->position.y, coarsest)};
        for (int32_t j = coarsest; j >= m_FinestLevel; --j)
        {
            NccPatch* patch = static_cast<uint64_t>(j) < track->templates.size()
                                  ? track->templates[static_cast<uint64_t>(j)]
                                  : nullptr;
            float out[2] = {0.0f, 0.0f};
            const int32_t score =
                patch == nullptr
                    ? kNccInvalid
                    : MatchPatchNcc(m_SearchBuffer, *patch, m_Views[static_cast<uint64_t>(j)],
                                    Point2I{static_cast<int32_t>(predicted[0]), static_cast<int32_t>(predicted[1])},
                                    m_SearchRadius[static_cast<uint64_t>(j)], out, true, 0, kMinVariance);
            // Only the finest level decides the outcome. Coarser ones merely shift the place where
            // the next search starts, so a poor coarse match does not fail the track.
            if (j == m_FinestLevel)
            {
                if (score < kMatchScore)
                {
                    // A miss leaves position and history as they were, so the next frame searches
                    // around the last good place.
                    ++track->failures;
                    break;
                }
                track->position = MotionPoint{MotionFromLevel(out[0], j), MotionFromLevel(out[1], j)};
                // One good match wipes out all earlier misses.
                track->failures = 0;
                // The history slides: when full, the oldest position is dropped before the new one
                // is added.
                if (track->history.size() >= static_cast<uint64_t>(m_HistoryLength))
                    track->history.erase(0);
                track->history.pushBack(track->position);
            }
            else if (score >= kGuideScore)
            {
                // Moves the match to the next finer level by pixel centres: 10 becomes 10.5 x 2 -
                // 0.5 = 20.5.
                predicted[0] = (out[0] + 0.5f) * 2.0f - 0.5f;
                predicted[1] = (out[1] + 0.5f) * 2.0f - 0.5f;
            }
            else
            {
                // The coarse match was too weak to trust, so the next level starts again from the
                // track's own last position.
                predicted[0] = MotionToLevel(track->position.x, j - 1);
                predicted[1] = MotionToLevel(track->position.y, j - 1);
            }
        }
    }
}

// Follows the tracks through one frame, refreshes the active points and sets the new state. With
// too few levels or a missing image it returns false and leaves state and tracks as they were.
bool MotionStateTracker::trackFrame(const PyramidLevelList& levels)
{
    KitLockGuard<KitMutex> guard(m_TracksLock);
    m_PreviousState = state();
    if (levels.size() < static_cast<uint64_t>(m_CoarsestLevel) + 1 || !ViewLevels(levels, m_Views))
        return false;
    m_LevelImages = levels;
    const KitTimestamp now = clock();
    // Bad quality is the default; the frame has to earn still or moving below, and dark replaces
    // only this default.
    int32_t next = kBadQuality;
    if (!m_Tracks.empty())
        followTracks();
    // Without tracks the list empties too (no stale points from lost tracks).
    uint64_t active = 0;
    {
        KitLockGuard<KitMutex> points(m_PointsLock);
        m_ActivePoints.resize(0);
        for (const MotionTrack* track : m_Tracks)
            if (track->failures < 1)
                m_ActivePoints.pushBack(track->position);
        active = m_ActivePoints.size();
    }
    if (m_Tracks.empty())
        ++m_BadQualityRun;
    else
    {
        const float ratio = steadyRatioLocked();
        // A track still holds its anchor within a sixteenth of the mask width: 20 pixels for 320,
        // never less than 10.
        const float t = std::max(static_cast<float>(m_MaskWidth) * 0.0625f, 10.0f);
        int32_t near = 0;
        for (const MotionTrack* track : m_Tracks)
        {
            if (!track->anchored || track->failures != 0)
                continue;
            const float dx = track->position.x - static_cast<float>(track->origin.x);
            const float dy = track->position.y - static_cast<float>(track->origin.y);
            if (dx * dx + dy * dy < t * t)
                ++near;
        }
        // At least one anchored track counts (a count of 0 after a reset).
        const float held = static_cast<float>(near) / std::max(m_AnchoredCount, 1.0f);
        // With m_MaxTracks 100 and a fraction of 0.2, 20 tracks are needed. The still test
        // compares all tracks with this number, the moving test only those matched in this frame.
        const float m = static_cast<float>(m_MaxTracks) * m_MinTrackFraction;
        if (static_cast<float>(m_Tracks.size()) >= m && ratio > m_MinSteadyRatio)
        {
            next = kStill;
            m_BadQualityRun = 0;
            m_LastGoodTime = now;
        }
        else if (static_cast<float>(active) < m)
            ++m_BadQualityRun;
        else
        {
            // Enough points were matched but they are not steady enough. The bad-quality run keeps
            // its value here; a still frame sets it back to 0.
            next = kMoving;
            m_LastGoodTime = now;
        }
        // With m_ReanchorFraction 0.3 and 10 anchored tracks, 6 still near give 0.6, below 0.7, so
        // a new anchoring is requested. The request stands until anchorTracks clears it.
        if (held < 1.0f - m_ReanchorFraction)
            m_ReanchorRequested.store(true, std::memory_order_release);
    }
    if (next == kBadQuality)
    {
        // The level count and image were checked at the top, so this access is valid. The
        // statistics are computed only when at most two points are active, and a nonzero result
        // code leaves the state at bad quality.
        const SharedImage* coarsest = levels[static_cast<uint64_t>(m_CoarsestLevel)]->getImage();
        double mean = 0, variance = 0;
        if (active <= 2 &&
            orvex::ipp::ImageMeanVariance(coarsest->pixels(), coarsest->width(), coarsest->height(), coarsest->stride(),
                                          &mean, &variance) == 0 &&
            mean < 20.0 && variance < 2000.0)
            next = kDark;
    }
    m_State.store(next, std::memory_order_release);
    // The run also counts the first frame after darkness: dark, dark, moving, moving gives 1, 2,
    // 3, 0.
    if (next == kDark || m_PreviousState == kDark)
        ++m_DarkRun;
    else
        m_DarkRun = 0;
    return true;
}
}
