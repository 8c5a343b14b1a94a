#include "Runtime/GfxDevice/GfxDeviceMetal.h"

#include <algorithm>

#include "Platform/Graphics/Metal.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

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

GfxDevice* CreateGfxDeviceMetal()
{
    GfxDeviceMetal* device = ORVEX_NEW(GfxDeviceMetal, kMemGfxDevice)(orvex::metal::CreateSystemDefaultDevice());
    GfxDevice* previous = GetGfxDevicePtr();
    SetGfxDevice(device);
    if (!device->Start())
    {
        SetGfxDevice(previous);
        ORVEX_DELETE(device, kMemGfxDevice);
        ResetGraphicsCaps();
        return nullptr;
    }
    return device;
}

GfxDeviceMetal::GfxDeviceMetal(orvex::metal::Device* device) : m_Device(device)
{
    m_Renderer = kGfxRendererMetal;
    m_UsesOpenGLTextureCoords = false;
    m_UsesHalfTexelOffset = false;
    m_DeviceConstructionSetting = 2;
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
    ResetGraphicsCaps();
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.rendererString = m_Device->GetName();
    caps.vendorString = "Orvex";
    caps.apiVersionString = "Metal";
    caps.versionString = "Metal";
    caps.shaderLevel = 35;
    caps.renderTexturesSupported = true;
    caps.renderTextureFormatSupported[kRenderTextureFormatDepth] = true;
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

void GfxDeviceMetal::SetViewMatrix(const Matrix4x4f& matrix)
{
    m_View = matrix;
    m_BuiltinParamValues.GetMatrix(kShaderMatView) = matrix;
}

void GfxDeviceMetal::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    m_Projection = matrix;
    m_DeviceProjection = matrix;
    CalculateDeviceProjectionMatrix(m_DeviceProjection, m_UsesOpenGLTextureCoords, m_InvertProjection);
}

const Matrix4x4f& GfxDeviceMetal::GetWorldViewMatrix() const
{
    m_WorldView = m_View * m_World;
    return m_WorldView;
}

RenderSurfaceBase* GfxDeviceMetal::NewSurfaceRecord(bool color, const RenderSurfaceDesc& desc)
{
    RenderSurfaceBase* surface = ORVEX_NEW(RenderSurfaceBase, kMemGfxDevice)();
    surface->colorSurface = color;
    surface->storeless = true;
    surface->width = desc.width;
    surface->height = desc.height;
    surface->samples = desc.samples;
    surface->flags = desc.flags;
    surface->api = kRenderSurfaceMetal;
    m_Surfaces.push_back(surface);
    return surface;
}

RenderSurfaceBase* GfxDeviceMetal::CreateRenderColorSurface(TextureID texture, int width, int height, int samples,
                                                            int, TextureDimension, int, uint32_t flags)
{
    RenderSurfaceDesc desc;
    desc.width = width;
    desc.height = height;
    desc.samples = samples;
    desc.flags = flags;
    RenderSurfaceBase* surface = NewSurfaceRecord(true, desc);
    surface->textureID = texture;
    return surface;
}

RenderSurfaceBase* GfxDeviceMetal::CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                            TextureDimension, int, uint32_t flags)
{
    RenderSurfaceDesc desc;
    desc.width = width;
    desc.height = height;
    desc.samples = samples;
    desc.flags = flags;
    RenderSurfaceBase* surface = NewSurfaceRecord(false, desc);
    surface->textureID = texture;
    return surface;
}

void GfxDeviceMetal::SetRenderTargets(const RenderTargetSetup& setup)
{
    if (setup.SameTargets(m_Active))
        return;
    ++m_Stats.renderTargetChanges;
    InvalidateState();
    m_Active = setup;
}

RenderSurfaceBase* GfxDeviceMetal::GetActiveRenderColorSurface(int index) const
{
    return index >= 0 && index < RenderTargetSetup::kMaxColorTargets ? m_Active.color[index] : nullptr;
}

int GfxDeviceMetal::GetCurrentTargetWidth() const
{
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

DynamicVBO* GfxDeviceMetal::CreateDynamicVBO()
{
    DynamicVBOFactory factory = GetDynamicVBOFactory();
    return factory != nullptr ? factory(*this, 2, 0x400000, 0x10000) : nullptr;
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
        g_MetalHooks.present(m_Stats);
    else if (GfxPresentHook hook = GetGfxPresentHook())
        hook(m_Stats);
}

void GfxDeviceMetal::DestroyRenderSurface(RenderSurfaceBase*& surface)
{
    if (surface == nullptr || surface == m_BackBufferColor || surface == m_BackBufferDepth)
        return;
    auto found = std::find(m_Surfaces.begin(), m_Surfaces.end(), surface);
    if (found != m_Surfaces.end())
        m_Surfaces.erase(found);
    if (surface->colorSurface && surface->textureID.m_ID != 0)
        UnregisterNativeTexture(surface->textureID);
    for (int i = 0; i < RenderTargetSetup::kMaxColorTargets; ++i)
        if (m_Active.color[i] == surface)
            m_Active.color[i] = nullptr;
    if (m_Active.depth == surface)
        m_Active.depth = nullptr;
    ORVEX_DELETE(surface, kMemGfxDevice);
    surface = nullptr;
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
    m_LastCopySource = static_cast<const orvex::metal::Texture*>(GetNativeTexturePointer(texture));
    ++m_Stats.batches;
    ++m_Stats.drawCalls;
}
