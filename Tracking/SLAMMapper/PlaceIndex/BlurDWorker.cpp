/*
 * Keeps a private copy of one map's keyframes and runs passes over it on its own thread. A trigger
 * has the maps delivered; onMap copies the keyframes, moves the state from kIdle to kRequested and
 * wakes run(). Each pass works on a second copy, brings the index in line with it and matches
 * keyframe after keyframe. The loop then enters kChecking and asks for another delivery, in which
 * onMap chooses between rest and one more pass. Resets are only flagged by other threads and
 * interrupt this cycle between keyframes.
 */
#include "Tracking/SLAMMapper/PlaceIndex/BlurDWorker.h"

#include <cstring>

#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

namespace VRIX
{
namespace
{
const BlurDSettings& DefaultBlurDSettings()
{
    // Static, because a worker built without a configuration keeps a pointer to it for its whole
    // life.
    static const BlurDSettings settings;
    return settings;
}
}

bool ProjectIntoKeyframe(const WorkerKeyframe& keyframe, const CameraCalibration& camera, const float point[3],
                         float pixel[2])
{
    const float d[3] = {point[0] - keyframe.centre[0], point[1] - keyframe.centre[1], point[2] - keyframe.centre[2]};
    const float* r = keyframe.rotation;
    // The columns of the camera-to-world rotation are the camera's axes.
    const float z = d[0] * r[2] + d[1] * r[5] + d[2] * r[8];
    if (!(z > 0.0f))
        return false;
    pixel[0] = (d[0] * r[0] + d[1] * r[3] + d[2] * r[6]) / z * camera.focalX + camera.principalX;
    pixel[1] = (d[0] * r[1] + d[1] * r[4] + d[2] * r[7]) / z * camera.focalY + camera.principalY;
    return pixel[0] >= 0.0f && pixel[0] < camera.width && pixel[1] >= 0.0f && pixel[1] < camera.height;
}

BlurDWorker::BlurDWorker(SLAMMapperBackend* backend, const SLAMConfiguration* configuration)
    : MapperWorker("BlurD", backend),
      m_Params(configuration != nullptr ? &configuration->blurD : &DefaultBlurDSettings()),
      m_Index(new BlurDFeatureIndex(configuration))
{
    m_MapConsumer = this;
    m_Tracks.reserve(kTrackReserve);
    // The tree now, not at the first reset: until one loads, queries find
    // nothing and the worker could make no track. A missing file leaves it
    // empty.
    m_Index->loadTree();
}

BlurDWorker::~BlurDWorker()
{
    // The thread has to end before the members its loop uses are destroyed.
    if (isRunning())
    {
        requestStop();
        join();
    }
    KitLockGuard<KitMutex> guard(m_StateLock);
    carryOutReset();
}

void BlurDWorker::requestStop()
{
    // The wake follows the stop flag. The other way round, the loop could wake, see no stop and go
    // back to waiting.
    KitThread::requestStop();
    signalWake();
}

void BlurDWorker::reset()
{
    // The flag goes first, so that a pass ending now does not write its handled count over the
    // zero below. The trigger count is cleared here and not in carryOutReset, which lets triggers
    // counted between the two survive.
    m_ResetPending.store(true, std::memory_order_release);
    m_TriggerCount.store(0, std::memory_order_release);
    m_HandledCount.store(0, std::memory_order_release);
    m_State.store(kIdle, std::memory_order_release);
    // A pass running now stops before its next keyframe; an idle loop
    // carries the reset out at once.
    signalWake();
}

void BlurDWorker::onMapChanged()
{
    m_TriggerCount.fetch_add(1, std::memory_order_acq_rel);
    // A busy worker needs no delivery now, as the counts show the new trigger later: if a pass
    // serves 3 and this one makes it 4, the check after the pass finds 3 against 4 and asks for
    // another.
    if (state() != kIdle)
        return;
    deliverMaps();
}

bool BlurDWorker::deliverMaps()
{
    SLAMMapperBackend* owner = backend();
    if (owner == nullptr)
        return false;
    KitVector<MapHandle> handles;
    owner->mapStore().listMaps(handles);
    bool delivered = false;
    for (MapHandle handle : handles)
        delivered = owner->deliverMap(handle, this) || delivered;
    return delivered;
}

void BlurDWorker::onMap(SLAMMap* map)
{
    if (map == nullptr)
        return;
    KitLockGuard<KitMutex> guard(m_StateLock);
    const uint16_t id = static_cast<uint16_t>(map->handle() & 0xFFFFu);
    // Other maps leave the copies alone, but their delivery still goes through the state decision
    // below.
    if (m_FollowedMap == 0xFFFF || m_FollowedMap == id)
    {
        // The worker follows one map: the first delivered after its start
        // or its last reset.
        m_FollowedMap = id;
        // The list is rebuilt from nothing, so removed keyframes and those without an image become
        // empty slots. Each keyframe stands at its handle's slot, which slotOf and syncPass rely
        // on.
        m_Keyframes.clear();
        m_Keyframes.resize(map->keyframes.slotCount());
        map->keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) {
            if (!keyframe->handle.valid() || keyframe->handle.slot >= m_Keyframes.size() || !keyframe->pyramid ||
                keyframe->pyramid->levelCount() == 0)
                return;
            WorkerKeyframe& slot = m_Keyframes[keyframe->handle.slot];
            std::memcpy(slot.rotation, keyframe->pose.rotationTransposed, sizeof slot.rotation);
            std::memcpy(slot.centre, keyframe->pose.centre, sizeof slot.centre);
            // The image is shared, not copied; the smart pointer keeps it alive for the worker
            // even if the map drops the keyframe.
            slot.image = keyframe->pyramid;
            slot.handle = keyframe->handle;
        });
        const Keyframe* first = nullptr;
        map->keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) {
            if (first == nullptr)
                first = keyframe.get();
        });
        // The map's camera, or its first keyframe's before the map has one.
        if (map->calibration.width > 0 || first == nullptr)
            m_Camera.assign(map->calibration);
        else
            m_Camera.assign(first->calibration);
    }
    const int32_t now = state();
    const uint32_t triggers = triggerCount();
    // Resets are carried out on the worker's thread alone (a pass may be
    // using what they empty): a pending one wakes it.
    if (now == kChecking && resetPending())
    {
        m_State.store(kIdle, std::memory_order_release);
        signalWake();
    }
    else if (now == kChecking)
    {
        // Rest needs both: every trigger served and no keyframe left stale. With a limit of 2 per
        // sync and 5 stale keyframes that each yield features, passes describe 2, 2 and 1, and
        // only the third allows kIdle.
        if (handledCount() == triggers && lastSyncComplete())
            m_State.store(kIdle, std::memory_order_release);
        else
        {
            m_State.store(kRequested, std::memory_order_release);
            signalWake();
        }
    }
    else if (now == kIdle && triggers != 0)
    {
        if (!resetPending())
            m_State.store(kRequested, std::memory_order_release);
        signalWake();
    }
}

// State and wake signal are left alone, so this by itself starts no pass. Each keyframe must stand
// at the position its handle's slot names, or its features are dropped by the next sync.
void BlurDWorker::setKeyframes(const KitVector<WorkerKeyframe>& keyframes, const CameraCalibration& camera)
{
    KitLockGuard<KitMutex> guard(m_StateLock);
    m_Keyframes.assign(keyframes);
    m_Camera.assign(camera);
}

uint64_t BlurDWorker::keyframeCount()
{
    KitLockGuard<KitMutex> guard(m_StateLock);
    uint64_t n = 0;
    for (const WorkerKeyframe& keyframe : m_Keyframes)
        n += keyframe.empty() ? 0 : 1;
    return n;
}

KitVector<PointTrack> BlurDWorker::tracks()
{
    KitLockGuard<KitMutex> guard(m_PassLock);
    KitVector<PointTrack> copy;
    copy.assign(m_Tracks);
    return copy;
}

uint64_t BlurDWorker::trackCount()
{
    KitLockGuard<KitMutex> guard(m_PassLock);
    return m_Tracks.size();
}

void BlurDWorker::run()
{
    while (!isStopRequested())
    {
        if (state() == kIdle)
            m_Wake.wait();
        if (isStopRequested())
            break;
        if (!resetPending())
            pass();
        // Asked again after the pass, since a reset may have arrived while it ran and cut it
        // short.
        if (resetPending())
        {
            KitLockGuard<KitMutex> guard(m_StateLock);
            carryOutReset();
            continue;
        }
        // Must be set before the delivery, because onMap takes its decision after a pass only in
        // this state.
        m_State.store(kChecking, std::memory_order_release);
        // No map to visit: nothing will come to decide, so the worker rests
        // until the next trigger rather than passing on for ever.
        if (!deliverMaps())
        {
            int32_t checking = kChecking;
            // The exchange leaves the state alone if another thread has changed it since.
            m_State.compare_exchange_strong(checking, kIdle, std::memory_order_acq_rel);
        }
    }
}

// The caller holds m_StateLock; the pass lock is taken here, in the lock order the header sets.
// Links are not cleared one by one, as the index is emptied too. The pending flag falls last, so
// no pass starts on half-emptied data.
void BlurDWorker::carryOutReset()
{
    KitLockGuard<KitMutex> guard(m_PassLock);
    m_Tracks.clear();
    m_TracksMade = 0;
    m_Index->reset();
    m_Keyframes.clear();
    m_PassKeyframes.clear();
    m_FollowedMap = 0xFFFF;
    m_HandledCount.store(0, std::memory_order_release);
    m_State.store(kIdle, std::memory_order_release);
    m_ResetPending.store(false, std::memory_order_release);
}

void BlurDWorker::takeWorkingCopies()
{
    KitLockGuard<KitMutex> guard(m_StateLock);
    m_PassKeyframes.assign(m_Keyframes);
    m_PassCamera.assign(m_Camera);
}

void BlurDWorker::pass()
{
    if (isStopRequested() || resetPending())
        return;
    // The triggers this pass serves: any counted later ask for another.
    const uint32_t serving = triggerCount();
    // The state lock is released again before the pass lock is taken, so deliveries can replace
    // the keyframe list while a long pass runs.
    takeWorkingCopies();
    KitLockGuard<KitMutex> guard(m_PassLock);
    m_Passes.fetch_add(1, std::memory_order_acq_rel);
    m_LastSyncComplete.store(syncPass(), std::memory_order_release);
    while (!isStopRequested() && !resetPending())
        if (processNextKeyframe() == -1)
            break;
    // After a reset the handled count must stay at zero, so an interrupted pass does not record
    // what it served.
    if (!resetPending())
        m_HandledCount.store(serving, std::memory_order_release);
}

bool BlurDWorker::syncPass()
{
    bool complete = true;
    int32_t described = 0;
    const KeyframeFeatureTable& table = m_Index->table();
    BlurDDetectorSettings detector;
    detector.areaPerFeature = m_Params->pixelsPerFeature;
    for (const WorkerKeyframe& keyframe : m_PassKeyframes)
    {
        if (keyframe.empty())
            continue;
        // The key carries the id as well as the slot: slot 5 with id 2 is 131077, with id 3 it is
        // 196613. A row recorded for an earlier keyframe of a reused slot is therefore not up to
        // date.
        const uint32_t key = BlurDKeyOf(keyframe.handle);
        const KeyframeFeatureEntry* row = table.find(key);
        // A row without features counts as stale, so an image that yielded none is described again
        // in the next pass.
        const bool upToDate = row != nullptr && !row->features.empty() && row->recordedHandle == key;
        if (upToDate)
            continue;
        if (described < m_Params->maxKeyframesPerSync)
        {
            m_Index->removeKeyframe(key);
            const ImageBuffer& level = keyframe.image->level(0);
            BlurDImage image{level.pixels(), level.width(), level.height()};
            // The detector image has no stride field, so padded rows are packed first. With width
            // 640 and stride 704, row 2 is copied from byte 1408 to byte 1280. The buffer is
            // reused for the next keyframe.
            if (level.stride() != level.width() && level.pixels() != nullptr)
            {
                m_Packed.resize(uint64_t(level.width()) * uint64_t(level.height()));
                for (int32_t y = 0; y < level.height(); ++y)
                    std::memcpy(m_Packed.data() + uint64_t(y) * uint64_t(level.width()),
                                level.pixels() + int64_t(y) * level.stride(), size_t(level.width()));
                image.pixels = m_Packed.data();
            }
            m_Index->addKeyframe(image, key, m_PassCamera, detector);
            ++described;
        }
        else
        {
            // Over the limit, the outdated features are still removed, so matching does not use
            // them, and the false result brings another pass.
            m_Index->removeKeyframe(key);
            complete = false;
        }
    }
    // Rows whose slot went or was taken by another keyframe lose their
    // features.
    for (uint64_t i = 0; i < table.size(); ++i)
    {
        const KeyframeFeatureEntry& row = table[i];
        if (row.features.empty())
            continue;
        const KeyframeHandle recorded = BlurDHandleOf(row.recordedHandle);
        if (recorded.slot >= m_PassKeyframes.size() || m_PassKeyframes[recorded.slot].handle != recorded)
            m_Index->removeKeyframe(row.recordedHandle);
    }
    return complete;
}

// The pointer leads into the working copies and is good only until they are next taken or emptied.
// Comparing the whole handle rejects a slot that another keyframe now occupies.
const WorkerKeyframe* BlurDWorker::slotOf(KeyframeHandle handle) const
{
    if (handle.slot >= m_PassKeyframes.size() || m_PassKeyframes[handle.slot].handle != handle)
        return nullptr;
    return &m_PassKeyframes[handle.slot];
}
}
