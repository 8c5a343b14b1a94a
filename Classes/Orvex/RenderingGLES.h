#pragma once
#include <cstdint>
#include <string>

#include "Classes/Orvex/DisplaySurface.h"

// The OpenGL ES side of the display surfaces: the presented (system)
// framebuffer over the layer's drawable, the target framebuffer at another
// resolution, the multisampled framebuffer and its resolve, the shared depth
// buffer, the engine's records of them and presentation. Each operation runs
// in its surface's context and checks every GL call.

// Set by InitRenderingGLES (supportsMSAA also by the Metal start).
extern bool supportsMSAA;
extern bool supportsDiscard;
extern bool supportsPackedDepthStencil;

// Reads the flags once the device is up; only for codes 2 and 3 (any other
// stops with an assertion).
void InitRenderingGLES();

void CreateSystemRenderingSurfaceGLES(OrvexDisplaySurfaceGLES* surface);
void DestroySystemRenderingSurfaceGLES(OrvexDisplaySurfaceGLES* surface);
void CreateRenderingSurfaceGLES(OrvexDisplaySurfaceGLES* surface);
void DestroyRenderingSurfaceGLES(OrvexDisplaySurfaceGLES* surface);
void CreateSharedDepthbufferGLES(OrvexDisplaySurfaceGLES* surface);
void DestroySharedDepthbufferGLES(OrvexDisplaySurfaceGLES* surface);
void CreateRenderBuffersGLES(OrvexDisplaySurfaceGLES* surface);
void DestroyRenderBuffersGLES(OrvexDisplaySurfaceGLES* surface);
void PreparePresentGLES(OrvexDisplaySurfaceGLES* surface);
void PresentGLES(OrvexDisplaySurfaceGLES* surface);
// With a folder (orvex-player --write-frames), every frame presented from
// then on is also written there as "frame-NNNNN.png" (numbered from 0, the
// surface's size, top row first) on the screenshot writer thread; the
// presenting thread waits for the writer rather than drop a frame. Empty
// stops it. Main thread.
void SetPresentedFramesFolder(const std::string& folder);
void StartFrameRenderingGLES(OrvexDisplaySurfaceGLES* surface);
void EndFrameRenderingGLES(OrvexDisplaySurfaceGLES* surface);

// Makes a context current for its lifetime and restores the one before.
class EAGLContextSetCurrentAutoRestore
{
public:
    explicit EAGLContextSetCurrentAutoRestore(orvex::gfx::EAGLContext* wanted);
    ~EAGLContextSetCurrentAutoRestore();
    EAGLContextSetCurrentAutoRestore(const EAGLContextSetCurrentAutoRestore&) = delete;
    EAGLContextSetCurrentAutoRestore& operator=(const EAGLContextSetCurrentAutoRestore&) = delete;

private:
    orvex::gfx::EAGLContext* m_Old;
    orvex::gfx::EAGLContext* m_New;
};

// The check after each GL call of the shell: prints
// "OpenGLES error 0x%04X in %s:%i\n" for a pending error and goes on.
void OrvexCheckGLError(const char* file, int line);
#define GLESCHK(call)                              \
    do                                             \
    {                                              \
        call;                                      \
        OrvexCheckGLError(__FILE__, __LINE__);     \
    } while (0)
// GL calls the shell made (each is checked once); tests see that an
// operation makes none.
uint64_t OrvexShellGLCallCount();
