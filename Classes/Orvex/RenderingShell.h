#pragma once
#include <cstdint>
#include <memory>

#include "Classes/Orvex/DisplaySurface.h"
#include "Runtime/GfxDevice/GfxDeviceStats.h"
#include "Runtime/Player/Screenshot.h"

class RenderSurfaceBase;
struct RenderSurfaceDesc;
class GfxDeviceStats;

// Where the engine and the shell meet around rendering: the chosen
// interface and its first context, the list of interfaces the build asks
// for, the engine's surface records, frame start and end, the copy of a
// lower-resolution target to the screen, and the OpenGL ES device's hooks.

// ---- the interface choice (made once by the application controller)
int OrvexSelectedRenderingAPI();
void OrvexSetSelectedRenderingAPI(int api);
// The context made while choosing; every display's context shares its group.
const std::shared_ptr<orvex::gfx::EAGLContext>& OrvexGetRenderingContext();
void OrvexSetRenderingContext(const std::shared_ptr<orvex::gfx::EAGLContext>& context);
// At process end, after the engine's clean-up: no context stays current and
// the displays' contexts and the first one are released (the displays'
// surface records went with the device).
void OrvexReleaseRenderingContexts();
// The build settings' m_GraphicsAPIs mapped to codes (16 Metal, 11 OpenGL
// ES 3, 8 OpenGL ES 2; others skipped), at most capacity; OpenGL ES 2 alone
// when none maps. Answers the count.
int OrvexGetRenderingAPIs(int capacity, int* apis);

// ---- the frame statistics handed to the present callback (OrvexFrameStats,
// Runtime/GfxDevice/GfxDeviceStats.h)
// Sends callbackPresent: to the application controller: the callback it
// installs (none: nothing happens).
void OrvexNotifyPresent(const OrvexFrameStats* stats);
typedef void (*OrvexPresentCallback)(const OrvexFrameStats* stats);
void OrvexSetPresentCallback(OrvexPresentCallback callback);

// What the shell's render delegate and screenshot code answer (none: nothing).
struct OrvexShellRenderCalls
{
    void (*onFrameResolved)() = nullptr;
    bool (*isScreenshotPending)() = &IsScreenshotPending;
    // Captures the pending screenshot from the bound read framebuffer.
    void (*captureScreenshot)() = &CaptureScreenshotNow;
};
OrvexShellRenderCalls& GetOrvexShellRenderCalls();

// Computes the target resolution, hands it to the screen state, makes the
// main display's surface record and answers the size.
void OrvexInitMainDisplayRendering(int* width, int* height);

// ---- the engine's surface records
RenderSurfaceBase* OrvexCreateRenderSurfaceGLES(RenderSurfaceBase* existing, bool color, uint32_t texture,
                                                uint32_t renderbuffer, uint32_t format, const RenderSurfaceDesc& desc);
// A record without storage; null existing makes a new one.
RenderSurfaceBase* OrvexCreateDummyRenderSurface(RenderSurfaceBase* existing, bool color,
                                                 const RenderSurfaceDesc& desc);
void OrvexDestroyRenderSurface(RenderSurfaceBase* surface);
void OrvexRegisterFBO(RenderSurfaceBase* color, RenderSurfaceBase* depth, uint32_t framebuffer);
// Draws source over the system pair through the screen manager's blit texture.
void OrvexBlitToSystemBuffers(RenderSurfaceBase* source, RenderSurfaceBase* systemColor,
                              RenderSurfaceBase* systemDepth);

// The size descriptor of a display's records (samples 0 or 1 mean one).
RenderSurfaceDesc OrvexDisplaySurfaceDesc(uint32_t width, uint32_t height, int samples);
// Destroys the display's system colour and depth records and clears them;
// with all, the rendering pair too.
void OrvexDestroyDisplayRecords(OrvexDisplaySurfaceBase* surface, bool all);

// ---- around a frame
void OrvexStartFrame(RenderSurfaceBase* color, RenderSurfaceBase* depth);
void OrvexEndFrame();
void OrvexMainDisplaySurfaceRecreated(RenderSurfaceBase* color, RenderSurfaceBase* depth);

// ---- what the OpenGL ES device asks of the shell
// The master context for rendering interface 2 or 3: the main display's
// surface record and its context (current afterwards), the screen size; the
// present program is forgotten. Whether a context exists.
bool CreateMasterGraphicsContext(int renderingInterface);
// Makes the master context current on the calling thread; true.
bool MakeMasterContextCurrent();
void ClearCurrentContext();
// The device's frame counters to the present callback.
void PresentGLESFrame();
// Always true: the context is never lost here.
bool IsGLContextValid();
// True, lost set to false.
bool IsDeviceLost(bool* lost);

// ---- the graphics devices' hooks
// Installs the calls above for the OpenGL ES device and the shell's answers
// to the Metal device (start, begin-frame, present); each start runs the
// main display's set-up.
void OrvexInstallGLESDeviceHooks();
