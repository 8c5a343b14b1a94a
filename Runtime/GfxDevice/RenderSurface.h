#pragma once
#include <cstdint>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

// The size of a render surface: width, height, depth 1, sample count, flags,
// and whether the shell owns it (a back buffer, never destroyed by a device).
struct RenderSurfaceDesc
{
    int width = 0;
    int height = 0;
    int depth = 1;
    int samples = 1;
    uint32_t flags = 1;
    bool backBuffer = false;
};

// Which device made a surface record.
enum RenderSurfaceAPI : uint8_t
{
    kRenderSurfaceNull = 0,
    kRenderSurfaceGLES = 1,
    kRenderSurfaceMetal = 2,
};

// One colour or depth surface the engine renders into. A record either wraps
// GPU objects that someone else owns (OpenGL ES texture and renderbuffer
// names; Metal textures) or has no storage at all and carries only size and
// kind. Made and destroyed through the device.
class RenderSurfaceBase
{
public:
    // Flag bits.
    enum
    {
        kFlagMipChain = 1 << 1,
        kFlagSRGB = 1 << 2,
        kFlagShadowMap = 1 << 3,
        kFlagPlaceholder = 1 << 6,  // no GPU object
        kFlagRegenerateMips = 1 << 7,  // with the mip chain: when the surface stops being a target
        kFlagVRStorage = 1 << 10,
    };

    TextureID textureID;  // the id under which the device knows the colour texture
    int width = 0;
    int height = 0;
    int depth = 1;  // volume surfaces only
    int samples = 1;
    uint32_t flags = 0;
    int dimension = 2;  // 2 two-dimensional, 3 volume, 4 cube
    bool colorSurface = true;
    bool storeless = false;  // no GPU object: only size and kind
    bool isBackBuffer = false;
    // Wraps GPU objects someone else owns (the shell's): the device never
    // deletes them.
    bool external = false;
    RenderSurfaceAPI api = kRenderSurfaceNull;
    // One-shot load and store actions, consumed by the next binding of the
    // surface as a render target.
    uint8_t loadAction = 0;
    uint8_t storeAction = 0;

    // OpenGL ES: the texture read by copies (the resolve target of a
    // multisampled renderbuffer), the renderbuffer drawn into, their format.
    uint32_t glTexture = 0;
    uint32_t glRenderbuffer = 0;
    uint32_t glFormat = 0;

    // Metal: the texture drawn into and the second one beside it (the
    // resolve texture of a colour surface, the stencil of a depth surface).
    void* mtlTexture = nullptr;
    void* mtlSecondTexture = nullptr;
    uint32_t mtlPixelFormat = 0;

    bool IsPlaceholder() const { return storeless || (flags & kFlagPlaceholder) != 0; }
};

// The render targets of SetRenderTargets: up to eight colour surfaces (the
// first present), the depth surface, the mip level and cube face (-1 none)
// drawn into, and the per-target load actions (2: contents not needed) and
// store actions (1: contents not needed afterwards).
struct RenderTargetSetup
{
    enum { kMaxColorTargets = 8 };

    RenderSurfaceBase* color[kMaxColorTargets] = {};
    RenderSurfaceBase* depth = nullptr;
    int32_t colorCount = 0;
    int32_t mipLevel = 0;
    int32_t cubemapFace = -1;
    int32_t depthSlice = 0;
    uint32_t flags = 0;
    uint8_t colorLoadAction[kMaxColorTargets] = {};
    uint8_t colorStoreAction[kMaxColorTargets] = {};
    uint8_t depthLoadAction = 0;
    uint8_t depthStoreAction = 0;

    // The surfaces and levels, not the actions.
    bool SameTargets(const RenderTargetSetup& other) const;
};
