#pragma once
// The records the SLAM front end and its trackers pass among themselves each
// frame: the per-frame statistics (with one block per pyramid level) and the
// records of one map-point measurement with the outcome codes its log
// carries. Plain values; each block is written by the component named
// beside it.
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"
#include "Tracking/SLAMMap/KeyframePointRecords.h"

namespace VRIX
{
// Outcomes of a measurement log entry; any other value is the map tracker's
// patch-search failure code.
constexpr int32_t kMeasurementMeasured = 6;
constexpr int32_t kMeasurementRejectedByDepth = 9;
constexpr int32_t kMeasurementRejectedByVerifier = 10;

constexpr float kUnknownReprojectionError = 1e9f;
constexpr int32_t kNoTrackingLevel = 0xFFFF;

struct LevelTrackingStats
{
    uint64_t measured = 0;
    uint64_t inliers = 0;
    uint64_t pixelInliers = 0;
    uint64_t failed = 0;
    // Outcomes 0, 1, 2, 3, 4 and 9, then all others.
    uint64_t outcomes[7] = {};
    float meanReprojectionError = kUnknownReprojectionError;
    float meanSearchOffset[3] = {};
    int32_t meanScore = 0;
    float searchStatistics[4] = {};

    // The counter of an outcome code.
    static int32_t outcomeCounter(int32_t outcome);
};

struct MeasurementLogEntry
{
    MapPointHandle point;
    float u = 0, v = 0;  // pixels where the search ended
    float x = 0, y = 0;  // normalised (undistorted when measured)
    int32_t outcome = 0;
    int32_t score = -1;  // -1: no search ran
};

struct PointMeasurement
{
    float world[3] = {};
    float x = 0, y = 0;  // normalised, undistorted
    MeasurementLogEntry* log = nullptr;
};

// The two-view initialiser's timings (seconds).
struct InitialiserTimings
{
    float initTotalTime = 0, keypointDetectionTime = 0, featureMergeTime = 0, posePredictionTime = 0, searchTime = 0,
          refinementTime = 0, scaleTime = 0, homographyRouteTime = 0, essentialRouteTime = 0, initAttemptTime = 0,
          anchorTime = 0;
};

// The small-image tracker's result.
struct SmallImageResult
{
    float referenceSeconds = 0;
    float trackSeconds = 0;
    float alignmentError = 0;
    int32_t validPercent = 0;
    float rotationAngle = 0;
    uint8_t success = 0;
};

// The candidate tracker's counts of a frame.
struct CandidateFrameCounts
{
    uint64_t tracked = 0;
    uint64_t lost = 0;
    uint64_t converged = 0;
    uint64_t added = 0;
};

// What the initialisation driver clears before each keyframe attempt.
struct KeyframeAttemptBlock
{
    uint64_t values[2] = {};
    int32_t word = 0;
};

// What the map tracker records per level beside the level's statistics.
struct LevelTrackerRecord
{
    uint64_t candidates = 0;
    uint64_t searched = 0;
    float time = 0;
};

// Timings and counts of the map tracker and the relocalisers.
struct TrackerTimings
{
    float mapTrackingTime = 0;
    float relocalisationTime = 0;
    int32_t trackedPoints = 0;
    float referenceFrameTimes[3] = {};  // total, alignment, composition
    // The front end's own: following the point candidates, asking for a
    // keyframe, relocalising by features.
    float imagePointTrackingTime = 0;
    float keyframeCreationTime = 0;
    float featureRelocalisationTime = 0;
};

class SLAMTrackingResult
{
public:
    static constexpr int32_t kLevels = 5;

    SLAMTrackingResult();
    // A front-end reset: the frame counter stays.
    void reset();
    // A frame reaches the trackers: it is counted (the first is number 0)
    // and its blocks start empty.
    void beginFrame(double start);
    void endFrame(float seconds) { frameTime = seconds; }

    double frameStart = 0;
    int32_t frameCounter = -1;
    int32_t reserved = -1;
    int32_t words[2] = {0, 0};
    int32_t trackingLevel = kNoTrackingLevel;
    float trackingPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    // The map tracker's counts of the frame: points tracked, and points it
    // expected to see (the small-image reference gate reads both).
    uint64_t trackedPointCount = 0;
    uint64_t expectedPointCount = 0;
    InitialiserTimings initialiser;
    SmallImageResult smallImage;
    CandidateFrameCounts candidates;
    KeyframeAttemptBlock keyframeAttempt;
    TrackerTimings tracker;
    LevelTrackingStats levels[kLevels];
    LevelTrackerRecord levelRecords[kLevels];
    float frameTime = 0;
    // Seconds the keyframe creator took to insert this frame's keyframe
    // (its making and its command's hand-over).
    float keyframeInsertionTime = 0;
    // Seconds the keyframe selector's decision on this frame took (0 for a
    // plain refusal).
    float keyframeDecisionTime = 0;
    // What a keyframe made of this frame takes: the points measured, the
    // map points expected but not measured, the candidates for new points
    // (the keyframe command swaps them out) and the coupled target's state
    // and pose (-1 and identity without one).
    KitVector<TrackedMapPoint> trackedPoints;
    KitVector<MapPointHandle> untrackedPoints;
    KitVector<NewMapPoint> newPoints;
    int32_t targetState = -1;
    float targetPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

private:
    void clearFrameBlocks();
};

// A frame's result as the keyframe commands hold it: counted, since the
// tracking side keeps using it while the command waits in the back end's
// queue.
class SharedTrackingResult : public KitRefCounted, public SLAMTrackingResult
{
};
}
