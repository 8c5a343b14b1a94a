/*
 * Pools the records that carry each processed camera frame with its tracker results, and delivers
 * them to one registered receiver. acquire reuses a free frame or makes one and lists it as live;
 * the frame's last release returns through TrackingFrame::recycle to FramePool::recycle, which
 * unlists, resets and stacks it. The pool lock guards both lists and the open flag, and stays held
 * while results go back to their implementations. After close, frames still out are deleted
 * instead of pooled.
 */
#include "Tracking/Api/Base/TrackingFrame.h"

namespace VRIX
{
// ---- the frame pool --------------------------------------------------------------

FramePool::~FramePool()
{
    for (TrackingFrame* frame : m_Free)
        delete frame;
}

SmartPtr<TrackingFrame> FramePool::acquire()
{
    TrackingFrame* frame = nullptr;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        if (!m_Free.empty())
        {
            frame = m_Free[m_Free.size() - 1];
            m_Free.erase(m_Free.size() - 1);
        }
    }
    if (frame == nullptr)
        frame = new TrackingFrame(this);
    SmartPtr<TrackingFrame> held(frame);
    KitLockGuard<KitMutex> guard(m_Lock);
    // The pool may have closed since the first lock section. The caller still gets its frame, but
    // unlisted, and recycle will refuse it later.
    if (m_Open)
        m_Live.pushBack(frame);
    return held;
}

bool FramePool::recycle(TrackingFrame* frame)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    for (uint64_t i = 0; i < m_Live.size(); ++i)
        if (m_Live[i] == frame)
        {
            m_Live.erase(i);
            break;
        }
    // A closed pool refuses before the reset, so the frame's results are destroyed with it and not
    // offered to their implementations.
    if (!m_Open)
        return false;
    // Done under the pool lock, so a withdrawing implementation either clears its pairs first or
    // waits until its results have been offered.
    frame->reset();
    if (!m_Free.pushBack(frame))
        return false;
    return true;
}

void FramePool::forgetImplementation(Internal::TrackerImpl* impl)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    forgetLocked(impl);
}

void FramePool::forgetLocked(Internal::TrackerImpl* impl)
{
    if (impl == nullptr)
        return;
    // Free frames need no visit: reset emptied their results before they were stacked.
    for (TrackingFrame* frame : m_Live)
        frame->forgetImplementation(impl);
}

void FramePool::close()
{
    // A free frame retains the pool that owns it. Taking the list out and deleting its frames
    // breaks that ring; otherwise neither side would ever go.
    KitVector<TrackingFrame*> free;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        m_Open = false;
        m_Live.clear();
        free = std::move(m_Free);
        m_Free.clear();
    }
    // Each releases its pool: outside the lock.
    for (TrackingFrame* frame : free)
        delete frame;
}

uint64_t FramePool::freeCount()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Free.size();
}

uint64_t FramePool::liveCount()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Live.size();
}

// ---- tracking frames --------------------------------------------------------------

TrackingFrame::~TrackingFrame()
{
    m_Results.clear();
}

bool TrackingFrame::recycle()
{
    // The pool keeps this frame alive while it is free, and the frame its
    // pool: hold the pool through the call.
    SmartPtr<FramePool> pool = m_Pool;
    return pool != nullptr && pool->recycle(this);
}

void TrackingFrame::addResult(Internal::Result* result, Internal::TrackerImpl* impl)
{
    if (result != nullptr)
        m_Results.pushBack(ResultPair{SmartPtr<Internal::Result>(result), impl});
}

Internal::TrackerImpl* TrackingFrame::resultOwner(int32_t index) const
{
    return index >= 0 && index < resultCount() ? m_Results[static_cast<uint64_t>(index)].impl : nullptr;
}

void TrackingFrame::forgetImplementation(Internal::TrackerImpl* impl)
{
    for (ResultPair& pair : m_Results)
        if (pair.impl == impl)
            pair.impl = nullptr;
}

void TrackingFrame::reset()
{
    for (ResultPair& pair : m_Results)
    {
        // The result is offered while the pair still holds its reference, so it is alive through
        // the call; only then is it let go.
        if (pair.impl != nullptr)
            pair.impl->reclaimResult(pair.result.get());
        pair.result = nullptr;
    }
    // The storage stays for the frame's next use.
    m_Results.reserve(0);
    m_Images.reserve(0);
    m_Attributes.reserve(0);
    m_PlatformFrame = nullptr;
}

double TrackingFrame::timeStamp() const
{
    return m_PlatformFrame != nullptr ? static_cast<double>(m_PlatformFrame->timestamp) / 1e9 : 0.0;
}

int32_t TrackingFrame::frameIndex() const
{
    return m_PlatformFrame != nullptr ? m_PlatformFrame->frameIndex : 0;
}

SharedImage* TrackingFrame::image(int32_t index) const
{
    return index >= 0 && index < imageCount() ? m_Images[static_cast<uint64_t>(index)].get() : nullptr;
}

BaseAttribute* TrackingFrame::attribute(int32_t index) const
{
    return index >= 0 && index < attributeCount() ? m_Attributes[static_cast<uint64_t>(index)].get() : nullptr;
}

// ---- the camera-frame registration --------------------------------------------------

namespace
{
struct FrameRegistration
{
    KitMutex lock;  // before the receiver's locks
    CameraFrameReceiver* receiver = nullptr;
};

FrameRegistration& Registration()
{
    // Never destroyed, so a camera thread still delivering while the process exits finds the lock
    // intact.
    static FrameRegistration* registration = new FrameRegistration();
    return *registration;
}
}

void RegisterCameraFrameReceiver(CameraFrameReceiver* receiver)
{
    FrameRegistration& registration = Registration();
    KitLockGuard<KitMutex> guard(registration.lock);
    registration.receiver = receiver;
}

CameraFrameReceiver* RegisteredCameraFrameReceiver()
{
    FrameRegistration& registration = Registration();
    KitLockGuard<KitMutex> guard(registration.lock);
    // The lock ends with the return: the answer says who was registered, not that it still is.
    return registration.receiver;
}

bool DeliverCameraFrame(TrackingFrame* frame)
{
    FrameRegistration& registration = Registration();
    KitLockGuard<KitMutex> guard(registration.lock);
    if (registration.receiver == nullptr)
        return false;
    // A registration on another thread waits until update returns, so update must not wait for
    // that thread.
    registration.receiver->update(frame);
    return true;
}
}
