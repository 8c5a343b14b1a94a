#pragma once
// The records every target keeps for the tracker: its tracking state (with
// the edge model and its edgel selector) and its virtual buttons. Their
// construction values are set here; the tracking core fills and uses them.
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/NaturalFeatureTracker/TargetEdgels.h"
#include "Tracking/NaturalFeatureTracker/TargetFeatures.h"
#include "Tracking/SmartTerrain/Hooks/PoseSmoother.h"

namespace VRIX
{
class CameraPoseModel;
}

namespace VRIX::NaturalFeatures
{
struct Pose34
{
    float m[12];
};

// The source names of a state's hypotheses. Emptying keeps the strings, so
// the names handed over in later frames are copied into their storage: the
// list takes its names every frame without allocating once warm.
class HypothesisNames
{
public:
    uint64_t size() const { return m_Count; }
    bool empty() const { return m_Count == 0; }
    const KitString& operator[](uint64_t index) const { return m_Names[index]; }
    KitString& operator[](uint64_t index) { return m_Names[index]; }
    bool pushBack(const KitString& name)
    {
        if (m_Count < m_Names.size())
            m_Names[m_Count] = name;
        else if (!m_Names.pushBack(name))
            return false;
        ++m_Count;
        return true;
    }
    // Removes the name at the index, moving the later ones down.
    void erase(uint64_t index)
    {
        if (index >= m_Count)
            return;
        for (uint64_t i = index; i + 1 < m_Count; ++i)
            m_Names[i].swap(m_Names[i + 1]);
        --m_Count;
    }
    void clear() { m_Count = 0; }

private:
    KitVector<KitString> m_Names;
    uint64_t m_Count = 0;
};

// One target feature found in the frame: its target point, where it was
// found (level-0 pixels, or normalised in the estimators' working copies),
// its index and correlation score (x 128), and its normal.
struct FeatureMatch
{
    float X = 0, Y = 0, Z = 0;
    float u = 0, v = 0;
    float searchValue = 0;
    int32_t featureIndex = 0;
    int32_t score = 0;
    int32_t words[2] = {0, 0};
    float normal[3] = {0, 0, 0};
    uint8_t hasNormal = 1;
    int64_t identifiers[2] = {-1, -1};
};

// One weighted image position an edgel was found at.
struct EdgeCandidate
{
    float x, y, weight;
};

// One edgel found at a level: its two target points, the predicted image
// position, bookkeeping the refinement copies, the search normal and the
// candidate positions.
struct EdgelMatch
{
    float P[3] = {0, 0, 0};
    float Q[3] = {0, 0, 0};
    float x = 0, y = 0;
    int32_t identifier = -1;
    int32_t words[6] = {0, 0, 0, 0, 0, 0};
    uint8_t flag = 0;
    int64_t identifiers[2] = {-1, -1};
    float nx = 0, ny = 0;
    KitVector<EdgeCandidate> candidates;
    uint8_t searched = 0;
};

class TrackingTarget;

// What the tracker keeps of one pyramid level in a step: features matched,
// tried, matched below the score threshold and failed (projection or patch
// warp), the mean score (x 128) of the found ones, the level's pose error
// (normalised units) and its search and pose-update seconds.
struct LevelStats
{
    uint64_t found = 0;
    uint64_t tried = 0;
    uint64_t rejected = 0;
    uint64_t failed = 0;
    int32_t meanScore = 0;
    float error = 0;
    float searchTime = 0;
    float poseTime = 0;
};

// A feature a member may be searched with, and its score when last matched.
// (32-bit fields: feature lists of object-target parts can pass 65,535.)
struct FeatureCandidate
{
    uint32_t feature;
    int32_t score;
};

// The order in which one member's features are tried at one level. The
// entries stay partitioned: [0, carried) matched in earlier searches and
// tried first, [carried, n - rejected) untried, [n - rejected, n) rejected
// in this search. The cursor walks the first two parts; visited counts
// every feature taken.
struct FeatureCandidatePool
{
    KitVector<FeatureCandidate> entries;
    int32_t carried = 0;
    int32_t rejected = 0;
    int32_t cursor = 0;
    int32_t visited = 0;

    uint64_t size() const { return entries.size(); }
};

// A target the tracking state follows: the target itself, or one visible
// part of a multi or object target, with its share of the feature budget
// and its candidate pools of pyramid levels 0 to 3.
struct TrackingMember
{
    TrackingTarget* target = nullptr;  // not owned
    float weight = 1.0f;
    FeatureCandidatePool pools[4];

    // Rejected count, cursor and visited count of the level's pool of
    // every member to 0.
    static void clearCursors(KitVector<TrackingMember>& members, int32_t level);
};

// Weighted round robin over the members of a state (bound to its list):
// each turn adds a member's weight to its credit, and a member whose
// credit reaches 1 gives its next candidate. Members that have visited
// every candidate of the level leave the round.
struct MemberSelector
{
    struct Entry
    {
        uint64_t member;
        float credit;
    };
    static constexpr uint8_t kNoLevel = 255;

    KitVector<TrackingMember>* members = nullptr;
    KitVector<Entry> entries;
    int32_t position = 0;
    int32_t current = -1;
    uint8_t level = kNoLevel;

    // One entry per member with no credit; the weights scaled so the
    // largest is exactly 1.
    void reset();
    // The next (member target, feature index) at the level; false when no
    // member has a candidate left.
    bool next(int32_t level, TrackingTarget*& target, uint32_t& feature);
    // The candidate last given matched with this score: it joins (or stays
    // in) the carried part.
    void accept(int32_t score);
    // The candidate last given failed: it moves to the rejected part (a
    // carried one gives its place to a random untried candidate).
    void reject();
};

// The edgel selection of a target (its operations come with the edgel
// search): references to the working edgels of all parts and to their
// orientation records, the 21 x 21 cells of edgel indices, the per-part
// counts it last worked with, and the per-level found lists.
struct EdgelSelector
{
    static constexpr uint32_t kGrid = 21;
    static constexpr uint32_t kCells = kGrid * kGrid;
    static constexpr uint32_t kCellCapacity = 25;
    static constexpr uint32_t kLevels = 4;

    KitVector<const TargetEdgel*>* edgels = nullptr;
    KitVector<EdgelSet::OrientationClass*>* edgelStates = nullptr;
    KitVector<KitVector<uint64_t>>* cells = nullptr;
    int32_t partCount = 0;
    struct PartEntry
    {
        int32_t edgelCount;
        int32_t reserved;
    };
    KitVector<PartEntry> parts;
    uint8_t active[kCells] = {};
    uint64_t lastActiveCount = 0;
    KitVector<uint64_t> selectedParts;
    KitVector<uint64_t> selection;
    KitVector<uint64_t> outlineCells;
    KitVector<uint64_t> interiorCells;
    KitVector<uint64_t> pickedOutline;
    KitVector<uint64_t> pickedInterior;
    uint8_t force = 1;
    uint64_t keptUpdates = 0;
    uint8_t backFacing[kCells] = {};
    uint8_t nonPlanar = 0;
    float margins[2] = {0, 0};
    KitVector<uint64_t> previousFound[kLevels];
    KitVector<uint64_t> found[kLevels];
    KitVector<uint64_t> candidates;

    // After a loss: every edgel unused and a fresh selection on the next step.
    void reset();

    // Once per frame before the first level search (the projector of the
    // coarsest level and its image size): true when the selection was
    // rebuilt, false when the previous one is kept.
    bool update(const CameraPoseModel& projector, const float levelSize[2], uint64_t maxSelected);
    // The candidates of a level: the edgels found there last frame, then a
    // strided share of the selection, at most maxCount.
    KitVector<uint64_t>& levelCandidates(int32_t level, uint64_t maxCount);
    // The part holding an edgel (the part count past the last part).
    int32_t partOf(int64_t edgel) const;
    // Whether the probe cells' first edgels all project inside the image.
    bool probeCellsInView(const CameraPoseModel& projector, float width, float height) const;
    // The active flags from visibility; the number of active cells.
    uint64_t markActiveCells(const CameraPoseModel& projector, float width, float height);
    // Active cells into outline and interior cells (outline flags cleared).
    void splitOutline();
    // A new selection unless the visible area stayed about the same (true
    // when rebuilt).
    bool reselect(const CameraPoseModel& projector, const float levelSize[2], uint64_t maxSelected);
    // The state word of an edgel (null for an edgel without a record).
    EdgelSet::OrientationClass* record(uint64_t edgel) const
    {
        return edgelStates != nullptr && edgel < edgelStates->size() ? (*edgelStates)[edgel] : nullptr;
    }
    uint64_t edgelCount() const { return edgels != nullptr ? edgels->size() : 0; }

private:
    void pickFrom(uint64_t cell, KitVector<uint64_t>& picked);
};

// The edge model of a tracking state: the selector with the tables it
// refers to.
struct EdgelSearchState
{
    EdgelSelector selector;
    KitVector<const TargetEdgel*> edgelTable;
    KitVector<EdgelSet::OrientationClass*> edgelStateTable;
    KitVector<KitVector<uint64_t>> cells;
    uint32_t hasEdgels = 0;
    uint8_t trackedLastStep = 0;
    uint8_t selectionBuilt = 0;
    int32_t finalLevel = 0;
    // The members' edgel sets with their weights, in member order.
    struct Member
    {
        const EdgelSet* edgels;
        float weight;
        // The member target (texture pyramid and surface kind of its edgels).
        const TrackingTarget* target = nullptr;
    };
    KitVector<Member> members;
    // The edgels found at each level in the current step.
    KitVector<EdgelMatch> levelMatches[4];

    void clearLevelLists()
    {
        for (KitVector<EdgelMatch>& list : levelMatches)
            list.clear();
    }

    // Indexes the working edgels of the parts' edgel sets (null entries
    // skipped) into the selector's tables and cells; forces a new selection
    // when the per-part counts changed. Always true.
    bool indexEdgels(const EdgelSet* const* parts, uint64_t partCount);

    // The angles (radians) of the last level search's radius and of five
    // pixels at that level.
    float searchAngle = 0;
    float pixelAngle = 0;
    // Per level: the least spread (/ 64) of an image window a patch search
    // trusts, 16-64, lowered while searches meet flat windows.
    KitVector<int32_t> minimumVariance;
};

// The tracking state of one target (its step's behaviour comes with the
// tracking core): times, poses and hypotheses, counts, the smoothing
// filter, the members it follows, the edge model and the appearance
// images.
struct TargetTrackingState
{
    // The target as its one member with weight 1 (none: no member yet).
    explicit TargetTrackingState(TrackingTarget* target = nullptr, bool multiTarget = false);
    TargetTrackingState(const TargetTrackingState&) = delete;
    TargetTrackingState& operator=(const TargetTrackingState&) = delete;

    // A member also records its weight in the edge model's member list;
    // clearing empties both.
    void addMember(TrackingTarget* target, float weight);
    void clearMembers();
    void resetMemberWeights();
    // Every member's candidate-pool cursors.
    void resetLevelCursors();
    // Empty filter stages and the gain ring at 1 (the smoothing's history).
    void resetSmoothing();
    // The smoothing's history and no successes.
    void resetFilter();
    // Back to the values of a new state (members kept).
    void reinitialise();
    // Restarts the step stopwatch; clears flags, level statistics, stage
    // times and the other stopwatches.
    void beginStep();
    // The filter's gains (adaptive: the largest of the last ten frames'),
    // one update with the pose when asked, and the smoothed pose.
    void smoothPose(bool adaptive, bool update, const Pose34& previous, float translationGain, float rotationGain);
    // The step's times from the stopwatches, sent as timing metrics.
    void reportTiming();
    // The hypotheses and their names emptied (their storage kept for the
    // next frame's).
    void clearHypotheses()
    {
        hypotheses.resize(0);
        hypothesisNames.clear();
    }
    void addHypothesis(const float pose[12], const KitString& name);

    // Every member's pools made ready for a search: a pool that still fits
    // its member's features keeps its carried part (rejected candidates
    // shuffled back among the untried), any other is rebuilt in feature
    // order; then the selector is reset.
    void prepareCandidates();
    // Thins the carried parts of each level towards the reserve of the
    // level (reserves[0..3]), each member in proportion to its weight, so
    // that every search also tries fresh features.
    void thinCarriedOver(const int32_t reserves[4]);

    LevelStats levelStats[4];
    float finalSearchTime = 0, finalPoseTime = 0, robustTime = 0, stepTime = 0, stageTimeSum = 0;
    uint32_t flags = 0;
    // Level search 0-3, level pose update 0-3, final search, final pose
    // update, robust estimation (re-initialisation), step.
    enum Timer : int32_t
    {
        kLevelSearchTimer = 0,
        kLevelPoseTimer = 4,
        kFinalSearchTimer = 8,
        kFinalPoseTimer = 9,
        kRobustTimer = 10,
        kStepTimer = 11,
    };
    KitStopwatch timers[12];
    KitVector<Pose34> hypotheses;
    Pose34 pose;
    Pose34 smoothedPose;
    HypothesisNames hypothesisNames;
    KitString sourceName;
    int32_t failures = 0;
    int32_t successes = 0;
    KitTimestamp lastSuccess;
    KitVector<FeatureMatch> matches[4];
    PoseSmoother filter;
    float error = 10000.0f;
    float normalMatrix[36] = {};
    float cutOff = 0;
    float gainRing[10][2];
    int32_t gainRingIndex = 0;
    KitVector<TrackingMember> members;
    MemberSelector selector;
    std::atomic<uint8_t> retryFlag{0};
    // The byte after the stop request: 1 in the state of a multi target.
    uint8_t stopRequest = 0;
    uint8_t multiTarget = 0;
    // Set for the states of targets that are not flat image targets.
    uint8_t threeDimensional = 0;
    EdgelSearchState edgeModel;
    uint8_t trackedPreviousFrame = 1;
    uint8_t edgeMissFlag = 1;
    uint8_t edgeMissChecked = 0;
    float edgeMissRatio = 1.0f;
    uint8_t appearanceFound = 0;
    Pose34 appearancePose;
    float appearanceScore = 0;
    ImageBuffer appearanceImages[2];
    Pose34 warperPose;
    int32_t finalLevel = 3;
    uint8_t denseRequest = 0;
    int32_t denseLevel = 0;
};

class TrackingMultiTarget;

// A virtual button of an image target: its rectangle on the target as a
// grid of sample features and four corner features, with the sensitivity
// that sets its occlusion threshold, pressed count and history length.
enum ButtonSensitivity : int32_t
{
    kButtonSensitivityHigh = 0,
    kButtonSensitivityMedium = 1,
    kButtonSensitivityLow = 2,
};

class TrackerVirtualButton
{
public:
    TrackerVirtualButton();
    virtual ~TrackerVirtualButton() = default;

    // False for a missing target or one of zero area.
    bool setTarget(TrackingTarget* target);
    bool setName(const KitString& name)
    {
        this->name = name;
        return true;
    }
    // Left, top, right, bottom in target units (origin at the centre, y
    // up) into the sample grid and the corners: false (nothing stored)
    // without a target, texture or area, for a value that is not finite
    // or for a point outside the 16-bit keypoint range.
    bool setRectangle(float left, float top, float right, float bottom);
    // Any value but the three changes nothing.
    void setSensitivity(int32_t sensitivity);
    // The corners under the target's pose in camera pixels (no
    // distortion): true when the button can be measured in this frame,
    // i.e. seen before, all inside [min, max], steady, large and facing
    // the camera; any other outcome but a missing target, corners or
    // samples releases it.
    bool project(const CameraCalibration& camera, const float min[2], const float max[2]);
    // The newest observation first in the history (its length kept), the
    // oldest dropped; pressed once the occluded ones reach the count.
    void pushObservation(bool occluded);
    // Every observation forgotten (length kept): released.
    void release();

    void* handle = nullptr;  // not owned
    bool pressed = false;
    bool enabled = false;
    bool evaluated = false;
    float occlusionThreshold = 0.8f;
    int32_t pressedCount = 6;
    KitVector<TargetFeature> samples;
    KitVector<TargetFeature> corners;
    TrackingTarget* target = nullptr;  // not owned
    KitString name;
    KitVector<uint8_t> history;
    float rectangle[4] = {};
    KitVector<uint64_t> sampleValues;
    float centre[2] = {-1.0f, -1.0f};
    float projectedCorners[4][2] = {};
    float area = 0;
    // The grid of the last rectangle (columns, rows).
    int32_t gridColumns = 0, gridRows = 0;
    // The frame tracker's frame in which it was last projected.
    uint64_t projectedFrame = 0;
};

}
