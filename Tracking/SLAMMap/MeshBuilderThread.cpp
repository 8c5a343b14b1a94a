/*
 * Runs a worker thread that waits for a wake signal and turns the owner's fused depth volume into
 * meshes, one pass per wake. Other threads steer it through atomic flags, a mode and a pending
 * frame, and the worker acts on them between passes. A pass either meshes the changed blocks and
 * publishes the result, or rebuilds the whole volume and exports it to a file. Each pass borrows a
 * copy of the keyframe cache from the owner and hands it back at the end.
 */
#include "Tracking/SLAMMap/MeshBuilderThread.h"

#include "Tracking/SLAMMap/DepthFusion.h"
#include "Tracking/SLAMMap/DepthImages.h"

namespace VRIX
{
MeshBuilderThread::MeshBuilderThread(DepthFusion* owner, const DepthFusionSettings* settings)
    : m_Owner(owner), m_Settings(settings), m_MeshSet(new ReconstructionMeshSet())
{
    m_BlockCache.max_load_factor(1.0f);
    if (settings->texturing != 0)
        m_Texturer.reset(new MeshTexturer());
}

MeshBuilderThread::~MeshBuilderThread() = default;

// The incremental pass copies both calibrations under this same lock, so it cannot pair a new
// colour calibration with an old depth one.
void MeshBuilderThread::setCalibrations(const CameraCalibration& colour, const CameraCalibration& depth)
{
    KitLockGuard<KitMutex> guard(m_CalibrationLock);
    m_ColourCalibration.assign(colour);
    m_DepthCalibration.assign(depth);
    if (m_Texturer)
        m_Texturer->setDepthCalibration(depth, m_Settings->textureSize, m_Settings->textureParameters);
}

void MeshBuilderThread::requestReset()
{
    // The flag is set before the wake, so a worker that wakes up finds it. The clearing is left to
    // the worker, because passes use the block cache without a lock.
    m_ResetRequested.store(true, std::memory_order_release);
    m_Wake.set();
}

void MeshBuilderThread::handOverSnapshot(DepthFrame* frame)
{
    if (m_Settings->texturing != 0)
    {
        KitLockGuard<KitMutex> guard(m_PendingLock);
        // One frame is kept: a newer one replaces a frame the worker has not yet taken. Without
        // texturing the frame is dropped and the call merely wakes the worker.
        m_Pending = frame;
    }
    m_Wake.set();
}

void MeshBuilderThread::stopAndJoin()
{
    m_StopRequested.store(true, std::memory_order_release);
    // The worker may be asleep in its wait; without this signal the join could block forever.
    m_Wake.set();
    join();
}

void MeshBuilderThread::setMode(int32_t mode)
{
    m_Mode.store(mode, std::memory_order_release);
    // Progress restarts with the mode, so a finished rebuild's 100 is not read as the new mode's
    // progress.
    m_Progress.store(0, std::memory_order_release);
}

MeshPassStatistics MeshBuilderThread::statistics() const
{
    KitLockGuard<KitMutex> guard(m_StatisticsLock);
    return m_Statistics;
}

void MeshBuilderThread::clearStatistics()
{
    KitLockGuard<KitMutex> guard(m_StatisticsLock);
    m_Statistics = MeshPassStatistics();
}

void MeshBuilderThread::run()
{
    while (!m_StopRequested.load(std::memory_order_acquire))
    {
        if (m_ResetRequested.load(std::memory_order_acquire))
        {
            m_BlockCache.clear();
            m_CachedBlocks.store(0, std::memory_order_release);
            m_MeshSet->clearMeshes();
            m_ResetRequested.store(false, std::memory_order_release);
            // Tests the stop flag again before waiting, so a stop that came during the clearing is
            // noticed.
            continue;
        }
        m_Wake.wait();
        // A wake says nothing about its cause, so both flags are tested before a pass starts: stop
        // leaves the loop, and reset goes back to clear the cache first.
        if (m_StopRequested.load(std::memory_order_acquire))
            break;
        if (m_ResetRequested.load(std::memory_order_acquire))
            continue;
        pass();
    }
    m_Busy.store(false, std::memory_order_release);
}

void MeshBuilderThread::pass()
{
    SmartPtr<DepthFrame> frame;
    {
        KitLockGuard<KitMutex> guard(m_PendingLock);
        frame = m_Pending;
        // Taken and emptied in one locked step, so a frame is textured at most once and one handed
        // over meanwhile waits for the next pass.
        m_Pending = nullptr;
    }
    m_Busy.store(true, std::memory_order_release);
    std::vector<KeyframeCacheEntry> keyframes;
    m_Owner->copyKeyframeCache(keyframes);
    // Starts from defaults and later replaces the published statistics whole, so figures do not
    // add up across passes.
    MeshPassStatistics statistics;
    switch (m_Mode.load(std::memory_order_acquire))
    {
    case kModeRefresh: {
        DepthFusionVolume copy;
        m_Owner->copyVolume(copy);
        m_Mode.store(kModeIncremental, std::memory_order_release);
        break;
    }
    case kModeFullRebuild:
        fullRebuild(keyframes, statistics);
        break;
    default:
        incremental(keyframes, frame.get(), statistics);
        break;
    }
    {
        KitLockGuard<KitMutex> guard(m_StatisticsLock);
        m_Statistics = statistics;
    }
    // Colouring reads the keyframe images: only the colouring variants
    // still need them.
    const bool colouring = m_Owner->firstMeshingSwitch() || m_Owner->secondMeshingSwitch();
    for (KeyframeCacheEntry& entry : keyframes)
        entry.imagesNeeded = colouring ? 1 : 0;
    // Also reached after an interrupted rebuild, so the owner gets its entries back whichever
    // branch ran.
    m_Owner->returnKeyframeCache(keyframes);
    m_Passes.fetch_add(1, std::memory_order_acq_rel);
    m_Busy.store(false, std::memory_order_release);
}

// Chooses one of four outputs: coloured from keyframes, smoothed and coloured, textured, or plain.
// The first switch wins when both are on. All builders share the block cache, which carries
// unchanged blocks over from earlier passes.
void MeshBuilderThread::incremental(const std::vector<KeyframeCacheEntry>& keyframes, DepthFrame* frame,
                                    MeshPassStatistics& statistics)
{
    // Marks progress as not applicable: there is a percentage during a full rebuild only.
    m_Progress.store(-1, std::memory_order_release);
    DepthFusionVolume changed;
    m_Owner->copyChangedBlocks(changed);
    MeshChannels merged;
    SmartPtr<MeshBuffer> mesh0 = m_MeshSet->meshAt(0);
    // Local copies let the lock go before the long meshing work, so setting a calibration does not
    // wait for a pass.
    CameraCalibration colour, depth;
    {
        KitLockGuard<KitMutex> guard(m_CalibrationLock);
        colour.assign(m_ColourCalibration);
        depth.assign(m_DepthCalibration);
    }
    if (m_Owner->firstMeshingSwitch())
    {
        buildColouredMeshFromKeyframes(changed, m_BlockCache, merged, m_Tables, *m_Settings, keyframes, colour, depth,
                                       statistics);
        publishColouredMesh(merged, *mesh0, statistics);
    }
    else if (m_Owner->secondMeshingSwitch())
    {
        buildSmoothedColouredMesh(changed, m_BlockCache, merged, m_Tables, *m_Settings, keyframes, colour, depth,
                                  statistics);
        publishMesh(merged, *mesh0, statistics);
    }
    else
    {
        buildMesh(changed, m_BlockCache, merged, m_Tables, *m_Settings, statistics);
        // A pass woken without a frame, or with one lacking depth, falls through to the plain
        // mesh.
        if (m_Settings->texturing != 0 && m_Texturer && frame != nullptr && frame->depth)
        {
            // Only texture data lets the textured meshes be published.
            ImageBuffer32 metres;
            DepthImageAsMetres(*frame->depth, metres);
            SmartPtr<KitRefCounted> data = m_Texturer->prepare(frame->pose, metres);
            // When the texturer returns nothing, no mesh is published in this pass and the earlier
            // ones stay in place.
            if (data)
            {
                m_Texturer->segmentAndTexture(merged, m_Settings->keepFloor != 0, m_TexturedMesh);
                publishTexturedMeshes(m_TexturedMesh, *mesh0, *m_MeshSet->meshAt(1), statistics);
            }
        }
        else
        {
            publishMesh(merged, *mesh0, statistics);
        }
    }
    m_CachedBlocks.store(m_BlockCache.size(), std::memory_order_release);
}

// Works from a copy of the whole volume and bypasses the block cache. The extraction is given the
// stop flag, so shutdown need not wait for a large volume to finish.
void MeshBuilderThread::fullRebuild(const std::vector<KeyframeCacheEntry>& /*keyframes*/,
                                    MeshPassStatistics& statistics)
{
    DepthFusionVolume volume;
    m_Owner->copyVolume(volume);
    extractFullVolume(volume, m_FullMesh, m_Tables, m_Settings->meshMinimumWeight, statistics, &m_Progress,
                      m_StopRequested);
    if (m_StopRequested.load(std::memory_order_acquire))
        return;  // interrupted: no final mesh, the mode stays
    // Lives for the export alone; the published mesh set is not changed by a rebuild.
    SmartPtr<MeshBuffer> finalMesh(new MeshBuffer());
    buildFinalMesh(m_FullMesh, m_Settings->weldFinalMesh != 0, *finalMesh, statistics);
    ExportMeshX3D(m_Settings->meshFile.path().c_str(), *finalMesh, 1, nullptr, 0);
    // Progress and the rebuilt flag are stored after the export call has returned, so whoever sees
    // them set knows the export has been attempted. Going back to incremental keeps the next wake
    // from rebuilding again.
    m_Progress.store(100, std::memory_order_release);
    m_Rebuilt.store(true, std::memory_order_release);
    m_Mode.store(kModeIncremental, std::memory_order_release);
}
}
