#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Media/MediaTime.h"
#include "Platform/Media/PixelBuffer.h"

// Movie assets and the asset reader, over libavformat, libavcodec and
// libswscale for file URLs. An asset's values load on a thread of the asset;
// everything else is used from one thread at a time (the main thread).
namespace orvex::media
{
struct MediaError
{
    std::string localizedDescription;
    std::string localizedFailureReason;
};
typedef std::shared_ptr<const MediaError> MediaErrorRef;

extern const char* const kMediaTypeVideo;  // "vide"
extern const char* const kMediaTypeAudio;  // "soun"

struct AssetTrack
{
    int32_t trackID = 0;  // the container's stream index + 1
    std::string mediaType;
    double naturalWidth = 0;
    double naturalHeight = 0;
};

enum class KeyValueStatus
{
    kUnknown = 0,
    kLoading = 1,
    kLoaded = 2,
    kFailed = 3,
};

// Remote URLs are not fetched here: a resolver, when installed, names the
// local file that stands for one (tests); without one they fail to load.
typedef std::function<std::string(const std::string& url)> RemoteURLResolver;
void SetRemoteURLResolver(RemoteURLResolver resolver);

class URLAsset
{
public:
    // Null for an empty URL.
    static std::shared_ptr<URLAsset> Create(const std::string& url);
    explicit URLAsset(const std::string& url) : m_URL(url) {}
    // Waits for a load still running.
    ~URLAsset();

    const std::string& GetURL() const { return m_URL; }
    // The local file behind the URL (the resolved one for a remote URL).
    std::string GetLocalPath() const;

    // Loads "tracks", "playable" and "duration" (any other key fails) on a
    // thread of the asset, then calls completion on that thread.
    void LoadValuesAsynchronously(const std::vector<std::string>& keys, std::function<void()> completion);
    // Loads them on the calling thread.
    void LoadValues();
    KeyValueStatus StatusOfValueForKey(const std::string& key, MediaErrorRef* error) const;

    std::vector<AssetTrack> GetTracksWithMediaType(const std::string& mediaType) const;
    bool IsPlayable() const;
    MediaTime GetDuration() const;

private:
    void Probe();

    std::string m_URL;
    mutable std::mutex m_Mutex;
    bool m_Loaded = false;
    bool m_Playable = false;
    MediaErrorRef m_LoadError;
    std::vector<AssetTrack> m_Tracks;
    MediaTime m_Duration;
    std::vector<std::string> m_FailedKeys;
    std::thread m_Loader;
};
typedef std::shared_ptr<URLAsset> URLAssetRef;

enum class AssetReaderStatus
{
    kUnknown = 0,
    kReading = 1,
    kCompleted = 2,
    kFailed = 3,
    kCancelled = 4,
};

class AssetReader;

// Decoded frames of one video track as 32-bit BGRA pixel buffers.
class AssetReaderTrackOutput
{
public:
    // Null unless the format is 32-bit BGRA.
    static std::shared_ptr<AssetReaderTrackOutput> Create(const AssetTrack& track, uint32_t pixelFormat);
    AssetReaderTrackOutput(const AssetTrack& track, uint32_t pixelFormat) : m_Track(track), m_PixelFormat(pixelFormat) {}

    const AssetTrack& GetTrack() const { return m_Track; }
    uint32_t GetPixelFormat() const { return m_PixelFormat; }
    void SetAlwaysCopiesSampleData(bool copies) { m_AlwaysCopies = copies; }
    bool GetAlwaysCopiesSampleData() const { return m_AlwaysCopies; }
    // The next frame; null at the end of the range, after a failure and when
    // the output belongs to no reader that reads.
    SampleBufferRef CopyNextSampleBuffer();

private:
    friend class AssetReader;
    AssetTrack m_Track;
    uint32_t m_PixelFormat;
    bool m_AlwaysCopies = true;
    AssetReader* m_Reader = nullptr;
};

class AssetReader
{
public:
    // Null, with the error, for a URL that is not a file URL or a file that
    // is no readable movie.
    static std::shared_ptr<AssetReader> Create(const URLAssetRef& asset, MediaErrorRef* error);
    ~AssetReader();

    void SetTimeRange(const MediaTime& start, const MediaTime& duration);
    // A video track of the asset, before reading starts, one output only.
    bool CanAddOutput(const std::shared_ptr<AssetReaderTrackOutput>& output) const;
    void AddOutput(const std::shared_ptr<AssetReaderTrackOutput>& output);
    bool StartReading();
    void CancelReading();
    AssetReaderStatus GetStatus() const { return m_Status; }
    const MediaErrorRef& GetError() const { return m_Error; }

    struct Decoder;
    AssetReader(const URLAssetRef& asset, Decoder* decoder);

private:
    friend class AssetReaderTrackOutput;
    SampleBufferRef CopyNext();
    void Fail(const char* description, const char* reason);

    URLAssetRef m_Asset;
    Decoder* m_Decoder;
    std::shared_ptr<AssetReaderTrackOutput> m_Output;
    MediaTime m_RangeStart = MediaTime::Zero();
    MediaTime m_RangeDuration;
    AssetReaderStatus m_Status = AssetReaderStatus::kUnknown;
    MediaErrorRef m_Error;
};
typedef std::shared_ptr<AssetReader> AssetReaderRef;
}
