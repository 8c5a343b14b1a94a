#pragma once
// The least of the SLAM mapper that its named tasks stand on: the task base
// (name, kind, owner, schedule, the enabled and skip flags, the abort
// request with its hooks) and the SLAM configuration's sections. The mapper
// grows these in place.
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"
#include "Tracking/SLAMMapper/Hooks/DepthFusionSettings.h"
#include "Tracking/SLAMMapper/Hooks/DepthPointSettings.h"
#include "Tracking/SLAMMapper/Hooks/DepthSamplingSettings.h"
#include "Tracking/SLAMMapper/Hooks/LineMappingSettings.h"
#include "Tracking/SLAMMapper/Hooks/MapperSettings.h"

namespace VRIX
{
class InitializerLogger;
class SLAMMapStore;
struct SLAMConfiguration;

// Changes chosen fields of a configuration after its preset.
class SLAMConfigurationEditor
{
public:
    virtual void edit(SLAMConfiguration& configuration) = 0;

protected:
    ~SLAMConfigurationEditor() = default;
};

// The scheduler's values of a task: two leading words nothing reads, then
// the minimum and maximum priority, the weights of a new keyframe and a new
// map point, the starting priority (values, in that order) and the most
// runs per round (-1: no limit), counted from one command batch to the
// next.
struct MapperTaskSchedule
{
    enum Value
    {
        kMinimum,
        kMaximum,
        kKeyframeWeight,
        kPointWeight,
        kStart
    };
    int32_t period = 5;
    int32_t limit = 1000;
    float values[5] = {0.0f, 15.0f, 2.0f, 0.01f, 0.0f};
    int32_t order = -1;

    // A task's own schedule, every field given.
    static MapperTaskSchedule of(int32_t period, int32_t limit, const float (&values)[5], int32_t order)
    {
        MapperTaskSchedule schedule;
        schedule.period = period;
        schedule.limit = limit;
        for (int i = 0; i < 5; ++i)
            schedule.values[i] = values[i];
        schedule.order = order;
        return schedule;
    }
};

class MapperTask
{
public:
    static constexpr int32_t kNameCapacity = 64;

    // owner: the map store the task works on (not retained).
    MapperTask(const char* name, int32_t kind, SLAMMapStore* owner, const MapperTaskSchedule& schedule = {});
    virtual ~MapperTask();
    MapperTask(const MapperTask&) = delete;
    MapperTask& operator=(const MapperTask&) = delete;

    virtual MapperTask* self() { return this; }
    // The abort request, from any thread while the task runs (a command is
    // waiting): once per run, it records the time, starts the abort-latency
    // stopwatch, calls the abort hook and sets the flag the run tests
    // between its items.
    virtual void start();
    virtual void setEnabled(bool enabled) { m_Enabled.store(enabled ? 1 : 0, std::memory_order_relaxed); }
    // The abort hook: called by start on the requesting thread, the run
    // going on at the same time.
    virtual void setSolversHeld() {}
    // The after-run hook: after every run (enabled or not), on the back
    // end's thread.
    virtual void releaseSolvers() {}
    // Is-enabled: zero, and the scheduler's step skips the run (counted as
    // an aborted one).
    virtual int32_t isRunnable() { return 1; }
    virtual int32_t run(MapHandle map, void* resultSink) = 0;
    // A command replaced a map (gave it a new generation): on the back
    // end's thread, between commands; the task forgets what it kept of the
    // old one.
    virtual void onMapChanged() {}
    // The sink the task writes its messages to (not owned; null: none).
    void setLogger(InitializerLogger* logger) { m_Logger.store(logger, std::memory_order_release); }
    InitializerLogger* logger() const { return m_Logger.load(std::memory_order_acquire); }
    bool abortRequested() const { return m_Abort.load(std::memory_order_acquire) != 0; }
    // Before a run: a request of an earlier run does not stop it.
    void clearAbort()
    {
        m_Abort.store(0, std::memory_order_release);
        m_Requested.store(0, std::memory_order_release);
    }

    const char* name() const { return m_Name; }
    int32_t kind() const { return m_Kind; }
    SLAMMapStore* owner() const { return m_Owner; }
    const MapperTaskSchedule& schedule() const { return m_Schedule; }
    bool enabled() const { return m_Enabled.load(std::memory_order_relaxed) != 0; }
    // The back end's task-timing switch, set when the task is added.
    void setTimingEnabled(bool timing) { m_Timing.store(timing ? 1 : 0, std::memory_order_relaxed); }
    bool timingEnabled() const { return m_Timing.load(std::memory_order_relaxed) != 0; }
    // Set from the mapper's thread while a run may be setting up: a run that
    // sees it sets its problem up and stops before solving.
    void setSkip(bool skip) { m_Skip.store(skip ? 1 : 0, std::memory_order_relaxed); }
    bool skipRequested() const { return m_Skip.load(std::memory_order_relaxed) != 0; }
    // When the last abort request came, and the seconds since then.
    KitTimestamp startTime() const;
    double abortLatencySeconds() const;

private:
    char m_Name[kNameCapacity] = {};
    int32_t m_Kind;
    SLAMMapStore* m_Owner;
    mutable KitMutex m_StateLock;  // guards the request time and the stopwatch; a leaf
    MapperTaskSchedule m_Schedule;
    std::atomic<uint8_t> m_Enabled{1};
    std::atomic<uint8_t> m_Timing{0};
    std::atomic<uint8_t> m_Skip{0};
    std::atomic<uint8_t> m_Abort{0};
    std::atomic<uint8_t> m_Requested{0};  // a request of this run has begun
    std::atomic<InitializerLogger*> m_Logger{nullptr};
    KitTimestamp m_StartTime;
    KitStopwatch m_Stopwatch;
};

// The ICP bundle adjuster's section of the SLAM configuration: the enable
// flag first, the solver's iteration setting second.
struct ICPTaskSettings
{
    uint8_t enabled = 0;
    int32_t solverSetting = 10;
};

// The keyframe remover's section of the SLAM configuration: the distance
// histogram's bin ratio and window, the switch, the keyframe count a map
// must exceed, the newest ids kept, the weak-point rule, the share limits a
// shared view exceeds, the needed and shared fractions, the least
// observation entries, the critical-point rule and the texture weighting.
struct KeyframeRemoverSettings
{
    float distanceBinRatio = 1.8f;
    int32_t distanceWindow = 1;
    uint8_t enabled = 1;
    uint64_t minKeyframes = 50;
    uint64_t protectedRecent = 20;
    uint64_t weakPointLimit = 4;
    uint64_t maxWeakPoints = 12;
    uint64_t distanceShareLimit = 1;
    uint64_t directionShareLimit = 1;
    float maxNeededRatio = 0.2f;
    float minSharedRatio = 0.8f;
    uint64_t minObservations = 1;
    uint64_t criticalPointLimit = 3;
    uint8_t weighByTexture = 0;
};

// The BlurD place index's section: its switch (which also registers its
// two tasks), the detector's mode switch (set: the detector's fast mode) and
// the vocabulary tree's file; then the BlurD worker's values: the image
// pixels per detected keypoint (at most 2000 a keyframe), the keyframes
// described per sync pass, the descriptor query's bound on 2 - 2 cos, the
// epipolar test's pixels and the pixel radius of suppression, reprojection
// and outliers.
struct BlurDSettings
{
    uint8_t enabled = 0;
    uint8_t detectorMode = 0;
    StoragePath treeFile{"ukmeans-tree-blurd.ukm", kStorageAuto};
    float pixelsPerFeature = 10.0f;
    int32_t maxKeyframesPerSync = 100;
    float descriptorDistance = 0.25f;
    float epipolarDistance = 5.0f;
    float pixelRadius = 3.0f;
};

// The map store's section of the SLAM configuration, with the limits its
// map readers hold outside files to.
struct MapStoreSettings
{
    uint8_t publishSnapshots = 1;
    uint8_t revisionExport = 0;
    uint8_t exportWithoutSwitches = 0;
    uint8_t exportKeyframeFeatures = 0;
    StoragePath exportFile{"MapRevisions.x3d", kStorageFull};
    uint8_t renumberGroupsAfterLoad = 0;
    // The keyframe pixels one map text file may decode (all its images
    // together), and the widest or tallest image it may hold.
    uint64_t maxKeyframePixels = uint64_t(1) << 28;
    int32_t maxKeyframeImageSide = 8192;
};

// The mapper back end's section of the SLAM configuration.
struct BackendSettings
{
    uint8_t tasksOn = 1;
    uint8_t blurDWorker = 0;
    uint8_t depthFusionWorker = 0;
    // No thread: commands run on the thread that queues them.
    uint8_t synchronous = 0;
    // Else the 32-entry ring the back end polls.
    uint8_t blockingQueue = 1;
    // Handed to each task as it is added: its runs are timed.
    uint8_t taskTiming = 1;
    // The thread hook: pin the back end's thread to a processor (an empty
    // platform hook here; nothing else depends on it).
    uint8_t pinThread = 0;
    // Map loads run as a native thread of the platform.
    uint8_t nativeThreadLoads = 0;
    // Where the back end's activity timeline is written when it goes (an
    // empty path: nowhere).
    StoragePath timelineFile;
    // The keyframe pruning's traces ("centre.csv", "data.csv" and its
    // report) are written, in the working folder, only while this is set.
    uint8_t pruningTrace = 0;
};

// The map-point candidates' section of the SLAM configuration: the bounds
// on a candidate's relative inverse-depth variance and observation counts
// for "ready" and "converged", when its world point starts to follow the
// estimate, and whether updates compute the world covariance.
struct CandidateSettings
{
    float maxRelativeVarianceConverged = 0.00035f;
    float maxRelativeVarianceReady = 0.02625f;
    uint64_t minObservationsConverged = 6;
    uint64_t minObservationsReady = 4;
    uint64_t minObservationsToMove = 2;
    uint8_t computeCovariance = 0;
};

// The small-image tracker's section: its switches, how long after a
// reference it tracks (0 or less: no limit), the alignment's error bound and
// its growth per frame, the tiny image's wanted pixel count, the share of
// valid pixels, the mode (0 rotation, 1 pose from 3D points) and the gate a
// new reference's tracking result must pass.
struct SmallImageSettings
{
    uint8_t enabled = 1;
    uint8_t gateReference = 1;
    uint8_t asHypothesis = 1;  // the front end adds its pose to the map tracker's priors
    int32_t maxFrames = 15;
    float baseMaxError = 0.1f;
    int32_t targetPixels = 1500;
    int32_t minValidPercent = 35;
    int32_t mode = 1;
    float errorGrowth = 0.99f;
    float maxReferenceError = 2.0f;
    uint64_t minReferenceMeasured = 50;
    uint64_t minReferencePoints = 10;
};

// The small-blurred-image relocaliser's section: its switch, how a matched
// thumbnail becomes a pose (0 a rotation of the keyframe's camera, 1 a pose
// from the keyframe's points) and the largest alignment error it keeps.
struct SBISettings
{
    uint8_t enabled = 1;
    int32_t poseMode = 0;
    float maxAlignmentError = 0.03f;
};

// The reference-frame tracker's section: when a frame may become a
// reference (tracked points, contrast), its trackers' mode and acceptance,
// when the current reference counts as weak and when reference 0 is taken
// back.
struct ReferenceFrameSettings
{
    uint8_t enabled = 1;
    int32_t minTrackedPoints = 50;
    int32_t trackerMode = 0;
    float alignmentErrorLimit = 0.1f;
    int32_t alignmentMinPercent = 35;
    int32_t goodPercent = 60;
    float goodError = 0.05f;
    float fallbackScore = 50.0f;
    float minContrast = 25.0f;
};

// The two-view initialiser's section: when a feature has seen enough
// parallax (cosine below parallaxCosine, 8 degrees), the parallax carried
// features start with after a re-anchoring, the keypoints a reference needs,
// the estimators' pixel threshold, the switches of its modes and routes and
// the estimators' sampling values.
struct InitializerSettings
{
    float parallaxCosine = 0.9902681f;
    float reanchorCosine = 0.9956794f;
    uint64_t minKeypoints = 75;
    float pixelThreshold = 1.5f;
    uint8_t redetect = 0;
    uint8_t useAuxTracker = 0;
    uint8_t useHomographyRoute = 1;
    uint8_t useEssentialRoute = 1;
    uint8_t twoPasses = 0;
    float earlyExitFraction = -0.2f;
    uint8_t robust = 0;
    float robustPixels = 5.0f;
    float homographyConfidence = 0.995f;
    float homographyOutlierRatio = 0.7f;
    uint64_t estimatorMinIterations = 25;
    uint64_t estimatorMaxIterations = 500;
    uint8_t essentialIndexCheck = 1;
};

// The FIT report's section: nothing is recorded or written while
// disabled; log target 1 also writes the summary lines to the log file.
struct FITSettings
{
    int32_t logTarget = 2;
    uint8_t enabled = 0;
    StoragePath logFile{"FITLogger.txt", kStorageData};
};

// The KPI loggers' section: the switches, the output bits (bit 0 the
// files, bit 1 the console) and the files of each logger, in the kit's data
// folder.
struct KPISettings
{
    static constexpr uint32_t kToFiles = 1;
    static constexpr uint32_t kToConsole = 2;
    uint8_t enabled = 0;
    uint8_t extended = 0;
    uint32_t outputBits = kToConsole;
    StoragePath deviceFile{"KPILogger_Device.txt", kStorageData};
    StoragePath rendererFile{"KPILogger_Renderer.txt", kStorageData};
    StoragePath frontEndFile{"KPILogger_FrontEnd.txt", kStorageData};
    StoragePath frontEndExtFile{"KPILogger_FrontEndExt.txt", kStorageData};
    StoragePath backEndFile{"KPILogger_BackEnd.txt", kStorageData};
};

// How a new map starts (2 from a tracked target, 3 from two views, 4 from
// a depth image, 5 at a target's pose; the front end writes the mode), how
// many frames come first, whether the target's keypoints make the first
// keyframe and whether the depth start needs gravity.
struct MapInitSettings
{
    int32_t mode = 2;
    int32_t minFrames = 0;
    uint8_t targetKeyframe = 0;
    uint8_t targetKeypointFlag = 0;
    uint8_t requireAccelerometer = 1;
};

// The SLAM front end's switches (off unless a default is given): keep the
// per-frame output lists, put a tracked target's pose in place of the
// tracked one, adopt the map's camera once it was adjusted, remove the
// keyframes made at run time after the lost-time limit (milliseconds), let
// a snapshot without points count as a map (both of the first pair, or both
// of the second with a target reference), report a lost state and take
// point normals from the image; tracking itself (on: the front end's
// constructor sets it) and the coverage mask.
struct FrontEndSettings
{
    uint8_t trackingEnabled = 1;
    uint8_t buildCoverageMask = 0;
    uint8_t keepOutputs = 0;
    uint8_t forceExternalPose = 0;
    uint8_t adoptMapCalibration = 0;
    uint8_t removeOnlineKeyframesWhenLost = 0;
    int32_t lostTimeLimitMs = 2147483647;
    uint8_t emptyMapCounts[2] = {0, 0};
    uint8_t emptyMapWithTargetCounts[2] = {0, 0};
    uint8_t reportLost = 0;
    uint8_t normalsFromImage = 0;
};

// The map densifier's section: the six detector thresholds (cell texture
// and corner thresholds, low to high) handed to its corner detector, the
// score a good patch observation reaches and the mean good score a depth
// hypothesis must exceed, the partner ranking's weights (camera distance,
// image overlap, mean depth), the parallax a new point must exceed
// (radians), the least triangulation quality (exceeded), whether detection
// is skipped, and its task's least live keyframe count and switches.
struct DensifierSettings
{
    int32_t detector[6] = {5, 15, 15, 25, 25, 35};
    int32_t goodScore = 100;
    int32_t meanGoodScore = 110;
    float weightDistance = 1.0f;
    float weightOverlap = 1.0f;
    float weightDepth = 0.0f;
    float minAngle = 0.0872665f;
    float minTriangulationQuality = 0.0f;
    int32_t skipDetection = 0;
    int32_t minKeyframes = 5;
    uint8_t cancellable = 1;
    uint8_t wrapAround = 1;
};

// The map tracker's point measurement: its switches, the depth check's
// tolerances and, per pass (the first level, the following coarse levels,
// the final pass), the search radius, the point budget and how many
// candidates per budgeted point may be examined.
struct PointTrackerSettings
{
    uint8_t enabled = 1;
    uint8_t scoreWeighting = 1;
    uint8_t radialWeighting = 0;
    uint8_t orderedFinalPass = 0;
    float finalWindowFactor = 1.05f;
    uint8_t earlyAccept = 1;
    uint8_t earlyExit = 1;
    int32_t minBudgetPercent = 100;
    uint8_t adaptiveScore = 1;
    float depthTolerance = 0.06f;
    float depthToleranceRatio = 0.07f;
    int32_t firstSearchRadius = 5;
    uint64_t firstBudget = 40;
    float firstCandidateFactor = 5.0f;
    int32_t nextSearchRadius = 5;
    uint64_t nextBudget = 40;
    float nextCandidateFactor = 4.0f;
    int32_t finalSearchRadius = 3;
    uint64_t finalBudget = 300;
    float finalCandidateFactor = 2.0f;
    uint8_t scaleAdaptive = 0;
    uint8_t lowCountBonus = 1;
};

// The geometric check of a level's tracked points: hypotheses per pass,
// points scored per hypothesis, and per mode (the final pass is strict) the
// inlier distance in level pixels, the wider one used when fewer than the
// wanted inliers are found, and (strict only) the most passes.
struct VerifierSettings
{
    int32_t maxHypotheses = 25;
    int32_t maxScoredPoints = 40;
    float inlierThreshold = 2.0f;
    float fallbackThreshold = 3.0f;
    int32_t minInliers = 20;
    float inlierThresholdStrict = 1.5f;
    float fallbackThresholdStrict = 2.5f;
    int32_t minInliersStrict = 300;
    int32_t passes = 3;
};

// The front-end pose tracker: its switches (tracking, map tracking), the
// final pass's iterations and robust floor (pixels), the start level (-1:
// from the frame's size), the robust cost (which also picks the quality
// from the point statistics over the one from the error) and the quality
// variant (1; 0 the second, with spread and smoothness).
struct PoseTrackerSettings
{
    uint8_t trackingEnabled = 1;
    int32_t finalPassIterations = 3;
    float finalPassRobustFloor = 1.0f;
    int32_t startLevel = -1;
    uint8_t robustCost = 1;
    uint8_t qualityVariant = 1;
    int32_t initialMode = 0;
    uint8_t mapTracking = 1;
};

// The depth of a level's tracked points read from a metric depth image, a
// small extra term of the map tracker's refinement when switched on.
struct PointDepthSettings
{
    uint8_t enabled = 0;
    float weight = 0.01f;
};

// The map relocaliser's block: the solver's outlier ratio, least and most
// samples; the least matches a map needs (minCorrespondences + 3); the
// switches (the match count as the solver's pre-test, its one-identity
// rule, the quarter-resolution query, a switch that refuses dumping,
// pruning, matching, centroid voting) and the vote a peak needs; the
// correspondence dump and its folder.
struct RelocalisationSettings
{
    // While clear, the Relocator's adapter hands the engine no frame.
    uint8_t enabled = 1;
    // The relocaliser runs while fewer maps than this are tracked.
    int32_t mapLimit = 1;
    float solverValueA = 0.75f;
    int32_t solverValueB = 50;
    int32_t solverValueC = 500;
    int32_t minCorrespondences = 18;
    uint8_t solverSwitchA = 0;
    uint8_t solverSwitchB = 0;
    uint8_t coarseLevel = 0;
    uint8_t extraSwitch = 0;
    uint8_t pruneSwitch = 0;
    uint8_t matchSwitch = 1;
    uint8_t voteSwitch = 0;
    int32_t voteThreshold = 3;
    uint8_t dumpSwitch = 0;
    KitString dumpFolder = KitString(".");
};

// The keyframe depth tracker's section: its switch, the keyframes it
// tracks against, the deepest pyramid level it uses, the points of its
// final pass and its weight in the pose refinement; depth relocalisation's
// switch with the bounds a relocalised pose must meet (RMS error, coverage,
// inlier ratio, conditioning) and the farthest correspondence (metres); and
// whether depth is exported.
struct KeyframeDepthSettings
{
    uint8_t trackingEnabled = 0;
    int32_t keyframes = 3;
    int32_t deepestLevel = 0;
    int32_t finalPassPoints = 50;
    float weight = 0.1f;
    uint8_t relocalisation = 0;
    float maxRms = 0.01f;
    float minCoverage = 0.2f;
    float minInlierRatio = 0.2f;
    float maxConditioning = 8.0f;
    float maxCorrespondenceDistance = 0.1f;
    uint8_t exportDepth = 0;
};

// The volume depth tracker's section: its switch (off: the map tracker
// does not align depth to the fused volume), the step between the depth
// pixels it samples (in both directions), and whether each sample takes its
// value and gradient from the block's interpolant at once (else the
// gradient by differences when the normal equations are made).
struct VolumeTrackerSettings
{
    uint8_t enabled = 0;
    int32_t pixelStep = 4;
    uint8_t analyticGradients = 1;
};

// The coupler's section: its engine steps only with couplerEnabled;
// alignTargetToMap enables aligning targets to the map, the relocaliser's
// corrections and the coupler's published poses. A keyframe needs the
// initial point count (-1: any) first, then the relative camera distance or
// viewing-angle change (the large-map pair from largeMapSize of the map's
// second size counter on) after minFramesBetween frames, and none comes
// once a size counter reaches its limit; the pose registration filter runs
// (and its poses are published) only with usePoseRegistration. The two
// values between the pairs take part in no decision.
struct CouplingSettings
{
    uint8_t couplerEnabled = 0;
    uint8_t alignTargetToMap = 0;
    int32_t minInitialPoints = -1;
    float distanceRatio = 0.3f;
    float unusedSmall = 0.01f;
    float angleFraction = 0.4f;
    uint64_t minFramesBetween = 1;
    uint8_t usePoseRegistration = 0;
    int32_t mapSizeLimit1 = 2147483647;
    int32_t mapSizeLimit2 = 2147483647;
    int32_t largeMapSize = 2147483647;
    float distanceRatioLarge = 0.6f;
    float unusedLarge = 0.4f;
    float angleFractionLarge = 3.0f;

    bool operator==(const CouplingSettings&) const = default;
};

// An int32 setting that may be written once after the record is shared,
// while the group's nodes read it on their own threads: its reads and its
// write are whole (relaxed atomics; it orders nothing else). Copied as a
// value with the record.
class SharedInt32Setting
{
public:
    SharedInt32Setting(int32_t value = 0) : m_Value(value) {}
    SharedInt32Setting(const SharedInt32Setting& other) : m_Value(other.load()) {}
    SharedInt32Setting& operator=(const SharedInt32Setting& other)
    {
        store(other.load());
        return *this;
    }
    int32_t load() const { return m_Value.load(std::memory_order_relaxed); }
    void store(int32_t value) { m_Value.store(value, std::memory_order_relaxed); }

private:
    std::atomic<int32_t> m_Value;
};

// The keyframe linker's section: its switch, the search radius (pixels,
// truncated; below 1 means 3), the keyframes that must be added before a
// treated point is treated again, and whether a point the first search
// misses is searched again over its projected uncertainty.
struct KeyframeLinkerSettings
{
    uint8_t enabled = 1;
    float searchRadius = 2.0f;
    int64_t minAge = 5;
    uint8_t regionSearch = 0;
};

// The terrain block: what terrain construction reads at every pass, in
// the units of the initial area's unit scale (millimetres at 1000). The
// values are the smart-terrain presets'; construction stays off until a
// preset that uses smart terrain sets it.
struct TerrainParameters
{
    uint8_t constructionEnabled = 0;
    float firstValue = 12.0f;  // read by none of the construction's stages
    float clusterRadius = 50.0f;
    uint32_t minPropPoints = 10;
    float propHeight = 20.0f;
    // The surface probability an observation must reach to vote for its cell.
    float observationThreshold = 0.5f;
    // The warm-up's keyframe count and the votes a cell needs.
    uint32_t keyframeCount = 1;
    uint8_t useMapLines = 1;
    float spreadLimit = 0.0f;  // squared units; 0 or less: no spread test
    uint8_t maximumAreaEnabled = 0;
    float maximumArea[4] = {0, 0, 0, 0};  // minimum x, minimum y, maximum x, maximum y
    uint8_t cellMode = 1;
    uint8_t navMeshEnabled = 1;
    float navMeshPadding = 0.0f;
};

// The SLAM configuration record the SLAM nodes of one group share: the
// blocks these areas read, with their defaults; the presets set what they
// are known to set.
struct SLAMConfiguration
{
    // Every value back to its default.
    void setDefaults() { *this = SLAMConfiguration(); }
    void applyImageTargetPreset();
    void applyReconstructionFromTargetPreset();
    void applyReconstructionFromEnvironmentPreset();
    void applyNamedGroupPreset();

    // The SLAM data folder and text a configuration names (empty: none).
    StoragePath dataPath{"", kStorageFull};
    KitString dataText;
    // The processing mode a configuration names ("SW": in software).
    KitString processingMode = KitString("SW");

    // While clear, the mapper-triggered source polls nothing.
    uint8_t mapperTriggeredSource = 0;
    BackendSettings backend;
    MapStoreSettings mapStore;
    BlurDSettings blurD;
    // The viewer the map stream client connects to; empty: none.
    KitString mapStreamHost;
    float icpScale = 0.0f;  // written just before the ICP flag
    ICPTaskSettings icp;
    // The ICP preset's further values, kept in order until the settings
    // they feed are built.
    int32_t icpPresetIntegers[17] = {};
    float icpPresetFloats[8] = {};
    // Patch warps follow the lens distortion when set.
    uint8_t distortedWarp = 0;
    // The NCC score (NCC x 128) a patch search must reach.
    int32_t nccAcceptScore = 90;
    CandidateSettings candidates;
    KeyframeRemoverSettings keyframeRemover;
    SmallImageSettings smallImage;
    SBISettings sbi;
    ReferenceFrameSettings referenceFrame;
    InitializerSettings initializer;
    MapInitSettings mapInit;
    FITSettings fit;
    KPISettings kpi;
    FrontEndSettings frontEnd;
    DepthSamplingSettings depthSampling;
    // The map densifier task runs only with this set.
    uint8_t densifierEnabled = 0;
    DensifierSettings densifier;
    PointTrackerSettings pointTracker;
    // The adaptive score threshold's bounds (read once per process).
    int32_t scoreLow = 85;
    int32_t scoreHigh = 105;
    // A new keyframe searches the points the tracker did not measure over
    // three pyramid levels instead of one.
    uint8_t wideSearch = 0;
    // Map points are searched only from keyframes with image flags.
    uint8_t requireKeyframeFlags = 0;
    // The SLAM tracker's keyframe corners: the most one detection keeps,
    // and the quota of a grid cell (-1 until the first detection chooses
    // 20, 28 or 35 by the frame's height: the one value written after the
    // record is shared).
    int32_t maxCorners = 400;
    SharedInt32Setting cornersPerCell{-1};
    // The SLAM tracker asks the image-target tracker for correspondences
    // explicitly, every second frame; without target and marker lists the
    // SLAM tracker and the coupler accept any usable target pose.
    uint8_t requestTargetCorrespondences = 0;
    uint8_t coupleAnyTarget = 1;
    // The SLAM tracker's core takes frames only while set.
    int32_t trackerEnabled = 1;
    // The outlier remover's switch and the reprojection error (pixels)
    // beyond which an observation is an outlier; the patch-normal task's
    // switch.
    int32_t outlierRemovalEnabled = 1;
    float outlierMaxReprojectionError = 3.0f;
    int32_t patchNormalsEnabled = 1;
    // The map's meshing: on, from the map points, aligned to a plane,
    // exported with a texture, and its extent (metres).
    uint8_t meshEnabled = 1;
    uint8_t meshFromPoints = 0;
    uint8_t meshAlignToPlane = 0;
    uint8_t meshExportTexture = 0;
    float meshExtent = 10.0f;
    KeyframeLinkerSettings keyframeLinker;
    // The geometric check of a level's measurements.
    uint8_t verifyTrackedPoints = 0;
    // The map tracker's patch search: the score a match must reach and the
    // least texture a template must hold.
    int32_t patchAcceptScore = 85;
    int32_t patchMinTemplateVariance = 1500;
    VerifierSettings verifier;
    // The tracking point selector: the seed of its random choices (negative:
    // from the clock), and the shares of last frame's matches not re-used,
    // the worst first, then at random.
    int32_t pointSelectionSeed = -1;
    int32_t reuseDropWorstPercent = 5;
    int32_t reuseRandomDropPercent = 5;
    PoseTrackerSettings poseTracker;
    PointDepthSettings pointDepth;
    KeyframeDepthSettings keyframeDepth;
    VolumeTrackerSettings volumeTracker;
    DepthFusionSettings depthFusion;
    RelocalisationSettings relocalisation;
    DepthPointSettings depthPoints;
    CouplingSettings coupling;
    KeyframeCreationSettings keyframeCreation;
    KeyframeScaleSettings keyframeScale;
    KeyframeSelectionSettings keyframeSelection;
    EdgeTrackingSettings edgeTracking;
    // The depth-sample term of the map tracker's refinement is pointDepth.
    DepthTrackingSettings depthTracking;
    BundleAdjustmentSettings bundleAdjustment;
    ICPFeatureSettings icpFeatures;
    // The map manager resets a map nobody tracks while it has fewer than
    // twice this many points.
    int32_t smallMapPointThreshold = 18;
    TerrainParameters terrain;
    LineMappingConfig lines;
};
}
