#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/Media/AssetWriter.h"
#include "Platform/Services/Image.h"
#include "Platform/Services/Timer.h"

// The screen recorder: on every tick of its timer it asks its delegate for
// the current picture, crops it to the movie size and appends it, stamped
// with the time since the start less spaceDate, to an H.264 QuickTime movie
// at the caches folder's "output.mov"; the stop finishes the file and
// reports it (or the failure) to the delegate.
//
// Threads: the timer joins the run loop of the thread that starts the
// recording (a thread that never turns its loop takes no frames). Each frame
// is taken and written on a background thread of its own, at most one at a
// time (the atomic busy flag). Start and stop come from that same thread.
//
// Lock order: the frame-thread lock is taken alone; the append lock, then
// the writer's and the buffer pool's locks inside it; the size's lock alone.
class ZQCaptureDelegate
{
public:
    virtual ~ZQCaptureDelegate() = default;
    // The current picture, on the frame's thread. A stop waits for the frame
    // in flight, so this must return (null drops the frame) once the
    // recorder no longer records.
    virtual std::shared_ptr<const orvex::ui::Image> getImageBuf() = 0;
    // On the thread that stopped the recording.
    virtual void recordingFinished(const std::string& path) = 0;
    // The error is always null.
    virtual void recordingFaild(const void* error) = 0;
};

class ZQCapture
{
public:
    ZQCapture();
    // Waits for the frame in flight, then releases the writer.
    ~ZQCapture();
    ZQCapture(const ZQCapture&) = delete;
    ZQCapture& operator=(const ZQCapture&) = delete;

    // False when already recording or when the writer cannot be set up.
    bool startRecording1();
    // Finishes the movie and reports it; nothing when not recording.
    void stopRecording();
    void drawFrame();
    // Takes and writes one frame stamped at the date (run-loop seconds).
    void getFrame(double date);
    void writeVideoFrameAtTime(const orvex::media::MediaTime& time, const orvex::ui::Image& image);
    static std::string tempFilePath();
    bool setUpWriter();
    void cleanupWriter();
    void completeRecordingSession();

    uint64_t frameRate() const { return _frameRate; }
    void setFrameRate(uint64_t rate) { _frameRate = rate; }
    orvex::ui::Size vsize() const;
    void setVsize(const orvex::ui::Size& size);
    float spaceDate() const { return _spaceDate; }
    void setSpaceDate(float shift) { _spaceDate = shift; }
    const std::shared_ptr<ZQCaptureDelegate>& delegate() const { return _delegate; }
    void setDelegate(const std::shared_ptr<ZQCaptureDelegate>& delegate) { _delegate = delegate; }
    bool isRecording() const { return _recording; }
    // A frame is being taken and written.
    bool isWriting() const { return _writing; }

private:
    void TakeFrame(double date);
    // Draws the picture at the rectangle (bitmap coordinates) of a pooled buffer and appends it.
    void WriteFrame(const orvex::media::MediaTime& time, const orvex::ui::Image& image, const orvex::ui::Rect& rect);
    void JoinFrameThread();

    std::shared_ptr<orvex::media::AssetWriter> videoWriter;
    std::shared_ptr<orvex::media::AssetWriterInput> videoWriterInput;
    std::shared_ptr<orvex::media::AssetWriterInputPixelBufferAdaptor> avAdaptor;
    std::atomic<bool> _recording{false};
    std::atomic<bool> _writing{false};
    std::atomic<double> startedAt{0};
    std::shared_ptr<orvex::ui::Timer> timer;
    uint64_t _frameRate = 10;
    std::shared_ptr<ZQCaptureDelegate> _delegate;
    float _spaceDate = 0;
    mutable std::mutex m_SizeLock;
    orvex::ui::Size _vsize;

    std::mutex m_AppendLock;
    std::mutex m_FrameThreadLock;
    std::thread m_FrameThread;
};
