#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

namespace orvex::metal
{
class Texture;
}

// What the texture id map holds for a texture on Metal: the texture and the
// sampling settings its sampler is made from (filter 0 point, 1 bilinear, 2
// trilinear; wrap 0 repeat, 1 clamp; anisotropy 0 off; flags bit 0: the
// texture has mip levels). The four settings are the sampler key.
struct MetalTextureEntry
{
    std::shared_ptr<orvex::metal::Texture> texture;
    uint8_t filter = 0;
    uint8_t wrap = 0;
    uint8_t anisotropy = 0;
    uint8_t flags = 0;
};

// Entries come from blocks of 255 with a free list threaded through the free
// entries' first bytes; blocks live until the pool goes. Main thread.
class MetalTextureEntryPool
{
public:
    enum { kEntriesPerBlock = 255 };
    MetalTextureEntryPool() = default;
    ~MetalTextureEntryPool();
    MetalTextureEntryPool(const MetalTextureEntryPool&) = delete;
    MetalTextureEntryPool& operator=(const MetalTextureEntryPool&) = delete;

    // A fresh entry (no texture, zero settings).
    MetalTextureEntry* Allocate();
    // Releases its texture and returns it to its block; null is ignored.
    void Release(MetalTextureEntry* entry);
    int GetBlockCount() const;

private:
    struct Block;
    Block* FindBlock(const MetalTextureEntry* entry);
    Block* m_First = nullptr;
    Block* m_AllocationCursor = nullptr;
    Block* m_ReleaseCursor = nullptr;
};
// The process's pool, made by the init pass (or on first use) and destroyed
// with all its blocks by the cleanup pass.
MetalTextureEntryPool& GetMetalTextureEntryPool();

// The texture id map (the process's native texture registry, whose values
// are entries on Metal). Registering keeps an existing entry's settings.
MetalTextureEntry* FindMetalTextureEntry(TextureID texture);
void RegisterMetalTexture(TextureID texture, std::shared_ptr<orvex::metal::Texture> metalTexture);
// The entry goes back to the pool; the id leaves the map in any case.
void UnregisterMetalTexture(TextureID texture);

// The Metal pixel format of an engine texture format (sRGB form when
// colorSpace is 1 and the format has one; 0 when Metal has none) and the
// engine format its data is converted to before upload.
struct MetalTextureFormat
{
    uint32_t pixelFormat;
    int uploadFormat;
};
MetalTextureFormat GetMetalTextureFormat(int textureFormat, int colorSpace);
// The levels a texture gets of a chain of mipCount levels in the upload
// format: the levels below the format's smallest side (16 for PVRTC 4-bit
// cube maps) are dropped.
int GetMetalTextureLevelCount(int uploadFormat, TextureDimension dimension, int mipCount);
