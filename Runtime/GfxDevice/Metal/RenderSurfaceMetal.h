#pragma once
#include <cstdint>
#include <memory>

#include "Runtime/GfxDevice/RenderSurface.h"

namespace orvex::metal
{
class Texture;
}

// A render surface on Metal: the engine's record with strong references to
// its main texture (multisampled when samples > 1) and its second one (the
// resolve texture of a multisampled colour surface, the stencil of a depth
// surface). The base's texture pointers and pixel format follow them.
class RenderSurfaceMetal : public RenderSurfaceBase
{
public:
    RenderSurfaceMetal() { api = kRenderSurfaceMetal; }
    void SetTextures(std::shared_ptr<orvex::metal::Texture> main, std::shared_ptr<orvex::metal::Texture> second);
    // The record's fields and textures from another record (null: an empty
    // placeholder); a record of another device gives its size and kind only.
    void CopyFrom(const RenderSurfaceBase* other);

    std::shared_ptr<orvex::metal::Texture> texture;
    std::shared_ptr<orvex::metal::Texture> secondTexture;
};

// Makes (record null) or clears a record: samples clamped to 1-4, the colour
// and back-buffer flags, size, create flags and texture id. Create flags bit 6
// makes a placeholder of one sample with no id and no textures.
RenderSurfaceMetal* InitRenderSurfaceMetal(RenderSurfaceMetal* record, bool color, TextureID texture,
                                           uint32_t createFlags, const RenderSurfaceDesc& desc);
// The record's id, or a new one when it has none and a texture is given; the
// texture is registered under a nonzero id. Answers the id.
TextureID RegisterDisplaySurfaceTexture(RenderSurfaceBase* record, orvex::metal::Texture* texture);
// Frees the record's memory only (its textures go with it); the current
// Metal device forgets it as a target.
void FreeRenderSurfaceRecord(RenderSurfaceBase* record);
bool IsPlaceholderSurface(const RenderSurfaceBase* record);
// The main texture's pixel format (0 for null, a placeholder or no texture);
// the second texture's for a depth surface (0 likewise, and for colour).
uint32_t GetColorAttachmentPixelFormat(const RenderSurfaceBase* record);
uint32_t GetStencilAttachmentPixelFormat(const RenderSurfaceBase* record);

// The Metal pixel format of a render-texture format (0 when none).
uint32_t GetMetalRenderTextureFormat(int renderTextureFormat, bool srgb);
// The engine texture format a read-back of a Metal pixel format reports.
int GetMetalReadbackTextureFormat(uint32_t pixelFormat);
