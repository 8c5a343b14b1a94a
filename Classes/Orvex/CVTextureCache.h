#pragma once
#include <cstdint>

struct OrvexDisplaySurfaceBase;

// Textures of the selected rendering interface made from pixel buffers:
// the display surfaces' target colour texture, camera capture and video
// playback use them. Handles are opaque; each made one is given back with
// its Release function.
void* CreateCVTextureCache();
void FlushCVTextureCache(void* cache);
void* CreateTextureFromCVTextureCache(void* cache, void* pixelBuffer, int width, int height);
uint32_t GetGLTextureFromCVTextureCache(void* texture);
void* GetMetalTextureFromCVTextureCache(void* texture);
// The Metal texture on Metal, the GL name otherwise.
uintptr_t GetTextureFromCVTextureCache(void* texture);
void* CreatePixelBufferForCVTextureCache(int width, int height);
void* CreateReadableRTFromCVTextureCache(void* cache, int width, int height, void** pixelBuffer);
bool IsCVTextureFlipped(void* texture);

// A display's cache-backed target: with useCVTextureCache a cache, then a
// readable texture of the target size (its pixel buffer kept beside it).
// Answers the texture, null when there is none (the caller then makes an
// ordinary target).
void* CreateDisplayTargetFromCVTextureCache(OrvexDisplaySurfaceBase* surface);
// Releases the texture, the pixel buffer and the cache and clears them.
void ReleaseDisplayCVTextureCache(OrvexDisplaySurfaceBase* surface);

void ReleaseCVTextureCache(void* cache);
void ReleaseCVTextureCacheTexture(void* texture);
void ReleaseCVPixelBuffer(void* pixelBuffer);
