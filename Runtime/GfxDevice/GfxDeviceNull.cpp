#include "Runtime/GfxDevice/GfxDeviceNull.h"

#include <algorithm>

#include "Runtime/GfxDevice/DynamicVBO.h"

GfxDeviceNull::GfxDeviceNull()
{
    m_Renderer = kGfxRendererNull;
}

GfxDeviceNull::~GfxDeviceNull()
{
    for (RenderSurfaceBase* surface : m_Surfaces)
        ORVEX_DELETE(surface, kMemGfxDevice);
}

void GfxDeviceNull::SetViewMatrix(const Matrix4x4f& matrix)
{
    m_View = matrix;
    m_BuiltinParamValues.GetMatrix(kShaderMatView) = matrix;
}

const Matrix4x4f& GfxDeviceNull::GetWorldViewMatrix() const
{
    m_WorldView = m_View * m_World;
    return m_WorldView;
}

RenderSurfaceBase* GfxDeviceNull::CreateRenderColorSurface(TextureID texture, int width, int height, int samples,
                                                           int, TextureDimension, int, uint32_t flags)
{
    RenderSurfaceBase* surface = ORVEX_NEW(RenderSurfaceBase, kMemGfxDevice)();
    surface->textureID = texture;
    surface->colorSurface = true;
    surface->storeless = true;
    surface->width = width;
    surface->height = height;
    surface->samples = samples;
    surface->flags = flags;
    m_Surfaces.push_back(surface);
    return surface;
}

RenderSurfaceBase* GfxDeviceNull::CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                           TextureDimension dimension, int, uint32_t flags)
{
    RenderSurfaceBase* surface = CreateRenderColorSurface(texture, width, height, samples, 1, dimension, 0, flags);
    surface->colorSurface = false;
    return surface;
}

void GfxDeviceNull::DestroyRenderSurface(RenderSurfaceBase*& surface)
{
    const auto found = std::find(m_Surfaces.begin(), m_Surfaces.end(), surface);
    if (surface == nullptr || found == m_Surfaces.end())
        return;
    m_Surfaces.erase(found);
    for (int i = 0; i < RenderTargetSetup::kMaxColorTargets; ++i)
        if (m_Active.color[i] == surface)
            m_Active.color[i] = nullptr;
    if (m_Active.depth == surface)
        m_Active.depth = nullptr;
    if (m_BackBufferColor == surface)
        m_BackBufferColor = nullptr;
    if (m_BackBufferDepth == surface)
        m_BackBufferDepth = nullptr;
    ORVEX_DELETE(surface, kMemGfxDevice);
    surface = nullptr;
}

void GfxDeviceNull::SetRenderTargets(const RenderTargetSetup& setup)
{
    if (setup.SameTargets(m_Active))
        return;
    ++m_Stats.renderTargetChanges;
    m_Active = setup;
}

RenderSurfaceBase* GfxDeviceNull::GetActiveRenderColorSurface(int index) const
{
    return index >= 0 && index < RenderTargetSetup::kMaxColorTargets ? m_Active.color[index] : nullptr;
}

void GfxDeviceNull::SetSurfaceFlags(RenderSurfaceBase* surface, uint32_t newFlags, uint32_t keepMask)
{
    if (surface != nullptr)
        surface->flags = (surface->flags & keepMask) | newFlags;
}

bool GfxDeviceNull::HandleInvalidState()
{
    ++m_Counters.recoveryAttempts;
    if (!m_Lost)
        return true;
    if (m_FailedAttemptsLeft == 0)
    {
        m_Lost = false;
        return true;
    }
    if (m_FailedAttemptsLeft > 0)
        --m_FailedAttemptsLeft;
    return m_ClaimsRecovery;
}

void GfxDeviceNull::BeginFrame()
{
    ++m_Counters.beginFrames;
    m_InsideFrame = true;
}

void GfxDeviceNull::EndFrame()
{
    ++m_Counters.endFrames;
    m_InsideFrame = false;
}

void GfxDeviceNull::PresentFrame()
{
    ++m_Counters.presents;
    if (GfxPresentHook hook = GetGfxPresentHook())
        hook(m_Stats);
}

DynamicVBO* GfxDeviceNull::CreateDynamicVBO()
{
    DynamicVBOFactory factory = GetDynamicVBOFactory();
    return factory != nullptr ? factory(*this, 1, 0, 0) : nullptr;
}

void GfxDeviceNull::SimulateLostDevice(int failedAttempts, bool claimsRecovery)
{
    m_Lost = true;
    m_FailedAttemptsLeft = failedAttempts;
    m_ClaimsRecovery = claimsRecovery;
}
