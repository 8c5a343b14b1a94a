/*
 * Connects the display surfaces to the engine's graphics devices: it answers the devices'
 * callbacks, makes and frees surface records, and opens and closes frames.
 * OrvexInstallGLESDeviceHooks has to run before a device starts, because start-up goes through
 * those callbacks to initialise the main display and learn its size. Functions that depend on the
 * interface ask which device is live, usually Metal before OpenGL ES, and take its path. The
 * contexts, the present callback and the render calls are kept in file-wide variables that these
 * functions share.
 */
#include "Classes/Orvex/RenderingShell.h"

#include <GLES3/gl3.h>

#include <cstring>

#include "Classes/Orvex/DeviceInfo.h"
#include "Classes/Orvex/DisplayManager.h"
#include "Classes/Orvex/RenderingGLES.h"
#include "Classes/ShellEnvironment.h"
#include "Platform/Graphics/EAGL.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/PresentBlitter.h"
#include "Runtime/GfxDevice/Metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/Metal/TexturesMetal.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Classes/OrvexInterface.h"
#include "Platform/Graphics/Metal.h"
#include "Runtime/Textures/DrawingHelpers.h"
#include "Runtime/Player/LowerResBlitTexture.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Settings/BuildSettings.h"

using orvex::gfx::EAGLContext;

namespace
{
// Holds a share in the context given to OrvexSetRenderingContext. g_DeviceContext is only a bare
// pointer, to this context or the main display's, so it has to be cleared when its owner lets go.
std::shared_ptr<EAGLContext> g_RenderingContext;
OrvexPresentCallback g_PresentCallback = nullptr;
OrvexShellRenderCalls g_ShellRenderCalls;
// The context the device draws with (the main display's once it exists).
EAGLContext* g_DeviceContext = nullptr;

// The api field is what makes the cast valid: any surface that is not Metal is taken as an OpenGL
// ES one. Null means no manager, no main display, no surface yet, or a Metal surface.
OrvexDisplaySurfaceGLES* Shell_MainSurfaceGLES()
{
    if (!DisplayManager::Exists())
        return nullptr;
    DisplayConnection* main = DisplayManager::Instance().GetMainDisplay();
    if (main == nullptr || main->GetSurface() == nullptr || main->GetSurface()->api == apiMetal)
        return nullptr;
    return static_cast<OrvexDisplaySurfaceGLES*>(main->GetSurface());
}

// The window starts at the origin and covers the whole size; without a camera registry there is
// nothing to tell.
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

// ---- what the Metal device asks of the shell

void MetalHook_ScreenSize(int* width, int* height)
{
    // This call fills in both numbers, and the next one passes them on as the requested
    // resolution, so the order matters and neither pointer may be null.
    OrvexInitMainDisplayRendering(width, height);
    OrvexRequestRenderingResolution(static_cast<unsigned>(*width), static_cast<unsigned>(*height));
}

orvex::metal::Device* MetalHook_Device()
{
    // The device the interface choice found, else the system's default.
    orvex::metal::Device* device = OrvexGetMetalDevice();
    return device != nullptr ? device : orvex::metal::CreateSystemDefaultDevice();
}

// The surface keeps ownership of the queue; the device gets a bare pointer, or null while the main
// display has no Metal surface.
orvex::metal::CommandQueue* MetalHook_CommandQueue()
{
    OrvexDisplaySurfaceMTL* main = Shell_MainSurfaceMTL();
    return main != nullptr ? main->commandQueue.get() : nullptr;
}

// Looked up at each call and not remembered, because the record can be replaced when the display's
// buffers are made again.
RenderSurfaceBase* MetalHook_MainColor()
{
    OrvexDisplaySurfaceMTL* main = Shell_MainSurfaceMTL();
    return main != nullptr ? main->renderingColorBuffer : nullptr;
}

RenderSurfaceBase* MetalHook_MainDepth()
{
    OrvexDisplaySurfaceMTL* main = Shell_MainSurfaceMTL();
    return main != nullptr ? main->renderingDepthBuffer : nullptr;
}

void MetalHook_Present(const OrvexFrameStats& frame)
{
    OrvexNotifyPresent(&frame);
}

// The OpenGL ES device reports only its own counters, so the frame's statistics are put together
// here with the player loop's timings. The Metal device hands over a finished set, which
// MetalHook_Present passes on as it is.
void Shell_Present(const GfxDeviceStats& stats)
{
    OrvexFrameStats frame;
    FillOrvexFrameStats(&GetPlayerLoopTimings(), stats, frame);
    OrvexNotifyPresent(&frame);
}

// The device is about to go and frees the records it made with itself: an
// OpenGL ES display's records are destroyed through it now, so that a
// display destroyed later finds none to free again. Metal displays' records
// are the shell's own and outlive the device.
void Shell_DestroyDeviceRecordsOfDisplays()
{
    if (!DisplayManager::Exists())
        return;
    DisplayManager::Instance().EnumerateDisplays([](DisplayConnection& display) {
        OrvexDisplaySurfaceBase* surface = display.GetSurface();
        if (surface != nullptr && surface->api != apiMetal)
            OrvexDestroyDisplayRecords(surface, true);
    });
}

}

// ---- what the OpenGL ES device asks of the shell

bool CreateMasterGraphicsContext(int)
{
    // OrvexSetRenderingContext must have been given a context before the device starts; otherwise
    // creation is refused and nothing is touched.
    if (g_RenderingContext == nullptr)
        return false;
    int width = 0, height = 0;
    // The main display is initialised before its surface is looked up, so that a context it sets
    // up in the process is the one chosen below.
    OrvexInitMainDisplayRendering(&width, &height);
    OrvexRequestRenderingResolution(static_cast<unsigned>(width), static_cast<unsigned>(height));
    OrvexDisplaySurfaceGLES* main = Shell_MainSurfaceGLES();
    // The device draws with the main display's context: framebuffers and
    // vertex arrays are not shared between contexts.
    g_DeviceContext = main != nullptr && main->context != nullptr ? main->context.get() : g_RenderingContext.get();
    // Initialising the display may have left another context current, and the device's GL calls
    // have to land in this one.
    EAGLContext::SetCurrentContext(g_DeviceContext);
    Shell_SetCameraWindow(width, height);
    // Drops a blitter left from an earlier device. OrvexBlitToSystemBuffers calls
    // PresentBlitter::Create before each draw, so it comes back when needed.
    PresentBlitter::Destroy();
    return true;
}

bool MakeMasterContextCurrent()
{
    // The choice is kept until OrvexSetRenderingContext(nullptr) or OrvexReleaseRenderingContexts
    // clears it, and is then made afresh at the next call.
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

// The statistics come from the live device, so without one no present is notified.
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

// Only the three known interfaces are cast to the enum; any other number is stored as kGfxAPINone,
// so readers of the choice never meet an unknown value.
void OrvexSetSelectedRenderingAPI(int api)
{
    SetSelectedGraphicsAPI(api == apiOpenGLES2 || api == apiOpenGLES3 || api == apiMetal ? static_cast<GfxSelectedAPI>(api)
                                                                                          : kGfxAPINone);
}

// Returns a reference to the variable itself, which changes with the next set or release. Copy the
// pointer to keep the context alive beyond that.
const std::shared_ptr<EAGLContext>& OrvexGetRenderingContext()
{
    return g_RenderingContext;
}

void OrvexSetRenderingContext(const std::shared_ptr<EAGLContext>& context)
{
    g_RenderingContext = context;
    // The device's pointer may refer to the context just let go, so it is cleared along with it.
    if (context == nullptr)
        g_DeviceContext = nullptr;
}

void OrvexReleaseRenderingContexts()
{
    EAGLContext::SetCurrentContext(nullptr);
    // Cleared before the owners below let go, so that it is at no moment left pointing at a freed
    // context.
    g_DeviceContext = nullptr;
    if (DisplayManager::Exists())
        DisplayManager::Instance().EnumerateDisplays([](DisplayConnection& display) {
            // Displays without an OpenGL ES surface are passed over. A context is freed only when
            // its last shared reference goes, so a holder elsewhere still keeps it alive.
            if (OrvexDisplaySurfaceGLES* surface = display.GetSurfaceGLES())
                surface->context.reset();
        });
    g_RenderingContext.reset();
}

// Translates the build settings' list into the shell's codes, in the same order, and returns how
// many were written. For the list 16, 11, 8 and a capacity of 2, apis receives apiMetal and
// apiOpenGLES3 and the result is 2.
int OrvexGetRenderingAPIs(int capacity, int* apis)
{
    int count = 0;
    if (const BuildSettings* settings = GetBuildSettingsPtr())
    {
        const auto& list = settings->m_GraphicsAPIs;
        // The smaller of the capacity and the list's length, so the writes below cannot run past
        // the caller's array. A capacity of zero or less skips the loop.
        const int considered = capacity < static_cast<int>(list.size()) ? capacity : static_cast<int>(list.size());
        for (int i = 0; i < considered; ++i)
        {
            const int code = list[i];
            const int api = code == 16 ? apiMetal : code == 11 ? apiOpenGLES3 : code == 8 ? apiOpenGLES2 : apiNone;
            // Unknown codes are left out and the results stay packed: 16, 5, 8 with room for three
            // gives apiMetal, apiOpenGLES2 and a count of 2.
            if (api != apiNone)
                apis[count++] = api;
        }
    }
    // Missing settings, an empty list or one with only unknown codes all end here, so a caller
    // with room for one entry always gets an interface to try. With no room apis is not touched.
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

// Handed out by reference so that the calls can be filled in place. Each may be null, and
// PreparePresentMTL tests them before calling.
OrvexShellRenderCalls& GetOrvexShellRenderCalls()
{
    return g_ShellRenderCalls;
}

// The screen size is set before the display starts rendering. Both pointers are read back here and
// must not be null.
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
    // Without an OpenGL ES device the names of GL objects mean nothing, so the caller gets a
    // placeholder of the same size and kind.
    GfxDeviceGLES* device = GetGfxDeviceGLES();
    if (device == nullptr)
        return OrvexCreateDummyRenderSurface(existing, color, desc);
    return device->CreateRenderSurfaceGLES(existing, color, texture, renderbuffer, format, desc);
}

// Makes a record with a size but no texture, reusing the existing one where it fits. Otherwise the
// existing record is destroyed, so the caller must store the returned pointer in place of the old
// one.
RenderSurfaceBase* OrvexCreateDummyRenderSurface(RenderSurfaceBase* existing, bool color,
                                                 const RenderSurfaceDesc& desc)
{
    // With no device no record can be made, so the caller keeps what it had, which may be null.
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return existing;
    if (GetGfxDeviceMetal() != nullptr)
    {
        // The shell's own placeholder record.
        RenderSurfaceMetal* record = existing != nullptr && existing->api == kRenderSurfaceMetal &&
                                             existing->colorSurface == color
                                         ? static_cast<RenderSurfaceMetal*>(existing)
                                         : nullptr;
        // A record of another kind is destroyed, while one that is reused first gives up its
        // texture id. The id is replaced by an empty one below, and its registration would
        // otherwise stay behind with no record knowing it.
        if (record == nullptr)
            OrvexDestroyRenderSurface(existing);
        else if (record->textureID.m_ID != 0)
            UnregisterMetalTexture(record->textureID);
        RenderSurfaceDesc placeholder = desc;
        placeholder.backBuffer = true;
        // The flags in desc are not used here: the record carries the placeholder flag alone,
        // which MTL_Record masks out once it takes the record over.
        return InitRenderSurfaceMetal(record, color, TextureID(), RenderSurfaceBase::kFlagPlaceholder, placeholder);
    }
    // Updating in place keeps the address, so pointers to the record held elsewhere stay good.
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
    // The empty TextureID is what makes the new record storeless.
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
    // The shell's Metal records are its own: their texture ids go, then the
    // records, with or without a device.
    if (surface->api == kRenderSurfaceMetal && surface->isBackBuffer)
    {
        // The id is read from the record, so it has to be unregistered before the record is freed.
        if (surface->textureID.m_ID != 0)
            UnregisterMetalTexture(surface->textureID);
        FreeRenderSurfaceRecord(surface);
        return;
    }
    // Any other record belongs to the device that made it and is returned to it.
    if (GfxDevice* device = GetGfxDevicePtr())
        device->DestroyRenderSurface(surface);
}

void OrvexRegisterFBO(RenderSurfaceBase* color, RenderSurfaceBase* depth, uint32_t framebuffer)
{
    if (GfxDeviceGLES* device = GetGfxDeviceGLES())
        device->RegisterFramebuffer(color, depth, framebuffer);
}

// Draws the source over the system colour target, scaling if the sizes differ. Either path
// registers the source's native texture under an engine texture id and draws with that id, and
// only the OpenGL ES path uses systemDepth. Without a source or a fitting device nothing is drawn.
void OrvexBlitToSystemBuffers(RenderSurfaceBase* source, RenderSurfaceBase* systemColor,
                              RenderSurfaceBase* systemDepth)
{
    if (source == nullptr)
        return;
    if (GfxDeviceMetal* metal = GetGfxDeviceMetal())
    {
        // The final blit's functions, buffers and pipeline live for the run.
        static MetalFinalBlit s_FinalBlit;
        // The screen manager's blit texture is preferred, given the source's size; the source's
        // own id serves only when there is no screen manager.
        TextureID blitTexture = source->textureID;
        if (ScreenManager* screen = GetScreenManagerPtr())
        {
            LowerResBlitTexture& texture = screen->GetLowerResBlitTexture();
            texture.SetSize(source->width, source->height);
            blitTexture = texture.GetTextureID();
        }
        // A multisampled source is read where it resolved to.
        void* texture = source->mtlSecondTexture != nullptr ? source->mtlSecondTexture : source->mtlTexture;
        // Repeated at every blit, because the source's texture may have been recreated since the
        // last one while the id stayed the same.
        metal->RegisterNativeTexture(blitTexture, reinterpret_cast<uintptr_t>(texture));
        // Nothing is drawn if the preparation fails, for the draw depends on what it set up.
        if (metal->PrepareFinalBlit(s_FinalBlit, systemColor))
            metal->DrawFinalBlit(s_FinalBlit, blitTexture);
        (void)systemDepth;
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
    // The id is pointed at the source's GL texture before the targets change, so the draw below
    // samples the frame just rendered.
    device->RegisterNativeTexture(blitTexture, source->glTexture);
    SetRenderTargetsFromSurfaces(*device, systemColor, systemDepth);
    // Puts the targets just set into effect now, because the clear and the draw that follow must
    // land in the system framebuffer.
    device->GetRenderTargetState().ApplyPendingTargets();
    // A scissor the engine left on would cut the copy.
    device->DisableScissor();
    // Clears colour alone. On tile-based GPUs clearing first also spares loading the old contents,
    // which the copy replaces anyway.
    device->ClearWithStates(true, false, false, ColorRGBAf(0, 0, 0, 0), 0, 1.0f);
    PresentBlitter::Create(*device);
    PresentBlitter::Draw(*device, blitTexture);
    // The GL calls above were made by the device and the blitter and not through GLESCHK, so one
    // check here picks up an error they left pending.
    OrvexCheckGLError(__FILE__, __LINE__);
}

// A sample count below 2 becomes 1: 0 and 1 both describe a plain surface, 4 stays 4. Fields not
// set here keep their defaults.
RenderSurfaceDesc OrvexDisplaySurfaceDesc(uint32_t width, uint32_t height, int samples)
{
    RenderSurfaceDesc desc;
    desc.width = static_cast<int>(width);
    desc.height = static_cast<int>(height);
    desc.samples = samples > 1 ? samples : 1;
    return desc;
}

// With all false only the system pair goes, for a display that needs no blit but is still drawn
// to. The pointers are nulled because OrvexDestroyRenderSurface ignores null, so a second call
// destroys nothing twice.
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
    if (GetGfxDeviceMetal() != nullptr)
    {
        StartFrameMetal(color, depth);
        return;
    }
    if (GfxDeviceGLES* gles = GetGfxDeviceGLES())
    {
        // The display's pair becomes the device's back buffer.
        gles->SetBackBufferSurfaces(color, depth);
        // The pair is read back from the device, so the targets bound are the ones it holds as its
        // back buffer.
        SetRenderTargetsFromSurfaces(*gles, gles->GetBackBufferColorSurface(), gles->GetBackBufferDepthSurface());
    }
    else if (GfxDevice* device = GetGfxDevicePtr())
    {
        device->SetBackBufferColorSurface(color);
        device->SetBackBufferDepthSurface(depth);
        SetRenderTargetsFromSurfaces(*device, color, depth);
    }
    // Not reached on Metal, whose device starts the displays through the startFrameRendering hook;
    // doing it here as well would take a second drawable for the same frame.
    OrvexStartFrameRenderingAllDisplays();
}

// Closes what OrvexStartFrame opened. Only Metal has work to do here: the frame's commands, with
// any drawable scheduled by PresentMTL, run only after the commit. EndFrameMetal may return no
// buffer, and then nothing is committed.
void OrvexEndFrame()
{
    if (GetGfxDeviceMetal() != nullptr)
    {
        if (orvex::metal::CommandBufferRef buffer = EndFrameMetal())
            buffer->Commit();
    }
}

// Call it with the new records after the main display's buffers were rebuilt. The device's back
// buffer is replaced first, then the screen size, and the targets are bound last from the new back
// buffer, so that drawing does not go on into the old records.
void OrvexMainDisplaySurfaceRecreated(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    GfxDevice* device = GetGfxDevicePtr();
    GfxDeviceGLES* gles = GetGfxDeviceGLES();
    GfxDeviceMetal* metal = GetGfxDeviceMetal();
    if (metal != nullptr)
        SetBackBufferSurfacesMetal(color, depth);
    else if (gles != nullptr)
        gles->SetBackBufferSurfaces(color, depth);
    else if (device != nullptr)
    {
        device->SetBackBufferColorSurface(color);
        device->SetBackBufferDepthSurface(depth);
    }
    // The engine's screen is the target, not the system size: with a 1280x720 target on a
    // 1920x1080 display the screen becomes 1280x720. Without a main surface the size stays as it
    // was.
    DisplayConnection* main = DisplayManager::Exists() ? DisplayManager::Instance().GetMainDisplay() : nullptr;
    if (main != nullptr && main->GetSurface() != nullptr)
        OrvexSetScreenSize(static_cast<int>(main->GetSurface()->targetW),
                           static_cast<int>(main->GetSurface()->targetH));
    if (gles != nullptr)
        SetRenderTargetsFromSurfaces(*gles, gles->GetBackBufferColorSurface(), gles->GetBackBufferDepthSurface());
    else if (metal != nullptr)
        SetRenderTargetsFromSurfaces(*metal, metal->GetBackBufferColorSurface(), metal->GetBackBufferDepthSurface());
    else if (device != nullptr)
        SetRenderTargetsFromSurfaces(*device, color, depth);
}

// Installs the callbacks for both device kinds, whichever interface is chosen later. The functions
// read the displays and contexts only when called, so none of those need exist yet.
void OrvexInstallGLESDeviceHooks()
{
    GLESShellCalls calls;
    calls.createMasterGraphicsContext = &CreateMasterGraphicsContext;
    // Wrapped to drop the bool that MakeMasterContextCurrent returns.
    calls.makeMasterContextCurrent = [] { MakeMasterContextCurrent(); };
    calls.clearCurrentContext = &ClearCurrentContext;
    calls.presentFrame = &PresentGLESFrame;
    calls.isGLContextValid = &IsGLContextValid;
    calls.isDeviceLost = &IsDeviceLost;
    calls.destroyPresentBlitter = &PresentBlitter::Destroy;
    SetGLESShellCalls(calls);
    // Runs while the device can still free records, which Shell_DestroyDeviceRecordsOfDisplays
    // depends on.
    SetGfxDeviceCleanupHook(&Shell_DestroyDeviceRecordsOfDisplays);
    MetalDeviceHooks metal;
    metal.screenSizeAndInitRendering = &MetalHook_ScreenSize;
    metal.metalBundle = &orvex::metal::GetFrameworkBundle;
    metal.metalDevice = &MetalHook_Device;
    metal.commandQueue = &MetalHook_CommandQueue;
    metal.mainDisplayColorSurface = &MetalHook_MainColor;
    metal.mainDisplayDepthSurface = &MetalHook_MainDepth;
    // OrvexStartFrame returns early on Metal because the displays are started from here.
    metal.startFrameRendering = &OrvexStartFrameRenderingAllDisplays;
    metal.present = &MetalHook_Present;
    metal.frameTimings = [] { return &GetPlayerLoopTimings(); };
    // Read when the device asks and not at installation, so the flag may still be set after this
    // function has run.
    metal.systemAtLeast81 = [] { return _ios81orNewer; };
    SetMetalDeviceHooks(metal);
}
