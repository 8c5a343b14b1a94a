#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

#include <cstring>

namespace VRIX
{
MapperTask::MapperTask(const char* name, int32_t kind, SLAMMapStore* owner, const MapperTaskSchedule& schedule)
    : m_Kind(kind), m_Owner(owner), m_Schedule(schedule)
{
    if (name != nullptr)
        std::strncpy(m_Name, name, kNameCapacity - 1);
}

MapperTask::~MapperTask() = default;

void MapperTask::start()
{
    // One request per run calls the hook; the flag goes last, so that a run
    // that sees it finds the hook done.
    uint8_t clear = 0;
    if (!m_Requested.compare_exchange_strong(clear, 1, std::memory_order_acq_rel))
        return;
    {
        KitLockGuard<KitMutex> guard(m_StateLock);
        m_StartTime = KitTimestamp::now();
        m_Stopwatch.start();
    }
    setSolversHeld();
    m_Abort.store(1, std::memory_order_release);
}

KitTimestamp MapperTask::startTime() const
{
    KitLockGuard<KitMutex> guard(m_StateLock);
    return m_StartTime;
}

double MapperTask::abortLatencySeconds() const
{
    KitLockGuard<KitMutex> guard(m_StateLock);
    return m_Stopwatch.elapsedSeconds(true);
}

// A target fixes the scale and most of the pose, so candidates may become
// map points on far looser depth estimates than in a map of its own.
static void LoosenCandidates(CandidateSettings& candidates)
{
    candidates.maxRelativeVarianceConverged = 0.01f;
    candidates.maxRelativeVarianceReady = 0.75f;
}

// Target and reconstruction maps stay small: the remover works on them from
// a dozen keyframes on and keeps only the last six ids.
static void KeepSmallMapsLean(KeyframeRemoverSettings& remover)
{
    remover.minKeyframes = 12;
    remover.protectedRecent = 6;
}

// Keyframes of these profiles keep copies of the frame's images.
static void CopyFrameImages(KeyframeCreationSettings& creation)
{
    creation.shareFrameImages = 0;
}

void SLAMConfiguration::applyImageTargetPreset()
{
    mapperTriggeredSource = 0;
    LoosenCandidates(candidates);
    KeepSmallMapsLean(keyframeRemover);
    // Extended tracking times no task; its keyframes take the scale from
    // the target's pose.
    backend.taskTiming = 0;
    CopyFrameImages(keyframeCreation);
    keyframeScale.scaleMode = 2;
}

// The terrain block of a reconstruction: the smart-terrain values, with
// construction on.
static void BuildTerrain(TerrainParameters& terrain)
{
    terrain = TerrainParameters();
    terrain.constructionEnabled = 1;
}

void SLAMConfiguration::applyReconstructionFromTargetPreset()
{
    BuildTerrain(terrain);
    mapperTriggeredSource = 1;
    LoosenCandidates(candidates);
    KeepSmallMapsLean(keyframeRemover);
    // The reconstruction weighs each new point by its covariance, and its
    // adjustments keep theirs; its keyframes are scaled from the pose and
    // keep their colour.
    candidates.computeCovariance = 1;
    bundleAdjustment.computeCovariances = 1;
    CopyFrameImages(keyframeCreation);
    keyframeScale.scaleMode = 2;
    keyframeCreation.keepColourImage = 1;
}

void SLAMConfiguration::applyReconstructionFromEnvironmentPreset()
{
    BuildTerrain(terrain);
    mapperTriggeredSource = 1;
    KeepSmallMapsLean(keyframeRemover);
    // Smart terrain: no task timing, the back end's thread hook on.
    backend.taskTiming = 0;
    backend.pinThread = 1;
    // No bundle adjustment at any scale.
    bundleAdjustment.localWindowKeyframes = 0;
    bundleAdjustment.regionalWindowKeyframes = 0;
    bundleAdjustment.globalAdjustmentEnabled = 0;
    CopyFrameImages(keyframeCreation);
    // The only set-up that maps lines: with frame selection, against every
    // keyframe in reach, refined with the verification views; new lines from
    // planes at least a degree apart.
    lines.lineMappingEnabled = 1;
    lines.unreadFloats[1] = -1.0f;
    lines.maxPlaneCosine = 0.9998477f;
    lines.frameSelectionEnabled = 1;
    lines.matchAllKeyframes = 1;
    lines.refineWithViews = 1;
    lines.singleKeyframeThreshold = 0.003f;
    lines.gradientThreshold = 10;
}

void SLAMConfiguration::applyNamedGroupPreset()
{
    keyframeRemover.enabled = 0;
    // Object recognition: no bundle adjustment at any scale, keyframes
    // found by the second nearest-keyframe mode, and small maps are smaller.
    bundleAdjustment.localWindowKeyframes = -1;
    bundleAdjustment.regionalWindowKeyframes = -1;
    bundleAdjustment.globalAdjustmentEnabled = 0;
    CopyFrameImages(keyframeCreation);
    keyframeCreation.nearestKeyframeMode = 2;
    smallMapPointThreshold = 14;
}
}
