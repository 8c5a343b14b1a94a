/*
 * Encodes float samples into a bare MP2 stream in memory: blocks are converted to 16-bit samples
 * and sent to the encoder, and the bytes of its packets are joined in order with no container
 * around them.
 */
#pragma once
#include <cstdint>
#include <vector>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

// MPEG audio made at test time with libavcodec's own MP2 encoder.
namespace orvex::test
{
// Interleaved stereo float samples encoded as MP2 at rate (32, 44.1 or
// 48 kHz) and 192 kbit/s; empty when the encoder is missing.
inline std::vector<uint8_t> EncodeMp2(const std::vector<float>& stereo, int rate)
{
    std::vector<uint8_t> out;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP2);
    if (codec == nullptr)
        return out;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->sample_rate = rate;
    context->sample_fmt = AV_SAMPLE_FMT_S16;
    context->bit_rate = 192000;
    av_channel_layout_default(&context->ch_layout, 2);
    // A rate the encoder does not support fails here and also gives an empty result.
    if (avcodec_open2(context, codec, nullptr) < 0)
    {
        avcodec_free_context(&context);
        return out;
    }
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    // Known only after opening; an MP2 frame holds 1152 samples per channel.
    frame->nb_samples = context->frame_size;
    frame->format = context->sample_fmt;
    av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
    av_frame_get_buffer(frame, 0);
    // Stops at any non-zero result, be it a need for more input or the end after the flush.
    auto drain = [&] {
        while (avcodec_receive_packet(context, packet) == 0)
        {
            out.insert(out.end(), packet->data, packet->data + packet->size);
            av_packet_unref(packet);
        }
    };
    const size_t frames = stereo.size() / 2;
    for (size_t start = 0; start < frames; start += static_cast<size_t>(context->frame_size))
    {
        // The encoder may still refer to the previous block's buffer.
        av_frame_make_writable(frame);
        int16_t* samples = reinterpret_cast<int16_t*>(frame->data[0]);
        for (int i = 0; i < context->frame_size; ++i)
            for (int c = 0; c < 2; ++c)
            {
                const size_t at = start + static_cast<size_t>(i);
                // The last block is filled up with silence: 1500 sample pairs make two blocks, the
                // second with 348 real pairs and 804 zero ones.
                const float v = at < frames ? stereo[2 * at + static_cast<size_t>(c)] : 0.0f;
                // Expects samples from -1 to 1; 1.0 becomes 32767 and fractions are cut toward
                // zero.
                samples[2 * i + c] = static_cast<int16_t>(v * 32767.0f);
            }
        avcodec_send_frame(context, frame);
        drain();
    }
    // The null frame flushes what the encoder still holds.
    avcodec_send_frame(context, nullptr);
    drain();
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return out;
}
}
