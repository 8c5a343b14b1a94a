/*
 * Fuses depth frames into a voxel volume and passes the changed blocks on for meshing. Callers
 * push frames through addFrame, which filters them, sets the calibrations up on first use and
 * queues them; the worker's loop in run pops them, skips poses it has nearly seen and integrates
 * the rest. After enough fused frames run marks the touched blocks and wakes the mesh builder, for
 * which copies of the volume and the keyframe cache are handed out here. Queue, volume and
 * keyframe cache each have a lock of their own; where the shared index is used, its lock is taken
 * before the volume's.
 */
#include "Tracking/SLAMReconstruction/DepthFusion.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/SLAMReconstruction/DepthImages.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMReconstruction/MeshBuilderThread.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

namespace VRIX
{
namespace
{
// The pixel step of the block selection: as set, or (0) fine enough that
// neighbouring pixels at the far limit lie less than half a block apart.
int32_t PixelStep(const DepthFusionSettings& settings, const CameraCalibration& camera)
{
    if (settings.allocationStep > 0)
        return settings.allocationStep;
    const float block = settings.voxelSize * static_cast<float>(std::clamp(settings.blockSize, 1, 64));
    // A step of n pixels spans n * depth / focal metres, solved here for half a block at the far
    // limit. With 0.01 m voxels, 8 to a block, a focal length of 500 and a limit of 4 m: 0.5 *
    // 0.08 * 500 / 4 = 5 pixels.
    const float step = 0.5f * block * std::min(camera.focalX, camera.focalY) / settings.maxDepth;
    // Capping at 8 before the cast keeps a huge step from overflowing the integer; a step that is
    // not finite, as with a far limit of 0, becomes 1.
    return std::isfinite(step) ? std::clamp(static_cast<int32_t>(std::min(step, 8.0f)), 1, 8) : 1;
}

// A pose is nine rotation values by rows, then the translation. The inverse is the transposed
// rotation and the negated translation turned by it, which holds only for a pure rotation: with no
// turn, (1, 2, 3) becomes (-1, -2, -3). The arrays must not overlap, as out is written while pose
// is still being read.
void InvertFusionPose(const float pose[12], float out[12])
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r * 3 + c] = pose[c * 3 + r];
    for (int r = 0; r < 3; ++r)
        out[9 + r] = -(out[r * 3] * pose[9] + out[r * 3 + 1] * pose[10] + out[r * 3 + 2] * pose[11]);
}

bool FusionValuesFinite(const float* values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

bool IsDepthFormat(uint32_t format)
{
    return format == kPixelFormatDepthFloat || format == kPixelFormatDepthUShort;
}

// The angle of the relative rotation between two rotations (rows), from
// their product re-orthonormalised.
float RelativeAngle(const float* a, const float* b)
{
    // The product is a times the transpose of b, the identity when both rotations agree. Doubles
    // keep small angles from drowning in rounding.
    double m[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[r * 3 + c] = a[r * 3] * b[c * 3] + a[r * 3 + 1] * b[c * 3 + 1] + a[r * 3 + 2] * b[c * 3 + 2];
    // Gram-Schmidt by rows.
    for (int r = 0; r < 3; ++r)
    {
        // Rows before r already have unit length, so subtracting the dot product times such a row
        // removes exactly the share along it.
        for (int q = 0; q < r; ++q)
        {
            const double dot = m[r * 3] * m[q * 3] + m[r * 3 + 1] * m[q * 3 + 1] + m[r * 3 + 2] * m[q * 3 + 2];
            for (int c = 0; c < 3; ++c)
                m[r * 3 + c] -= dot * m[q * 3 + c];
        }
        const double length = std::sqrt(m[r * 3] * m[r * 3] + m[r * 3 + 1] * m[r * 3 + 1] + m[r * 3 + 2] * m[r * 3 + 2]);
        if (length > 0)
            for (int c = 0; c < 3; ++c)
                m[r * 3 + c] /= length;
    }
    // The trace gives the cosine and the antisymmetric part the sine. A turn of 10 degrees about z
    // has the trace 2.9696, so c = 0.9848 and s = 0.1736.
    const double c = (m[0] + m[4] + m[8] - 1.0) / 2.0;
    const double ax = m[7] - m[5], ay = m[2] - m[6], az = m[3] - m[1];
    const double s = 0.5 * std::sqrt(ax * ax + ay * ay + az * az);
    double angle;
    // The arc cosine is inaccurate where the cosine is near 1 or -1, so beyond 45 degrees to
    // either side of a right angle the sine is used instead. For the 10 degree turn asin(0.1736) =
    // 0.1745 radians; a right angle has c = 0 and goes through acos.
    if (c < -0.70710677)
        angle = M_PI - std::asin(std::min(1.0, s));
    else if (c > 0.70710677)
        angle = s <= 0 ? 0.0 : std::asin(std::min(1.0, s));
    else
        angle = std::acos(c);
    return static_cast<float>(angle);
}
}

void DepthFrameMatcher::add(const DepthFrame&) {}

bool DepthFrameMatcher::findBest(const DepthFrame&, float& error)
{
    // The answer is always "no match", and addFrame drops a frame on that whatever the error says.
    error = 1.0e9f;
    return false;
}

SmartPtr<SharedImage> DepthAsFloatImage(const SharedImage& depth)
{
    const KitSize size = depth.size();
    // Each row must have room for two bytes per pixel, or the loop below would read past it; the
    // comparison is in 64 bits so that doubling the width cannot overflow.
    if (depth.format() != kPixelFormatDepthUShort || depth.pixels() == nullptr || size.width <= 0 ||
        size.height <= 0 || static_cast<int64_t>(depth.stride()) < static_cast<int64_t>(size.width) * 2)
        return SmartPtr<SharedImage>();
    SmartPtr<SharedImage> out(SharedImage::create(size, kPixelFormatDepthFloat, 16));
    if (!out || out->pixels() == nullptr)
        return SmartPtr<SharedImage>();
    for (int32_t y = 0; y < size.height; ++y)
    {
        const uint8_t* in = depth.pixels() + static_cast<int64_t>(y) * depth.stride();
        float* row = reinterpret_cast<float*>(out->pixels() + static_cast<int64_t>(y) * out->stride());
        for (int32_t x = 0; x < size.width; ++x)
        {
            // Copied bytewise, so the row need not be aligned for 16-bit reads. A stored 1500
            // becomes 1.5 metres, and 0 stays 0.
            uint16_t mm;
            std::memcpy(&mm, in + 2 * x, 2);
            row[x] = static_cast<float>(mm) * 0.001f;
        }
    }
    return out;
}

DepthFusion::DepthFusion(SLAMMapperBackend* backend, const SLAMConfiguration* configuration)
    : MapperWorker("DepthFusion", backend),
      m_Settings(configuration != nullptr ? configuration->depthFusion : DepthFusionSettings()),
      m_Paused(m_Settings.paused != 0)
{
    m_FrameInput = this;
    m_MapConsumer = this;
    m_SharedIndex.max_load_factor(1.0f);
    // A full queue holds one frame beyond the most until it drops one.
    m_Slots = static_cast<int32_t>(std::min<uint64_t>(m_Settings.maxQueue + 1, 256));
    m_Distances.assign(static_cast<size_t>(m_Slots) * m_Slots, 0.0f);
    for (int32_t slot = m_Slots; slot-- > 0;)
        m_FreeSlots.push_back(slot);
    m_FirstSwitch.store(m_Settings.firstMeshingSwitch);
    m_SecondSwitch.store(m_Settings.secondMeshingSwitch);
    // The volume is shaped before any frame can arrive: a first frame fused
    // on its caller's thread must not be wiped by the worker starting later.
    m_Volume.setup(m_Settings.volumeMode, m_Settings.blockSize, m_Settings.bounded != 0, m_Settings.boundsMinimum,
                        m_Settings.boundsMaximum, m_Settings.voxelSize, m_Settings.maxBlocks);
    m_MeshBuilder.reset(new MeshBuilderThread(this, &m_Settings));
    // The builder's thread starts last because it is given this object and its settings, which
    // have to be ready by then.
    m_MeshBuilder->start();
}

DepthFusion::~DepthFusion()
{
    stopAndClear();
    if (isRunning())
    {
        requestStop();
        join();
    }
    // Frames a submitter queued while the thread stopped.
    {
        KitLockGuard<KitMutex> guard(m_QueueLock);
        clearQueued();
    }
    // The builder outlives the worker, since run and fuseFrame call it until the thread has been
    // joined.
    m_MeshBuilder->stopAndJoin();
    m_MeshBuilder.reset();
}

void DepthFusion::addFrame(MapHandle map, SharedImage* depth, const float pose[12], int32_t quality)
{
    // Only a look: queueFrame decides under the queue lock.
    const bool first = m_Settings.fuseFirstAtOnce != 0 && !m_AcceptedAny.load(std::memory_order_acquire);
    // Qualities from minQuality to 4 pass. The first frame is exempt when it is to be fused at
    // once, so that a volume exists early.
    if (!first && (quality < m_Settings.minQuality || quality > 4))
        return;
    if (depth == nullptr || pose == nullptr)
        return;
    // The flag is raised after both calibrations are written, so a caller that sees it set can use
    // them without the lock. Frames are dropped as long as the map has no calibration to give.
    if (!m_Calibrated.load(std::memory_order_acquire) && !calibrate(map, *depth))
        return;
    // A limit of exactly 0 turns matching off and queues every frame that came this far.
    if (m_Settings.matchErrorLimit == 0.0f)
    {
        queueFrame(map, depth, pose);
        return;
    }
    // Matching: a frame is used only when it matches an earlier one well.
    DepthFrame record;
    record.depth = depth;
    std::copy(pose, pose + 12, record.pose);
    m_Matcher.add(record);
    float error = 1.0e9f;
    if (!m_Matcher.findBest(record, error) || error > m_Settings.matchErrorLimit)
        return;
    queueFrame(map, depth, pose);
    m_Matcher.update();
}

bool DepthFusion::calibrate(MapHandle map, const SharedImage& depth)
{
    // Two first callers calibrate once.
    KitLockGuard<KitMutex> guard(m_CalibrationLock);
    if (m_Calibrated.load(std::memory_order_acquire))
        return true;
    SLAMMapperBackend* owner = backend();
    CameraCalibration colour;
    if (owner == nullptr || !owner->mapStore().mapCalibration(map, colour))
        return false;
    CameraCalibration scaled(colour);
    const float w = static_cast<float>(depth.size().width);
    if (colour.width > 0 && w != colour.width)
    {
        // The ratio of the widths scales everything, the height included; the depth image's own
        // height is not consulted. A colour camera of 1280 by 720 with focal length 1000 and depth
        // 320 wide gives s = 0.25: 320 by 180 and focal length 250.
        const float s = w / colour.width;
        if (colour.width * s > 0 && colour.height * s > 0)
        {
            scaled.width = colour.width * s;
            scaled.height = colour.height * s;
            scaled.principalX *= s;
            scaled.principalY *= s;
            scaled.focalX *= s;
            scaled.focalY *= s;
        }
    }
    // Has to follow the scaling, as the derived values depend on the fields changed above.
    scaled.updateDerived();
    m_ColourCalibration.assign(colour);
    m_DepthCalibration.assign(scaled);
    m_MeshBuilder->setCalibrations(m_ColourCalibration, m_DepthCalibration);
    m_Calibrated.store(true, std::memory_order_release);
    return true;
}

void DepthFusion::queueFrame(MapHandle map, SharedImage* depth, const float pose[12])
{
    // One NaN in a pose would spread into the centralities of all queued frames and into the
    // volume, so such a frame is refused before it is counted.
    if (!IsDepthFormat(depth->format()) || !FusionValuesFinite(pose, 12))
        return;
    SmartPtr<DepthFrame> frame(new DepthFrame());
    frame->depth = depth;
    std::copy(pose, pose + 12, frame->pose);
    bool fuseNow = false;
    {
        KitLockGuard<KitMutex> guard(m_QueueLock);
        // The first frame is claimed under the lock: two callers never
        // both fuse at once.
        fuseNow = m_Accepted == 0 && m_Settings.fuseFirstAtOnce != 0;
        // Counts every frame that reaches this point, those dropped from the queue later included.
        ++m_Accepted;
        m_AcceptedAny.store(true, std::memory_order_release);
        if (!fuseNow)
        {
            const uint64_t central = appendQueued(frame);
            // A full queue loses its most central frame, which may be the new one, rather than its
            // oldest, so the remaining views stay spread out. With a maxQueue of 3, frames at 0, 1
            // and 2 on a line and a new one at 10, the sums are 13, 11, 11 and 27: the frame at 1
            // goes.
            if (m_Queue.size() > m_Settings.maxQueue)
            {
                removeQueued(central);
                ++m_Dropped;
            }
            m_QueueCondition.signal();
        }
    }
    if (fuseNow)
    {
        // Runs on the caller's thread and outside the queue lock, so other submitters are not held
        // up by the integration.
        fuseFrame(*frame);
        if (SLAMMapperBackend* owner = backend())
            owner->queueEmptyCommand(map);
    }
}

namespace
{
float TranslationDistance(const float a[3], const float b[3])
{
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}
}

// Keeps each queued frame's centrality equal to the sum of its distances to all others, in one
// pass over the queue. Returns the index of the frame with the least sum, counting the new one.
// The caller holds the queue lock.
uint64_t DepthFusion::appendQueued(const SmartPtr<DepthFrame>& frame)
{
    const float* t = frame->pose + 9;
    int32_t slot = -1;
    if (!m_FreeSlots.empty())
    {
        slot = m_FreeSlots.back();
        m_FreeSlots.pop_back();
    }
    double sum = 0;
    double least = 0;
    uint64_t central = 0;
    for (uint64_t i = 0; i < m_Queue.size(); ++i)
    {
        QueuedFrame& queued = m_Queue[i];
        const float d = TranslationDistance(queued.translation, t);
        if (slot >= 0 && queued.slot >= 0)
        {
            m_Distances[static_cast<size_t>(slot) * m_Slots + queued.slot] = d;
            m_Distances[static_cast<size_t>(queued.slot) * m_Slots + slot] = d;
        }
        queued.centrality += d;
        sum += d;
        // The strict comparison lets the older of two equally central frames win.
        if (i == 0 || queued.centrality < least)
        {
            least = queued.centrality;
            central = i;
        }
    }
    // The new frame is the central one only when its sum is strictly smaller, or when it is alone;
    // its index is the queue's size before it is added.
    if (m_Queue.empty() || sum < least)
        central = m_Queue.size();
    // The queue stores bare pointers, so it takes a reference of its own, given back in
    // removeQueued or clearQueued.
    frame->retain();
    m_Queue.push_back(QueuedFrame{frame.get(), sum, {t[0], t[1], t[2]}, slot});
    return central;
}

SmartPtr<DepthFrame> DepthFusion::removeQueued(uint64_t index)
{
    // A copy, because the erase below destroys the element while its slot, translation and frame
    // are still needed. The index must be valid, and the caller holds the queue lock.
    const QueuedFrame leaving = m_Queue[index];
    m_Queue.erase(m_Queue.begin() + static_cast<int64_t>(index));
    // Takes the leaving frame's distance out of every sum. In the line example, removing the frame
    // at 1 leaves 12, 10 and 18 for those at 0, 2 and 10.
    for (QueuedFrame& queued : m_Queue)
        queued.centrality -= leaving.slot >= 0 && queued.slot >= 0
                                 ? m_Distances[static_cast<size_t>(leaving.slot) * m_Slots + queued.slot]
                                 : TranslationDistance(queued.translation, leaving.translation);
    if (leaving.slot >= 0)
        m_FreeSlots.push_back(leaving.slot);
    // The smart pointer takes hold before the queue's reference is given back, so the frame cannot
    // vanish in between.
    SmartPtr<DepthFrame> frame(leaving.frame);
    leaving.frame->release();
    return frame;
}

void DepthFusion::clearQueued()
{
    for (const QueuedFrame& queued : m_Queue)
    {
        if (queued.slot >= 0)
            m_FreeSlots.push_back(queued.slot);
        // The queue's reference is the last: a bare release would leave the
        // frame (and its depth image) allocated.
        ReleaseReference(queued.frame);
    }
    m_Queue.clear();
}

SmartPtr<DepthFrame> DepthFusion::popFrame()
{
    KitLockGuard<KitMutex> guard(m_QueueLock);
    for (;;)
    {
        // Frames leave in order of arrival, and a waiting frame comes before the flags. An empty
        // answer therefore means an empty queue with a reset or stop pending.
        if (!m_Queue.empty())
            return removeQueued(0);
        if (m_ResetRequested.load(std::memory_order_acquire) || isStopRequested())
            return SmartPtr<DepthFrame>();
        // Waking proves nothing by itself, so the loop looks at the queue and both flags again.
        m_QueueCondition.wait(m_QueueLock);
    }
}

// Works on the pose history without a lock, so it belongs to the worker thread alone; a first
// frame fused on its caller's thread is not in the history.
bool DepthFusion::isNovelPose(const DepthFrame& frame)
{
    const int32_t length = m_Settings.historyLength;
    if (length <= 0 || (m_Settings.minDistance == 0.0f && m_Settings.minAngle == 0.0f))
        return true;
    std::array<float, 12> q;
    InvertFusionPose(frame.pose, q.data());
    // Until the history is full, every pose counts as novel, even a repeated one.
    if (m_PoseHistory.size() < static_cast<size_t>(length))
    {
        m_PoseHistory.push_back(q);
        return true;
    }
    const float maxAngle = m_Settings.minAngle * static_cast<float>(M_PI) / 180.0f;
    for (const std::array<float, 12>& h : m_PoseHistory)
    {
        const float dx = q[9] - h[9], dy = q[10] - h[10], dz = q[11] - h[11];
        // A frame is rejected only when it is close to one and the same stored pose in both angle
        // and distance. With limits of 5 degrees and 0.1 m, a pose 3 degrees and 0.05 m away is
        // rejected, but one 3 degrees and 0.2 m away is kept.
        if (RelativeAngle(q.data(), h.data()) <= maxAngle &&
            std::sqrt(dx * dx + dy * dy + dz * dz) < m_Settings.minDistance)
            return false;
    }
    // Only accepted poses enter the history, each pushing out the oldest.
    m_PoseHistory.erase(m_PoseHistory.begin());
    m_PoseHistory.push_back(q);
    return true;
}

void DepthFusion::fuseFrame(const DepthFrame& frame)
{
    const auto started = std::chrono::steady_clock::now();
    m_Busy.store(true, std::memory_order_release);
    ImageBuffer32 metres;
    ImageBuffer16 millimetres;
    DepthImageAsMetres(*frame.depth, metres);
    DepthImageAsMillimetres(*frame.depth, millimetres);
    FrameIntegrationParameters parameters;
    parameters.method = m_Settings.integrationMethod;
    parameters.truncation = m_Settings.truncation;
    parameters.maxDepth = m_Settings.maxDepth;
    parameters.minDepth = std::max(m_Settings.minDepth, 0.0f);
    parameters.coverageRatio = m_Settings.coverageRatio;
    parameters.occlusionRatio = m_Settings.occlusionRatio;
    parameters.pixelStep = PixelStep(m_Settings, m_DepthCalibration);
    // Borders are propagated under the volume lock at the end of each frame:
    // no copy for the mesh builder can run meanwhile.
    parameters.propagate = true;
    parameters.maxWeight = std::clamp(m_Settings.maxWeight, 1, 32767);
    parameters.maxBlocks = m_Settings.maxBlocks;
    BlockKeySet updated;
    // Read once, so that taking the lock and inserting into the index below agree even if the flag
    // changes meanwhile.
    const bool shared = m_UseSharedIndex.load(std::memory_order_relaxed);
    {
        std::unique_ptr<KitLockGuard<KitMutex>> indexGuard;
        if (shared)
            indexGuard.reset(new KitLockGuard<KitMutex>(m_SharedIndexLock));
        KitLockGuard<KitMutex> guard(m_VolumeLock);
        m_Volume.integrate(metres, millimetres, frame.pose, m_DepthCalibration, m_VolumePose, parameters, &updated);
        // Collects the touched blocks over several frames until run marks them for the builder.
        m_Unmarked.insert(updated.begin(), updated.end());
        if (shared)
            m_SharedIndex.insert(updated.begin(), updated.end());
        m_VolumeChanged = true;
    }
    m_FusedSinceMesh.fetch_add(1, std::memory_order_acq_rel);
    m_Fused.fetch_add(1, std::memory_order_acq_rel);
    m_Busy.store(false, std::memory_order_release);
    m_LastFusionTime.store(std::chrono::duration<float>(std::chrono::steady_clock::now() - started).count(),
                           std::memory_order_release);
    // Called with no lock held: a delivered map comes back through onMap, which takes the cache
    // and volume locks itself.
    deliverMaps();
}

void DepthFusion::deliverMaps()
{
    SLAMMapperBackend* owner = backend();
    if (owner == nullptr)
        return;
    KitVector<MapHandle> handles;
    owner->mapStore().listMaps(handles);
    for (MapHandle handle : handles)
        owner->deliverMap(handle, this);
}

void DepthFusion::run()
{
    std::fill(m_VolumePose, m_VolumePose + 12, 0.0f);
    m_VolumePose[0] = m_VolumePose[4] = m_VolumePose[8] = 1.0f;
    while (!isStopRequested())
    {
        // Other threads only raise the flag; the worker does the clearing, so the pose history
        // needs no lock.
        if (m_ResetRequested.load(std::memory_order_acquire))
        {
            {
                KitLockGuard<KitMutex> guard(m_VolumeLock);
                m_Volume.clear();
                m_Unmarked.clear();
                // An emptied volume is a change too: without this the map would keep showing the
                // old grid.
                m_VolumeChanged = true;
            }
            m_PoseHistory.clear();
            m_FusedSinceMesh.store(0, std::memory_order_release);
            m_MeshBuilder->requestReset();
            m_ResetRequested.store(false, std::memory_order_release);
            continue;
        }
        SmartPtr<DepthFrame> frame = popFrame();
        if (!frame)
            continue;
        // The pause is tested first, so frames skipped while paused leave no trace in the pose
        // history.
        if (!m_Paused && isNovelPose(*frame))
            fuseFrame(*frame);
        // An interval below 1 counts as 1. While the builder is busy the count goes on rising, and
        // the hand-over waits for the first frame popped after it has finished.
        if (m_FusedSinceMesh.load(std::memory_order_acquire) >= static_cast<uint32_t>(std::max(1, m_Settings.meshInterval)) &&
            !m_MeshBuilder->busy())
        {
            {
                // Every block fused since the last mark, not only this
                // frame's: the builder meshes the changed blocks alone.
                KitLockGuard<KitMutex> guard(m_VolumeLock);
                m_Volume.markChanged(m_Unmarked);
                m_Unmarked.clear();
            }
            m_FusedSinceMesh.store(0, std::memory_order_release);
            // Outside the volume lock, which copyVolume and copyChangedBlocks need to take.
            m_MeshBuilder->handOverSnapshot(frame.get());
        }
        if (m_MeshBuilder->rebuilt())
        {
            m_MeshBuilder->clearRebuilt();
            m_MeshBuilder->clearStatistics();
        }
        m_Processed.fetch_add(1, std::memory_order_acq_rel);
    }
}

void DepthFusion::requestStop()
{
    KitThread::requestStop();
    // The flag is raised before the lock is taken: the worker is then either already waiting and
    // gets the broadcast, or has yet to check the flag and sees it. Without the lock the wake-up
    // could fall between its check and its wait.
    KitLockGuard<KitMutex> guard(m_QueueLock);
    m_QueueCondition.broadcast();
}

// Empties the queue and asks the worker for a reset; the thread itself goes on running. With the
// count back at 0 the next frame is a first frame again, while the calibrations are kept.
void DepthFusion::stopAndClear()
{
    KitLockGuard<KitMutex> guard(m_QueueLock);
    clearQueued();
    m_Accepted = 0;
    m_AcceptedAny.store(false, std::memory_order_release);
    m_Dropped = 0;
    m_ResetRequested.store(true, std::memory_order_release);
    m_QueueCondition.broadcast();
}

DepthFusion::Status DepthFusion::status() const
{
    const DepthFusionTiming& timing = m_MeshBuilder->timing();
    // Each value is read on its own, so the four need not stem from the same frame.
    return Status{m_LastFusionTime.load(std::memory_order_acquire),
                  timing.postProcessSeconds.load(std::memory_order_relaxed),
                  timing.texturingSeconds.load(std::memory_order_relaxed), m_Busy.load(std::memory_order_acquire)};
}

void DepthFusion::toggleMeshingVariant()
{
    // Flips the lowest bit of each switch, so a pair of 1 and 0 becomes 0 and 1. The two flips are
    // separate steps, and a reader may see one without the other.
    m_FirstSwitch.fetch_xor(1, std::memory_order_relaxed);
    m_SecondSwitch.fetch_xor(1, std::memory_order_relaxed);
}

void DepthFusion::requestFullRebuild() { m_MeshBuilder->setMode(MeshBuilderThread::kModeFullRebuild); }

void DepthFusion::requestRefresh() { m_MeshBuilder->setMode(MeshBuilderThread::kModeRefresh); }

ReconstructionMeshSet* DepthFusion::meshSet() const { return m_MeshBuilder->meshSet(); }

int32_t DepthFusion::meshProgress() const { return m_MeshBuilder->progress(); }

uint32_t DepthFusion::acceptedFrames()
{
    KitLockGuard<KitMutex> guard(m_QueueLock);
    return m_Accepted;
}

uint32_t DepthFusion::droppedFrames()
{
    KitLockGuard<KitMutex> guard(m_QueueLock);
    return m_Dropped;
}

uint64_t DepthFusion::queuedFrames()
{
    KitLockGuard<KitMutex> guard(m_QueueLock);
    return m_Queue.size();
}

std::vector<std::array<float, 3>> DepthFusion::queuedTranslations()
{
    KitLockGuard<KitMutex> guard(m_QueueLock);
    std::vector<std::array<float, 3>> out;
    for (const QueuedFrame& queued : m_Queue)
        out.push_back({queued.translation[0], queued.translation[1], queued.translation[2]});
    return out;
}

std::vector<KeyframeTexture> DepthFusion::keyframeCache()
{
    KitLockGuard<KitMutex> guard(m_CacheLock);
    return m_Cache;
}

MapHandle DepthFusion::currentMap()
{
    KitLockGuard<KitMutex> guard(m_CacheLock);
    return m_CurrentMap;
}

uint64_t DepthFusion::volumeBlockCount()
{
    KitLockGuard<KitMutex> guard(m_VolumeLock);
    return m_Volume.blockCount();
}

namespace
{
// The keyframe's images in the cache's formats: shared when they are in
// them already, else converted (null for none or another format).
SmartPtr<SharedImage> CachedColour(const PixelFormatConverter& converter, const Keyframe& keyframe)
{
    if (!keyframe.colourImage)
        return SmartPtr<SharedImage>();
    return keyframe.colourImage->format() == kPixelFormatRGB565 ? keyframe.colourImage
                                                                : ConvertedToRGB565(converter, *keyframe.colourImage);
}

SmartPtr<SharedImage> CachedDepth(const Keyframe& keyframe)
{
    if (!keyframe.depthImage)
        return SmartPtr<SharedImage>();
    return keyframe.depthImage->format() == kPixelFormatDepthFloat ? keyframe.depthImage
                                                                   : DepthAsFloatImage(*keyframe.depthImage);
}
}

void DepthFusion::onMap(SLAMMap* map)
{
    if (map == nullptr)
        return;
    SLAMMap::refreshSummary(map);
    {
        KitLockGuard<KitMutex> guard(m_CacheLock);
        // Keyframe ids are matched without their map, so entries of another map have to go before
        // they could be mistaken for this one's.
        if (map->handle() != m_CurrentMap)
        {
            m_Cache.clear();
            SLAMMap::refreshSummary(map);
            m_CurrentMap = map->handle();
        }
        // The keyframes are walked only after a refresh was requested; other deliveries leave the
        // cached entries as they are.
        if (m_RefreshRequests.load(std::memory_order_acquire) > 0)
        {
            // One mark per cache entry, cleared for each keyframe still in the map and grown along
            // with the cache. With 3, 5 and 7 cached and 5, 7 and 9 in the map the marks end as 1,
            // 0, 0, 0, which keeps 5, 7 and 9.
            std::vector<uint8_t> stale(m_Cache.size(), 1);
            map->keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) {
                float pose[12];
                keyframe->pose.matrix(pose);
                const uint16_t id = keyframe->handle.id;
                auto found = std::find_if(m_Cache.begin(), m_Cache.end(),
                                          [&](const KeyframeTexture& entry) { return entry.keyframeId == id; });
                if (found != m_Cache.end())
                {
                    KeyframeTexture& entry = *found;
                    entry.setPose(pose);
                    entry.updatePoints(*keyframe);
                    if (entry.grey != keyframe->pyramid)
                        entry.grey = keyframe->pyramid;
                    // Images already in the cache's formats are shared when they
                    // differ; others are converted again only for an entry
                    // whose images were released.
                    if (keyframe->colourImage && (keyframe->colourImage->format() == kPixelFormatRGB565
                                                      ? entry.colour != keyframe->colourImage
                                                      : !entry.colour))
                        entry.colour = CachedColour(m_Converter, *keyframe);
                    if (keyframe->depthImage && (keyframe->depthImage->format() == kPixelFormatDepthFloat
                                                     ? entry.depth != keyframe->depthImage
                                                     : !entry.depth))
                        entry.depth = CachedDepth(*keyframe);
                    if (entry.hasImages == 0)
                        entry.useForTexture = 0;
                    stale[static_cast<size_t>(found - m_Cache.begin())] = 0;
                    return;
                }
                KeyframeTexture entry(id, pose, keyframe->pyramid.get(), CachedColour(m_Converter, *keyframe).get(),
                                         CachedDepth(*keyframe).get());
                entry.updatePoints(*keyframe);
                m_Cache.push_back(std::move(entry));
                stale.push_back(0);
            });
            std::vector<KeyframeTexture> kept;
            kept.reserve(m_Cache.size());
            for (size_t i = 0; i < m_Cache.size(); ++i)
                if (stale[i] == 0)
                    kept.push_back(std::move(m_Cache[i]));
            m_Cache.swap(kept);
            m_RefreshRequests.store(0, std::memory_order_release);
        }
    }
    if (m_Settings.publishVolume != 0)
    {
        KitLockGuard<KitMutex> guard(m_VolumeLock);
        if (m_VolumeChanged)
        {
            // A new grid is made for each published change instead of rewriting the one handed out
            // before, and the flag spares the copy while nothing was fused.
            SmartPtr<SharedVoxelGrid> grid(new SharedVoxelGrid());
            VoxelBlockGrid::copyFrom(grid->grid(), m_Volume.grid());
            map->voxelGrid = grid.get();
            m_VolumeChanged = false;
        }
    }
}

void DepthFusion::requestKeyframeRefresh()
{
    // Counted before the delivery, since onMap looks at the counter to decide whether to refresh.
    m_RefreshRequests.fetch_add(1, std::memory_order_acq_rel);
    deliverMaps();
}

void DepthFusion::copyKeyframeCache(std::vector<KeyframeTexture>& list)
{
    KitLockGuard<KitMutex> guard(m_CacheLock);
    list = m_Cache;
}

void DepthFusion::returnKeyframeCache(const std::vector<KeyframeTexture>& list)
{
    KitLockGuard<KitMutex> guard(m_CacheLock);
    for (const KeyframeTexture& returned : list)
    {
        // Looked up by id, not by position, because a refresh may have reordered or shortened the
        // cache since the list was copied. Entries that are gone or hold no images are passed
        // over.
        auto found = std::find_if(m_Cache.begin(), m_Cache.end(), [&](const KeyframeTexture& entry) {
            return entry.keyframeId == returned.keyframeId && entry.hasImages != 0;
        });
        if (found == m_Cache.end())
            continue;
        found->useForTexture = returned.useForTexture;
        // Images not wanted for texturing are let go to save memory; a later refresh in onMap
        // fills them in again from the keyframe.
        if (found->useForTexture == 0 && m_Settings.keepKeyframeImages == 0)
        {
            found->grey = nullptr;
            found->colour = nullptr;
            found->depth = nullptr;
        }
    }
}

void DepthFusion::copyVolume(DepthFusionVolume& destination)
{
    KitLockGuard<KitMutex> guard(m_VolumeLock);
    DepthFusionVolume::copyFrom(destination, m_Volume);
    // Copying and clearing happen under one hold of the lock; a block marked between the two would
    // otherwise lose its mark without having been copied.
    m_Volume.clearChanged();
}

void DepthFusion::copyChangedBlocks(DepthFusionVolume& destination)
{
    KitLockGuard<KitMutex> guard(m_VolumeLock);
    // Covers the blocks marked by run at the last hand-over; blocks fused after that wait in
    // m_Unmarked for the next one.
    DepthFusionVolume::copyChangedFrom(destination, m_Volume);
    m_Volume.clearChanged();
}
}
