#pragma once
// Decides whether a tracked frame becomes a keyframe of the map, and hands
// the ones it takes to the keyframe creator. A frame is judged by the
// quality of its pose at the level that produced it, by how new its
// viewpoint is against the nearest keyframe (thresholds that grow as the
// map around it fills), by how robust its tracking is, by how evenly its
// points cover the image (a 4 x 3 or an 8 x 6 grid, with a texture test of
// the empty cells), and by a rate limit over an 8-second window.
//
// The frame's measurements are the map tracker's at its current level:
// searched points that were measured count as robust image points (state
// 6), the other searched ones as plain image points (state 4), and the map
// points projected in view but not searched as projected map points.
//
// Called on the front end's thread only; holds no lock. The map is read
// only through the snapshot the front end pinned for the frame.
#include <cstdint>
#include <memory>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"

namespace VRIX
{
class ActivityTimeline;
class EpipolarCandidateTracker;
class FrameCandidate;
class FrameCandidateHistory;
class FrameSnapshot;
class ImagePyramid;
class KeyframeCandidate;
class KeyframeCreator;
class PoseTracker;
class SLAMMapSnapshot;
class SLAMTrackingResult;
struct KeyframeSelectionSettings;
struct SLAMFrameInput;

// A point as the coverage grid counts it: pixel position and state (4 a
// plain image point, 6 a robust one; others are not counted).
struct CoveragePoint
{
    float x = 0, y = 0;
    int32_t state = 0;
};

// What the quality and robustness gates read of a frame: the level the pose
// came from (kNoTrackingLevel: none) with its mean reprojection error in
// pixels, its measured and failed point counts, the mean depth of its
// measured points and its mean match score; the frame's support count (its
// tracked points); its image points, robust image points and excluded ones.
struct FrameEvidence
{
    int32_t level = 0xFFFF;
    float error = 0;
    uint64_t points = 0, failed = 0;
    float meanDepth = 0;
    int32_t score = 0;
    uint64_t support = 0;
    uint64_t imagePoints = 0, robustPoints = 0, excludedPoints = 0;
};

class KeyframeSelector
{
public:
    static constexpr int32_t kFineColumns = 8, kFineRows = 6;
    static constexpr int32_t kCoarseColumns = 4, kCoarseRows = 3;
    static constexpr int32_t kFineCells = kFineColumns * kFineRows;
    static constexpr int32_t kCoarseCells = kCoarseColumns * kCoarseRows;
    // How the adaptive path's robustness and coverage tests end.
    enum class Verdict
    {
        kRefuse,
        kMake
    };

    // The timeline and the context are retained; the settings are the
    // context's keyframe-selection block.
    KeyframeSelector(ActivityTimeline* timeline, SlamContext* context);
    ~KeyframeSelector();
    KeyframeSelector(const KeyframeSelector&) = delete;
    KeyframeSelector& operator=(const KeyframeSelector&) = delete;

    // Also the grid's cell scales and the field of view; passed on to a
    // linked creator. True.
    bool setCalibration(const CameraCalibration& calibration);
    // The creator's pending list emptied, the delayed decision's history too.
    void reset();
    // The trackers must outlive the selector; the creator is retained.
    // True.
    bool connect(PoseTracker* mapTracker, EpipolarCandidateTracker* candidateTracker, KeyframeCreator* creator);
    // A creator is linked and enabled, and both the enable word and the
    // settings' switch are on.
    bool isActive() const;
    // The same without asking the creator whether the mapper's tasks are
    // on: the map's start makes its keyframes also with them off.
    bool mayStartMap() const;
    int32_t& enableWord() { return m_Enabled; }

    // The immediate decision on a frame tracked against the map; the
    // creator's handle, or an invalid one when no keyframe was made.
    KeyframeHandle requestKeyframe(const SLAMFrameInput& frame, const float pose[12], SLAMMapSnapshot& snapshot,
                                   bool forced, SLAMTrackingResult& statistics);
    // The delayed decision (requestKeyframe's when the settings' depth sync
    // offset is above 0): the frame joins the history, and the immediate
    // decision runs on the frame whose camera image lies closest to a depth
    // image within the offset, with that depth image. Invalid without such
    // a pair, or when the pair was captured on another map (the history is
    // then trimmed all the same).
    KeyframeHandle decideDelayed(const SLAMFrameInput& frame, const float pose[12], SLAMMapSnapshot& snapshot,
                                 bool forced, SLAMTrackingResult& statistics);
    FrameCandidateHistory& history() { return *m_History; }
    // The frame and pose the last decision made its keyframe of: a delayed
    // decision's paired frame, else the ones given.
    const SLAMFrameInput& keyframeFrame(const SLAMFrameInput& given) const;
    const float* keyframePose(const float* given) const;

    // The decision on a frame tracked from the frame's depth: distance and
    // angle alone, the keyframe made with the frame's depth.
    KeyframeHandle requestKeyframeFromMotion(const SLAMFrameInput& frame, const float pose[12],
                                             SLAMMapSnapshot& snapshot, SLAMTrackingResult& statistics);

    // The steps of a decision, each on its own inputs.
    // The quality gate of the grid in use: true lets the frame on.
    bool passesQualityGate(const FrameEvidence& evidence) const;
    // The thresholds of the novelty gate for a camera centre (world) and a
    // support score from the snapshot's keyframes nearest to it.
    void adaptNoveltyThresholds(const SLAMMapSnapshot& snapshot, const float centre[3], uint64_t support,
                                float& distanceThreshold, float& angleThreshold);
    // The adaptive path after the novelty gate: the robustness gate, then
    // the robust-point and coverage rules (the texture test on the
    // pyramid, which may be null).
    Verdict adaptiveVerdict(const FrameEvidence& evidence, float distanceRatio, float angleFraction,
                            float distanceThreshold, float angleThreshold, const ImagePyramid* pyramid);
    // Clears and fills the grid in use; points outside the image are not
    // counted.
    void fillCoverageGrid(const KitVector<CoveragePoint>& imagePoints, const KitVector<Vec2>& mapPoints);
    bool isWellCovered() const;
    bool bordersCovered() const;
    bool pointBalanceOk() const;
    // The texture of the empty fine cells on the pyramid's level 1 (at most
    // once per filled grid).
    bool emptyCellsTextured(const ImagePyramid* pyramid, bool skip);
    // At time now (seconds): whether the rate table refuses a keyframe;
    // when not, now joins the window.
    bool isRateLimited(double now);
    // The decision's time: the monotonic clock, or the frame index over
    // the settings' frame rate.
    double decisionTime(const SLAMTrackingResult& statistics) const;

    float fieldOfViewDegrees() const { return m_FieldOfView; }
    // The mean depth of the points the last decided frame measured (0 when
    // none): the depth a new keyframe's candidates start at.
    float lastSceneDepth() const { return m_LastSceneDepth; }
    uint64_t framesSinceKeyframe() const { return m_FramesSinceKeyframe; }
    uint64_t emptyCells() const { return m_EmptyCellCount; }
    uint64_t outerEmptyCells() const { return m_OuterEmptyCells; }
    const KitVector<double>& keyframeTimes() const { return m_KeyframeTimes; }

private:
    // What the map tracker measured at its level, with the pose.
    FrameEvidence evidenceOf(const SLAMTrackingResult& statistics, const float pose[12]) const;
    void gridPointsOf(KitVector<CoveragePoint>& imagePoints, KitVector<Vec2>& mapPoints) const;
    // The keyframe's observations (the map tracker's level, the candidate
    // tracker's converged points as new points).
    SmartPtr<KeyframeCandidate> buildObservations(const float pose[12]);
    // The same without the candidate tracker's converged points: what a
    // recorded frame keeps.
    SmartPtr<KeyframeCandidate> observationsOf(const float pose[12]);
    // The immediate decision, on the live tracking or on a recorded frame's.
    KeyframeHandle decideNow(const SLAMFrameInput& frame, const float pose[12], SLAMMapSnapshot& snapshot,
                             bool forced, SLAMTrackingResult& statistics, const FrameCandidate* recorded);
    // Distance to the nearest keyframe over the depth, angle over the field
    // of view.
    void novelty(const float pose[12], const SLAMMapSnapshot& snapshot, float depth, float& distanceRatio,
                 float& angleFraction);
    KeyframeHandle makeKeyframe(const SLAMFrameInput& frame, const float pose[12], SLAMMapSnapshot& snapshot,
                                SLAMTrackingResult& statistics, KeyframeCandidate* recorded = nullptr);
    KeyframeHandle makeDepthKeyframe(const SLAMFrameInput& frame, const float pose[12], SLAMMapSnapshot& snapshot,
                                     SLAMTrackingResult& statistics);
    void storeTime(SLAMTrackingResult& statistics) const;
    void beginDecision(SLAMTrackingResult& statistics);

    SmartPtr<ActivityTimeline> m_Timeline;
    SmartPtr<SlamContext> m_Context;
    const KeyframeSelectionSettings* m_Settings;
    CameraCalibration m_Calibration;
    PoseTracker* m_MapTracker = nullptr;
    EpipolarCandidateTracker* m_CandidateTracker = nullptr;
    SmartPtr<KeyframeCreator> m_Creator;
    int32_t m_Enabled = 1;

    // Coarse grid: state-6 image points, state-4 image points, map points.
    uint64_t m_CoarseRobust[kCoarseCells] = {};
    uint64_t m_CoarsePlain[kCoarseCells] = {};
    uint64_t m_CoarseMap[kCoarseCells] = {};
    // Fine grid: image points of either state, then map points; and for the
    // balance test the state-4 and state-6 points apart.
    uint64_t m_FineImage[kFineCells] = {};
    uint64_t m_FineMap[kFineCells] = {};
    uint64_t m_FinePlain[kFineCells] = {};
    uint64_t m_FineRobust[kFineCells] = {};
    uint8_t m_EmptyCell[kFineCells] = {};
    uint8_t m_TexturedCell[kFineCells] = {};
    bool m_TextureEvaluated = false;
    uint64_t m_EmptyCellCount = 0;
    uint64_t m_OuterEmptyCells = 0;
    float m_CellScaleX = 0, m_CellScaleY = 0;
    // The grid the counts were filled for.
    bool m_GridIsFine = true;

    float m_FieldOfView = 0;
    float m_LastSceneDepth = 0;
    uint64_t m_FramesSinceKeyframe = 0;
    KitStopwatch m_DecisionTimer;
    KitVector<double> m_KeyframeTimes;
    struct Ranked
    {
        uint64_t points;
        float squaredDistance;
    };
    KitVector<Ranked> m_DistanceRanking;
    KitVector<CoveragePoint> m_ImagePoints;
    KitVector<Vec2> m_MapPoints;
    // The delayed decision's frames, and the paired frame (the camera
    // entry's images with the depth entry's depth) it last decided on.
    std::unique_ptr<FrameCandidateHistory> m_History;
    std::unique_ptr<FrameSnapshot> m_PairedFrame;
    float m_PairedPose[12] = {};
    bool m_MadeFromPaired = false;
};
}
