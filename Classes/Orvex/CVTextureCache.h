#pragma once
#include <cstdint>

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

void ReleaseCVTextureCache(void* cache);
void ReleaseCVTextureCacheTexture(void* texture);
void ReleaseCVPixelBuffer(void* pixelBuffer);
