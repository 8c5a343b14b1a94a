/*
 * Opens media files with the FFmpeg libraries to find their tracks, length and playability, and
 * decodes a video track into BGRA sample buffers. URLAsset turns its URL into a local path, probes
 * the headers on the caller's thread or its own loader thread, and publishes the results under its
 * mutex for the getters. AssetReader opens the same file again with a context of its own, so
 * probing and reading share no library state. A reader is used in order: set the range and add the
 * one output while its status is unknown, start reading, then pull frames through the output until
 * null, when the status tells why.
 */
#include "Platform/Media/MediaAsset.h"

#include "Platform/Media/MovieFiles.h"

#include <algorithm>
#include <climits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace orvex::media
{
// Tracks are matched against these by their text in GetTracksWithMediaType.
const char* const kMediaTypeVideo = "vide";
const char* const kMediaTypeAudio = "soun";

namespace
{
std::mutex g_ResolverMutex;
RemoteURLResolver g_RemoteResolver;

// Builds a new error object on each call, so callers may keep or share it without affecting later
// failures.
MediaErrorRef MakeMediaError(const std::string& description, const std::string& reason)
{
    auto error = std::make_shared<MediaError>();
    error->localizedDescription = description;
    error->localizedFailureReason = reason;
    return error;
}

// The library reports through our errors, not on standard error.
void QuietMediaLibraries()
{
    // The log level is global to the process, so it is set once, even when several threads open
    // files together.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// A container's time in a stream's time base as a media time.
MediaTime MediaTimeFromStreamTime(int64_t value, AVRational timeBase)
{
    // A time base that is not positive cannot be divided by, so it yields a default-constructed
    // time.
    if (timeBase.num <= 0 || timeBase.den <= 0)
        return MediaTime();
    // Exact path: 90 ticks of 1/30 become 90/30, three seconds, and 2 ticks of 1001/30000 become
    // 2002/30000. The bound on the value keeps the product within 64 bits.
    if (timeBase.den <= INT32_MAX && (value == 0 || std::abs(value) <= INT64_MAX / timeBase.num))
        return MediaTime::Make(value * timeBase.num, static_cast<int32_t>(timeBase.den));
    // Reached when the product would overflow: the time is rounded to whole microseconds, with
    // av_rescale_q guarding the intermediate result.
    return MediaTime::Make(av_rescale_q(value, timeBase, AVRational{1, 1000000}), 1000000);
}

}

// Returns null on failure. Otherwise the caller owns the context and must release it with
// avformat_close_input, as Probe does directly and AssetReader does through its Decoder.
AVFormatContext* detail::OpenMovieFile(const std::string& path, bool probing)
{
    QuietMediaLibraries();
    if (path.empty())
        return nullptr;
    AVFormatContext* format = nullptr;
    AVDictionary* options = nullptr;
    // Without probing, packets are not examined for what they carry either
    // (the WAVE reader otherwise looks through the first megabytes of PCM
    // for coded sound, packet by packet).
    if (!probing)
        av_dict_set(&options, "probesize", "4096", 0);
    const int opened = avformat_open_input(&format, path.c_str(), nullptr, &options);
    // The open call leaves the options it did not use in the dictionary, which stays ours to free
    // whether or not the open succeeded.
    av_dict_free(&options);
    if (opened < 0)
        return nullptr;
    // A failed open has already freed the context, but a failed probe leaves it open, so it is
    // closed here before null is returned.
    if (probing && avformat_find_stream_info(format, nullptr) < 0)
    {
        avformat_close_input(&format);
        return nullptr;
    }
    return format;
}

namespace
{
using detail::OpenMovieFile;

// The length in AV_TIME_BASE units: the container's, else its longest
// stream's as its header states it; 0 when unknown.
int64_t HeaderDuration(const AVFormatContext& format)
{
    if (format.duration > 0)
        return format.duration;
    int64_t longest = 0;
    for (unsigned i = 0; i < format.nb_streams; ++i)
    {
        const AVStream& stream = *format.streams[i];
        // Streams count in different time bases, so each length is rescaled before comparing: 90
        // ticks of 1/30 become 3000000. Unknown lengths are skipped.
        if (stream.duration > 0 && stream.duration != AV_NOPTS_VALUE)
            longest = std::max(longest, av_rescale_q(stream.duration, stream.time_base, AVRational{1, AV_TIME_BASE}));
    }
    return longest;
}

// Decides whether Probe can trust a cheap open. One stream without a codec, a video without a
// size, a sound without a sample rate or an unknown length is enough to send it to the slower
// probing open.
bool HeadersDescribeStreams(const AVFormatContext& format)
{
    // The no-header flag means streams may still appear while packets are read, so the present
    // stream list cannot be taken as complete.
    if ((format.ctx_flags & AVFMTCTX_NOHEADER) != 0 || HeaderDuration(format) <= 0 || format.nb_streams == 0)
        return false;
    for (unsigned i = 0; i < format.nb_streams; ++i)
    {
        const AVCodecParameters* parameters = format.streams[i]->codecpar;
        if (parameters->codec_id == AV_CODEC_ID_NONE ||
            (parameters->codec_type == AVMEDIA_TYPE_VIDEO && (parameters->width <= 0 || parameters->height <= 0)) ||
            (parameters->codec_type == AVMEDIA_TYPE_AUDIO && parameters->sample_rate <= 0))
            return false;
    }
    return true;
}
}

void SetRemoteURLResolver(RemoteURLResolver resolver)
{
    std::lock_guard<std::mutex> lock(g_ResolverMutex);
    g_RemoteResolver = std::move(resolver);
}

// ---- assets

std::shared_ptr<URLAsset> URLAsset::Create(const std::string& url)
{
    if (url.empty())
        return nullptr;
    return std::make_shared<URLAsset>(url);
}

// The loader thread uses this object through a raw pointer, so destruction waits for it, including
// its completion handler. For the same reason the handler must not release the last reference, or
// the thread would join itself.
URLAsset::~URLAsset()
{
    if (m_Loader.joinable())
        m_Loader.join();
}

// Without a resolver a remote URL gives an empty path, which OpenMovieFile refuses, so Probe ends
// with a load error.
std::string URLAsset::GetLocalPath() const
{
    if (IsFileURL(m_URL))
        return FilePathFromURL(m_URL);
    // The lock stays held while the resolver runs, so a resolver must not call
    // SetRemoteURLResolver, which would wait on the same mutex forever.
    std::lock_guard<std::mutex> lock(g_ResolverMutex);
    return g_RemoteResolver ? g_RemoteResolver(m_URL) : std::string();
}

// Collects everything in locals and takes the mutex only to publish, so getters on other threads
// never wait for file access and see the old results or the new ones, not a mixture.
void URLAsset::Probe()
{
    std::vector<AssetTrack> tracks;
    MediaTime duration;
    bool playable = false;
    MediaErrorRef error;
    // The headers alone when they describe every stream and the length (a
    // QuickTime movie, a WAVE file); otherwise the streams are probed.
    AVFormatContext* format = OpenMovieFile(GetLocalPath(), false);
    if (format != nullptr && !HeadersDescribeStreams(*format))
    {
        avformat_close_input(&format);
        format = OpenMovieFile(GetLocalPath());
    }
    if (format != nullptr)
    {
        for (unsigned i = 0; i < format->nb_streams; ++i)
        {
            const AVCodecParameters* parameters = format->streams[i]->codecpar;
            AssetTrack track;
            // The ID is the stream's index plus one, counted before other stream kinds are
            // skipped: video, subtitles and sound in streams 0, 1 and 2 give IDs 1 and 3.
            // AssetReader subtracts one to find the stream again, so both sides must change
            // together.
            track.trackID = static_cast<int32_t>(i) + 1;
            if (parameters->codec_type == AVMEDIA_TYPE_VIDEO)
            {
                track.mediaType = kMediaTypeVideo;
                track.naturalWidth = parameters->width;
                track.naturalHeight = parameters->height;
            }
            else if (parameters->codec_type == AVMEDIA_TYPE_AUDIO)
                track.mediaType = kMediaTypeAudio;
            else
                continue;
            // One decodable track is enough: a movie with an unsupported video codec but decodable
            // sound still counts as playable.
            if (avcodec_find_decoder(parameters->codec_id) != nullptr)
                playable = true;
            tracks.push_back(track);
        }
        // A file that opened but states no length gets zero, whereas a file that did not open
        // keeps the default-constructed time.
        if (HeaderDuration(*format) > 0)
            duration = MediaTimeFromStreamTime(HeaderDuration(*format), AVRational{1, AV_TIME_BASE});
        else
            duration = MediaTime::Zero();
        avformat_close_input(&format);
    }
    else
        error = MakeMediaError("The operation could not be completed", "The file is not a movie that can be opened.");

    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Tracks = std::move(tracks);
    m_Duration = duration;
    m_Playable = playable;
    // Assigned even when null, so a successful reload clears the error of an earlier failed one.
    m_LoadError = error;
    m_Loaded = true;
}

// Blocks the caller until the file has been examined; no completion is involved.
void URLAsset::LoadValues()
{
    Probe();
}

// Unknown keys are recorded before the thread starts, so their failed status can be read at once.
// The completion runs on the loader thread after the results are published, so it can query the
// asset, but it must not start another load, which would join its own thread.
void URLAsset::LoadValuesAsynchronously(const std::vector<std::string>& keys, std::function<void()> completion)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const std::string& key : keys)
            if (key != "tracks" && key != "playable" && key != "duration")
                m_FailedKeys.push_back(key);
    }
    // Assigning to a thread object that is still joinable ends the program, so a second load first
    // waits for the earlier one and its completion.
    if (m_Loader.joinable())
        m_Loader.join();
    m_Loader = std::thread([this, completion = std::move(completion)] {
        Probe();
        if (completion)
            completion();
    });
}

// Rejected keys are checked first, so they report failure even before loading ends. The error
// argument is written only on failure.
KeyValueStatus URLAsset::StatusOfValueForKey(const std::string& key, MediaErrorRef* error) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (std::find(m_FailedKeys.begin(), m_FailedKeys.end(), key) != m_FailedKeys.end())
    {
        if (error != nullptr)
            *error = MakeMediaError("The operation could not be completed", "The key \"" + key + "\" is unknown.");
        return KeyValueStatus::kFailed;
    }
    if (!m_Loaded)
        return KeyValueStatus::kUnknown;
    // A file that did not open fails the "tracks" key alone; "playable" and "duration" count as
    // loaded, with false and the default time as their values.
    if (m_LoadError && key == "tracks")
    {
        if (error != nullptr)
            *error = m_LoadError;
        return KeyValueStatus::kFailed;
    }
    return KeyValueStatus::kLoaded;
}

std::vector<AssetTrack> URLAsset::GetTracksWithMediaType(const std::string& mediaType) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<AssetTrack> found;
    for (const AssetTrack& track : m_Tracks)
        if (track.mediaType == mediaType)
            found.push_back(track);
    return found;
}

bool URLAsset::IsPlayable() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Playable;
}

MediaTime URLAsset::GetDuration() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Duration;
}

// ---- reader

struct AssetReader::Decoder
{
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwsContext* scaler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    // The scaler's output: an image libav allocates with its padding, since
    // the vector code of the scaler may write past the end of a row or of
    // the image; rows are copied from it into the pixel buffer.
    uint8_t* scaled[4] = {nullptr, nullptr, nullptr, nullptr};
    int scaledStrides[4] = {0, 0, 0, 0};
    int scaledWidth = 0, scaledHeight = 0;
    int stream = -1;
    bool draining = false;

    // Keeps the image while the frame size stays the same, and replaces it otherwise. The recorded
    // size is cleared before allocating, so a failed allocation is not mistaken for a usable
    // image.
    bool PrepareScaled(int width, int height)
    {
        if (scaled[0] != nullptr && scaledWidth == width && scaledHeight == height)
            return true;
        av_freep(&scaled[0]);
        scaledWidth = scaledHeight = 0;
        if (av_image_alloc(scaled, scaledStrides, width, height, AV_PIX_FMT_BGRA, 64) < 0)
            return false;
        scaledWidth = width;
        scaledHeight = height;
        return true;
    }

    ~Decoder()
    {
        // The image is one allocation that begins at the first plane, so freeing that pointer
        // releases it all.
        av_freep(&scaled[0]);
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

// Other formats are refused because CopyNext converts every frame to BGRA.
std::shared_ptr<AssetReaderTrackOutput> AssetReaderTrackOutput::Create(const AssetTrack& track, uint32_t pixelFormat)
{
    if (pixelFormat != kPixelFormat32BGRA)
        return nullptr;
    return std::make_shared<AssetReaderTrackOutput>(track, pixelFormat);
}

SampleBufferRef AssetReaderTrackOutput::CopyNextSampleBuffer()
{
    // The reader clears this pointer when it is destroyed, so an output that outlives its reader
    // returns null.
    return m_Reader != nullptr ? m_Reader->CopyNext() : nullptr;
}

// Takes ownership of the decoder, which the destructor deletes.
AssetReader::AssetReader(const URLAssetRef& asset, Decoder* decoder) : m_Asset(asset), m_Decoder(decoder)
{
}

AssetReader::~AssetReader()
{
    if (m_Output)
        m_Output->m_Reader = nullptr;
    delete m_Decoder;
}

std::shared_ptr<AssetReader> AssetReader::Create(const URLAssetRef& asset, MediaErrorRef* error)
{
    // Remote URLs are refused here even when a resolver could give them a local path.
    if (!asset || !IsFileURL(asset->GetURL()))
    {
        if (error != nullptr)
            *error = MakeMediaError("Cannot Open", "The asset reader reads local files only.");
        return nullptr;
    }
    AVFormatContext* format = OpenMovieFile(asset->GetLocalPath());
    if (format == nullptr)
    {
        if (error != nullptr)
            *error = MakeMediaError("Cannot Open", "The file is not a movie that can be opened.");
        return nullptr;
    }
    Decoder* decoder = new Decoder;
    decoder->format = format;
    return std::make_shared<AssetReader>(asset, decoder);
}

// Ignored once reading has started, failed or been cancelled, since the seek in StartReading
// happens once.
void AssetReader::SetTimeRange(const MediaTime& start, const MediaTime& duration)
{
    if (m_Status != AssetReaderStatus::kUnknown)
        return;
    m_RangeStart = start;
    m_RangeDuration = duration;
}

// An output belongs to one reader and a reader has one output. Track ID 3 means stream 2, and the
// range check keeps a track taken from another file from indexing past this file's streams.
bool AssetReader::CanAddOutput(const std::shared_ptr<AssetReaderTrackOutput>& output) const
{
    if (!output || m_Output || output->m_Reader != nullptr || m_Status != AssetReaderStatus::kUnknown)
        return false;
    const int stream = output->GetTrack().trackID - 1;
    if (stream < 0 || stream >= static_cast<int>(m_Decoder->format->nb_streams))
        return false;
    return m_Decoder->format->streams[stream]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
}

void AssetReader::AddOutput(const std::shared_ptr<AssetReaderTrackOutput>& output)
{
    if (!CanAddOutput(output))
        return;
    m_Output = output;
    // A plain back pointer, because shared ownership in both directions would keep reader and
    // output alive forever.
    output->m_Reader = this;
}

void AssetReader::Fail(const char* description, const char* reason)
{
    m_Status = AssetReaderStatus::kFailed;
    m_Error = MakeMediaError(description, reason);
}

// Works once per reader: success moves the status to reading and failure to failed, and neither
// can be started again, so a retry needs a new reader.
bool AssetReader::StartReading()
{
    if (m_Status != AssetReaderStatus::kUnknown)
        return false;
    if (!m_Output)
    {
        Fail("Operation Stopped", "The reader has no output.");
        return false;
    }
    Decoder& d = *m_Decoder;
    d.stream = m_Output->GetTrack().trackID - 1;
    const AVCodecParameters* parameters = d.format->streams[d.stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    d.codec = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    if (d.codec == nullptr || avcodec_parameters_to_context(d.codec, parameters) < 0 ||
        avcodec_open2(d.codec, codec, nullptr) < 0)
    {
        Fail("Cannot Decode", "The movie's video cannot be decoded.");
        return false;
    }
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (d.packet == nullptr || d.frame == nullptr)
    {
        Fail("Operation Stopped", "Out of memory.");
        return false;
    }
    if (m_RangeStart.IsValid() && m_RangeStart.value > 0)
    {
        const AVRational base = d.format->streams[d.stream]->time_base;
        // The target must be in the stream's own ticks, because a stream index is passed to the
        // seek: 2 seconds at 1/600 is tick 1200.
        const int64_t target = av_rescale_q(static_cast<int64_t>(m_RangeStart.Seconds() * 1000000.0),
                                            AVRational{1, 1000000}, base);
        // Seeks back to a point at or before the start, usually a key frame, as later frames may
        // depend on it. CopyNext drops the frames before the start, so a seek that fails only
        // costs extra decoding.
        av_seek_frame(d.format, d.stream, target, AVSEEK_FLAG_BACKWARD);
    }
    m_Status = AssetReaderStatus::kReading;
    return true;
}

void AssetReader::CancelReading()
{
    // Completed and failed readers keep their status, so a late cancel does not hide how reading
    // ended.
    if (m_Status == AssetReaderStatus::kReading || m_Status == AssetReaderStatus::kUnknown)
        m_Status = AssetReaderStatus::kCancelled;
}

// Asks the decoder for a frame first and feeds it a packet only when it has none ready, since one
// packet may yield no frame or several. Each turn of the loop returns, skips a frame or feeds more
// data.
SampleBufferRef AssetReader::CopyNext()
{
    if (m_Status != AssetReaderStatus::kReading)
        return nullptr;
    Decoder& d = *m_Decoder;
    const AVRational base = d.format->streams[d.stream]->time_base;
    for (;;)
    {
        const int received = avcodec_receive_frame(d.codec, d.frame);
        if (received == 0)
        {
            // The library's estimate is preferred because some files leave out frame timestamps; a
            // frame with neither stamp is placed at time zero.
            const int64_t stamp = d.frame->best_effort_timestamp != AV_NOPTS_VALUE ? d.frame->best_effort_timestamp
                                                                                    : d.frame->pts;
            const MediaTime time = stamp != AV_NOPTS_VALUE ? MediaTimeFromStreamTime(stamp, base) : MediaTime::Zero();
            if (m_RangeStart.IsValid() && CompareMediaTime(time, m_RangeStart) < 0)
            {
                av_frame_unref(d.frame);
                continue;
            }
            // The end is exclusive: with a start of 2 s and a duration of 3 s, a frame at exactly
            // 5 s completes the reading. A duration of zero sets no end.
            if (m_RangeDuration.IsValid() && m_RangeDuration.value > 0 &&
                time.Seconds() >= m_RangeStart.Seconds() + m_RangeDuration.Seconds())
            {
                av_frame_unref(d.frame);
                m_Status = AssetReaderStatus::kCompleted;
                return nullptr;
            }
            // The size is the decoded frame's, not the track's, so a stream that changes size
            // midway still gets a matching buffer and scaler image.
            const int width = d.frame->width;
            const int height = d.frame->height;
            PixelBufferRef buffer = MakePixelBuffer(width, height);
            d.scaler = buffer ? sws_getCachedContext(d.scaler, width, height, static_cast<AVPixelFormat>(d.frame->format),
                                                     width, height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr,
                                                     nullptr)
                              : nullptr;
            if (d.scaler == nullptr || !d.PrepareScaled(width, height))
            {
                av_frame_unref(d.frame);
                Fail("Cannot Decode", "A frame of the movie cannot be converted.");
                return nullptr;
            }
            sws_scale(d.scaler, d.frame->data, d.frame->linesize, 0, height, d.scaled, d.scaledStrides);
            buffer->LockBaseAddress(0);
            const size_t rowBytes = static_cast<size_t>(width) * 4;
            // Copied row by row because the strides may differ: a 10-pixel row holds 40 bytes, but
            // the scaler's image is aligned to 64 and the pixel buffer has a stride of its own.
            for (int row = 0; row < height; ++row)
                std::copy_n(d.scaled[0] + static_cast<size_t>(row) * d.scaledStrides[0], rowBytes,
                            buffer->GetBaseAddress() + static_cast<size_t>(row) * buffer->GetBytesPerRow());
            buffer->UnlockBaseAddress(0);
            av_frame_unref(d.frame);
            auto sample = std::make_shared<SampleBuffer>();
            sample->imageBuffer = std::move(buffer);
            sample->presentationTime = time;
            return sample;
        }
        if (received == AVERROR_EOF)
        {
            m_Status = AssetReaderStatus::kCompleted;
            return nullptr;
        }
        if (received != AVERROR(EAGAIN))
        {
            Fail("Cannot Decode", "The movie's video cannot be decoded.");
            return nullptr;
        }
        // A drained decoder that still asks for data has nothing left, so this ends the loop
        // instead of reading past the end again.
        if (d.draining)
        {
            m_Status = AssetReaderStatus::kCompleted;
            return nullptr;
        }
        // The decoder wants more data: the next packet of the track, or the
        // end of the file, which drains it.
        int read = 0;
        while ((read = av_read_frame(d.format, d.packet)) >= 0 && d.packet->stream_index != d.stream)
            av_packet_unref(d.packet);
        if (read < 0)
        {
            // Any read error counts as the end of the file. The null packet makes the decoder
            // release the frames it held back for reordering, which the next turns of the loop
            // return.
            d.draining = true;
            avcodec_send_packet(d.codec, nullptr);
            continue;
        }
        const int sent = avcodec_send_packet(d.codec, d.packet);
        // The decoder keeps its own reference to the data it needs, so the packet is released
        // whether or not it was accepted.
        av_packet_unref(d.packet);
        // A damaged packet is skipped and decoding goes on with the next one; other errors end the
        // reading.
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA)
        {
            Fail("Cannot Decode", "The movie's video cannot be decoded.");
            return nullptr;
        }
    }
}
}
