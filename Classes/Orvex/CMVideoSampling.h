#pragma once
#include <cstddef>
#include <cstdint>

#include "Platform/Media/PixelBuffer.h"

// Turns frames (sample buffers) into textures through a video texture
// cache; used by camera capture and by video playback to a texture. The
// three members are handles of CVTextureCache.h, each holding its own
// reference. Owned by its user; main thread.
struct CMVideoSampling
{
    void* cvTextureCache = nullptr;
    void* cvTextureCacheTexture = nullptr;  // of the last frame
    void* cvImageBuffer = nullptr;          // the last frame's pixel buffer
};

// Creates the cache and clears the texture and the buffer.
void InitVideoSampling(CMVideoSampling* sampling);
// Releases the buffer, the texture and the cache, in that order.
void ReleaseVideoSampling(CMVideoSampling* sampling);
// The frame's texture (0 when none could be made); width and height become
// the frame's size.
intptr_t SampleVideoBuffer(CMVideoSampling* sampling, const orvex::media::SampleBufferRef& sample, size_t* width,
                           size_t* height);
intptr_t LastSampledVideoTexture(CMVideoSampling* sampling);
// The last sampled frame's pixel buffer; null before the first.
orvex::media::PixelBufferRef LastSampledPixelBuffer(const CMVideoSampling* sampling);
