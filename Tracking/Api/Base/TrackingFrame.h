#pragma once
#include <cstdint>

#include "Tracking/Api/Base/TrackerBridge.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Platform/CameraRecords.h"

// The processed camera frame the trackers' results travel in, below the
// public API: what the camera tracking contexts publish and the state
// updater and the renderer read.
namespace VRIX
{
// What a frame body reads of a processed camera frame: time stamp (seconds),
// index, the camera images and the platform frame.
class FrameView
{
public:
    virtual double timeStamp() const = 0;
    virtual int32_t frameIndex() const = 0;
    virtual int32_t imageCount() const = 0;
    // Null outside 0..count-1.
    virtual SharedImage* image(int32_t index) const = 0;
    virtual const ARCameraFrame_* platformFrame() const = 0;

protected:
    ~FrameView() = default;
};

class TrackingFrame;

// Where a context's frames come back to: the free frames (a stack) and the
// frames handed out, under the pool's lock. Frames retain their pool, so a
// frame released after its context went still finds it: closed, the pool
// takes nothing back and the frame is deleted.
//
// Lock order: the pool lock, then what a tracker implementation takes in
// reclaimResult and detach (called under it).
class FramePool : public KitRefCounted
{
public:
    FramePool() = default;
    ~FramePool() override;

    // A free frame or a new one, listed as handed out; retained for the caller.
    SmartPtr<TrackingFrame> acquire();
    // The pool's own recycle stays visible beside the frames' one.
    using KitRefCounted::recycle;
    // From a frame's recycle: true when the pool took it back (reset).
    bool recycle(TrackingFrame* frame);
    // The handed-out frames' results of the implementation are destroyed
    // when those frames recycle, not offered to it.
    void forgetImplementation(Internal::TrackerImpl* impl);
    // Under the pool lock (the implementations detach or move meanwhile).
    template<class F>
    void whileLocked(F f)
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        f();
    }
    // forgetImplementation with the lock held.
    void forgetLocked(Internal::TrackerImpl* impl);
    // Handed-out frames are deleted on their last release from now on; the
    // free ones go now.
    void close();
    uint64_t freeCount();
    uint64_t liveCount();

private:
    KitMutex m_Lock;
    KitVector<TrackingFrame*> m_Free;  // owned
    KitVector<TrackingFrame*> m_Live;  // not owned
    bool m_Open = true;
};

// One processed camera frame (a counted, pooled record): its platform frame
// (not owned), the camera images the trackers used, the camera-frame and
// image attributes they came in, and a pair {result, implementation} for
// each tracker result. Filled before it is handed to the state updater and
// read-only afterwards. Its last release hands it back to its pool (reset:
// every result offered back to its implementation and let go, vectors
// emptied keeping their storage); without a pool it is deleted.
class TrackingFrame : public KitRefCounted, public FrameView
{
public:
    TrackingFrame() = default;
    explicit TrackingFrame(FramePool* pool) : m_Pool(pool) {}
    ~TrackingFrame() override;

    bool recycle() override;

    void setPlatformFrame(const ARCameraFrame_* frame) { m_PlatformFrame = frame; }
    void addImage(SharedImage* image) { m_Images.pushBack(SmartPtr<SharedImage>(image)); }
    void addAttribute(BaseAttribute* attribute) { m_Attributes.pushBack(SmartPtr<BaseAttribute>(attribute)); }
    int32_t attributeCount() const { return static_cast<int32_t>(m_Attributes.size()); }
    // Null outside 0..count-1.
    BaseAttribute* attribute(int32_t index) const;
    // The result, retained, with the implementation it goes back to (null:
    // destroyed at reset).
    void addResult(Internal::Result* result, Internal::TrackerImpl* impl);
    int32_t resultCount() const { return static_cast<int32_t>(m_Results.size()); }
    // Null outside 0..count-1 (inline: the state updater looks results up
    // for every trackable).
    Internal::Result* result(int32_t index) const
    {
        return index >= 0 && index < resultCount() ? m_Results[static_cast<uint64_t>(index)].result.get() : nullptr;
    }
    Internal::TrackerImpl* resultOwner(int32_t index) const;
    // Its results will not be offered to the implementation.
    void forgetImplementation(Internal::TrackerImpl* impl);
    // Every result offered back and let go; all three vectors emptied; no
    // platform frame.
    void reset();
    const FrameView& frameView() const { return *this; }
    FramePool* pool() const { return m_Pool.get(); }

    // The platform frame's nanoseconds / 1e9, 0 without one.
    double timeStamp() const override;
    // The platform frame's index, 0 without one.
    int32_t frameIndex() const override;
    int32_t imageCount() const override { return static_cast<int32_t>(m_Images.size()); }
    SharedImage* image(int32_t index) const override;
    const ARCameraFrame_* platformFrame() const override { return m_PlatformFrame; }

private:
    struct ResultPair
    {
        SmartPtr<Internal::Result> result;
        Internal::TrackerImpl* impl;
    };
    const ARCameraFrame_* m_PlatformFrame = nullptr;
    KitVector<SmartPtr<SharedImage>> m_Images;
    KitVector<SmartPtr<BaseAttribute>> m_Attributes;
    KitVector<ResultPair> m_Results;
    SmartPtr<FramePool> m_Pool;
};

// What receives each processed camera frame, on the camera thread, once the
// trackers have processed it (the state updater).
class CameraFrameReceiver
{
public:
    virtual void update(TrackingFrame* input) = 0;

protected:
    ~CameraFrameReceiver() = default;
};

// The camera-frame registration: one receiver at a time; null unregisters.
// Delivery and registration exclude each other (the registration lock is
// held through a delivery, before every lock the receiver takes), so once
// a registration call has returned no frame reaches the previous receiver.
// A context without a listener of its own delivers here.
void RegisterCameraFrameReceiver(CameraFrameReceiver* receiver);
CameraFrameReceiver* RegisteredCameraFrameReceiver();
// Hands the frame to the receiver (the camera's frame callback); false
// without one.
bool DeliverCameraFrame(TrackingFrame* frame);
}
