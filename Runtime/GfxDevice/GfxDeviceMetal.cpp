/*
 * Implements the Metal graphics device: its start-up and capabilities, its render surface records
 * and the hand-over of each frame. Start can refuse the device, so hooks must be set before it
 * runs. A frame enters through StartFrame, which makes the command buffer and installs the back
 * buffer surfaces as active targets, and its buffer leaves through TakeFrameCommandBuffer. Surface
 * records wrap Metal textures made elsewhere and publish the colour ones under a texture ID, by
 * which GetNativeTexturePointer finds them again.
 */
#include "Runtime/GfxDevice/GfxDeviceMetal.h"

#include <utility>

#include "Platform/Graphics/Metal.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

namespace
{
// Shared by all devices of the process. Each hook may be null and is tested before its call.
MetalDeviceHooks g_MetalHooks;
// Incremented before use, so the first ID handed out is 0x50000001. IDs are not given back when a
// surface is destroyed.
uint32_t g_NextMetalSurfaceTextureID = 0x50000000u;
}

void SetMetalDeviceHooks(const MetalDeviceHooks& hooks)
{
    // Replaces the whole set, so a hook left null in the new one is dropped.
    g_MetalHooks = hooks;
}

GfxDeviceMetal* GetGfxDeviceMetal()
{
    // The renderer check is what makes the downcast valid: with no device, or one of another
    // renderer, the result is null.
    GfxDevice* device = GetGfxDevicePtr();
    return device != nullptr && device->GetRenderer() == kGfxRendererMetal ? static_cast<GfxDeviceMetal*>(device)
                                                                           : nullptr;
}

GfxDevice* CreateGfxDeviceMetal()
{
    return StartCurrentDevice(
        ORVEX_NEW(GfxDeviceMetal, kMemGfxDevice)(orvex::metal::CreateSystemDefaultDevice()));
}

GfxDeviceMetal::GfxDeviceMetal(orvex::metal::Device* device)
    : StateKeepingGfxDevice<GfxThreadableDevice>(kRenderSurfaceMetal), m_Device(device)
{
    m_Renderer = kGfxRendererMetal;
    m_UsesOpenGLTextureCoords = false;
    m_UsesHalfTexelOffset = false;
    m_DeviceConstructionSetting = 2;
}

bool GfxDeviceMetal::Start()
{
    if (m_Device == nullptr)
        return false;
    // A missing hook counts as success. Both refusals come before the capabilities are reset, so a
    // failed start leaves them as they were.
    if (g_MetalHooks.start != nullptr && !g_MetalHooks.start())
        return false;
    ResetGraphicsCaps();
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.rendererString = m_Device->GetName();
    caps.vendorString = "Orvex";
    caps.apiVersionString = "Metal";
    caps.versionString = "Metal";
    caps.shaderLevel = 35;
    caps.renderTexturesSupported = true;
    caps.renderTextureFormatSupported[kRenderTextureFormatDepth] = true;
    caps.renderTextureFormatSupported[0] = true;
    caps.renderTextureLevel = 2;
    caps.hasRenderToCubemap = true;
    caps.hasRenderTextureMipmaps = true;
    // Bit n stands for n samples: 2 + 4 + 16 = 0x16. The highest bit has to agree with
    // maxAASamples below.
    for (int format = 0; format < kRenderTextureFormatCount; ++format)
        caps.renderTextureSampleMask[format] = caps.renderTextureSampleMaskSRGB[format] = 0x16;  // 1, 2, 4
    for (uint32_t& mask : caps.depthFormatSampleMask)
        mask = 0x16;
    caps.hasDepthStencilTextures = true;
    caps.hasPackedDepthStencil = true;
    caps.hasNativeShadowMap = true;
    caps.hasSRGBReadWrite = true;
    caps.hasMultiSample = true;
    caps.maxAASamples = 4;
    caps.maxTextureSize = 8192;
    caps.maxRenderTextureSize = 8192;
    caps.immediateUsesDynamicVBO = true;
    caps.videoMemoryMB = 256.0f;
    return true;
}

void GfxDeviceMetal::InvalidateState()
{
    // The device's own caches come with the draw path; the base state stays.
}

void GfxDeviceMetal::SetRenderTargets(const RenderTargetSetup& setup)
{
    // Setting the targets already active does nothing, which also spares the state invalidation.
    if (setup.SameTargets(m_Active))
        return;
    StateKeepingGfxDevice<GfxThreadableDevice>::SetRenderTargets(setup);
    InvalidateState();
}

int GfxDeviceMetal::GetCurrentTargetWidth() const
{
    // The size of the active mip level: 1024 at level 3 gives 128. Without a colour target it is
    // 0, even when a depth target is set.
    return m_Active.color[0] != nullptr ? m_Active.color[0]->width >> m_Active.mipLevel : 0;
}

int GfxDeviceMetal::GetCurrentTargetHeight() const
{
    return m_Active.color[0] != nullptr ? m_Active.color[0]->height >> m_Active.mipLevel : 0;
}

void* GfxDeviceMetal::GetNativeTexturePointer(TextureID texture)
{
    uint64_t handle = 0;
    return FindNativeTexture(texture, handle) ? reinterpret_cast<void*>(static_cast<uintptr_t>(handle)) : nullptr;
}

void GfxDeviceMetal::BeginFrame()
{
    // A repeated call inside a frame is ignored, so the hook runs once per frame.
    if (m_InsideFrame)
        return;
    m_InsideFrame = true;
    if (g_MetalHooks.beginFrame != nullptr)
        g_MetalHooks.beginFrame();
}

void GfxDeviceMetal::PresentFrame()
{
    // The Metal hook takes precedence; the general present hook is called only in its absence.
    if (g_MetalHooks.present != nullptr)
        g_MetalHooks.present(m_Stats);
    else if (GfxPresentHook hook = GetGfxPresentHook())
        hook(m_Stats);
}

void GfxDeviceMetal::DestroyRenderSurface(RenderSurfaceBase*& surface)
{
    // The current back buffer records are left alone, and the caller's pointer to them is not
    // cleared.
    if (surface == nullptr || surface == m_BackBufferColor || surface == m_BackBufferDepth)
        return;
    // A record made before this device existed is freed all the same.
    UnlistSurface(surface);
    // The ID is unregistered and the targets forgotten while the record still exists, since both
    // steps read it.
    if (surface->colorSurface && surface->textureID.m_ID != 0)
        UnregisterNativeTexture(surface->textureID);
    ForgetTargetsOf(surface);
    ORVEX_DELETE(surface, kMemGfxDevice);
    surface = nullptr;
}

RenderSurfaceBase* GfxDeviceMetal::CreateRenderSurfaceMTL(RenderSurfaceBase* existing, bool color,
                                                          orvex::metal::Texture* texture,
                                                          orvex::metal::Texture* second, const RenderSurfaceDesc& desc)
{
    RenderSurfaceBase* surface = existing;
    // A matching record is reused, so its address and texture ID stay the same while its texture
    // changes. One of another API or kind is replaced, so callers must go on with the returned
    // pointer and not the one they passed.
    if (surface != nullptr && (surface->api != kRenderSurfaceMetal || surface->colorSurface != color))
    {
        DestroyRenderSurface(surface);
        surface = nullptr;
    }
    if (surface == nullptr)
        surface = NewSurfaceRecord(color, desc);
    // A drawable's texture comes and goes each frame: the record keeps its
    // kind and size while it has none.
    surface->storeless = texture == nullptr;
    surface->width = desc.width;
    surface->height = desc.height;
    surface->samples = desc.samples;
    surface->flags = desc.flags;
    surface->mtlTexture = texture;
    surface->mtlSecondTexture = second;
    surface->mtlPixelFormat = texture != nullptr ? static_cast<uint32_t>(texture->GetPixelFormat()) : 0u;
    if (color)
    {
        // An ID is given once and kept for the life of the record. While there is no texture the
        // ID is unregistered, so a lookup cannot return the previous one.
        if (surface->textureID.m_ID == 0)
            surface->textureID.m_ID = ++g_NextMetalSurfaceTextureID;
        if (texture != nullptr)
            RegisterNativeTexture(surface->textureID, reinterpret_cast<uintptr_t>(texture));
        else
            UnregisterNativeTexture(surface->textureID);
    }
    return surface;
}

void GfxDeviceMetal::StartFrame(orvex::metal::CommandQueue* queue, RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    ++m_Frames;
    // A buffer that was not taken since the last call is kept and used on. With a null queue none
    // is made.
    if (m_CommandBuffer == nullptr && queue != nullptr)
        m_CommandBuffer = queue->MakeCommandBuffer();
    SetBackBufferColorSurface(color);
    SetBackBufferDepthSurface(depth);
    RenderTargetSetup setup;
    setup.color[0] = color;
    setup.colorCount = color != nullptr ? 1 : 0;
    setup.depth = depth;
    m_Active = setup;
}

std::shared_ptr<orvex::metal::CommandBuffer> GfxDeviceMetal::TakeFrameCommandBuffer()
{
    // Ownership goes to the caller, so a second call returns null until StartFrame makes another
    // buffer.
    std::shared_ptr<orvex::metal::CommandBuffer> buffer = std::move(m_CommandBuffer);
    m_CommandBuffer.reset();
    if (buffer != nullptr)
    {
        // The handler holds its own reference to the counter and not to the device, so it can
        // still run after the device is gone.
        std::shared_ptr<int> completed = m_Completed;
        buffer->AddCompletedHandler([completed] { ++*completed; });
    }
    return buffer;
}

void GfxDeviceMetal::DrawFullScreenCopy(TextureID texture)
{
    ++m_Copies;
    m_LastCopySource = static_cast<const orvex::metal::Texture*>(GetNativeTexturePointer(texture));
    ++m_Stats.batches;
    ++m_Stats.drawCalls;
}
