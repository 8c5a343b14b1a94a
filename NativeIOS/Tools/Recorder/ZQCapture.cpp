/*
 * Turns timer ticks into movie frames: startRecording1 builds the writer and starts the timer,
 * each tick hands one frame to a background thread, and that thread asks the delegate for a
 * picture, draws it into a pooled pixel buffer and appends it. The busy flag, claimed by whoever
 * starts a frame and cleared by TakeFrame, drops ticks that come while a frame is still in work.
 * Stopping keeps a strict order: no new frames, wait for the last one, finish the file, tell the
 * delegate, release the writer.
 */
#include "NativeIOS/Tools/Recorder/ZQCapture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Folders.h"
#include "Platform/Services/FoundationLog.h"
#include "Platform/Services/ImageContext.h"
#include "Platform/Services/UIKit.h"

using orvex::foundation::LogLine;
using orvex::media::AssetWriter;
using orvex::media::AssetWriterInput;
using orvex::media::AssetWriterInputPixelBufferAdaptor;
using orvex::media::AssetWriterStatus;
using orvex::media::MediaTime;
using orvex::ui::RunLoop;

namespace
{
// Rounds of the wait for a writer whose writing never started, 0.5 s each;
// then the finish counts as failed rather than waiting for ever.
constexpr int kWaitingRounds = 10;

bool FileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}
}

ZQCapture::ZQCapture() = default;

ZQCapture::~ZQCapture()
{
    // Cleared first, so a frame still waiting for its picture drops it instead of writing. The
    // movie is not finished here and the delegate hears nothing; that takes stopRecording.
    _recording = false;
    if (timer != nullptr)
        timer->Invalidate();
    JoinFrameThread();
    cleanupWriter();
}

orvex::ui::Size ZQCapture::vsize() const
{
    std::lock_guard<std::mutex> lock(m_SizeLock);
    return _vsize;
}

void ZQCapture::setVsize(const orvex::ui::Size& size)
{
    std::lock_guard<std::mutex> lock(m_SizeLock);
    _vsize = size;
}

// The name is fixed, so the next start deletes the last movie: a delegate that wants to keep it
// must copy or move it before then.
std::string ZQCapture::tempFilePath()
{
    return GetUserCachesFolder() + "/output.mov";
}

bool ZQCapture::startRecording1()
{
    if (_recording || _frameRate == 0)
        return false;
    if (!setUpWriter())
        return false;
    // Three frame intervals, taken off each stamp: 0.3 s at the default rate of 10. It is set anew
    // at every start, so a setSpaceDate call made before the start has no effect.
    _spaceDate = float(3.0 / double(_frameRate));
    _recording = true;
    _writing = false;
    RunLoop& loop = RunLoop::Current();
    startedAt = loop.Now();
    timer = orvex::ui::Timer::ScheduledIn(loop, startedAt, 1.0 / double(_frameRate), true,
                                          [this](orvex::ui::Timer&) { drawFrame(); });
    return true;
}

void ZQCapture::drawFrame()
{
    // The busy flag is claimed here, so two ticks never start two frames.
    if (_writing.exchange(true))
        return;
    const double date = RunLoop::Current().Now();
    std::lock_guard<std::mutex> lock(m_FrameThreadLock);
    // The last frame cleared the busy flag as its last step: this only waits for its thread to end.
    if (m_FrameThread.joinable())
        m_FrameThread.join();
    // Joined above because assigning to a thread object that is still joinable ends the program.
    m_FrameThread = std::thread([this, date] { TakeFrame(date); });
}

void ZQCapture::getFrame(double date)
{
    if (_writing.exchange(true))
        return;
    TakeFrame(date);
}

// The caller must have claimed the busy flag. Exceptions stop here: one leaving the background
// thread would end the program, and a flag left set would drop all later frames.
void ZQCapture::TakeFrame(double date)
{
    try
    {
        std::shared_ptr<const orvex::ui::Image> image = _delegate != nullptr ? _delegate->getImageBuf() : nullptr;
        const orvex::ui::Size size = vsize();
        // Asked once the picture is there, as the recording may have been stopped while the
        // delegate made it.
        if (_recording && image != nullptr && image->GetWidth() > 0 && image->GetHeight() > 0)
        {
            // The crop to the picture's top-left movie-sized part is where the
            // whole picture is drawn: the part lands at the bottom left as the
            // cropped picture would, and the rest falls outside, with no copy.
            const double croppedHeight = std::min<double>(image->GetHeight(), std::floor(size.height));
            // With a shift of 0.3 s, a frame taken 0.5 s after the start is stamped 200 ms.
            const float milliseconds = float((date - startedAt) * 1000.0 - double(_spaceDate) * 1000.0);
            // For a picture 800 high and a movie 600 high, y is 600 - 800 = -200, so the lowest
            // 200 rows fall below the bitmap. A picture 400 high gets y = 0 and leaves the top 200
            // rows cleared.
            WriteFrame(MediaTime::Make(int64_t(milliseconds), 1000), *image,
                       orvex::ui::Rect{0, croppedHeight - image->GetHeight(), double(image->GetWidth()),
                                       double(image->GetHeight())});
        }
    }
    catch (...)
    {
        // The frame is dropped; the recording goes on.
    }
    _writing = false;
}

void ZQCapture::writeVideoFrameAtTime(const MediaTime& time, const orvex::ui::Image& image)
{
    WriteFrame(time, image, orvex::ui::Rect{0, 0, double(image.GetWidth()), double(image.GetHeight())});
}

void ZQCapture::WriteFrame(const MediaTime& time, const orvex::ui::Image& image, const orvex::ui::Rect& rect)
{
    if (videoWriterInput == nullptr || !videoWriterInput->IsReadyForMoreMediaData())
    {
        LogLine("Not ready for video data");
        return;
    }
    std::lock_guard<std::mutex> lock(m_AppendLock);
    const std::shared_ptr<orvex::media::PixelBufferPool> pool =
        avAdaptor != nullptr ? avAdaptor->GetPixelBufferPool() : nullptr;
    orvex::media::PixelBufferRef buffer = pool != nullptr ? pool->CreatePixelBuffer() : nullptr;
    if (buffer == nullptr)
    {
        LogLine("Error creating pixel buffer:  status=" + std::to_string(pool == nullptr ? -6661 : -6662));
        return;
    }
    buffer->LockBaseAddress(0);
    const orvex::ui::Size size = vsize();
    const int width = int(size.width), height = int(size.height);
    // A pooled buffer keeps the frame before it: cleared, so a smaller
    // picture shows no older one around it.
    uint8_t* base = buffer->GetBaseAddress();
    const size_t bytesPerRow = buffer->GetBytesPerRow();
    // setVsize may have changed the size since the writer was set up. A frame that no longer
    // matches its buffer is left out, as clearing by the new height could run past the buffer's
    // end.
    if (width == buffer->GetWidth() && height == buffer->GetHeight())
    {
        std::memset(base, 0, bytesPerRow * size_t(height));
        if (orvex::ui::DrawImageIntoARGB(base, width, height, bytesPerRow, image, rect) &&
            !avAdaptor->AppendPixelBuffer(buffer, time))
            LogLine("Warning:  Unable to write buffer to video");
    }
    buffer->UnlockBaseAddress(0);
}

bool ZQCapture::setUpWriter()
{
    const std::string path = tempFilePath();
    if (FileExists(path) && ::unlink(path.c_str()) != 0)
        LogLine("Could not delete old recording file at path:  " + path);
    const orvex::ui::Size size = vsize();
    std::string error;
    videoWriter = AssetWriter::Create("file://" + path, orvex::media::kFileTypeQuickTimeMovie, &error);
    if (videoWriter == nullptr)
        return false;
    orvex::media::VideoOutputSettings settings;
    settings.codec = orvex::media::kVideoCodecH264;
    settings.width = int(size.width);
    settings.height = int(size.height);
    // One bit per pixel and second, whatever the frame rate: 640 by 480 gives 307200. The cast
    // makes the product 64 bits wide.
    settings.averageBitRate = int64_t(settings.width) * settings.height;
    videoWriterInput = AssetWriterInput::Create(settings);
    if (videoWriterInput == nullptr)
    {
        cleanupWriter();
        return false;
    }
    videoWriterInput->SetExpectsMediaDataInRealTime(true);
    avAdaptor = AssetWriterInputPixelBufferAdaptor::Create(videoWriterInput, orvex::cv::kPixelFormat32ARGB);
    videoWriter->AddInput(videoWriterInput);
    if (avAdaptor == nullptr || !videoWriter->StartWriting())
    {
        cleanupWriter();
        return false;
    }
    videoWriter->StartSessionAtSourceTime(MediaTime::Make(0, 1000));
    return true;
}

void ZQCapture::cleanupWriter()
{
    std::lock_guard<std::mutex> lock(m_AppendLock);
    avAdaptor.reset();
    videoWriterInput.reset();
    videoWriter.reset();
    startedAt = 0;
}

// Must not be called on the frame's own thread, which cannot join itself; the delegate's
// getImageBuf therefore must not stop the recording.
void ZQCapture::JoinFrameThread()
{
    std::lock_guard<std::mutex> lock(m_FrameThreadLock);
    if (m_FrameThread.joinable())
        m_FrameThread.join();
}

void ZQCapture::stopRecording()
{
    if (!_recording)
        return;
    _recording = false;
    if (timer != nullptr)
        timer->Invalidate();
    timer.reset();
    // Nothing may append to a finished or released writer.
    JoinFrameThread();
    completeRecordingSession();
    cleanupWriter();
}

void ZQCapture::completeRecordingSession()
{
    if (videoWriter == nullptr)
        return;
    videoWriterInput->MarkAsFinished();
    int rounds = 0;
    while (videoWriter->GetStatus() == AssetWriterStatus::kUnknown && rounds < kWaitingRounds)
    {
        LogLine("Waiting...");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ++rounds;
    }
    // Only a writer in the writing state is finished; a failed one, or one still unknown after 10
    // rounds (5 s), goes straight to the failure report.
    bool finished = false;
    if (videoWriter->GetStatus() == AssetWriterStatus::kWriting)
    {
        std::mutex doneLock;
        std::condition_variable doneSignal;
        bool done = false;
        videoWriter->FinishWriting([&] {
            // Notifying under the lock keeps the waiting function, whose stack holds these
            // variables, from returning before the callback is done with them.
            std::lock_guard<std::mutex> lock(doneLock);
            done = true;
            doneSignal.notify_all();
        });
        std::unique_lock<std::mutex> lock(doneLock);
        doneSignal.wait(lock, [&] { return done; });
        finished = videoWriter->GetStatus() == AssetWriterStatus::kCompleted;
    }
    if (finished)
    {
        LogLine("Completed recording, file is stored at:  " + tempFilePath());
        if (_delegate != nullptr)
            _delegate->recordingFinished(tempFilePath());
    }
    else
    {
        LogLine("finishWriting returned NO");
        if (_delegate != nullptr)
            _delegate->recordingFaild(nullptr);
    }
}
