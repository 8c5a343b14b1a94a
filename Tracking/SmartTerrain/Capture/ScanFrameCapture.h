#pragma once
// The frames an object scan keeps: while a capture run is on, a posed frame
// whose camera has turned more than about 4 degrees around the target origin
// since the last kept one is queued (a reference to its widest grey image, no
// pixel copy) and encoded to JPEG on the capture's own thread; at most
// twice as many frames as the scan map has keyframes.
//
// Threads: the frame thread calls considerFrame and setReferencePending; the
// builder's caller begins and ends runs and resets; the worker encodes.
// m_RunLock orders runs and resets (any caller thread, held across the
// worker's join; the worker never takes it), then m_QueueLock guards the
// queue and the run flag; the queue lock is never held while encoding. The worker alone appends to the store during a run, so the store
// is handed out (frameStore) only while no run is on, and reset, stopping a
// scan and destruction end a running run first.
#include <atomic>
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitThread.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/SharedImage.h"

namespace VRIX
{
class AttributeStore;

namespace SmartTerrain
{
class ScanFrameCapture : public KitThread
{
public:
    static constexpr float kFramesPerKeyframe = 2.0f;
    // The cosine of about 4.01 degrees.
    static constexpr float kCaptureAngleCosine = 0.99755102f;
    static constexpr int32_t kJpegQuality = 90;

    ScanFrameCapture();
    ~ScanFrameCapture() override;

    // Ends a running run, then drops every kept and queued frame and puts the
    // counters back (the reference direction stays).
    void reset();
    // The captured count restarts at the kept frames; false while a run is on
    // or when the worker cannot start.
    bool beginRun();
    // Returns once every queued frame is encoded; false without a run.
    bool endRun();
    bool isRunActive() const;

    // The capture rule for one frame (posed: a SLAM pose of this frame; the
    // result's camera pose [R | t], rows of four, maps target points into
    // the camera); images of the frame are looked up in the store. True
    // when the frame was queued.
    bool considerFrame(bool posed, const Matrix34F& pose, int32_t keyframeCount, AttributeStore& frame,
                       KitTimestamp frameTime);
    // The next eligible frame only sets the reference direction.
    void setReferencePending() { m_ReferencePending.store(true, std::memory_order_release); }

    // The kept frames (JPEG bytes, capture order); null while a run is on.
    KitVector<KitByteArray>* frameStore();
    uint64_t capturedCount() const { return m_CapturedCount.load(std::memory_order_acquire); }
    // Frames queued and not yet encoded.
    uint64_t queuedCount() const;

    // The camera centre's unit direction from the target origin; false when
    // the pose gives none (a centre at the origin or not finite, a singular
    // rotation part).
    static bool ViewDirection(const Matrix34F& pose, float direction[3]);
    // The widest grey image of the frame's time among the store's images
    // (on equal widths the later one), or null.
    static SmartPtr<SharedImage> PickImage(AttributeStore& frame, KitTimestamp frameTime);
    // One grey image as JPEG at quality 90, rows of its stride; false when
    // the encoder refuses it.
    static bool EncodeGrey(const SharedImage& image, KitByteArray& out);

    void run() override;

private:
    void clearQueue();
    bool endRunLocked();  // under m_RunLock

    KitMutex m_RunLock;  // before m_QueueLock
    mutable KitMutex m_QueueLock;
    KitVector<SmartPtr<SharedImage>> m_Queue;  // oldest first, from m_QueueHead
    uint64_t m_QueueHead = 0;
    // Under m_QueueLock: a run is on (the worker may append to the store),
    // and its queue takes frames (off from the start of endRun).
    bool m_RunActive = false;
    bool m_Accepting = false;

    KitVector<KitByteArray> m_Store;
    // Remembers a set given while the worker is not yet waiting.
    KitAutoResetEvent m_Wake;
    std::atomic<bool> m_WaitWhenIdle{false};
    std::atomic<uint64_t> m_CapturedCount{0};
    std::atomic<bool> m_ReferencePending{false};
    // The frame thread's own.
    float m_ReferenceDirection[3] = {0, 0, 0};
};
}
}
