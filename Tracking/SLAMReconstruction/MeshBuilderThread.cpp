/*
 * Runs the meshing thread: other threads leave requests as atomic flags or as data under small
 * locks and then set the wake event, and the loop turns them into passes. A pass copies the
 * owner's keyframes, does the work of the current mode, stores its statistics and hands the
 * keyframe flags back. Incremental passes publish into the shared mesh set, while a full rebuild
 * fills a separate final mesh. The long work runs on the builder's own copies, so locks around
 * calibrations, pending frame and results are held briefly. The thread has to be stopped and
 * joined before the object is destroyed.
 */
#include "Tracking/SLAMReconstruction/MeshBuilderThread.h"

#include <chrono>

#include "Tracking/Geometry/PoseMath.h"

#include "Tracking/SLAMReconstruction/DepthFusion.h"

namespace VRIX
{
MeshBuilderThread::MeshBuilderThread(DepthFusion* owner, const DepthFusionSettings* settings)
    : m_Owner(owner), m_Settings(settings), m_MeshSet(new ReconstructionMeshSet())
{
    m_BlockCache.max_load_factor(1.0f);
    // Whether surfaces are segmented is decided once, here. Later code tests the pointer, not the
    // setting, so changing the flag afterwards has no effect.
    if (settings->segmentation != 0)
        m_Segmenter.reset(new FloorObjectSegmentation());
}

MeshBuilderThread::~MeshBuilderThread()
{
    m_Segmenter.reset();
    m_MeshSet = nullptr;
    KitLockGuard<KitMutex> guard(m_PendingLock);
    m_Pending = nullptr;
}

void MeshBuilderThread::setCalibrations(const CameraCalibration& colour, const CameraCalibration& depth)
{
    KitLockGuard<KitMutex> guard(m_CalibrationLock);
    m_ColourCalibration.assign(colour);
    m_DepthCalibration.assign(depth);
    // The segmenter is the builder thread's: it is configured at its next
    // pass, from the calibrations copied there.
    m_Reconfigure = true;
}

SmartPtr<MeshBuffer> MeshBuilderThread::finalMesh() const
{
    // The caller gets its own counted reference, so the mesh stays alive when a later rebuild
    // replaces m_FinalMesh.
    KitLockGuard<KitMutex> guard(m_FinalLock);
    return m_FinalMesh;
}

void MeshBuilderThread::requestReset()
{
    // The flag must be stored before the wake is set. The other way round, the thread could wake,
    // find nothing to do and go back to waiting.
    m_ResetRequested.store(true, std::memory_order_release);
    m_Wake.set();
}

void MeshBuilderThread::handOverSnapshot(DepthFrame* frame)
{
    // Only the newest frame is kept, so a second hand-over before the next pass replaces the
    // first. The frame is stored before the pass is requested. A pass already starting may still
    // take it, and the pass requested here then runs with a null frame, which segmentSurface
    // accepts.
    if (m_Settings->texturing != 0 || m_Segmenter)
    {
        KitLockGuard<KitMutex> guard(m_PendingLock);
        m_Pending = frame;
    }
    m_PassRequested.store(true, std::memory_order_release);
    m_Wake.set();
}

void MeshBuilderThread::stopAndJoin()
{
    // The loop looks at this flag between passes and a full rebuild also looks at it on the way,
    // so the join can last as long as the rest of an incremental pass.
    m_StopRequested.store(true, std::memory_order_release);
    m_Wake.set();
    join();
}

void MeshBuilderThread::setMode(int32_t mode)
{
    // Nothing is woken here: the mode is read inside pass(), so it takes effect with the next
    // frame handed over.
    m_Mode.store(mode, std::memory_order_release);
    m_Progress.store(0, std::memory_order_release);
}

MeshPassStatistics MeshBuilderThread::statistics() const
{
    KitLockGuard<KitMutex> guard(m_StatisticsLock);
    return m_Statistics;
}

void MeshBuilderThread::clearStatistics()
{
    // A pass still running will replace this empty record with its own when it ends.
    KitLockGuard<KitMutex> guard(m_StatisticsLock);
    m_Statistics = MeshPassStatistics();
}

void MeshBuilderThread::run()
{
    while (!m_StopRequested.load(std::memory_order_acquire))
    {
        // A reset is served before a waiting pass, so that pass starts from an empty cache and
        // does not merge blocks from before the reset. The pass request is left set meanwhile.
        if (m_ResetRequested.load(std::memory_order_acquire))
        {
            m_BlockCache.clear();
            m_CachedBlocks.store(0, std::memory_order_release);
            m_MeshSet->clearMeshes();
            m_ResetRequested.store(false, std::memory_order_release);
            continue;
        }
        // The request is claimed before the pass starts, so a hand-over during the pass sets it
        // again and gets a pass of its own. Clearing it afterwards would lose that request.
        if (!m_PassRequested.exchange(false, std::memory_order_acq_rel))
        {
            // The stop and a reset are looked at again after the wake.
            m_Wake.wait();
            continue;
        }
        pass();
    }
    m_Busy.store(false, std::memory_order_release);
}

void MeshBuilderThread::pass()
{
    // Frames are meshed from the volume; the handed-over one is the
    // segmenter's evidence.
    SmartPtr<DepthFrame> frame;
    {
        // The lock covers only the change of the pointer, so a thread handing over a frame does
        // not wait for the meshing.
        KitLockGuard<KitMutex> guard(m_PendingLock);
        frame = std::move(m_Pending);
    }
    m_Busy.store(true, std::memory_order_release);
    std::vector<KeyframeTexture> list;
    m_Owner->copyKeyframeCache(list);
    {
        KitLockGuard<KitMutex> guard(m_Keyframes.lock);
        m_Keyframes.keyframes.truncate(0);
        m_Keyframes.keyframes.reserve(list.size());
        // Filled in the order of list, because the flags are carried back by index at the end of
        // the pass.
        for (const KeyframeTexture& keyframe : list)
            m_Keyframes.keyframes.pushBack(keyframe);
    }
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
        fullRebuild(statistics);
        break;
    default:
        incremental(statistics, frame.get());
        break;
    }
    // The figures come from m_TaskStats, which lives longer than a pass: a refresh, which runs no
    // task, reports what earlier passes left there.
    statistics.extraction = m_TaskStats.blockExtraction.load(std::memory_order_relaxed) +
                            m_TaskStats.surfaceExtraction.load(std::memory_order_relaxed);
    statistics.merge = m_TaskStats.merge.load(std::memory_order_relaxed);
    statistics.texturing = m_TaskStats.texturing.load(std::memory_order_relaxed);
    statistics.smoothing = m_TaskStats.refinement.load(std::memory_order_relaxed);
    {
        KitLockGuard<KitMutex> guard(m_StatisticsLock);
        m_Statistics = statistics;
    }
    // The use-for-texture flags go back as the texturing left them;
    // without texturing or colouring no keyframe image is needed.
    const bool texturing = m_Settings->texturing != 0;
    const bool colouring = m_Owner->firstMeshingSwitch() || m_Owner->secondMeshingSwitch();
    {
        KitLockGuard<KitMutex> guard(m_Keyframes.lock);
        // With texturing each keyframe gets the flag the texturing left, with colouring alone all
        // get 1, otherwise all get 0. The index must lie in both lists, and entries beyond the set
        // keep the flag they came with.
        for (uint64_t i = 0; i < m_Keyframes.keyframes.size() && i < list.size(); ++i)
            list[i].useForTexture = texturing ? m_Keyframes.keyframes[i].useForTexture : colouring ? 1 : 0;
    }
    // An interrupted rebuild comes through here too, so the cache is handed back in that case as
    // well. The pass count and the busy flag change last: a thread that sees busy() turn false
    // finds the statistics stored and the keyframes returned.
    m_Owner->returnKeyframeCache(list);
    m_Passes.fetch_add(1, std::memory_order_acq_rel);
    m_Busy.store(false, std::memory_order_release);
}

void MeshBuilderThread::incremental(MeshPassStatistics& statistics, DepthFrame* frame)
{
    const auto started = std::chrono::steady_clock::now();
    // Replaces the 0 written by setMode and the 100 of a finished rebuild, as an incremental pass
    // reports no percentage.
    m_Progress.store(-1, std::memory_order_release);
    DepthFusionVolume changed;
    m_Owner->copyChangedBlocks(changed);
    MeshChannels merged;
    SmartPtr<MeshBuffer> mesh0 = m_MeshSet->meshAt(0);
    CameraCalibration colour, depth;
    {
        // Both calibrations are copied in one go, so they belong together and the extraction can
        // run without the lock.
        KitLockGuard<KitMutex> guard(m_CalibrationLock);
        colour.assign(m_ColourCalibration);
        depth.assign(m_DepthCalibration);
    }
    // The first match wins: texturing, then the first switch, then the second, then the plain
    // mesh. Texturing works with one mesh list per keyframe and publishes into mesh 1, whereas the
    // other variants fill merged.
    if (m_Settings->texturing != 0)
    {
        extractTexturedMesh(changed, m_Keyframes, m_BlockCache, m_KeyframeMeshes, m_Tables, colour, depth,
                            *m_Settings, m_TaskStats);
        publishTexturedMesh(changed, m_KeyframeMeshes, m_Keyframes, m_MeshSet->meshAt(1).get(), m_TaskStats);
    }
    else if (m_Owner->firstMeshingSwitch())
    {
        extractColouredMesh(changed, m_Keyframes, m_BlockCache, merged, m_Tables, colour, depth, *m_Settings,
                            m_TaskStats);
        publishColouredSurface(changed, merged);
    }
    else if (m_Owner->secondMeshingSwitch())
    {
        extractRefinedMesh(changed, m_Keyframes, m_BlockCache, merged, m_Tables, colour, depth, *m_Settings,
                           m_Timing, m_TaskStats);
        publishColouredSurface(changed, merged);
    }
    else
    {
        extractMesh(changed, m_BlockCache, merged, m_Tables, *m_Settings, m_TaskStats);
        publishMesh(changed, merged, mesh0.get(), m_TaskStats);
    }
    m_CachedBlocks.store(m_BlockCache.size(), std::memory_order_release);
    if (m_Segmenter)
    {
        // The publications took the merged lists: the cache holds the surface.
        MergeCachedBlocks(changed, m_BlockCache, m_Surface);
        // Has to follow the publications above: it writes to the same meshes 0 and 1, and in the
        // other order the unsegmented surface would replace the segmented one.
        segmentSurface(changed, frame);
    }
    // The time runs from the start of this method, so it includes copying the changed blocks,
    // extraction, publication and any segmentation.
    m_Timing.postProcessSeconds.store(
        std::chrono::duration<float>(std::chrono::steady_clock::now() - started).count(), std::memory_order_relaxed);
}

void MeshBuilderThread::fullRebuild(MeshPassStatistics& statistics)
{
    DepthFusionVolume volume;
    m_Owner->copyVolume(volume);
    // The new buffer is known only to this method until it is stored in m_FinalMesh, so it is
    // filled without a lock and a stopped rebuild leaves the previous final mesh in place.
    SmartPtr<MeshBuffer> finalMesh(new MeshBuffer());
    if (m_Settings->texturing != 0)
    {
        CameraCalibration colour, depth;
        {
            KitLockGuard<KitMutex> guard(m_CalibrationLock);
            colour.assign(m_ColourCalibration);
            depth.assign(m_DepthCalibration);
        }
        const bool textured = rebuildTexturedMesh(volume, m_Model, m_Keyframes, colour, depth, *m_Settings, m_Timing,
                                                  m_TaskStats, m_Tables, &m_Progress, m_StopRequested);
        // The stop flag is read directly and not inferred from textured, since that result goes on
        // to publishFinalMesh as an outcome of its own.
        if (m_StopRequested.load(std::memory_order_acquire))
            return;  // interrupted: no final mesh, the mode stays
        publishFinalMesh(volume, textured, true, m_Settings->wireframe != 0, m_Model, m_TaskStats, finalMesh.get(),
                         nullptr);
    }
    else
    {
        extractFullVolume(volume, m_FullMesh, m_Tables, m_Settings->meshMinimumWeight, statistics, &m_Progress,
                          m_StopRequested);
        if (m_StopRequested.load(std::memory_order_acquire))
            return;
        buildFinalMesh(m_FullMesh, m_Settings->weldFinalMesh != 0, *finalMesh, statistics);
    }
    // The file is written before the lock is taken, so callers of finalMesh() wait only for the
    // pointer exchange, not for the disk.
    ExportMeshX3D(m_Settings->meshFile, finalMesh.get());
    {
        KitLockGuard<KitMutex> guard(m_FinalLock);
        m_FinalMesh = finalMesh;
    }
    m_Progress.store(100, std::memory_order_release);
    // Set after the mesh is stored, so a thread that sees rebuilt() and then asks for finalMesh()
    // gets this mesh or a newer one. Unlike the progress of 100, which the next incremental pass
    // overwrites, this flag stays until clearRebuilt.
    m_Rebuilt.store(true, std::memory_order_release);
    m_Mode.store(kModeIncremental, std::memory_order_release);
}

void MeshBuilderThread::publishColouredSurface(const DepthFusionVolume& changed, MeshChannels& merged)
{
    // Without texturing mesh 1 has no other use; each publication takes the
    // lists it is given.
    MeshChannels coloured;
    // The copies must be made before either publication, while merged still has its lists. For a
    // short time the surface is held twice.
    coloured.positions = merged.positions;
    coloured.normals = merged.normals;
    coloured.colours = merged.colours;
    coloured.indices = merged.indices;
    MeshTaskStats counted;  // the pass's figures are mesh 0's
    publishMesh(changed, coloured, m_MeshSet->meshAt(1).get(), counted);
    publishMesh(changed, merged, m_MeshSet->meshAt(0).get(), m_TaskStats);
}

void MeshBuilderThread::copySurface(TexturedMesh& mesh) const
{
    KitVector<MeshPosition>& positions = mesh.positions();
    KitVector<MeshTriangle>& triangles = mesh.triangles();
    positions.truncate(0);
    triangles.truncate(0);
    const std::vector<float>& p = m_Surface.positions;
    const std::vector<uint32_t>& indices = m_Surface.indices;
    if (p.size() < 3 || indices.empty() || indices.size() % 3 != 0)
        return;
    // Room for both lists is secured before either is filled. If one reservation fails, the mesh
    // is left empty, not with positions that lack their triangles.
    if (!positions.reserve(p.size() / 3) || !triangles.reserve(indices.size() / 3))
    {
        positions.truncate(0);
        triangles.truncate(0);
        return;
    }
    // One or two leftover floats at the end are ignored, in step with the division in the
    // reservation: 7 floats give 2 positions.
    for (size_t i = 0; i + 2 < p.size(); i += 3)
        positions.pushBack(MeshPosition{p[i], p[i + 1], p[i + 2]});
    for (size_t i = 0; i < indices.size(); i += 3)
        triangles.pushBack(MeshTriangle{{static_cast<int32_t>(indices[i]), static_cast<int32_t>(indices[i + 1]),
                                         static_cast<int32_t>(indices[i + 2])}});
}

void MeshBuilderThread::fillMeshRecord(const TexturedMesh& provider, const KitVector<uint16_t>& firstEdges,
                                       const KitVector<uint16_t>& secondEdges, SegmentationResult& record)
{
    // The record is reused from pass to pass, so this both drops the old indices and fixes the
    // number of lists. The references taken below rely on the outer vector not being resized
    // again.
    record.indexLists.assign(2, std::vector<uint32_t>());
    record.positions.clear();
    const KitVector<MeshPosition>& positions = provider.positions();
    record.positions.reserve(3 * positions.size());
    for (const MeshPosition& p : positions)
        record.positions.insert(record.positions.end(), {p.x, p.y, p.z});
    std::vector<uint32_t>& triangles = record.indexLists[0];
    triangles.reserve(3 * provider.triangles().size());
    for (const MeshTriangle& t : provider.triangles())
        for (int32_t corner : t.v)
            triangles.push_back(static_cast<uint32_t>(corner));
    // Both edge lists run together without a separator: 4 and 6 indices become 10 entries, and a
    // reader cannot tell from the record where the second list begins.
    std::vector<uint32_t>& edges = record.indexLists[1];
    edges.reserve(firstEdges.size() + secondEdges.size());
    for (const KitVector<uint16_t>* list : {&firstEdges, &secondEdges})
        for (uint16_t index : *list)
            edges.push_back(index);
}

void MeshBuilderThread::segmentSurface(const DepthFusionVolume& changed, DepthFrame* frame)
{
    FloorObjectSegmentation& segmenter = *m_Segmenter;
    // The flag is cleared before the calibration is copied, so one set in the meantime raises it
    // again and is applied in the next pass. Configuring comes before the frame is added because
    // it sets up the grid that counts the evidence.
    if (m_Reconfigure.exchange(false, std::memory_order_acq_rel))
    {
        CameraCalibration depth;
        {
            KitLockGuard<KitMutex> guard(m_CalibrationLock);
            depth.assign(m_DepthCalibration);
        }
        const FloorSegmentationSettings& s = m_Settings->segmenting;
        segmenter.configure(depth, s.emitFloorPart != 0, s.outlineAreaThreshold, s.planeTolerance,
                            s.proximityMarginRoot, s.edgeEvidenceReach);
    }
    // Without a frame or a depth image only the evidence step is skipped, and the surface is still
    // segmented below.
    if (frame != nullptr && frame->depth)
    {
        // An image already in float format is used as it is, anything else is converted first. The
        // counted pointer must live until addDepthFrame returns, as the buffer passed there is
        // built on its raw pixels.
        SmartPtr<SharedImage> metres = frame->depth->format() == kPixelFormatDepthFloat
                                           ? frame->depth
                                           : DepthAsFloatImage(*frame->depth);
        if (metres && metres->pixels() != nullptr)
        {
            float cameraToWorld[12];
            InvertRigidPose(frame->pose, cameraToWorld);
            segmenter.addDepthFrame(cameraToWorld, ImageBuffer32(reinterpret_cast<float*>(metres->pixels()),
                                                                 metres->size(), metres->stride()));
        }
    }
    // Called even for an empty surface: copySurface then empties the input, so the previous pass's
    // triangles are not segmented again.
    copySurface(m_SegmentInput);
    // Passing false keeps a plane that was already fitted, so the floor does not shift from pass
    // to pass.
    segmenter.segment(m_SegmentInput, false);
    fillMeshRecord(segmenter.result(), segmenter.evidenceEdges(), segmenter.otherEdges(), m_Segmentation);
    publishSegmentedMeshes(changed, m_Segmentation, m_TaskStats, m_MeshSet->meshAt(0).get(),
                           m_MeshSet->meshAt(1).get());
}
}
