/*
 * Encodes flat-coloured frames, and silence if asked, into an MP4 file through FFmpeg. The order
 * is fixed: open the encoders, describe the streams, create the file, write the header, send all
 * video and then all audio, and finish with the trailer. MovieWriter holds what must be released,
 * so an early return through Fail cleans up whatever exists by then. Each frame's colour comes
 * from TestMovieFrameColor, which a reader of the movie can call to know what to expect.
 */
#include "tests/support/MovieFixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace orvex::test
{
namespace
{
// Both sizes must stay even, since 4:2:0 chroma planes have half the width and height, here 32x24.
constexpr int kMovieWidth = 64;
constexpr int kMovieHeight = 48;

// Owns the contexts, the frame and the packet. The two streams belong to format and go with it, so
// they are not freed separately.
struct MovieWriter
{
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;

    ~MovieWriter()
    {
        // These free functions accept a pointer to null, so a writer that was only partly set up
        // can be destroyed too.
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        if (format != nullptr)
        {
            // Freeing the format context does not close its file, so the file is closed first.
            if (format->pb != nullptr)
                avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    // Moves every packet the encoder has ready into the file. EAGAIN means it wants more input and
    // EOF that it has been flushed; both end the loop as success.
    bool Drain(AVCodecContext* codec, AVStream* stream)
    {
        for (;;)
        {
            const int received = avcodec_receive_packet(codec, packet);
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return true;
            if (received < 0)
                return false;
            // Without a duration the container drops the last frame.
            if (packet->duration <= 0)
                packet->duration = codec->codec_type == AVMEDIA_TYPE_VIDEO ? 1 : codec->frame_size;
            // Encoder ticks become stream ticks, which the muxer may have changed when writing the
            // header. At 10 fps with a stream base of 1/10240, time stamp 3 becomes 3072.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // This call takes over the packet's data and leaves the packet blank, so it can be
            // received into again without an unref.
            if (av_interleaved_write_frame(format, packet) < 0)
                return false;
        }
    }
};

// Gives false so that a caller can report and return in one statement; a null error pointer is
// allowed.
bool Fail(std::string* error, const char* reason)
{
    if (error != nullptr)
        *error = reason;
    return false;
}

// Y'CbCr (BT.601, studio range) of an RGB colour.
void RGBToYUV(uint8_t r, uint8_t g, uint8_t b, uint8_t& y, uint8_t& u, uint8_t& v)
{
    // The weights are scaled by 256, and 128 rounds before the shift. Frame 0 of the movie, RGB
    // (32, 224, 64), becomes (143, 87, 55).
    y = static_cast<uint8_t>(16 + ((66 * r + 129 * g + 25 * b + 128) >> 8));
    u = static_cast<uint8_t>(128 + ((-38 * r - 74 * g + 112 * b + 128) >> 8));
    v = static_cast<uint8_t>(128 + ((112 * r - 94 * g - 18 * b + 128) >> 8));
}
}

void TestMovieFrameColor(int frame, uint8_t& r, uint8_t& g, uint8_t& b)
{
    // Red repeats after 4 frames, green after 6 and blue after 2, so any 12 frames in a row have
    // different colours. Frame 5 is (80, 64, 192).
    r = static_cast<uint8_t>(32 + (frame * 48) % 192);
    g = static_cast<uint8_t>(224 - (frame * 32) % 192);
    b = static_cast<uint8_t>(frame % 2 == 0 ? 64 : 192);
}

bool WriteTestMovie(const std::string& path, int frameCount, int fps, bool withAudio, std::string* error)
{
    // The log level is global to the process and stays quiet after this call.
    av_log_set_level(AV_LOG_QUIET);
    MovieWriter w;
    if (avformat_alloc_output_context2(&w.format, nullptr, "mp4", path.c_str()) < 0 || w.format == nullptr)
        return Fail(error, "no mp4 muxer");
    const AVCodec* videoCodec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (videoCodec == nullptr)
        return Fail(error, "no MPEG-4 encoder");
    w.video = avcodec_alloc_context3(videoCodec);
    w.video->width = kMovieWidth;
    w.video->height = kMovieHeight;
    w.video->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick per frame, so a frame's number serves as its time stamp.
    w.video->time_base = AVRational{1, fps};
    w.video->framerate = AVRational{fps, 1};
    // Every frame is a key frame and there are no B-frames, so each can be decoded alone and
    // packets come out in display order.
    w.video->gop_size = 1;
    w.video->max_b_frames = 0;
    // Asks for a constant quantiser instead of a bit rate; 1 is the finest step, which keeps the
    // decoded colours close.
    w.video->flags |= AV_CODEC_FLAG_QSCALE;
    w.video->global_quality = FF_QP2LAMBDA * 1;
    // MP4 keeps the codec's setup data in the file header. The encoder has to know this before it
    // is opened.
    if (w.format->oformat->flags & AVFMT_GLOBALHEADER)
        w.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(w.video, videoCodec, nullptr) < 0)
        return Fail(error, "cannot open the MPEG-4 encoder");
    w.videoStream = avformat_new_stream(w.format, nullptr);
    w.videoStream->time_base = w.video->time_base;
    // Copied after opening, because the encoder produces its setup data only then.
    avcodec_parameters_from_context(w.videoStream->codecpar, w.video);

    if (withAudio)
    {
        const AVCodec* audioCodec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (audioCodec == nullptr)
            return Fail(error, "no AAC encoder");
        w.audio = avcodec_alloc_context3(audioCodec);
        w.audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
        w.audio->sample_rate = 8000;
        av_channel_layout_default(&w.audio->ch_layout, 1);
        w.audio->time_base = AVRational{1, 8000};
        if (w.format->oformat->flags & AVFMT_GLOBALHEADER)
            w.audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(w.audio, audioCodec, nullptr) < 0)
            return Fail(error, "cannot open the AAC encoder");
        w.audioStream = avformat_new_stream(w.format, nullptr);
        w.audioStream->time_base = w.audio->time_base;
        avcodec_parameters_from_context(w.audioStream->codecpar, w.audio);
    }

    // Created only once the encoders are open, so a missing encoder leaves no file behind.
    if (avio_open(&w.format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
        return Fail(error, "cannot create the file");
    if (avformat_write_header(w.format, nullptr) < 0)
        return Fail(error, "cannot write the header");

    w.frame = av_frame_alloc();
    w.packet = av_packet_alloc();
    w.frame->format = AV_PIX_FMT_YUV420P;
    w.frame->width = kMovieWidth;
    w.frame->height = kMovieHeight;
    if (av_frame_get_buffer(w.frame, 0) < 0)
        return Fail(error, "no frame buffer");
    for (int k = 0; k < frameCount; ++k)
    {
        // The encoder may still hold a reference to the last picture; this gives the frame a
        // buffer of its own before it is overwritten.
        if (av_frame_make_writable(w.frame) < 0)
            return Fail(error, "frame not writable");
        uint8_t r, g, b, y, u, v;
        TestMovieFrameColor(k, r, g, b);
        RGBToYUV(r, g, b, y, u, v);
        // Rows are linesize bytes apart, which can be more than the width because of padding.
        for (int row = 0; row < kMovieHeight; ++row)
            for (int x = 0; x < kMovieWidth; ++x)
                w.frame->data[0][row * w.frame->linesize[0] + x] = y;
        for (int row = 0; row < kMovieHeight / 2; ++row)
            for (int x = 0; x < kMovieWidth / 2; ++x)
            {
                w.frame->data[1][row * w.frame->linesize[1] + x] = u;
                w.frame->data[2][row * w.frame->linesize[2] + x] = v;
            }
        w.frame->pts = k;
        if (avcodec_send_frame(w.video, w.frame) < 0 || !w.Drain(w.video, w.videoStream))
            return Fail(error, "video encoding failed");
    }
    // A null frame flushes the encoder, so that the Drain after it collects the delayed packets.
    avcodec_send_frame(w.video, nullptr);
    if (!w.Drain(w.video, w.videoStream))
        return Fail(error, "video encoding failed");

    if (w.audio != nullptr)
    {
        AVFrame* silence = av_frame_alloc();
        silence->format = w.audio->sample_fmt;
        // A frame_size of 0 means the encoder takes blocks of any length.
        silence->nb_samples = w.audio->frame_size > 0 ? w.audio->frame_size : 1024;
        av_channel_layout_copy(&silence->ch_layout, &w.audio->ch_layout);
        silence->sample_rate = w.audio->sample_rate;
        bool ok = av_frame_get_buffer(silence, 0) >= 0;
        // Multiplied before dividing, in 64 bits: 10 frames at 5 fps give 16000 samples. Whole
        // blocks are sent, so with 1024 samples each that makes 16 blocks, or 16384 samples.
        const int64_t total = static_cast<int64_t>(w.audio->sample_rate) * frameCount / fps;
        for (int64_t at = 0; ok && at < total; at += silence->nb_samples)
        {
            ok = av_frame_make_writable(silence) >= 0;
            av_samples_set_silence(silence->data, 0, silence->nb_samples, 1, w.audio->sample_fmt);
            silence->pts = at;
            ok = ok && avcodec_send_frame(w.audio, silence) >= 0 && w.Drain(w.audio, w.audioStream);
        }
        // This frame is not held by the writer, so failures in the loop only clear ok and the
        // frame is released here either way.
        av_frame_free(&silence);
        avcodec_send_frame(w.audio, nullptr);
        if (!ok || !w.Drain(w.audio, w.audioStream))
            return Fail(error, "audio encoding failed");
    }
    // Writes the index of the MP4 file, without which it cannot be played; it needs the file still
    // open.
    if (av_write_trailer(w.format) < 0)
        return Fail(error, "cannot finish the file");
    return true;
}
}
