/*
 * Turns MPEG audio bytes into interleaved float samples. DecodeMpeg finds the first frame header
 * and picks the decoder from its layer bits; the parser then cuts packets out of a padded copy,
 * the decoder takes each one, and Drain appends the finished frames to the output. The first
 * decoded frame fixes the channel count and rate that later frames must match. CodecState owns the
 * codec objects, so they are freed whichever way the function returns.
 */
#include <algorithm>
#include <cstring>

#include "Platform/FMOD/SoundData.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace FMOD::data
{
namespace
{
// The first MPEG audio frame header at or after pos (an ID3v2 tag skipped):
// its offset, or size when there is none.
size_t FindFrameHeader(const uint8_t* bytes, size_t size, size_t pos)
{
    if (size >= 10 && std::memcmp(bytes, "ID3", 3) == 0)
    {
        // The tag's size field holds seven bits per byte and leaves out the 10-byte tag header:
        // size bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257, so the search starts at 267. A tag
        // claiming more than size skips the loop and yields size.
        const uint64_t tag = 10 + ((static_cast<uint64_t>(bytes[6] & 0x7f) << 21) |
                                   (static_cast<uint64_t>(bytes[7] & 0x7f) << 14) |
                                   (static_cast<uint64_t>(bytes[8] & 0x7f) << 7) | (bytes[9] & 0x7f));
        pos = std::max<uint64_t>(pos, tag);
    }
    // A header needs eleven set sync bits, a nonzero layer field, a bitrate index other than 15
    // and a rate index other than 3. For example ff fb 90 passes with layer bits 1, bitrate index
    // 9 and rate index 0.
    for (; pos + 4 <= size; ++pos)
        if (bytes[pos] == 0xff && (bytes[pos + 1] & 0xe0) == 0xe0 && ((bytes[pos + 1] >> 1) & 3) != 0 &&
            (bytes[pos + 2] >> 4) != 15 && ((bytes[pos + 2] >> 2) & 3) != 3)
            return pos;
    return size;
}

struct CodecState
{
    // The pointers start null so that the destructor also works after only some of the allocations
    // succeeded.
    AVCodecContext* context = nullptr;
    AVCodecParserContext* parser = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    ~CodecState()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        if (parser != nullptr)
            av_parser_close(parser);
        avcodec_free_context(&context);
    }
};

// Appends the decoded frames; false when the stream changes shape or grows
// past the limit.
bool Drain(CodecState& codec, DecodedSound& out)
{
    // Any nonzero result ends the loop, whether the decoder wants more input, is at its end or
    // failed; none of these makes Drain return false.
    while (avcodec_receive_frame(codec.context, codec.frame) == 0)
    {
        const AVFrame* f = codec.frame;
        const int channels = f->ch_layout.nb_channels;
        if (channels < 1 || channels > kMaxChannels || f->sample_rate < 1 || f->nb_samples < 0)
            return false;
        if (out.channels == 0)
        {
            out.channels = channels;
            out.rate = f->sample_rate;
        }
        if (channels != out.channels || f->sample_rate != out.rate)
            return false;
        const size_t count = static_cast<size_t>(f->nb_samples) * static_cast<size_t>(channels);
        // Checked before the frame is appended, so out.samples never grows past the limit.
        if (out.samples.size() + count > kMaxSampleValues)
            return false;
        const AVSampleFormat format = static_cast<AVSampleFormat>(f->format);
        const bool planar = av_sample_fmt_is_planar(format) != 0;
        for (int i = 0; i < f->nb_samples; ++i)
            for (int c = 0; c < channels; ++c)
            {
                // Planar formats keep one plane per channel, packed ones interleave all channels
                // in plane 0. For stereo, frame 3 of channel 1 is index 3 of plane 1 or index 7 of
                // plane 0.
                const int index = planar ? i : i * channels + c;
                const uint8_t* plane = f->extended_data[planar ? c : 0];
                float v = 0.0f;
                switch (av_get_packed_sample_fmt(format))
                {
                case AV_SAMPLE_FMT_FLT: v = reinterpret_cast<const float*>(plane)[index]; break;
                case AV_SAMPLE_FMT_S16: v = reinterpret_cast<const int16_t*>(plane)[index] / 32768.0f; break;
                case AV_SAMPLE_FMT_S32: v = static_cast<float>(reinterpret_cast<const int32_t*>(plane)[index] / 2147483648.0); break;
                default: return false;
                }
                // v == v is false only for NaN, which becomes silence; infinities are clamped to
                // 16 or -16.
                out.samples.push_back(v == v ? std::clamp(v, -16.0f, 16.0f) : 0.0f);
            }
    }
    return true;
}
}

Result DecodeMpeg(const uint8_t* bytes, size_t size, DecodedSound& out)
{
    const size_t first = FindFrameHeader(bytes, size, 0);
    if (first >= size)
        return Result::kNotThisFormat;
    // The layer field counts down: 3 is layer I, 2 layer II and 1 layer III. FindFrameHeader has
    // refused 0, so layer is 1 to 3.
    const int layer = 4 - ((bytes[first + 1] >> 1) & 3);
    const AVCodecID id = layer == 1 ? AV_CODEC_ID_MP1 : layer == 2 ? AV_CODEC_ID_MP2 : AV_CODEC_ID_MP3;
    const AVCodec* decoder = avcodec_find_decoder(id);
    if (decoder == nullptr)
        return Result::kBad;
    CodecState codec;
    codec.context = avcodec_alloc_context3(decoder);
    codec.parser = av_parser_init(id);
    codec.packet = av_packet_alloc();
    codec.frame = av_frame_alloc();
    if (codec.context == nullptr || codec.parser == nullptr || codec.packet == nullptr || codec.frame == nullptr ||
        avcodec_open2(codec.context, decoder, nullptr) < 0)
        return Result::kBad;
    // Reset only once the codec is open; the returns above leave the caller's out as it was, while
    // later failures may leave part of the sound in it.
    out = DecodedSound();
    out.format = 2;
    // The parser reads past what it is given by up to the padding: feed it
    // from a padded copy.
    std::vector<uint8_t> padded(bytes + first, bytes + size);
    padded.resize(padded.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const uint8_t* data = padded.data();
    // Counts the real bytes only, so the padding is never handed over as audio.
    size_t left = size - first;
    bool flushed = false;
    while (!flushed)
    {
        uint8_t* packetData = nullptr;
        int packetSize = 0;
        // An empty chunk tells the parser that the input has ended, which makes it give up the
        // last packet it was holding back. That pass sets flushed and is the last one.
        const int chunk = static_cast<int>(std::min<size_t>(left, 1 << 20));
        const int used = av_parser_parse2(codec.parser, codec.context, &packetData, &packetSize, data, chunk,
                                          AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0)
            break;
        data += used;
        left -= static_cast<size_t>(used);
        flushed = chunk == 0;
        if (packetSize > 0)
        {
            codec.packet->data = packetData;
            codec.packet->size = packetSize;
            // A damaged packet is dropped; the stream goes on.
            if (avcodec_send_packet(codec.context, codec.packet) == 0 && !Drain(codec, out))
                return Result::kBad;
        }
        else if (used == 0 && chunk != 0)
            break;
    }
    // A null packet switches the decoder to draining, so the frames it still delays come out in
    // the final Drain.
    avcodec_send_packet(codec.context, nullptr);
    if (!Drain(codec, out))
        return Result::kBad;
    return out.channels > 0 && !out.samples.empty() ? Result::kOk : Result::kBad;
}
}
