#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Image/Fast9.h"
#include "Tracking/Image/Graph/FramePyramidSource.h"
#include "Tracking/Image/PatchNcc.h"
#include "Tracking/TextClassification/MotionTrack.h"

// Whether the camera is held still, moves or sees nothing useful, judged
// every frame from up to maxTracks sparse corners followed by NCC patch
// search on pyramid levels 2 and 1. The owner (a recogniser) embeds it,
// sets the frame source and the detection schedule, and reads the state,
// the active points and the re-anchoring request.
//
// Threads: processFrame (and the steps it runs) on the owner's frame thread;
// activePoints, anchorTracks, steadyRatio, anchoredCount, state and
// reanchorRequested from any thread; the other read-outs on the frame thread.
// Lock order: tracksLock, then pointsLock (trackFrame rebuilds the active
// points while it holds the tracks); pointsLock is never held while
// tracksLock is taken.
namespace VRIX
{
class MotionStateTracker
{
public:
    enum State : int32_t
    {
        kNotTracking = 0,
        kStill = 1,
        kMoving = 2,
        kBadQuality = 3,  // too few features
        kDark = 4         // the view is dark and flat
    };

    explicit MotionStateTracker(int32_t maxTracks);
    ~MotionStateTracker();
    MotionStateTracker(const MotionStateTracker&) = delete;
    MotionStateTracker& operator=(const MotionStateTracker&) = delete;

    // The mask's frame size: the size halved (maskLevels times) until the
    // width is at most limit; the occupancy mask is that halved once more.
    void setMaskSize(int32_t limit, KitSize size);
    // The judgement's fractions: of maxTracks that must be followed for a
    // still or moving view, of the tracks that must stay put for a still
    // one, and of the anchored tracks that may leave their places before a
    // re-anchoring is asked for (0.125, 0.5 and 0.5 until set).
    void setFractions(float minTrackFraction, float minSteadyRatio, float reanchorFraction);
    // Takes the source's newest pyramid, follows the tracks and, on the
    // schedule, detects new corners (into the free places of the mask) or,
    // while not tracking, starts over.
    void processFrame();
    // The matched positions of the last frame, on the level; true when any.
    bool activePoints(KitVector<MotionPoint>& out, int32_t level);
    // Tracks with at most one failure are anchored where they are now.
    void anchorTracks();
    void reset();
    void clearTracks();
    // The share of tracks whose recent positions stay within a small radius.
    float steadyRatio();
    // Deletes the tracks with more than 3 failures; how many went.
    int32_t removeLostTracks();

    // The steps of processFrame.
    bool startTracks(const PyramidLevelList& levels, const CornerList& corners);
    bool addTracks(const PyramidLevelList& levels, const CornerList& corners);
    void buildOccupancyMask();
    bool trackFrame(const PyramidLevelList& levels);

    // Set by the owner, read by processFrame.
    FramePyramidSource* frameSource = nullptr;
    KitTimestamp nextDetectionTime;
    float detectionInterval = 0.0f;  // seconds
    int32_t minFramesBetweenDetections = 0;
    int32_t framesSinceDetection = 0;
    // The clock of the schedule and of lastGoodTime (tests fix it).
    KitTimestamp (*clock)() = &KitTimestamp::now;

    int32_t state() const { return m_State.load(std::memory_order_acquire); }
    int32_t previousState() const { return m_PreviousState; }
    bool reanchorRequested() const { return m_ReanchorRequested.load(std::memory_order_acquire); }
    int32_t badQualityRun() const { return m_BadQualityRun; }
    int32_t darkRun() const { return m_DarkRun; }
    KitTimestamp lastGoodTime() const { return m_LastGoodTime; }
    int32_t maskLevels() const { return m_MaskLevels; }
    KitSize maskSize() const { return KitSize{m_MaskWidth, m_MaskHeight}; }
    const BitMask& occupancyMask() const { return *m_OccupancyMask; }
    int32_t maxTracks() const { return m_MaxTracks; }
    const CornerList& corners() const { return m_Corners; }
    // The tracks, for the frame thread (and tests) only: under tracksLock.
    KitVector<MotionTrack*>& tracks() { return m_Tracks; }
    KitMutex& tracksLock() { return m_TracksLock; }
    float anchoredCount();

private:
    // Shuffles the corners, buckets them on a 12 x 8 grid of the level-0
    // image (two per cell) and makes up to limit tracks in the cells' order.
    void selectTracks(const PyramidLevelList& levels, const CornerList& corners, int64_t limit, bool anchored);
    float steadyRatioLocked() const;
    void followTracks();
    void deleteTracks();

    CornerList m_Corners;
    ScoreList m_CornerScores;
    NccSearchBuffer m_SearchBuffer;
    std::atomic<int32_t> m_State{kNotTracking};
    int32_t m_PreviousState = kNotTracking;
    int32_t m_FinestLevel = 1;
    int32_t m_CoarsestLevel = 2;
    PyramidLevelList m_LevelImages;
    ImageBufferList m_Views;
    float m_AnchoredCount = 1.0f;
    KitVector<int32_t> m_SearchRadius;
    int32_t m_MaxFailures = 5;
    int32_t m_MaskLevels = 0;
    int32_t m_MaskWidth = 0;
    int32_t m_MaskHeight = 0;
    BitMask* m_OccupancyMask;
    int32_t m_MaskShift = 1;
    int32_t m_BadQualityRun = 0;
    int32_t m_HistoryLength = 5;
    KitTimestamp m_LastGoodTime;
    std::atomic<bool> m_ReanchorRequested{true};
    KitVector<MotionTrack*> m_Tracks;
    KitVector<MotionPoint> m_ActivePoints;
    KitMutex m_PointsLock;
    KitMutex m_TracksLock;
    int32_t m_DarkRun = 0;
    float m_MinTrackFraction = 0.125f;
    float m_MinSteadyRatio = 0.5f;
    float m_ReanchorFraction = 0.5f;
    int32_t m_MaxTracks;
};
}
