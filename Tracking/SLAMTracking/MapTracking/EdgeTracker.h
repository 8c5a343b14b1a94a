#pragma once
// The map tracker's edge tracking against the map's 3D lines: per frame a
// reference keyframe facing the camera and the visible confirmed lines;
// per pyramid level samples of each line projected into the image, a
// search along the projected normal for an intensity edge of the line's
// polarity whose gradient lies along that normal, the hits bound to the
// edge cost when enough lines matched; after the level's refinement each
// line judged again under the refined pose (good, fair, precise or bad; a
// patch check against the reference keyframe confirms good ones), its
// tracked or failed counter in the map grown, and a verdict on whether the
// edges support the pose. Runs on the tracking thread; holds no lock.
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/PatchNcc.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"
#include "Tracking/SLAMMap/Pose12.h"
#include "Tracking/SLAMTracking/MapTracking/ProjectedLineSet.h"
#include "Tracking/SLAMTracking/MapTracking/EdgeCost.h"

namespace VRIX
{
class ActivityTimeline;
class ImagePyramid;
class SLAMMapSnapshot;
class SnapshotKeyframe;
struct EdgeTrackingSettings;

// One sample search's trace for display: the line, the candidates found
// (level pixels) and the ends of the profile searched.
struct EdgeSearchTrace
{
    MapLineHandle line;
    uint32_t unused[2] = {0, 0};
    KitVector<LinePoint2> candidates;
    float first[2] = {0, 0};
    float last[2] = {0, 0};
};

// A level's edge figures (inside the frame's statistics).
struct EdgeLevelStatistics
{
    uint64_t goodLines = 0;
    uint64_t fairLines = 0;
    uint64_t preciseLines = 0;
    uint64_t badLines = 0;
    uint64_t confirmedLines = 0;
    uint64_t unused = 0;
    uint64_t processedLines = 0;
    uint64_t matchedLines = 0;
    int32_t patchAverage = 0;
    uint64_t matchCount = 0;
    uint64_t remainingBudget = 0;
};

// A map line as exported for display, with this frame's traces of it.
struct MapLineExport
{
    float start[3] = {0, 0, 0};
    float end[3] = {0, 0, 0};
    float direction[3] = {0, 0, 0};
    int32_t kind = 1;
    int32_t colour = 200;
    KitVector<EdgeSearchTrace> traces;
};

class EdgeTracker
{
public:
    // The profile buffers' room: a half length above 24 would overrun them.
    static constexpr int32_t kProfileEntries = 50;
    static constexpr int32_t kMaxHalfLength = (kProfileEntries - 2) / 2;
    static constexpr int32_t kLevels = 5;
    static constexpr int32_t kNoPatch = -130;

    // The settings block must outlive the tracker; the timeline (may be
    // null) is held for its lifetime.
    EdgeTracker(ActivityTimeline* timeline, const EdgeTrackingSettings& settings);
    ~EdgeTracker();
    EdgeTracker(const EdgeTracker&) = delete;
    EdgeTracker& operator=(const EdgeTracker&) = delete;

    bool enabled() const;
    void setCalibration(const CameraCalibration& calibration);
    void reset();

    // A tracked frame's start: the reference keyframe, the visible lines
    // (rebuilt when asked or when the map's revision moved) and which of
    // them the map still holds.
    void prepareFrame(const SLAMMapSnapshot& map, const KitVector<Pose12>& candidatePoses);
    // One level's search from pose poseIndex (-1: 0): true when the cost is
    // bound to enough matches.
    bool searchLevel(const ImagePyramid& frame, const KitVector<Pose12>& candidatePoses, int32_t level,
                     bool recordTraces, EdgeLevelStatistics& statistics, int32_t poseIndex = -1);
    // The lines judged under the refined pose after the level's refinement:
    // whether the edges support it.
    bool verify(const SLAMMapSnapshot& map, const ImagePyramid& frame, const float refinedPose[12],
                EdgeLevelStatistics& statistics, int32_t level);
    void endFrame() { m_FrameFlag = 0; }
    // The map's lines of state 3 and 4 with this frame's traces of each.
    bool exportLines(const SLAMMapSnapshot& map, KitVector<MapLineExport>& output) const;

    // One line's search on a level image (pixels at level L): the matches
    // found are appended to `found`; true when any.
    bool searchLine(ProjectedLine& view, int32_t samples, const ImageBuffer& image, int32_t level,
                    const float pose[12], bool recordTraces, KitVector<EdgeMatch>& found, uint64_t& count);
    // The sample indices a line of `available` samples searches with s
    // samples: the middle, then pairs about it at 16.16 steps of a / s.
    static void sampleIndices(int32_t available, int32_t s, KitVector<int32_t>& out);
    // The profile about q (level pixels) along step, half length h: false
    // when either end lies within h + 1 pixels of a border.
    bool sampleProfile(const ImageBuffer& image, const float q[2], const float step[2], int32_t h);
    // Candidates of one sample along the built profile.
    void findPeaks(const ImageBuffer& image, const float unitNormal[2], EdgeMatch& match) const;
    // The patch score (128 perfect) of X between the level image and the
    // reference keyframe, or kNoPatch.
    int32_t checkPatch(const float X[3], const ImageBuffer& levelImage, const float pose[12]);
    // The number of samples a line of this projected length gets, from a
    // length clipped to the image diagonal.
    int32_t sampleCountFor(float length) const;

    bool costReady() const { return m_CostReady != 0; }
    EdgeCost& cost() { return m_Cost; }
    const KitVector<ProjectedLine*>& lines() const { return m_Lines; }
    const KitVector<EdgeMatch>& matches() const { return m_Matches; }
    uint64_t matchCount() const { return m_MatchCount; }
    const KitVector<EdgeSearchTrace>& traces() const { return m_Traces; }
    const SnapshotKeyframe* referenceKeyframe() const { return m_Reference; }
    int32_t maxSearchLevel() const { return m_MaxSearchLevel; }
    bool needsRebuild() const { return m_NeedsRebuild != 0; }
    float levelSearchMilliseconds(int32_t level) const;
    const CameraCalibration& levelCalibration() const { return m_LevelCalibration; }
    // The last profile (entries, intensities, derivatives, positions).
    uint64_t profileCount() const { return m_ProfileCount; }
    const int32_t* profileGradient() const { return m_ProfileGradient; }
    int32_t* profileGradient() { return m_ProfileGradient; }
    const float* profilePosition() const { return m_ProfilePosition; }
    float* profilePosition() { return m_ProfilePosition; }
    void setProfileCount(uint64_t count) { m_ProfileCount = count; }

    // Whether a level's figures support the pose: at least 5 good lines,
    // fewer than 3 processed per good one, the lines' mean residual below
    // t3, and a patch average above 100 or most good lines confirmed.
    static bool verdict(const EdgeLevelStatistics& statistics, double meanResidual, float t3);
    // The verdict's distance bounds (normalised) at a level: half a level
    // pixel, one and three level pixels over fx.
    void thresholds(int32_t level, float out[3]) const;

private:
    int32_t halfLengthOf(int32_t level) const;
    int32_t budgetOf(int32_t level) const;
    bool searchSample(EdgeMatch& match, const ImageBuffer& image, int32_t level, const float pose[12],
                      const float step[2], const float unitNormal[2], int32_t h, bool recordTraces,
                      const ProjectedLine& view);
    void buildLines(const SLAMMapSnapshot& map, const float pose[12]);
    void selectReference(const SLAMMapSnapshot& map, const float pose[12]);
    void setLevelCalibration(int32_t level);

    CameraCalibration m_Calibration;
    CameraCalibration m_LevelCalibration;
    EdgeCost m_Cost;
    const EdgeTrackingSettings* m_Settings;
    SmartPtr<ActivityTimeline> m_Timeline;
    // Elements past m_MatchCount keep their candidate storage for reuse.
    KitVector<EdgeMatch> m_Matches;
    uint64_t m_MatchCount = 0;
    KitVector<EdgeSearchTrace> m_Traces;
    KitVector<ProjectedLine*> m_Lines;
    // Each view's line handle, so the activity test never reads a view's
    // line copy that a later synchronisation may have deleted.
    KitVector<MapLineHandle> m_Handles;
    uint8_t m_CostReady = 0;
    int32_t m_MaxSearchLevel = -1;
    uint64_t m_ProfileCount = 0;
    int32_t m_ProfileIntensity[kProfileEntries] = {};
    int32_t m_ProfileGradient[kProfileEntries] = {};
    float m_ProfilePosition[2 * kProfileEntries] = {};
    const SnapshotKeyframe* m_Reference = nullptr;
    uint8_t m_NeedsRebuild = 1;
    uint64_t m_LineRevision = 0;
    const SLAMMapSnapshot* m_LineSnapshot = nullptr;
    NccSearchBuffer m_SearchBuffer;
    NccPatch m_Patch;
    SmartPtr<ProjectedLineSet> m_LineSet;
    KitStopwatch m_LevelTimers[kLevels];
    float m_LevelMilliseconds[kLevels] = {};
    uint8_t m_FrameFlag = 0;
    KitVector<int32_t> m_Indices;
};
}
