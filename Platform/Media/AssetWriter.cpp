/*
 * Encodes ARGB pixel buffers to H.264 and muxes them into a QuickTime movie. StartWriting opens
 * the encoder and the file and makes the buffer pool; the adaptor then checks each buffer and
 * hands it to Append, which turns its time into milliseconds, converts the colours, and sends the
 * frame through the encoder to the muxer. FinishWriting flushes what is left on a thread of its
 * own and sets the final status. The writer's lock covers status, encoder and counters, and is
 * held through encoding and file writes, so status queries wait for a frame in progress. An input
 * points back at its writer without owning it.
 */
#include "Platform/Media/AssetWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>
#include <cstdio>

#include "Platform/Services/Image.h"

namespace orvex::media
{
const char* const kFileTypeQuickTimeMovie = "com.apple.quicktime-movie";
const char* const kVideoCodecH264 = "avc1";

namespace
{
constexpr int kLargestSide = 8192;
// On H.264's quantiser scale of 0 to 51, where a higher number means a coarser picture.
constexpr int kLargestQuantiser = 34;

std::string FilePathOf(const std::string& url)
{
    const std::string scheme = "file://";
    return url.compare(0, scheme.size(), scheme) == 0 && url.size() > scheme.size() && url[scheme.size()] == '/'
               ? url.substr(scheme.size())
               : std::string();
}

// Big-endian, as QuickTime atoms need: 0x200 is appended as 00 00 02 00.
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

// A QuickTime movie without tracks: the file type, then a movie header of
// time scale 1000 and duration 0.
std::vector<uint8_t> EmptyMovie()
{
    std::vector<uint8_t> out;
    // An atom's size counts its own eight bytes of size and type: 8, then brand, version and one
    // compatible brand of 4 bytes each, make 20.
    Put32(out, 20);
    out.insert(out.end(), {'f', 't', 'y', 'p', 'q', 't', ' ', ' '});
    Put32(out, 0x200);
    out.insert(out.end(), {'q', 't', ' ', ' '});
    // The movie atom is its own 8-byte header around the 108-byte movie header. Any field added or
    // removed below must change both sizes, or readers lose their place in the file.
    Put32(out, 8 + 108);
    out.insert(out.end(), {'m', 'o', 'o', 'v'});
    Put32(out, 108);
    out.insert(out.end(), {'m', 'v', 'h', 'd'});
    Put32(out, 0);        // version, flags
    Put32(out, 0);        // created
    Put32(out, 0);        // modified
    Put32(out, 1000);     // time scale
    Put32(out, 0);        // duration
    Put32(out, 0x10000);  // rate 1.0
    out.push_back(1);     // volume 1.0
    out.push_back(0);
    out.insert(out.end(), 10, 0);  // reserved
    // The identity matrix: the first two columns are 16.16 fixed point, where 1.0 is 0x10000, and
    // the last is 2.30, where 1.0 is 0x40000000.
    const uint32_t matrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    for (uint32_t m : matrix)
        Put32(out, m);
    out.insert(out.end(), 24, 0);  // preview, poster, selection, current time
    Put32(out, 1);                 // next track
    return out;
}
}

// Owns the libav objects of one movie. Its methods take no lock; AssetWriter calls them with its
// own held.
struct AssetWriter::Encoder
{
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* convert = nullptr;
    bool headerWritten = false;

    // Also cleans up after an Open that failed halfway, so members may still be null here. The
    // file is closed before the format context that holds its handle is freed.
    ~Encoder()
    {
        av_packet_free(&held);
        sws_freeContext(convert);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format != nullptr)
        {
            if (format->pb != nullptr)
                avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    // Returns false with the reason in error at the first step that fails; what was allocated by
    // then is left to the destructor.
    bool Open(const std::string& path, const VideoOutputSettings& settings, std::string& error)
    {
        const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
        if (h264 == nullptr)
            return error = "no H.264 encoder", false;
        if (avformat_alloc_output_context2(&format, nullptr, "mov", path.c_str()) < 0 || format == nullptr)
            return error = "no QuickTime muxer", false;
        stream = avformat_new_stream(format, nullptr);
        codec = avcodec_alloc_context3(h264);
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (stream == nullptr || codec == nullptr || frame == nullptr || packet == nullptr)
            return error = "out of memory", false;
        // 4:2:0 halves the colour planes both ways, so sides are rounded down to even: 641 becomes
        // 640.
        codec->width = settings.width & ~1;
        codec->height = settings.height & ~1;
        codec->pix_fmt = AV_PIX_FMT_YUV420P;
        codec->time_base = AVRational{1, 1000};
        // Without B-frames packets leave in presentation order, which Drain relies on when it
        // takes the gap between two packets as a duration.
        codec->max_b_frames = 0;
        // One encoding thread: frames come one at a time anyway.
        codec->thread_count = 1;
        if (settings.averageBitRate > 0)
            codec->bit_rate = settings.averageBitRate;
        // A quantiser cap: at the recorder's rate (one bit per pixel a
        // second) the rate control otherwise starves whole frames to grey
        // after a change of picture; busy pictures then cost more than the rate.
        codec->qmax = kLargestQuantiser;
        // The muxer wants the parameter sets in the movie's header instead of in the stream. The
        // flag must be set before the encoder is opened to have an effect.
        if (format->oformat->flags & AVFMT_GLOBALHEADER)
            codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // Real time: no B-frames, no look-ahead, frames out as they go in.
        av_opt_set(codec->priv_data, "preset", "veryfast", 0);
        av_opt_set(codec->priv_data, "tune", "zerolatency", 0);
        // The stream's parameters are copied after opening, because the encoder fills in its
        // global header only then.
        if (avcodec_open2(codec, h264, nullptr) < 0 || avcodec_parameters_from_context(stream->codecpar, codec) < 0)
            return error = "the H.264 encoder refused its settings", false;
        // Only a wish: avformat_write_header may choose another time base, which is why Write
        // rescales each packet.
        stream->time_base = codec->time_base;
        frame->format = codec->pix_fmt;
        frame->width = codec->width;
        frame->height = codec->height;
        if (av_frame_get_buffer(frame, 0) < 0)
            return error = "out of memory", false;
        // Source and target have the same size, so this changes only the pixel format.
        convert = sws_getContext(codec->width, codec->height, AV_PIX_FMT_ARGB, codec->width, codec->height,
                                 AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (convert == nullptr)
            return error = "no colour conversion", false;
        if (avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
            return error = "the movie file could not be opened", false;
        if (avformat_write_header(format, nullptr) < 0)
            return error = "the movie's header could not be written", false;
        headerWritten = true;
        return true;
    }

    // Packets are written one behind, each lasting until the next starts
    // (a last frame without a duration would be dropped by the muxer); the
    // last lasts as long as the one before it.
    bool Drain(bool last = false)
    {
        for (;;)
        {
            const int received = avcodec_receive_packet(codec, packet);
            // EAGAIN is the normal end between frames: the encoder wants more input before it
            // gives another packet. End of stream comes only after the null frame that
            // FinishLocked sends.
            if (received == AVERROR(EAGAIN) || (received == AVERROR_EOF && !last))
                return true;
            if (received == AVERROR_EOF)
                break;
            if (received < 0)
                return false;
            if (held != nullptr)
            {
                // Frames at 0, 40 and 100 ms give durations of 40 and 60, and the last frame
                // repeats the 60. A movie of a single frame gets the initial lastDuration of 1 ms.
                held->duration = std::max<int64_t>(1, packet->pts - held->pts);
                // Saved before Write, which rescales the packet's times and leaves it blank.
                lastDuration = held->duration;
                if (!Write(held))
                    return false;
                av_packet_free(&held);
            }
            // The clone takes its own reference, so the shared packet can be emptied for the next
            // receive while this one waits for its successor.
            held = av_packet_clone(packet);
            av_packet_unref(packet);
            if (held == nullptr)
                return false;
        }
        if (held == nullptr)
            return true;
        held->duration = lastDuration;
        const bool written = Write(held);
        av_packet_free(&held);
        return written;
    }

    // Moves the times from milliseconds to the stream's time base. The muxer takes over the
    // packet's data even when it fails, so the caller has only the empty packet left to free.
    bool Write(AVPacket* out)
    {
        av_packet_rescale_ts(out, codec->time_base, stream->time_base);
        out->stream_index = stream->index;
        return av_interleaved_write_frame(format, out) >= 0;
    }

    AVPacket* held = nullptr;
    int64_t lastDuration = 1;
};

std::shared_ptr<AssetWriterInput> AssetWriterInput::Create(const VideoOutputSettings& settings)
{
    if (settings.codec != kVideoCodecH264 || settings.width < 2 || settings.height < 2 || settings.width > kLargestSide ||
        settings.height > kLargestSide || settings.averageBitRate < 0)
        return nullptr;
    return std::shared_ptr<AssetWriterInput>(new AssetWriterInput(settings));
}

// Takes the writer's lock through GetStatus, so it must not be called with that lock held.
bool AssetWriterInput::IsReadyForMoreMediaData() const
{
    return !m_Finished && m_Writer != nullptr && m_Writer->GetStatus() == AssetWriterStatus::kWriting;
}

PixelBufferRef PixelBufferPool::CreatePixelBuffer()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // A use count of one means that only the pool holds the buffer. Copying it out under the lock
    // raises the count, so two callers cannot be given the same one. A reused buffer is not
    // cleared and still shows its earlier picture.
    for (const PixelBufferRef& buffer : m_Buffers)
        if (buffer.use_count() == 1)
            return buffer;
    PixelBufferRef buffer;
    if (cv::PixelBufferCreate(m_Width, m_Height, m_Format, false, false, &buffer) != cv::kReturnSuccess)
        return nullptr;
    // The pool keeps each buffer it makes and never shrinks; its size is the largest number that
    // were in use at once.
    m_Buffers.push_back(buffer);
    return buffer;
}

size_t PixelBufferPool::GetBufferCount() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Buffers.size();
}

std::shared_ptr<AssetWriterInputPixelBufferAdaptor> AssetWriterInputPixelBufferAdaptor::Create(
    const std::shared_ptr<AssetWriterInput>& input, uint32_t pixelFormat)
{
    if (input == nullptr || pixelFormat != cv::kPixelFormat32ARGB)
        return nullptr;
    auto adaptor = std::make_shared<AssetWriterInputPixelBufferAdaptor>();
    adaptor->m_Input = input;
    adaptor->m_Format = pixelFormat;
    return adaptor;
}

// The pool is made in StartWriting and handed out only while writing, so callers must ask again
// after the start if they got null before it.
std::shared_ptr<PixelBufferPool> AssetWriterInputPixelBufferAdaptor::GetPixelBufferPool() const
{
    AssetWriter* writer = m_Input->m_Writer;
    if (writer == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> lock(writer->m_Lock);
    return writer->m_Status == AssetWriterStatus::kWriting ? writer->m_Pool : nullptr;
}

bool AssetWriterInputPixelBufferAdaptor::AppendPixelBuffer(const PixelBufferRef& buffer, const MediaTime& time)
{
    AssetWriter* writer = m_Input->m_Writer;
    // The size is compared with the settings, not with the encoder's even size, so for an odd
    // width of 641 the buffer must be 641 wide too.
    if (writer == nullptr || m_Input->m_Finished || buffer == nullptr || buffer->GetPixelFormat() != m_Format ||
        buffer->GetWidth() != m_Input->GetSettings().width || buffer->GetHeight() != m_Input->GetSettings().height)
        return false;
    return writer->Append(*buffer, time);
}

std::shared_ptr<AssetWriter> AssetWriter::Create(const std::string& url, const std::string& fileType, std::string* error)
{
    const std::string path = FilePathOf(url);
    if (path.empty() || fileType != kFileTypeQuickTimeMovie)
    {
        if (error != nullptr)
            *error = path.empty() ? "not a file URL: " + url : "not a QuickTime movie: " + fileType;
        return nullptr;
    }
    return std::shared_ptr<AssetWriter>(new AssetWriter(path));
}

AssetWriter::AssetWriter(std::string path) : m_Path(std::move(path))
{
}

AssetWriter::~AssetWriter()
{
    // A completion that lets the last reference go ends its own thread.
    for (std::thread& finisher : m_Finishers)
        if (finisher.get_id() == std::this_thread::get_id())
            finisher.detach();
        else
            finisher.join();
    // The input may outlive the writer; clearing the pointer makes its later calls answer false or
    // null.
    if (m_Input != nullptr)
        m_Input->m_Writer = nullptr;
}

bool AssetWriter::CanAddInput(const std::shared_ptr<AssetWriterInput>& input) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return input != nullptr && m_Input == nullptr && input->m_Writer == nullptr && m_Status == AssetWriterStatus::kUnknown;
}

void AssetWriter::AddInput(const std::shared_ptr<AssetWriterInput>& input)
{
    // CanAddInput takes the lock itself, and the mutex is not recursive, so this check has to come
    // before the lock below.
    if (!CanAddInput(input))
        return;
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Input = input;
    input->m_Writer = this;
}

bool AssetWriter::StartWriting()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Status != AssetWriterStatus::kUnknown || m_Input == nullptr)
    {
        m_Error = "no input to write, or already started";
        m_Status = AssetWriterStatus::kFailed;
        return false;
    }
    // Kept local until Open succeeds, so m_Encoder is set only when it is ready to take frames.
    auto encoder = std::make_unique<Encoder>();
    if (!encoder->Open(m_Path, m_Input->GetSettings(), m_Error))
    {
        m_Status = AssetWriterStatus::kFailed;
        std::remove(m_Path.c_str());
        return false;
    }
    m_Encoder = std::move(encoder);
    m_Pool = std::make_shared<PixelBufferPool>(m_Input->GetSettings().width, m_Input->GetSettings().height,
                                               cv::kPixelFormat32ARGB);
    m_Status = AssetWriterStatus::kWriting;
    return true;
}

void AssetWriter::StartSessionAtSourceTime(const MediaTime& time)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // An invalid or negative time, or one whose product with 1000 would overflow, starts the
    // session at 0. A value of 90 at time scale 60 gives 1500 ms. Call it before the first append,
    // since frame times are stored relative to it.
    m_SessionStart = time.IsValid() && time.value >= 0 && time.value <= INT64_MAX / 1000 ? time.value * 1000 / time.timescale : 0;
}

bool AssetWriter::Append(const PixelBuffer& buffer, const MediaTime& time)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // The bounds keep the multiplication by 1000 within 64 bits.
    if (m_Status != AssetWriterStatus::kWriting || !time.IsValid() || time.value > INT64_MAX / 1000 ||
        time.value < INT64_MIN / 1000)
        return false;
    // Milliseconds, rounded down (also below zero).
    const int64_t scaled = time.value * 1000;
    // Division rounds towards zero, so a negative remainder takes one more off: -1/600 s is -1000
    // / 600 = -1, remainder -400, hence -2. For 7/600 s the result is 11.
    const int64_t milliseconds = scaled / time.timescale - (scaled % time.timescale < 0 ? 1 : 0);
    // Compared after rounding, so two different times within one millisecond count as equal and
    // the second is refused.
    if (milliseconds <= m_LastTime)
        return false;
    // Recorded even for a frame that is then left out, so the order holds across the session's
    // start.
    m_LastTime = milliseconds;
    // Before the session's start: left out of the movie.
    if (milliseconds < m_SessionStart)
        return true;
    Encoder& encoder = *m_Encoder;
    // The encoder may still hold a reference to the last picture's data; this gives the frame a
    // buffer of its own before it is overwritten.
    if (av_frame_make_writable(encoder.frame) < 0)
        return false;
    const uint8_t* source[1] = {buffer.GetBaseAddress()};
    const int stride[1] = {int(buffer.GetBytesPerRow())};
    // Reads only the encoder's even height and width, which drops an odd last row or column.
    sws_scale(encoder.convert, source, stride, 0, encoder.codec->height, encoder.frame->data, encoder.frame->linesize);
    // With a session start of 500 ms, a frame at 540 ms is stored at 40.
    encoder.frame->pts = milliseconds - m_SessionStart;
    if (avcodec_send_frame(encoder.codec, encoder.frame) < 0 || !encoder.Drain())
    {
        // Failure is final: later appends are refused and finishing leaves this status and error
        // in place.
        m_Status = AssetWriterStatus::kFailed;
        m_Error = "the frame could not be encoded";
        return false;
    }
    ++m_Frames;
    return true;
}

// Needs m_Lock held. Does nothing unless the writer is writing, so a second finish or one after a
// failure changes no state.
void AssetWriter::FinishLocked()
{
    if (m_Status != AssetWriterStatus::kWriting)
        return;
    Encoder& encoder = *m_Encoder;
    bool written;
    if (m_Frames == 0)
    {
        // No frame: a movie without a video track.
        avio_closep(&encoder.format->pb);
        written = ui::WriteFileAtomically(m_Path, EmptyMovie());
    }
    else
        written = avcodec_send_frame(encoder.codec, nullptr) >= 0 && encoder.Drain(true) &&
                  av_write_trailer(encoder.format) >= 0;
    // Closes the file before the status says completed, so whoever sees that status finds the
    // whole movie on disk.
    m_Encoder.reset();
    m_Status = written ? AssetWriterStatus::kCompleted : AssetWriterStatus::kFailed;
    if (!written)
        m_Error = "the movie could not be finished";
}

void AssetWriter::FinishWriting(std::function<void()> completion)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // The new thread waits for m_Lock until this call returns. It uses the writer by plain
    // pointer, which holds because the destructor joins it.
    m_Finishers.emplace_back([this, completion = std::move(completion)] {
        {
            std::lock_guard<std::mutex> finishing(m_Lock);
            FinishLocked();
        }
        // Run outside the lock, so that it may ask for the status or error or let the writer go.
        // It runs whatever the outcome, so it has to check the status.
        if (completion)
            completion();
    });
}

AssetWriterStatus AssetWriter::GetStatus() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Status;
}

std::string AssetWriter::GetError() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Error;
}

int64_t AssetWriter::GetWrittenFrameCount() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Frames;
}
}
