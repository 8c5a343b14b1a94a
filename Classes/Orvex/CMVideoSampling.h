#pragma once
#include <cstddef>
#include <cstdint>

#include "Platform/Media/VideoTextureCache.h"

// Turns frames (sample buffers) into textures through a video texture
// cache; used by camera capture and by video playback to a texture. Owned by
// its user; main thread.
struct CMVideoSampling
{
    orvex::media::VideoTextureCacheRef cvTextureCache;
    orvex::media::VideoTextureCacheTextureRef cvTextureCacheTexture;  // of the last frame
    orvex::media::PixelBufferRef cvImageBuffer;                       // the last frame, retained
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
