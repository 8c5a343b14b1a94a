#pragma once
#include <cstdint>
#include <memory>

#include "Classes/Orvex/DisplaySurface.h"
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
// The build settings' m_GraphicsAPIs mapped to codes (16 Metal, 11 OpenGL
// ES 3, 8 OpenGL ES 2; others skipped), at most capacity; OpenGL ES 2 alone
// when none maps. Answers the count.
int OrvexGetRenderingAPIs(int capacity, int* apis);

// ---- the frame statistics handed to the present callback: the player
// loop's seven timing totals and its fixed-step count first, then the
// device's counters of the frame. The shell does not read them.
struct OrvexFrameStats
{
    uint64_t timings[9];
    int32_t counts1[2];
    uint64_t value1;
    int32_t counts2[3];
    uint64_t value2;
    int32_t device[8];
};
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

// ---- the graphics devices' hooks
// Installs the shell's answers to the OpenGL ES device (start, context
// calls, present, blit resources) and the Metal device (start, begin-frame,
// present); each start runs the main display's set-up.
void OrvexInstallGLESDeviceHooks();
