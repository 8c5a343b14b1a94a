#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Media/MediaTime.h"
#include "Platform/Media/PixelBuffer.h"

// The movie writer stand-in, over libavcodec's libx264 and the QuickTime
// muxer: one H.264 video input of a width, height and average bit rate
// (real-time settings: no B-frames, no look-ahead), fed 32-bit ARGB pixel
// buffers through an adaptor and its pool, each with a presentation time;
// the movie's time base is 1/1000 and its timeline starts at the session's
// source time, so frames stamped before it are left out. A frame time not
// after the last one is refused. Finishing completes on a thread of its
// own; a writer that got no frame finishes a movie without a video track.
// Appends and the finish may come from any thread: the writer's lock guards
// its state (taken after a caller's own locks, never around the pool's).
namespace orvex::media
{
extern const char* const kFileTypeQuickTimeMovie;  // "com.apple.quicktime-movie"
extern const char* const kVideoCodecH264;          // "avc1"

enum class AssetWriterStatus
{
    kUnknown = 0,
    kWriting = 1,
    kCompleted = 2,
    kFailed = 3,
    kCancelled = 4,
};

struct VideoOutputSettings
{
    std::string codec = kVideoCodecH264;
    int width = 0;
    int height = 0;
    int64_t averageBitRate = 0;  // bits per second; 0: the encoder's own
};

class AssetWriter;

class AssetWriterInput
{
public:
    // Null for settings this writer cannot encode: H.264 only, sides of 2 to
    // 8192 pixels (an odd side loses its last row or column: 4:2:0 frames
    // are even).
    static std::shared_ptr<AssetWriterInput> Create(const VideoOutputSettings& settings);
    const VideoOutputSettings& GetSettings() const { return m_Settings; }
    void SetExpectsMediaDataInRealTime(bool realTime) { m_RealTime = realTime; }
    bool GetExpectsMediaDataInRealTime() const { return m_RealTime; }
    // True while its writer writes and the input is not marked finished.
    bool IsReadyForMoreMediaData() const;
    // No more frames come: appends are refused from now on.
    void MarkAsFinished() { m_Finished = true; }

private:
    friend class AssetWriter;
    friend class AssetWriterInputPixelBufferAdaptor;
    explicit AssetWriterInput(const VideoOutputSettings& settings) : m_Settings(settings) {}
    VideoOutputSettings m_Settings;
    bool m_RealTime = false;
    std::atomic<bool> m_Finished{false};
    AssetWriter* m_Writer = nullptr;
};

// Buffers of one size and format, reused once their users let them go.
class PixelBufferPool
{
public:
    PixelBufferPool(int width, int height, uint32_t format) : m_Width(width), m_Height(height), m_Format(format) {}
    // A buffer no one else holds, or a new one; null for a size the platform refuses.
    PixelBufferRef CreatePixelBuffer();
    size_t GetBufferCount() const;

private:
    int m_Width, m_Height;
    uint32_t m_Format;
    mutable std::mutex m_Lock;  // the pool's lock: taken alone
    std::vector<PixelBufferRef> m_Buffers;
};

class AssetWriterInputPixelBufferAdaptor
{
public:
    // Buffers of the input's size in the pixel format (32-bit ARGB only).
    static std::shared_ptr<AssetWriterInputPixelBufferAdaptor> Create(const std::shared_ptr<AssetWriterInput>& input,
                                                                      uint32_t pixelFormat);
    // Null until the writer writes.
    std::shared_ptr<PixelBufferPool> GetPixelBufferPool() const;
    // False when the writer does not write, the buffer is not of the input's
    // size and format, or the time is not after the last frame's.
    bool AppendPixelBuffer(const PixelBufferRef& buffer, const MediaTime& time);

private:
    std::shared_ptr<AssetWriterInput> m_Input;
    uint32_t m_Format = 0;
};

class AssetWriter
{
public:
    // Null, with the reason, for a URL that is no file URL or another type.
    static std::shared_ptr<AssetWriter> Create(const std::string& url, const std::string& fileType, std::string* error);
    ~AssetWriter();

    bool CanAddInput(const std::shared_ptr<AssetWriterInput>& input) const;
    void AddInput(const std::shared_ptr<AssetWriterInput>& input);
    // Opens the file and the encoder; false (status failed, with the error) when it cannot.
    bool StartWriting();
    void StartSessionAtSourceTime(const MediaTime& time);
    // Ends the movie; the completion runs on a thread of the writer.
    void FinishWriting(std::function<void()> completion);
    AssetWriterStatus GetStatus() const;
    std::string GetError() const;
    const std::string& GetPath() const { return m_Path; }
    // Frames written into the movie so far.
    int64_t GetWrittenFrameCount() const;

    struct Encoder;

private:
    friend class AssetWriterInputPixelBufferAdaptor;
    friend class AssetWriterInput;
    explicit AssetWriter(std::string path);
    bool Append(const PixelBuffer& buffer, const MediaTime& time);
    void FinishLocked();

    std::string m_Path;
    mutable std::mutex m_Lock;
    std::shared_ptr<AssetWriterInput> m_Input;
    std::shared_ptr<PixelBufferPool> m_Pool;
    std::unique_ptr<Encoder> m_Encoder;
    AssetWriterStatus m_Status = AssetWriterStatus::kUnknown;
    std::string m_Error;
    int64_t m_SessionStart = 0;  // milliseconds
    int64_t m_LastTime = INT64_MIN;
    int64_t m_Frames = 0;
    std::vector<std::thread> m_Finishers;
};
}
