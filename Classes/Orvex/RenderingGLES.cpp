/*
 * Builds, presents and tears down the OpenGL ES framebuffers of a display surface. A frame is
 * drawn into the multisampled framebuffer if there is one, else the target texture, else the
 * system framebuffer on the layer's drawable; a name of 0 in the surface means that stage is
 * absent. After `InitRenderingGLES` has set the capability flags, the system surface, the
 * rendering surface, the depth buffer and the engine's records are created in that order, because
 * each step reads names the earlier ones stored. Each frame then goes through
 * `PreparePresentGLES`, which moves the picture into the system framebuffer, and `PresentGLES`,
 * which shows it.
 */
#include "Classes/Orvex/RenderingGLES.h"

#include <GLES3/gl3.h>
#include <GLES3/gl3ext.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "Classes/Orvex/CVTextureCache.h"
#include "Classes/Orvex/DisplayManager.h"
#include "Classes/Orvex/RenderingShell.h"
#include "Platform/Graphics/EAGL.h"
#include "Platform/Services/UIKit.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Image/PixelImage.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Player/Screenshot.h"

using orvex::gfx::EAGLContext;

// All three stay false until `InitRenderingGLES` runs, so surfaces built before it get no
// multisampling and no stencil.
bool supportsMSAA = false;
bool supportsDiscard = false;
bool supportsPackedDepthStencil = false;

namespace
{
// Raised by each `OrvexCheckGLError`, so it counts checks rather than the GL calls themselves.
uint64_t g_ShellGLCalls = 0;

// orvex-player --write-frames: where presented frames go, and the next number.
std::string g_PresentedFramesFolder;
// Moves on only when an image is handed to the writer, so skipped frames leave no gap in the
// numbering.
uint64_t g_PresentedFrameNumber = 0;

// The drawable's pixels as the layer captured them (rows from the bottom),
// top row first, to the writer thread.
void WritePresentedFrame(const orvex::gfx::EAGLLayer& layer)
{
    const std::vector<uint8_t>& pixels = layer.GetPresentedPixels();
    const int width = layer.GetStorageWidth(), height = layer.GetStorageHeight();
    const size_t row = size_t(width) * 4;
    // The capture must hold exactly 4 bytes per pixel: 100 by 50 needs 20000 bytes. An empty
    // capture, or one of another size, is skipped, since the row copies below would read past its
    // end.
    if (width <= 0 || height <= 0 || pixels.size() != row * size_t(height))
        return;
    PixelImage image(width, height, kTexFormatRGBA32);
    if (!image.HasPixels())
        return;
    // Turns the picture over: with a height of 4, output row 0 comes from captured row 3 and
    // output row 3 from captured row 0.
    for (int y = 0; y < height; ++y)
        std::memcpy(image.GetImageData() + size_t(y) * row, pixels.data() + size_t(height - 1 - y) * row, row);
    // Fits the longest name exactly: 7 characters before the number, up to 20 digits, 4 for the
    // ending and the terminating zero make 32.
    char name[32];
    std::snprintf(name, sizeof(name), "/frame-%05llu.png", static_cast<unsigned long long>(g_PresentedFrameNumber++));
    WriteImageOnScreenshotWriter(g_PresentedFramesFolder + name, std::move(image));
}

// The device's bind cache when an OpenGL ES device runs, GL itself otherwise.
void GLES_BindFramebuffer(int target, GLuint framebuffer)
{
    // Target 0 is the draw framebuffer, any other value the read framebuffer. While a device runs,
    // binds have to go through it, or its cache would name a framebuffer that is no longer bound
    // and later binds could be skipped wrongly.
    if (GfxDeviceGLES* device = GetGfxDeviceGLES())
    {
        device->BindFramebuffer(target, framebuffer);
        OrvexCheckGLError(__FILE__, __LINE__);
        return;
    }
    GLESCHK(glBindFramebuffer(target == 0 ? GL_DRAW_FRAMEBUFFER : GL_READ_FRAMEBUFFER, framebuffer));
}

bool GLES_IsES3(const OrvexDisplaySurfaceGLES* surface)
{
    // A surface without a context counts as not ES 3.
    return surface->context != nullptr && surface->context->GetAPI() > 2;
}

// Multisampled storage: the core call on OpenGL ES 3; OpenGL ES 2 has only
// the APPLE call, which this driver does not offer, so the core entry stands
// in for it.
void GLES_MultisampleStorage(GLsizei samples, GLenum format, GLsizei width, GLsizei height)
{
    // Works on the renderbuffer currently bound, so callers bind theirs first.
    GLESCHK(glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, format, width, height));
}

// Invalidate on OpenGL ES 3, discard on OpenGL ES 2 (when supported).
void GLES_Discard(const OrvexDisplaySurfaceGLES* surface, GLenum target, GLsizei count, const GLenum* attachments)
{
    // The named attachments have undefined contents afterwards, so this belongs after their last
    // use.
    if (GLES_IsES3(surface))
        GLESCHK(glInvalidateFramebuffer(target, count, attachments));
    else if (supportsDiscard)
        GLESCHK(glInvalidateFramebuffer(target, count, attachments));
}

// Takes the depth buffer off every framebuffer that holds it: deleting a
// renderbuffer detaches it only from the bound framebuffer, and the others
// would keep the orphaned storage alive and attached.
void GLES_DetachDepth(OrvexDisplaySurfaceGLES* surface)
{
    // Expects the surface's context to be current, and leaves the last framebuffer it visited
    // bound for drawing, so callers bind again before they attach anything.
    const GLuint framebuffers[] = {surface->msaaFB, surface->targetFB, surface->systemFB};
    for (GLuint framebuffer : framebuffers)
    {
        if (framebuffer == 0)
            continue;
        GLES_BindFramebuffer(0, framebuffer);
        GLint type = GL_NONE, name = 0;
        GLESCHK(glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                                      GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type));
        // Textures and renderbuffers are numbered separately, so a texture could carry the same
        // number as `depthRB`. Checking the type first keeps it from being taken for the depth
        // buffer.
        if (type != GL_RENDERBUFFER)
            continue;
        GLESCHK(glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                                      GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name));
        if (static_cast<GLuint>(name) != surface->depthRB)
            continue;
        GLESCHK(glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0));
        // A packed format has the same renderbuffer attached at both points, so both must let go.
        // Where no stencil was attached this changes nothing.
        GLESCHK(glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0));
    }
}

}

// Reports an error and goes on. `glGetError` also clears the flag it returns, so an error is
// printed at the first check after it arose, which may be later than the call that caused it.
void OrvexCheckGLError(const char* file, int line)
{
    ++g_ShellGLCalls;
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR)
    {
        // Shortens "a/b/File.cpp" to "File.cpp"; a path without a slash is printed whole.
        const char* slash = std::strrchr(file, '/');
        PrintConsole("OpenGLES error 0x%04X in %s:%i\n", error, slash != nullptr ? slash + 1 : file, line);
    }
}

uint64_t OrvexShellGLCallCount()
{
    return g_ShellGLCalls;
}

// Makes a context current for one scope. A null context leaves everything as it is, and so does
// one already current, which makes nested scopes on the same surface cheap.
EAGLContextSetCurrentAutoRestore::EAGLContextSetCurrentAutoRestore(EAGLContext* wanted)
    : m_Old(EAGLContext::GetCurrentContext()), m_New(wanted)
{
    if (m_New != nullptr && m_Old != m_New)
        EAGLContext::SetCurrentContext(m_New);
}

EAGLContextSetCurrentAutoRestore::~EAGLContextSetCurrentAutoRestore()
{
    // Repeats the constructor's test, so only a scope that switched switches back. If no context
    // was current before, none is afterwards.
    if (m_New != nullptr && m_Old != m_New)
        EAGLContext::SetCurrentContext(m_Old);
}

void InitRenderingGLES()
{
    const int api = OrvexSelectedRenderingAPI();
    if (api != apiOpenGLES2 && api != apiOpenGLES3)
        orvex::ui::StopWithAssertion("InitRenderingGLES", "api == apiOpenGLES2 || api == apiOpenGLES3");
    if (api == apiOpenGLES3)
    {
        // Framebuffer invalidation, multisampled renderbuffers and packed depth-stencil are core
        // features of OpenGL ES 3, so no extension is asked for.
        supportsDiscard = supportsMSAA = supportsPackedDepthStencil = true;
        return;
    }
    GfxDeviceGLES* device = GetGfxDeviceGLES();
    // Without a running device each question answers false, so on OpenGL ES 2 the device has to
    // exist before this call.
    auto has = [device](const char* name) { return device != nullptr && device->HasExtension(name); };
    supportsDiscard = has("GL_EXT_discard_framebuffer");
    supportsMSAA = has("GL_APPLE_framebuffer_multisample");
    supportsPackedDepthStencil = has("GL_OES_packed_depth_stencil");
}

// ---- the presented framebuffer

void CreateSystemRenderingSurfaceGLES(OrvexDisplaySurfaceGLES* surface)
{
    EAGLContextSetCurrentAutoRestore scope(surface->context.get());
    // Removing the old buffers first lets a resize simply call this again. If the depth buffer
    // hung on the system framebuffer it goes as well, so `CreateSharedDepthbufferGLES` has to
    // follow.
    DestroySystemRenderingSurfaceGLES(surface);
    if (surface->layer != nullptr)
    {
        // The layer's drawable properties must be set before the renderbuffer takes its storage
        // from the layer below.
        surface->layer->SetOpaque(true);
        surface->layer->SetDrawableProperties(false, "EAGLColorFormatRGBA8");
    }
    // The multisampled storage uses this format too, because a resolve needs matching formats on
    // both sides. That is one reason the system surface is created first.
    surface->colorFormat = GL_RGBA8;
    GLESCHK(glGenRenderbuffers(1, &surface->systemColorRB));
    GLESCHK(glBindRenderbuffer(GL_RENDERBUFFER, surface->systemColorRB));
    // The storage goes to the renderbuffer bound just above. Its size comes from the layer, not
    // from the surface's fields.
    if (surface->context != nullptr)
        surface->context->RenderbufferStorageFromDrawable(GL_RENDERBUFFER, surface->layer.get());
    OrvexCheckGLError(__FILE__, __LINE__);
    GLESCHK(glGenFramebuffers(1, &surface->systemFB));
    GLES_BindFramebuffer(0, surface->systemFB);
    GLESCHK(glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                      surface->systemColorRB));
}

void DestroySystemRenderingSurfaceGLES(OrvexDisplaySurfaceGLES* surface)
{
    EAGLContextSetCurrentAutoRestore scope(surface->context.get());
    GLESCHK(glBindRenderbuffer(GL_RENDERBUFFER, 0));
    // Unbound through the helper before the delete. GL falls back to 0 by itself when a bound
    // framebuffer is deleted, and the device's cache would not learn of it.
    GLES_BindFramebuffer(0, 0);
    if (surface->systemColorRB != 0)
    {
        GLESCHK(glBindRenderbuffer(GL_RENDERBUFFER, surface->systemColorRB));
        // A null drawable unties the renderbuffer from the layer before it is deleted; the call
        // acts on the bound renderbuffer, hence the bind above.
        if (surface->context != nullptr)
            surface->context->RenderbufferStorageFromDrawable(GL_RENDERBUFFER, nullptr);
        OrvexCheckGLError(__FILE__, __LINE__);
        GLESCHK(glBindRenderbuffer(GL_RENDERBUFFER, 0));
        GLESCHK(glDeleteRenderbuffers(1, &surface->systemColorRB));
    }
    // With neither target nor multisampled framebuffer the depth buffer
    // belonged to the system framebuffer.
    if (surface->targetFB == 0 && surface->msaaFB == 0 && surface->depthRB != 0)
    {
        GLESCHK(glDeleteRenderbuffers(1, &surface->depthRB));
        surface->depthRB = 0;
    }
    if (surface->systemFB != 0)
        GLESCHK(glDeleteFramebuffers(1, &surface->systemFB));
    surface->systemFB = 0;
    surface->systemColorRB = 0;
}

// ---- the target and multisampled framebuffers

void CreateRenderingSurfaceGLES(OrvexDisplaySurfaceGLES* surface)
{
    EAGLContextSetCurrentAutoRestore scope(surface->context.get());
    DestroyRenderingSurfaceGLES(surface);
    // A separate target is needed when the rendering size differs from the screen's, say 568 by
    // 320 shown at 1136 by 640. With equal sizes and no texture cache, `targetFB` stays 0 and the
    // frame goes to the system framebuffer.
    const bool otherSize = surface->targetW != surface->systemW || surface->targetH != surface->systemH;
    if (otherSize || surface->useCVTextureCache)
    {
        if (void* texture = CreateDisplayTargetFromCVTextureCache(surface))
            surface->targetColorRT = GetGLTextureFromCVTextureCache(texture);
        // Without a cache (or when it made no texture): an ordinary target texture.
        if (surface->targetColorRT == 0)
            GLESCHK(glGenTextures(1, &surface->targetColorRT));
        // The engine may have a texture bound here, so the binding is noted and put back once the
        // target is set up.
        GLint previous = 0;
        GLESCHK(glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous));
        GLESCHK(glBindTexture(GL_TEXTURE_2D, surface->targetColorRT));
        // The default minifying filter expects mipmaps, which this texture lacks, and OpenGL ES 2
        // samples sizes that aren't powers of two only with clamping. Without these settings the
        // texture would be incomplete and read as black.
        GLESCHK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR));
        GLESCHK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR));
        GLESCHK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE));
        GLESCHK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE));
        // A texture from the cache already has its storage. An ordinary one gets memory of the
        // target size with undefined contents.
        if (surface->cvTextureCacheTexture == nullptr)
            GLESCHK(glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(surface->targetW),
                                 static_cast<GLsizei>(surface->targetH), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr));
        GLESCHK(glGenFramebuffers(1, &surface->targetFB));
        GLES_BindFramebuffer(0, surface->targetFB);
        GLESCHK(glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                       surface->targetColorRT, 0));
        GLESCHK(glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous)));
    }
    // A sample count of 0 or 1 means no multisampling. `CreateSharedDepthbufferGLES` repeats this
    // test, and the two must agree: a framebuffer whose colour and depth differ in sample count is
    // incomplete.
    if (supportsMSAA && surface->msaaSamples >= 2)
    {
        GLESCHK(glGenRenderbuffers(1, &surface->msaaColorRB));
        GLESCHK(glBindRenderbuffer(GL_RENDERBUFFER, surface->msaaColorRB));
        GLESCHK(glGenFramebuffers(1, &surface->msaaFB));
        GLES_BindFramebuffer(0, surface->msaaFB);
        GLES_MultisampleStorage(surface->msaaSamples, surface->colorFormat, static_cast<GLsizei>(surface->targetW),
                                static_cast<GLsizei>(surface->targetH));
        GLESCHK(glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                          surface->msaaColorRB));
    }
}

void DestroyRenderingSurfaceGLES(OrvexDisplaySurfaceGLES* surface)
{
    EAGLContextSetCurrentAutoRestore scope(surface->context.get());
    // A texture name from the cache belongs to the cache, so only an ordinary one is deleted here.
    // This is decided before the cache is released, while `cvTextureCacheTexture` still tells the
    // two apart.
    if (surface->targetColorRT != 0 && surface->cvTextureCacheTexture == nullptr)
        GLESCHK(glDeleteTextures(1, &surface->targetColorRT));
    // Both targets are unbound, as presenting binds these framebuffers for reading as well as
    // drawing.
    GLES_BindFramebuffer(0, 0);
    GLES_BindFramebuffer(1, 0);
    ReleaseDisplayCVTextureCache(surface);
    if (surface->targetFB != 0)
        GLESCHK(glDeleteFramebuffers(1, &surface->targetFB));
    if (surface->msaaColorRB != 0)
        GLESCHK(glDeleteRenderbuffers(1, &surface->msaaColorRB));
    if (surface->msaaFB != 0)
        GLESCHK(glDeleteFramebuffers(1, &surface->msaaFB));
    // Zeroed because later steps choose the framebuffer by these names, and a stale one would be
    // taken for a live object.
    surface->targetColorRT = surface->targetFB = surface->msaaColorRB = surface->msaaFB = 0;
}

// ---- the depth buffer

void CreateSharedDepthbufferGLES(OrvexDisplaySurfaceGLES* surface)
{
    EAGLContextSetCurrentAutoRestore scope(surface->context.get());
    DestroySharedDepthbufferGLES(surface);
    // Leaves `depthRB` at 0, for which `CreateRenderBuffersGLES` makes a dummy depth record.
    if (surface->disableDepthAndStencil)
        return;
    // Without the packed format there is depth only, and no stencil attachment.
    surface->depthFormat = supportsPackedDepthStencil ? GL_DEPTH24_STENCIL8 : GL_DEPTH_COMPONENT24;
    GLESCHK(glGenRenderbuffers(1, &surface->depthRB));
    GLESCHK(glBindRenderbuffer(GL_RENDERBUFFER, surface->depthRB));
    const GLsizei width = static_cast<GLsizei>(surface->targetW), height = static_cast<GLsizei>(surface->targetH);
    if (supportsMSAA && surface->msaaSamples >= 2)
        GLES_MultisampleStorage(surface->msaaSamples, surface->depthFormat, width, height);
    else
        GLESCHK(glRenderbufferStorage(GL_RENDERBUFFER, surface->depthFormat, width, height));
    // Depth goes to the framebuffer that is drawn into: multisampled, then target, then system.
    // Its size is the target's, which also suits the system framebuffer, because that one is
    // picked only when both sizes are equal.
    const GLuint framebuffer = surface->msaaFB != 0 ? surface->msaaFB
                               : surface->targetFB != 0 ? surface->targetFB
                                                        : surface->systemFB;
    GLES_BindFramebuffer(0, framebuffer);
    GLESCHK(glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, surface->depthRB));
    if (supportsPackedDepthStencil)
        GLESCHK(glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                          surface->depthRB));
}

void DestroySharedDepthbufferGLES(OrvexDisplaySurfaceGLES* surface)
{
    if (surface->depthRB == 0)
        return;
    EAGLContextSetCurrentAutoRestore scope(surface->context.get());
    // Must come before the delete, while the framebuffers can still be asked whether they hold
    // this renderbuffer.
    GLES_DetachDepth(surface);
    GLESCHK(glDeleteRenderbuffers(1, &surface->depthRB));
    surface->depthRB = 0;
}

// ---- the engine's records

void CreateRenderBuffersGLES(OrvexDisplaySurfaceGLES* surface)
{
    // The rendering records carry the surface's sample count; the system records always have one
    // sample, since the drawable is not multisampled.
    const RenderSurfaceDesc target = OrvexDisplaySurfaceDesc(surface->targetW, surface->targetH, surface->msaaSamples);
    const RenderSurfaceDesc system = OrvexDisplaySurfaceDesc(surface->systemW, surface->systemH, 1);

    // Starts from the plain case of drawing straight into the system framebuffer; the branches
    // below replace it. With multisampling but no separate target, `texture` stays 0.
    GLuint framebuffer = surface->systemFB, texture = 0, renderbuffer = surface->systemColorRB;
    if (surface->msaaFB != 0)
    {
        // The record also names the texture the samples resolve into: the
        // copy to the screen reads that texture, never the renderbuffer.
        framebuffer = surface->msaaFB;
        renderbuffer = surface->msaaColorRB;
        texture = surface->targetColorRT;
    }
    else if (surface->targetFB != 0)
    {
        framebuffer = surface->targetFB;
        renderbuffer = 0;
        texture = surface->targetColorRT;
    }
    surface->renderingColorBuffer = OrvexCreateRenderSurfaceGLES(surface->renderingColorBuffer, true, texture,
                                                                 renderbuffer, surface->colorFormat, target);
    if (surface->depthRB != 0)
        surface->renderingDepthBuffer = OrvexCreateRenderSurfaceGLES(surface->renderingDepthBuffer, false, 0,
                                                                     surface->depthRB, surface->depthFormat, target);
    else
        surface->renderingDepthBuffer = OrvexCreateDummyRenderSurface(surface->renderingDepthBuffer, false, target);
    OrvexRegisterFBO(surface->renderingColorBuffer, surface->renderingDepthBuffer, framebuffer);

    // When drawing goes elsewhere the screen needs records of its own as the destination of the
    // final copy, and `PreparePresentGLES` stops if they are missing.
    if (surface->msaaFB != 0 || surface->targetFB != 0)
    {
        surface->systemColorBuffer = OrvexCreateRenderSurfaceGLES(surface->systemColorBuffer, true, 0,
                                                                  surface->systemColorRB, surface->colorFormat, system);
        surface->systemDepthBuffer = OrvexCreateDummyRenderSurface(surface->systemDepthBuffer, false, system);
        OrvexRegisterFBO(surface->systemColorBuffer, surface->systemDepthBuffer, surface->systemFB);
    }
    else
    {
        // The separate target went away: its records go too.
        OrvexDestroyDisplayRecords(surface, false);
    }
}

void DestroyRenderBuffersGLES(OrvexDisplaySurfaceGLES* surface)
{
    OrvexDestroyDisplayRecords(surface, true);
}

// ---- present

void PreparePresentGLES(OrvexDisplaySurfaceGLES* surface)
{
    const bool es3 = GLES_IsES3(surface);
    {
        EAGLContextSetCurrentAutoRestore scope(surface->context.get());
        // The multisampled picture is resolved first, because both the screenshot and the copy to
        // the screen read the resolved one.
        if (supportsMSAA && surface->msaaSamples >= 2 && surface->msaaFB != 0)
        {
            const GLuint destination = surface->targetFB != 0 ? surface->targetFB : surface->systemFB;
            GLES_BindFramebuffer(1, surface->msaaFB);
            GLES_BindFramebuffer(0, destination);
            const GLenum depthStencil[] = {GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT};
            // Only colour is resolved, so depth and stencil are given up before the blit and need
            // not be written back to memory.
            GLES_Discard(surface, GL_READ_FRAMEBUFFER, 2, depthStencil);
            const GLint w = static_cast<GLint>(surface->targetW), h = static_cast<GLint>(surface->targetH);
            (void)es3;
            // Both rectangles are the same because a multisampled blit cannot scale. Any change of
            // size is left to the later copy from the target texture.
            GLESCHK(glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST));
        }
        const OrvexShellRenderCalls& calls = GetOrvexShellRenderCalls();
        // Reads the single-sampled framebuffer, since pixels cannot be read directly from a
        // multisampled one. It happens inside the scope, with the surface's context current.
        if (surface->allowScreenshot && calls.isScreenshotPending != nullptr && calls.isScreenshotPending())
        {
            GLES_BindFramebuffer(1, surface->targetFB != 0 ? surface->targetFB : surface->systemFB);
            if (calls.captureScreenshot != nullptr)
                calls.captureScreenshot();
        }
    }
    // Called after the scope above has closed, so the caller's own context is current again.
    if (GetOrvexShellRenderCalls().onFrameResolved != nullptr)
        GetOrvexShellRenderCalls().onFrameResolved();
    // With no target texture the picture is already in the system framebuffer, drawn or resolved
    // there, and no copy is needed.
    if (surface->targetColorRT != 0)
    {
        DisplayConnection* main = DisplayManager::Instance().GetMainDisplay();
        // A Metal surface is another type, so it must not be cast. The main surface is then null
        // and the scope below keeps whichever context is current.
        OrvexDisplaySurfaceGLES* mainSurface =
            main != nullptr && main->GetSurface() != nullptr && main->GetSurface()->api != apiMetal
                ? static_cast<OrvexDisplaySurfaceGLES*>(main->GetSurface())
                : nullptr;
        EAGLContextSetCurrentAutoRestore scope(mainSurface != nullptr ? mainSurface->context.get() : nullptr);
        if (surface->systemColorBuffer == nullptr || surface->systemDepthBuffer == nullptr)
            orvex::ui::StopWithAssertion("PreparePresentGLES", "surface->systemColorBuffer != 0 && surface->systemDepthBuffer != 0");
        OrvexBlitToSystemBuffers(surface->renderingColorBuffer, surface->systemColorBuffer, surface->systemDepthBuffer);
    }
    // Comes after the copy, since it gives up the colour of the multisampled and target
    // framebuffers that the steps above still read.
    if (supportsDiscard)
    {
        EAGLContextSetCurrentAutoRestore scope(surface->context.get());
        const GLenum all[] = {GL_COLOR_ATTACHMENT0, GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT};
        if (surface->msaaFB != 0)
        {
            GLES_BindFramebuffer(1, surface->msaaFB);
            GLES_Discard(surface, GL_READ_FRAMEBUFFER, 3, all);
        }
        if (surface->targetFB != 0)
        {
            GLES_BindFramebuffer(0, surface->targetFB);
            GLES_Discard(surface, GL_DRAW_FRAMEBUFFER, 3, all);
        }
        GLES_BindFramebuffer(0, surface->systemFB);
        // Skips the first entry and gives up only depth and stencil: the system colour is what
        // `PresentGLES` is about to show.
        GLES_Discard(surface, GL_DRAW_FRAMEBUFFER, 2, all + 1);
    }
}

void PresentGLES(OrvexDisplaySurfaceGLES* surface)
{
    if (surface->context == nullptr || surface->systemColorRB == 0)
        return;
    EAGLContextSetCurrentAutoRestore scope(surface->context.get());
    // Presenting shows whichever renderbuffer is bound, so the system one is bound right before.
    GLESCHK(glBindRenderbuffer(GL_RENDERBUFFER, surface->systemColorRB));
    const bool writeFrame = !g_PresentedFramesFolder.empty() && surface->layer != nullptr;
    // The capture has to be asked for before the present, as the layer takes the pixels during it.
    if (writeFrame)
        surface->layer->SetCapturePresentedPixels(true);
    const bool presented = surface->context->PresentRenderbuffer(GL_RENDERBUFFER);
    OrvexCheckGLError(__FILE__, __LINE__);
    // After a failed present the layer has no new pixels, so nothing is written and the frame
    // number stays.
    if (writeFrame && presented)
        WritePresentedFrame(*surface->layer);
}

// An empty folder turns frame writing off. Each call restarts the numbering, so the next file is
// frame-00000.png.
void SetPresentedFramesFolder(const std::string& folder)
{
    g_PresentedFramesFolder = folder;
    g_PresentedFrameNumber = 0;
}

// Nothing to do at the start or the end of a frame here; the per-frame work is in
// `PreparePresentGLES` and `PresentGLES`.
void StartFrameRenderingGLES(OrvexDisplaySurfaceGLES*)
{
}

void EndFrameRenderingGLES(OrvexDisplaySurfaceGLES*)
{
}
