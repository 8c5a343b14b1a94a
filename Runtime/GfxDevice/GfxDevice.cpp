#include "Runtime/GfxDevice/GfxDevice.h"

#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Platform/Graphics/Metal.h"
#include "Runtime/GfxDevice/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/RenderSurface.h"

namespace
{
GfxDevice* g_CurrentDevice = nullptr;
// The device InitializeGfxDevice made (the current one may be a test's own).
GfxDevice* g_CreatedDevice = nullptr;
GfxPresentHook g_PresentHook = nullptr;
GfxPluginEventHandler g_PluginEventHandler = nullptr;
GraphicsCapabilities g_GraphicsCaps;
}

GraphicsCapabilities& GetGraphicsCaps()
{
    return g_GraphicsCaps;
}

void GfxDevice::SetRenderTargets(int count, RenderSurfaceBase* const* colors, RenderSurfaceBase* depth, int, int,
                                 uint32_t)
{
    RenderTargetSelection targets;
    targets.color = count > 0 && colors != nullptr ? colors[0] : nullptr;
    targets.depth = depth;
    SetActiveRenderTargets(targets);
}

void GfxDevice::SetBackBuffer(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    m_BackBuffer.color = color;
    m_BackBuffer.depth = depth;
}

RenderSurfaceBase* GfxDevice::CreateStorelessRenderSurface(bool color, const RenderSurfaceDesc& desc)
{
    RenderSurfaceBase* surface = ORVEX_NEW(RenderSurfaceBase, kMemGfxDevice)();
    surface->colorSurface = color;
    surface->storeless = true;
    surface->width = desc.width;
    surface->height = desc.height;
    surface->samples = desc.samples;
    surface->flags = desc.flags;
    return surface;
}

void GfxDevice::DestroyRenderSurface(RenderSurfaceBase* surface)
{
    if (surface == nullptr)
        return;
    RenderTargetSelection active = GetActiveRenderTargets();
    if (active.color == surface || active.depth == surface)
    {
        if (active.color == surface)
            active.color = nullptr;
        if (active.depth == surface)
            active.depth = nullptr;
        SetActiveRenderTargets(active);
    }
    if (m_BackBuffer.color == surface)
        m_BackBuffer.color = nullptr;
    if (m_BackBuffer.depth == surface)
        m_BackBuffer.depth = nullptr;
    ORVEX_DELETE(surface, kMemGfxDevice);
}

void GfxDevice::InsertCustomMarker(int eventId)
{
    if (g_PluginEventHandler != nullptr)
        g_PluginEventHandler(eventId);
}

void SetGfxPluginEventHandler(GfxPluginEventHandler handler)
{
    g_PluginEventHandler = handler;
}

GfxDevice::~GfxDevice() = default;

GfxDevice* GetGfxDevicePtr()
{
    return g_CurrentDevice;
}

GfxDevice& GetGfxDevice()
{
    return *g_CurrentDevice;
}

bool IsGfxDevice()
{
    return g_CurrentDevice != nullptr;
}

void SetGfxDevice(GfxDevice* device)
{
    g_CurrentDevice = device;
}

bool InitializeGfxDevice(GfxDeviceRenderer renderer)
{
    CleanupGfxDevice();
    if (renderer == kGfxRendererNull)
    {
        g_CreatedDevice = ORVEX_NEW(GfxDeviceNull, kMemGfxDevice)();
        g_CurrentDevice = g_CreatedDevice;
        return true;
    }
    if (renderer == kGfxRendererMetal)
    {
        // The system's device; none unless the software device is on.
        GfxDeviceMetal* metal = ORVEX_NEW(GfxDeviceMetal, kMemGfxDevice)(orvex::metal::CreateSystemDefaultDevice());
        GfxDevice* previous = g_CurrentDevice;
        g_CurrentDevice = metal;
        if (!metal->Start())
        {
            g_CurrentDevice = previous;
            ORVEX_DELETE(metal, kMemGfxDevice);
            GetGraphicsCaps() = GraphicsCapabilities();
            return false;
        }
        g_CreatedDevice = metal;
        return true;
    }
    if (renderer != kGfxRendererOpenGLES20 && renderer != kGfxRendererOpenGLES3x)
        return false;
    GfxDeviceGLES* device = ORVEX_NEW(GfxDeviceGLES, kMemGfxDevice)(renderer);
    // The device is current while it starts: the shell's start hook makes
    // surface records through it.
    GfxDevice* previous = g_CurrentDevice;
    g_CurrentDevice = device;
    if (!device->Start())
    {
        g_CurrentDevice = previous;
        ORVEX_DELETE(device, kMemGfxDevice);
        GetGraphicsCaps() = GraphicsCapabilities();
        return false;
    }
    g_CreatedDevice = device;
    return true;
}

void CleanupGfxDevice()
{
    GfxDevice* device = g_CreatedDevice;
    if (device == nullptr)
        return;
    g_CreatedDevice = nullptr;
    if (g_CurrentDevice == device)
        g_CurrentDevice = nullptr;
    ORVEX_DELETE(device, kMemGfxDevice);
    GetGraphicsCaps() = GraphicsCapabilities();
}

void SetGfxPresentHook(GfxPresentHook hook)
{
    g_PresentHook = hook;
}

GfxPresentHook GetGfxPresentHook()
{
    return g_PresentHook;
}
