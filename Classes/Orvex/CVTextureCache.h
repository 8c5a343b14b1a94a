#pragma once
#include <cstddef>
#include <cstdint>

#include "Platform/Media/VideoTextureCache.h"

// The shell's layer over the video texture cache: textures of the selected
// rendering interface made from pixel buffers (OpenGL ES here; no Metal
// device exists on this machine, so its branch is never taken).

// A cache on the current OpenGL ES context; null, after printing
// "Error at CVOpenGLESTextureCacheCreate: %d", when the platform refuses.
orvex::media::VideoTextureCacheRef CreateCVTextureCache();
void FlushCVTextureCache(const orvex::media::VideoTextureCacheRef& cache);
// A 2D RGBA texture from a BGRA pixel buffer; null, after printing
// "Error at CVOpenGLESTextureCacheCreateTextureFromImage: %d", on failure.
orvex::media::VideoTextureCacheTextureRef CreateTextureFromCVTextureCache(
    const orvex::media::VideoTextureCacheRef& cache, const orvex::media::PixelBufferRef& buffer, size_t width,
    size_t height);
unsigned GetGLTextureFromCVTextureCache(const orvex::media::VideoTextureCacheTextureRef& texture);
// The GL name on OpenGL ES (0 for none).
intptr_t GetTextureFromCVTextureCache(const orvex::media::VideoTextureCacheTextureRef& texture);
// A BGRA pixel buffer that the selected interface can render into.
orvex::media::PixelBufferRef CreatePixelBufferForCVTextureCache(size_t width, size_t height);
orvex::media::VideoTextureCacheTextureRef CreateReadableRTFromCVTextureCache(
    const orvex::media::VideoTextureCacheRef& cache, size_t width, size_t height,
    orvex::media::PixelBufferRef* pixelBuffer);
bool IsCVTextureFlipped(const orvex::media::VideoTextureCacheTextureRef& texture);
