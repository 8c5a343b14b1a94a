#include "Runtime/GfxDevice/GfxDeviceMetal.h"

#include <algorithm>

#include "Platform/Graphics/Metal.h"
#include "Runtime/Allocator/MemoryMacros.h"

namespace
{
MetalDeviceHooks g_MetalHooks;
uint32_t g_NextMetalSurfaceTextureID = 0x50000000u;
}

void SetMetalDeviceHooks(const MetalDeviceHooks& hooks)
{
    g_MetalHooks = hooks;
}

GfxDeviceMetal* GetGfxDeviceMetal()
{
    GfxDevice* device = GetGfxDevicePtr();
    return device != nullptr && device->GetRenderer() == kGfxRendererMetal ? static_cast<GfxDeviceMetal*>(device)
                                                                           : nullptr;
}

GfxDeviceMetal::GfxDeviceMetal(orvex::metal::Device* device) : m_Device(device)
{
}

GfxDeviceMetal::~GfxDeviceMetal()
{
    for (RenderSurfaceBase* surface : m_Surfaces)
        ORVEX_DELETE(surface, kMemGfxDevice);
}

bool GfxDeviceMetal::Start()
{
    if (m_Device == nullptr)
        return false;
    if (g_MetalHooks.start != nullptr && !g_MetalHooks.start())
        return false;
    GraphicsCapabilities& caps = GetGraphicsCaps();
    caps = GraphicsCapabilities();
    caps.rendererString = m_Device->GetName();
    caps.vendorString = "Orvex";
    caps.fixedVersionString = "Metal";
    caps.hasRenderToDepthTexture = true;
    caps.hasNativeShadowMap = true;
    caps.hasSRGBReadWrite = true;
    caps.hasMultisample = true;
    caps.maxSamples = 4;
    caps.maxTextureSize = 8192;
    caps.videoMemoryMB = 256.0f;
    return true;
}

void GfxDeviceMetal::BeginFrame()
{
    if (m_InsideFrame)
        return;
    m_InsideFrame = true;
    if (g_MetalHooks.beginFrame != nullptr)
        g_MetalHooks.beginFrame();
}

void GfxDeviceMetal::PresentFrame()
{
    if (g_MetalHooks.present != nullptr)
        g_MetalHooks.present(m_FrameStats);
    else if (GfxPresentHook hook = GetGfxPresentHook())
        hook(m_FrameStats);
}

RenderSurfaceBase* GfxDeviceMetal::CreateStorelessRenderSurface(bool color, const RenderSurfaceDesc& desc)
{
    RenderSurfaceBase* surface = GfxDevice::CreateStorelessRenderSurface(color, desc);
    surface->api = kRenderSurfaceMetal;
    m_Surfaces.push_back(surface);
    return surface;
}

void GfxDeviceMetal::DestroyRenderSurface(RenderSurfaceBase* surface)
{
    if (surface == nullptr)
        return;
    auto found = std::find(m_Surfaces.begin(), m_Surfaces.end(), surface);
    if (found != m_Surfaces.end())
        m_Surfaces.erase(found);
    if (surface->textureID.m_ID != 0)
        m_Textures.erase(surface->textureID.m_ID);
    GfxDevice::DestroyRenderSurface(surface);
}

RenderSurfaceBase* GfxDeviceMetal::CreateRenderSurfaceMTL(RenderSurfaceBase* existing, bool color,
                                                          orvex::metal::Texture* texture,
                                                          orvex::metal::Texture* second, const RenderSurfaceDesc& desc)
{
    RenderSurfaceBase* surface = existing;
    if (surface != nullptr && (surface->api != kRenderSurfaceMetal || surface->colorSurface != color))
    {
        DestroyRenderSurface(surface);
        surface = nullptr;
    }
    if (surface == nullptr)
        surface = CreateStorelessRenderSurface(color, desc);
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
        if (surface->textureID.m_ID == 0)
            surface->textureID.m_ID = ++g_NextMetalSurfaceTextureID;
        RegisterTextureMTL(surface->textureID, texture);
    }
    return surface;
}

void GfxDeviceMetal::StartFrame(orvex::metal::CommandQueue* queue, RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    ++m_Frames;
    if (m_CommandBuffer == nullptr && queue != nullptr)
        m_CommandBuffer = queue->MakeCommandBuffer();
    SetBackBuffer(color, depth);
    m_Active = m_BackBuffer;
}

std::shared_ptr<orvex::metal::CommandBuffer> GfxDeviceMetal::TakeFrameCommandBuffer()
{
    std::shared_ptr<orvex::metal::CommandBuffer> buffer = std::move(m_CommandBuffer);
    m_CommandBuffer.reset();
    if (buffer != nullptr)
    {
        std::shared_ptr<int> completed = m_Completed;
        buffer->AddCompletedHandler([completed] { ++*completed; });
    }
    return buffer;
}

void GfxDeviceMetal::DrawFullScreenCopy(TextureID texture)
{
    ++m_Copies;
    m_LastCopySource = LookupTextureMTL(texture);
    ++m_FrameStats.drawCalls;
}

void GfxDeviceMetal::RegisterTextureMTL(TextureID texture, orvex::metal::Texture* object)
{
    if (texture.m_ID == 0)
        return;
    if (object == nullptr)
        m_Textures.erase(texture.m_ID);
    else
        m_Textures[texture.m_ID] = object;
}

orvex::metal::Texture* GfxDeviceMetal::LookupTextureMTL(TextureID texture) const
{
    auto found = m_Textures.find(texture.m_ID);
    return found != m_Textures.end() ? found->second : nullptr;
}
