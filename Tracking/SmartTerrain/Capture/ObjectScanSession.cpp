/*
 * Runs one object scan over a borrowed SLAM stack, moving between three states: no scan, a scan,
 * and a scan with a capture run on. Application calls change the state and refuse to act out of
 * order. The frame thread reads the state flags, refreshes the raw target from the map view and
 * puts out at most one result per frame. Results are taken from a pool and come back to it through
 * reclaimResult.
 */
#include "Tracking/SmartTerrain/Capture/ObjectScanSession.h"

#include <cstring>

#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"

namespace VRIX::SmartTerrain
{
ObjectScanSession::ObjectScanSession(ScanSlamStack& stack) : m_Stack(stack) {}

ObjectScanSession::~ObjectScanSession()
{
    m_Capture.reset();
}

bool ObjectScanSession::resetScan()
{
    {
        KitLockGuard<KitMutex> state(m_StateLock);
        KitLockGuard<KitMutex> pool(m_PoolLock);
        m_Pool.truncate(0);
        m_RawTarget.reset();
    }
    // Called with both locks released, since the reset is waited for and the frame thread needs
    // m_StateLock meanwhile. When it fails, the raw target and the pool are already gone.
    return m_Stack.resetMap();
}

// fresh is false for a continued scan, whose loader has just filled the frame store: a capture
// reset here would lose those frames.
void ObjectScanSession::beginScan(bool fresh)
{
    {
        KitLockGuard<KitMutex> state(m_StateLock);
        m_RawTarget = new ObjectTargetRaw();
        // Zero counts make IsRefreshDue take the first keyframes and points at once, whatever the
        // elapsed time.
        m_LastKeyframeCount = 0;
        m_LastPointCount = 0;
        if (fresh)
            m_LastRefreshTime = KitTimestamp::now();
    }
    if (fresh)
        m_Capture.reset();
    m_Capturing.store(false, std::memory_order_release);
    m_ScanActive.store(true, std::memory_order_release);
}

bool ObjectScanSession::startScan()
{
    // The order of the test matters: a scan already active is refused before resetScan could clear
    // its target and map.
    if (m_ScanActive.load() || !resetScan())
        return false;
    beginScan(true);
    return true;
}

bool ObjectScanSession::stopScan()
{
    if (!m_ScanActive.load())
        return false;
    // A running run ends first: its worker writes the store a reset empties.
    if (m_Capturing.load())
        stopFrameCapture();
    // On failure the scan stays active, so stopScan can be called again; a capture run has been
    // ended by then.
    if (!resetScan())
        return false;
    {
        KitLockGuard<KitMutex> state(m_StateLock);
        m_LastKeyframeCount = 0;
        m_LastPointCount = 0;
    }
    m_ScanActive.store(false, std::memory_order_release);
    m_Capturing.store(false, std::memory_order_release);
    m_Capture.reset();
    return true;
}

bool ObjectScanSession::startFrameCapture()
{
    if (!m_ScanActive.load() || m_Capturing.load())
        return false;
    // Mapping goes on before the run begins and is taken back if the run is refused. m_Capturing
    // is set last, so the frame thread offers frames only to a run that has begun.
    m_Stack.setMappingEnabled(true);
    if (!m_Capture.beginRun())
    {
        m_Stack.setMappingEnabled(false);
        return false;
    }
    m_Capturing.store(true, std::memory_order_release);
    return true;
}

bool ObjectScanSession::stopFrameCapture()
{
    if (!m_ScanActive.load() || !m_Capturing.load())
        return false;
    m_Stack.setMappingEnabled(false);
    m_Capture.endRun();
    // Comes after mapping is off and the run has ended, so that the group boundary falls between
    // this run's keyframes and the next run's.
    m_Stack.startKeyframeGroup();
    m_Capturing.store(false, std::memory_order_release);
    return true;
}

// The pointer is given out only between runs, because a running capture's worker writes the same
// store.
KitVector<KitByteArray>* ObjectScanSession::framesToSave()
{
    return m_ScanActive.load() && !m_Capturing.load() ? m_Capture.frameStore() : nullptr;
}

bool ObjectScanSession::removeTargetPoints()
{
    return m_ScanActive.load() && m_Stack.removePoints(MakeTargetRemoval(m_Scale));
}

bool ObjectScanSession::savePackage(const StoragePath& path, const PackageRecord& record, bool removeTargetFirst)
{
    KitVector<KitByteArray>* frames = framesToSave();
    // The store is checked first, so a refused save never removes points from the map.
    if (frames == nullptr || (removeTargetFirst && !removeTargetPoints()))
        return false;
    // Waits after the removal, not before it, so that the mapper has settled on the map that is
    // written.
    m_Stack.waitUntilSettled();
    if (!m_Stack.savePackage(path, record, frames))
        return false;
    ++m_SavesCompleted;
    return true;
}

// Reads m_RawTarget, hence the caller's m_StateLock; m_PoolLock is taken inside it, which is the
// required order. The last pooled entry is moved out and its empty slot cut off: of 3 results,
// index 2 is used and 2 remain.
SmartPtr<ObjectTargetRawResultImpl> ObjectScanSession::acquireResult()
{
    SmartPtr<ObjectTargetRawResultImpl> result;
    {
        KitLockGuard<KitMutex> pool(m_PoolLock);
        if (!m_Pool.empty())
        {
            result = std::move(m_Pool.back());
            m_Pool.truncate(m_Pool.size() - 1);
        }
    }
    if (!result)
        result = new ObjectTargetRawResultImpl();
    // A recycled result starts without a pose; collectFrameResults raises the status to 1 when it
    // finds one.
    result->setStatus(0);
    result->setRawTarget(m_RawTarget.get());
    return result;
}

void ObjectScanSession::collectFrameResults(AttributeStore& frame, KitVector<SmartPtr<Internal::Result>>& results,
                                            KitTimestamp frameTime)
{
    SmartPtr<ObjectTargetRawResultImpl> result;
    if (!m_Running.load(std::memory_order_acquire))
    {
        KitLockGuard<KitMutex> state(m_StateLock);
        // With the tracker stopped, the raw target still goes out, in a result of status 0.
        if (m_RawTarget)
            results.pushBack(SmartPtr<Internal::Result>(acquireResult().get()));
        return;
    }
    // A map reset queued for this very frame: no result at all.
    const SmartPtr<AttributeList> resets = frame.queryByName("ResetMapQueued");
    for (uint64_t k = 0; k < resets->size(); ++k)
    {
        const auto* reset = TypeCast<const AttributeBoolean>(resets->at(k));
        // All three must agree: the flag is true, the time is this frame's and the source is the
        // SLAM tracker. Another frame's reset does not hold this result back.
        if (reset != nullptr && reset->get() && reset->dataTime() == frameTime &&
            std::strcmp(reset->source().c_str(), "SLAMTracker") == 0)
            return;
    }
    uint64_t keyframes = 0;
    {
        KitLockGuard<KitMutex> state(m_StateLock);
        ScanMapView view;
        // The view stays under m_StateLock while it is copied into the target, as its arrays last
        // only until the next viewMap call.
        if (m_RawTarget && m_Stack.viewMap(view))
        {
            const double elapsed = KitTimestamp::now().toSeconds() - m_LastRefreshTime.toSeconds();
            // Both rules read the time before either refresh.
            const bool posesDue = IsRefreshDue(elapsed, view.keyframeCount, m_LastKeyframeCount);
            const bool pointsDue = IsRefreshDue(elapsed, view.pointCount, m_LastPointCount);
            if (posesDue && RefreshPoses(*m_RawTarget, view.poses, view.keyframeCount, view.scale))
            {
                // Stored only after a successful refresh, so a failed one is tried again on the
                // next frame.
                m_LastKeyframeCount = view.keyframeCount;
                if (m_Capturing.load())
                    m_Capture.setReferencePending();
                m_LastRefreshTime = KitTimestamp::now();
            }
            if (pointsDue && RefreshPoints(*m_RawTarget, view.points, view.pointCount, view.scale))
            {
                // This is the view's full count, unusable points included, because IsRefreshDue
                // compares it with the next view's full count.
                m_LastPointCount = view.pointCount;
                m_LastRefreshTime = KitTimestamp::now();
            }
        }
        if (m_RawTarget)
            result = acquireResult();
        // Copied under the lock for considerFrame, which runs after the lock is released.
        keyframes = m_LastKeyframeCount;
    }
    if (!result)
        return;
    // The SLAM tracker's tracked pose of this frame (the last one wins),
    // rows of four as results carry poses; not scaled.
    const SmartPtr<AttributeList> poses = frame.queryByType(AttributePose::typeId());
    for (uint64_t k = 0; k < poses->size(); ++k)
    {
        const auto* pose = static_cast<const AttributePose*>(poses->at(k));
        if (pose->dataTime() == frameTime && std::strcmp(pose->source().c_str(), "SLAMTracker") == 0 &&
            pose->hasFlags(1))
        {
            const float* p = pose->pose();
            Matrix34F made;
            for (int r = 0; r < 3; ++r)
            {
                // The source holds nine rotation values, then three of translation. For r = 1,
                // p[3] to p[5] go to data[4] to data[6], and p[10] to data[7].
                for (int c = 0; c < 3; ++c)
                    made.data[r * 4 + c] = p[r * 3 + c];
                made.data[r * 4 + 3] = p[9 + r];
            }
            result->setPose(made);
            result->setStatus(1);
        }
    }
    // Frames without a tracked pose are passed on too, marked by the false first argument.
    if (m_Capturing.load(std::memory_order_acquire))
        m_Capture.considerFrame(result->getStatus() != 0, result->pose, int32_t(keyframes), frame, frameTime);
    results.pushBack(SmartPtr<Internal::Result>(result.get()));
}

// A result of another kind is left untouched and answered with false. An own one is cleared before
// the lock is taken, so the lock covers only the append.
bool ObjectScanSession::reclaimResult(Internal::Result* result)
{
    auto* own = TypeCast<ObjectTargetRawResultImpl>(result);
    if (own == nullptr)
        return false;
    own->resetForPool();
    KitLockGuard<KitMutex> pool(m_PoolLock);
    m_Pool.pushBack(SmartPtr<ObjectTargetRawResultImpl>(own));
    return true;
}

SmartPtr<ObjectTargetRaw> ObjectScanSession::rawTarget()
{
    KitLockGuard<KitMutex> state(m_StateLock);
    // The returned reference keeps the target alive after a reset drops m_RawTarget. The lock
    // covers the pointer copy only; later refreshes write into the same object.
    return m_RawTarget;
}

uint64_t ObjectScanSession::pooledResults()
{
    KitLockGuard<KitMutex> pool(m_PoolLock);
    return m_Pool.size();
}
}
