#include "Classes/Orvex/RenderingShell.h"

#include <GLES3/gl3.h>

#include <cstring>

#include "Classes/Orvex/DeviceInfo.h"
#include "Classes/Orvex/DisplayManager.h"
#include "Classes/Orvex/RenderingGLES.h"
#include "Platform/Graphics/EAGL.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/PresentBlitter.h"
#include "Runtime/GfxDevice/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Platform/Graphics/Metal.h"
#include "Runtime/Textures/DrawingHelpers.h"
#include "Runtime/Player/LowerResBlitTexture.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Settings/BuildSettings.h"

using orvex::gfx::EAGLContext;

namespace
{
std::shared_ptr<EAGLContext> g_RenderingContext;
OrvexPresentCallback g_PresentCallback = nullptr;
OrvexShellRenderCalls g_ShellRenderCalls;
// The context the device draws with (the main display's once it exists).
EAGLContext* g_DeviceContext = nullptr;

OrvexDisplaySurfaceGLES* Shell_MainSurfaceGLES()
{
    if (!DisplayManager::Exists())
        return nullptr;
    DisplayConnection* main = DisplayManager::Instance().GetMainDisplay();
    if (main == nullptr || main->GetSurface() == nullptr || main->GetSurface()->api == apiMetal)
        return nullptr;
    return static_cast<OrvexDisplaySurfaceGLES*>(main->GetSurface());
}

void Shell_SetCameraWindow(int width, int height)
{
    if (CameraRegistry* cameras = GetCameraRegistry())
        cameras->SetWindowRect(Rectf(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)));
}

OrvexDisplaySurfaceMTL* Shell_MainSurfaceMTL()
{
    if (!DisplayManager::Exists())
        return nullptr;
    DisplayConnection* main = DisplayManager::Instance().GetMainDisplay();
    if (main == nullptr || main->GetSurface() == nullptr || main->GetSurface()->api != apiMetal)
        return nullptr;
    return static_cast<OrvexDisplaySurfaceMTL*>(main->GetSurface());
}

bool MetalHook_Start()
{
    int width = 0, height = 0;
    OrvexInitMainDisplayRendering(&width, &height);
    OrvexRequestRenderingResolution(static_cast<unsigned>(width), static_cast<unsigned>(height));
    Shell_SetCameraWindow(width, height);
    return true;
}

void MetalHook_BeginFrame()
{
    OrvexStartFrameRenderingAllDisplays();
}

// The Metal device's frame start with the pair, on the main display's queue.
void Shell_StartFrameMTL(GfxDeviceMetal& device, RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    OrvexDisplaySurfaceMTL* main = Shell_MainSurfaceMTL();
    device.StartFrame(main != nullptr ? main->commandQueue.get() : nullptr, color, depth);
}

void Shell_Present(const GfxDeviceStats& stats)
{
    OrvexFrameStats frame;
    std::memset(&frame, 0, sizeof(frame));
    const PlayerLoopTimings& timings = GetPlayerLoopTimings();
    const uint64_t loop[] = {timings.fixedBehaviourTime, timings.fixedPhysicsTime, timings.behaviourTime,
                             timings.coroutineTime,      timings.skinningTime,     timings.animationTime,
                             timings.renderTime};
    std::memcpy(frame.timings, loop, sizeof(loop));
    frame.timings[7] = stats.shellCounter1;
    frame.timings[8] = stats.clearTicks;
    frame.counts1[0] = timings.fixedStepCount;
    frame.counts1[1] = stats.batches;
    frame.value1 = stats.shellCounter0;
    frame.counts2[0] = stats.drawCalls;
    frame.counts2[1] = stats.primitives;
    frame.counts2[2] = stats.vertices;
    frame.value2 = stats.dynamicBatchTicks;
    const int32_t batching[] = {stats.dynamicBatches, stats.dynamicBatchedObjects, stats.dynamicBatchPrimitives,
                                stats.dynamicBatchVertices, stats.staticBatches,         stats.staticBatchedObjects,
                                stats.staticBatchPrimitives, stats.staticBatchVertices};
    std::memcpy(frame.device, batching, sizeof(batching));
    OrvexNotifyPresent(&frame);
}

}

// ---- what the OpenGL ES device asks of the shell

bool CreateMasterGraphicsContext(int)
{
    if (g_RenderingContext == nullptr)
        return false;
    int width = 0, height = 0;
    OrvexInitMainDisplayRendering(&width, &height);
    OrvexRequestRenderingResolution(static_cast<unsigned>(width), static_cast<unsigned>(height));
    OrvexDisplaySurfaceGLES* main = Shell_MainSurfaceGLES();
    // The device draws with the main display's context: framebuffers and
    // vertex arrays are not shared between contexts.
    g_DeviceContext = main != nullptr && main->context != nullptr ? main->context.get() : g_RenderingContext.get();
    EAGLContext::SetCurrentContext(g_DeviceContext);
    Shell_SetCameraWindow(width, height);
    PresentBlitter::Destroy();
    return true;
}

bool MakeMasterContextCurrent()
{
    if (g_DeviceContext == nullptr)
    {
        OrvexDisplaySurfaceGLES* main = Shell_MainSurfaceGLES();
        g_DeviceContext = main != nullptr ? main->context.get() : g_RenderingContext.get();
    }
    EAGLContext::SetCurrentContext(g_DeviceContext);
    return true;
}

void ClearCurrentContext()
{
    EAGLContext::SetCurrentContext(nullptr);
}

void PresentGLESFrame()
{
    if (GfxDevice* device = GetGfxDevicePtr())
        Shell_Present(device->GetFrameStats());
}

bool IsGLContextValid()
{
    return true;
}

bool IsDeviceLost(bool* lost)
{
    if (lost != nullptr)
        *lost = false;
    return true;
}

// ---- the interface choice

// The device start-up reads the same choice.
int OrvexSelectedRenderingAPI()
{
    return GetSelectedGraphicsAPI();
}

void OrvexSetSelectedRenderingAPI(int api)
{
    SetSelectedGraphicsAPI(api == apiOpenGLES2 || api == apiOpenGLES3 || api == apiMetal ? static_cast<GfxSelectedAPI>(api)
                                                                                          : kGfxAPINone);
}

const std::shared_ptr<EAGLContext>& OrvexGetRenderingContext()
{
    return g_RenderingContext;
}

void OrvexSetRenderingContext(const std::shared_ptr<EAGLContext>& context)
{
    g_RenderingContext = context;
    if (context == nullptr)
        g_DeviceContext = nullptr;
}

int OrvexGetRenderingAPIs(int capacity, int* apis)
{
    int count = 0;
    if (const BuildSettings* settings = GetBuildSettingsPtr())
    {
        const auto& list = settings->m_GraphicsAPIs;
        const int considered = capacity < static_cast<int>(list.size()) ? capacity : static_cast<int>(list.size());
        for (int i = 0; i < considered; ++i)
        {
            const int code = list[i];
            const int api = code == 16 ? apiMetal : code == 11 ? apiOpenGLES3 : code == 8 ? apiOpenGLES2 : apiNone;
            if (api != apiNone)
                apis[count++] = api;
        }
    }
    if (count == 0 && capacity > 0)
    {
        apis[0] = apiOpenGLES2;
        count = 1;
    }
    return count;
}

// ---- present and the shell's render calls

void OrvexNotifyPresent(const OrvexFrameStats* stats)
{
    if (g_PresentCallback != nullptr)
        g_PresentCallback(stats);
}

void OrvexSetPresentCallback(OrvexPresentCallback callback)
{
    g_PresentCallback = callback;
}

OrvexShellRenderCalls& GetOrvexShellRenderCalls()
{
    return g_ShellRenderCalls;
}

void OrvexInitMainDisplayRendering(int* width, int* height)
{
    OrvexGetTargetResolution(width, height);
    OrvexSetScreenSize(*width, *height);
    if (DisplayConnection* main = DisplayManager::Instance().GetMainDisplay())
        main->InitRendering();
}

// ---- the engine's surface records

RenderSurfaceBase* OrvexCreateRenderSurfaceGLES(RenderSurfaceBase* existing, bool color, uint32_t texture,
                                                uint32_t renderbuffer, uint32_t format, const RenderSurfaceDesc& desc)
{
    GfxDeviceGLES* device = GetGfxDeviceGLES();
    if (device == nullptr)
        return OrvexCreateDummyRenderSurface(existing, color, desc);
    return device->CreateRenderSurfaceGLES(existing, color, texture, renderbuffer, format, desc);
}

RenderSurfaceBase* OrvexCreateDummyRenderSurface(RenderSurfaceBase* existing, bool color,
                                                 const RenderSurfaceDesc& desc)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return existing;
    if (existing != nullptr && existing->storeless && existing->colorSurface == color)
    {
        existing->width = desc.width;
        existing->height = desc.height;
        existing->samples = desc.samples;
        existing->flags = desc.flags;
        return existing;
    }
    // A record with storage or of the other kind is not made storeless in
    // place: it is replaced.
    device->DestroyRenderSurface(existing);
    if (color)
        return device->CreateRenderColorSurface(TextureID(), desc.width, desc.height, desc.samples, desc.depth,
                                                kTexDim2D, 0, desc.flags);
    return device->CreateRenderDepthSurface(TextureID(), desc.width, desc.height, desc.samples, kTexDim2D, 0,
                                            desc.flags);
}

void OrvexDestroyRenderSurface(RenderSurfaceBase* surface)
{
    if (surface == nullptr)
        return;
    if (GfxDevice* device = GetGfxDevicePtr())
        device->DestroyRenderSurface(surface);
}

void OrvexRegisterFBO(RenderSurfaceBase* color, RenderSurfaceBase* depth, uint32_t framebuffer)
{
    if (GfxDeviceGLES* device = GetGfxDeviceGLES())
        device->RegisterFramebuffer(color, depth, framebuffer);
}

void OrvexBlitToSystemBuffers(RenderSurfaceBase* source, RenderSurfaceBase* systemColor,
                              RenderSurfaceBase* systemDepth)
{
    if (source == nullptr)
        return;
    if (GfxDeviceMetal* metal = GetGfxDeviceMetal())
    {
        TextureID blitTexture = source->textureID;
        if (ScreenManager* screen = GetScreenManagerPtr())
        {
            LowerResBlitTexture& texture = screen->GetLowerResBlitTexture();
            texture.SetSize(source->width, source->height);
            blitTexture = texture.GetTextureID();
        }
        // A multisampled source is read where it resolved to.
        void* texture = source->mtlSecondTexture != nullptr ? source->mtlSecondTexture : source->mtlTexture;
        metal->RegisterNativeTexture(blitTexture, reinterpret_cast<uintptr_t>(texture));
        SetRenderTargetsFromSurfaces(*metal, systemColor, systemDepth);
        metal->DrawFullScreenCopy(blitTexture);
        return;
    }
    GfxDeviceGLES* device = GetGfxDeviceGLES();
    if (device == nullptr)
        return;
    TextureID blitTexture;
    if (ScreenManager* screen = GetScreenManagerPtr())
    {
        LowerResBlitTexture& texture = screen->GetLowerResBlitTexture();
        texture.SetSize(source->width, source->height);
        blitTexture = texture.GetTextureID();
    }
    else
    {
        blitTexture = source->textureID;
    }
    device->RegisterNativeTexture(blitTexture, source->glTexture);
    SetRenderTargetsFromSurfaces(*device, systemColor, systemDepth);
    device->GetRenderTargetState().ApplyPendingTargets();
    // A scissor the engine left on would cut the copy.
    device->DisableScissor();
    device->ClearWithStates(true, false, false, ColorRGBAf(0, 0, 0, 0), 0, 1.0f);
    PresentBlitter::Create(*device);
    PresentBlitter::Draw(*device, blitTexture);
    OrvexCheckGLError(__FILE__, __LINE__);
}

RenderSurfaceDesc OrvexDisplaySurfaceDesc(uint32_t width, uint32_t height, int samples)
{
    RenderSurfaceDesc desc;
    desc.width = static_cast<int>(width);
    desc.height = static_cast<int>(height);
    desc.samples = samples > 1 ? samples : 1;
    return desc;
}

void OrvexDestroyDisplayRecords(OrvexDisplaySurfaceBase* surface, bool all)
{
    OrvexDestroyRenderSurface(surface->systemColorBuffer);
    OrvexDestroyRenderSurface(surface->systemDepthBuffer);
    surface->systemColorBuffer = surface->systemDepthBuffer = nullptr;
    if (!all)
        return;
    OrvexDestroyRenderSurface(surface->renderingColorBuffer);
    OrvexDestroyRenderSurface(surface->renderingDepthBuffer);
    surface->renderingColorBuffer = surface->renderingDepthBuffer = nullptr;
}

// ---- around a frame

void OrvexStartFrame(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    // Metal: the device's begin-frame starts frame rendering on the displays.
    if (GfxDeviceMetal* metal = GetGfxDeviceMetal())
    {
        Shell_StartFrameMTL(*metal, color, depth);
        return;
    }
    if (GfxDeviceGLES* gles = GetGfxDeviceGLES())
    {
        // The display's pair becomes the device's back buffer.
        gles->SetBackBufferSurfaces(color, depth);
        SetRenderTargetsFromSurfaces(*gles, gles->GetBackBufferColorSurface(), gles->GetBackBufferDepthSurface());
    }
    else if (GfxDevice* device = GetGfxDevicePtr())
    {
        device->SetBackBufferColorSurface(color);
        device->SetBackBufferDepthSurface(depth);
        SetRenderTargetsFromSurfaces(*device, color, depth);
    }
    OrvexStartFrameRenderingAllDisplays();
}

void OrvexEndFrame()
{
    if (GfxDeviceMetal* metal = GetGfxDeviceMetal())
    {
        if (std::shared_ptr<orvex::metal::CommandBuffer> buffer = metal->TakeFrameCommandBuffer())
            buffer->Commit();
    }
}

void OrvexMainDisplaySurfaceRecreated(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    GfxDevice* device = GetGfxDevicePtr();
    GfxDeviceGLES* gles = GetGfxDeviceGLES();
    if (GfxDeviceMetal* metal = GetGfxDeviceMetal())
        Shell_StartFrameMTL(*metal, color, depth);
    else if (gles != nullptr)
        gles->SetBackBufferSurfaces(color, depth);
    else if (device != nullptr)
    {
        device->SetBackBufferColorSurface(color);
        device->SetBackBufferDepthSurface(depth);
    }
    DisplayConnection* main = DisplayManager::Exists() ? DisplayManager::Instance().GetMainDisplay() : nullptr;
    if (main != nullptr && main->GetSurface() != nullptr)
        OrvexSetScreenSize(static_cast<int>(main->GetSurface()->targetW),
                           static_cast<int>(main->GetSurface()->targetH));
    if (gles != nullptr)
        SetRenderTargetsFromSurfaces(*gles, gles->GetBackBufferColorSurface(), gles->GetBackBufferDepthSurface());
    else if (device != nullptr)
        SetRenderTargetsFromSurfaces(*device, color, depth);
}

void OrvexInstallGLESDeviceHooks()
{
    GLESShellCalls calls;
    calls.createMasterGraphicsContext = &CreateMasterGraphicsContext;
    calls.makeMasterContextCurrent = [] { MakeMasterContextCurrent(); };
    calls.clearCurrentContext = &ClearCurrentContext;
    calls.presentFrame = &PresentGLESFrame;
    calls.isGLContextValid = &IsGLContextValid;
    calls.isDeviceLost = &IsDeviceLost;
    calls.destroyPresentBlitter = &PresentBlitter::Destroy;
    SetGLESShellCalls(calls);
    MetalDeviceHooks metal;
    metal.start = &MetalHook_Start;
    metal.beginFrame = &MetalHook_BeginFrame;
    metal.present = &Shell_Present;
    SetMetalDeviceHooks(metal);
}
