/*
 * Gives GL tests a context to draw in, framebuffers to draw to and ways to read the result back.
 * Contexts are made on first use, held through pointers that nothing here frees, and made current
 * again by later calls. The framebuffer and texture helpers work on the calling thread's current
 * context, so one of the two make-current functions has to succeed first, and the same context has
 * to be current when a TestFramebuffer is destroyed. The ES 1 path talks to EGL directly and so
 * registers with the error watch itself.
 */
#include "tests/support/GLTestContext.h"
#include "tests/support/GLErrorWatch.h"

#include "Platform/Graphics/EAGL.h"

#include <EGL/egl.h>
#include <GLES3/gl3.h>

#include <cstddef>
#include <map>
#include <utility>

namespace orvex::test
{
namespace
{
// Kept to the end of the process (see the header).
std::shared_ptr<orvex::gfx::EAGLContext>* g_TestContext = nullptr;

// EGL_NO_CONTEXT in the context field marks an entry that still has to be made.
struct ES1Context
{
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;
};
// By pbuffer size; kept to the end of the process.
std::map<std::pair<int, int>, ES1Context>* g_ES1Contexts = nullptr;
}

bool MakeTestGLES1ContextCurrent(int width, int height)
{
    EGLDisplay display = orvex::gfx::GetEGLDisplay();
    // The platform's context is released through the platform's own call, so that it does not go
    // on counting its context as current while the ES 1 context is in use.
    if (display == nullptr || !orvex::gfx::EAGLContext::SetCurrentContext(nullptr))
        return false;
    if (g_ES1Contexts == nullptr)
        g_ES1Contexts = new std::map<std::pair<int, int>, ES1Context>();
    // A new size gets an entry with neither surface nor context, which leads into the creation
    // branch. If no config is found the entry stays that way, and the next call for the size tries
    // again.
    ES1Context& entry = (*g_ES1Contexts)[{width, height}];
    if (entry.context == EGL_NO_CONTEXT)
    {
        const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES_BIT,
                                     EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                     EGL_NONE};
        EGLConfig config = nullptr;
        EGLint count = 0;
        // eglChooseConfig can succeed and still match nothing, so the count is checked as well.
        if (!eglChooseConfig(display, attributes, &config, 1, &count) || count < 1)
            return false;
        const EGLint size[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
        entry.surface = eglCreatePbufferSurface(display, config, size);
        const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 1, EGL_NONE};
        entry.context = eglCreateContext(display, config, EGL_NO_CONTEXT, version);
        if (entry.surface == EGL_NO_SURFACE || entry.context == EGL_NO_CONTEXT)
            return false;
    }
    // The one pbuffer is both draw and read surface, so reading framebuffer 0 gives back what was
    // drawn there.
    if (eglMakeCurrent(display, entry.surface, entry.surface, entry.context) != EGL_TRUE)
        return false;
    // Made without the platform's contexts, so watched here.
    WatchCurrentGLContext();
    return true;
}

bool MakeTestGLContextCurrent()
{
    // A failed creation leaves the pointer null, so the next call tries again; after a success,
    // later calls only switch to the context.
    if (g_TestContext == nullptr)
    {
        std::shared_ptr<orvex::gfx::EAGLContext> context = orvex::gfx::EAGLContext::Create(3);
        // A process limited to OpenGL ES 2 (MESA_GLES_VERSION_OVERRIDE=2.0)
        // has no ES 3 context.
        if (!context)
            context = orvex::gfx::EAGLContext::Create(2);
        if (!context)
            return false;
        g_TestContext = new std::shared_ptr<orvex::gfx::EAGLContext>(std::move(context));
    }
    return orvex::gfx::EAGLContext::SetCurrentContext(g_TestContext->get());
}

std::shared_ptr<orvex::gfx::EAGLContext> GetTestEAGLContext()
{
    // The caller gets a share in the ownership, so dropping it does not end the context. Null
    // until the context has been made.
    return g_TestContext != nullptr ? *g_TestContext : nullptr;
}

const void* GetTestGLContext()
{
    return g_TestContext != nullptr ? (*g_TestContext)->GetEGLContext() : nullptr;
}

TestFramebuffer::TestFramebuffer(int width, int height)
{
    // Read before the new framebuffer is bound, since the destructor goes back to this binding.
    // Objects whose lifetimes overlap must therefore be destroyed in reverse order. The viewport
    // and the renderbuffer binding are not put back.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &m_Previous);
    glGenRenderbuffers(1, &m_Renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, m_Renderbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glGenFramebuffers(1, &m_Framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, m_Framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_Renderbuffer);
    m_Complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glViewport(0, 0, width, height);
}

TestFramebuffer::~TestFramebuffer()
{
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(m_Previous));
    glDeleteFramebuffers(1, &m_Framebuffer);
    glDeleteRenderbuffers(1, &m_Renderbuffer);
}

void TestFramebuffer::Clear(float r, float g, float b, float a)
{
    // Bound again because the test may have bound another framebuffer since construction. A
    // scissor box or colour mask in force still limits the clear.
    glBindFramebuffer(GL_FRAMEBUFFER, m_Framebuffer);
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
}

std::vector<uint8_t> TestFramebuffer::Read(int x, int y, int width, int height) const
{
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, m_Framebuffer);
    // Keeps rows tightly packed whatever alignment was set before: a 3 pixel row is 12 bytes, but
    // an alignment of 8 would place rows 16 bytes apart and write past the vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

std::vector<uint8_t> ReadTextureRGBA(uint32_t texture, int width, int height)
{
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    // A texture that cannot be attached and read gives an empty vector, which callers can tell
    // from real pixels.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
    {
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    }
    else
        pixels.clear();
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    glDeleteFramebuffers(1, &framebuffer);
    return pixels;
}

uint32_t BoundTexture(uint32_t unit)
{
    // GL answers the 2D binding of the active unit only, hence the switch.
    glActiveTexture(GL_TEXTURE0 + unit);
    GLint name = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
    glActiveTexture(GL_TEXTURE0);
    return static_cast<uint32_t>(name);
}

bool MakeTestDisplay(int size, TestDisplay& display)
{
    // The caller owns the three names, also when the result is false; nothing here deletes them.
    glGenTextures(1, &display.texture);
    glBindTexture(GL_TEXTURE_2D, display.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // The default minifying filter expects mipmaps, and with level 0 alone the texture would be
    // incomplete for sampling.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenRenderbuffers(1, &display.depthStencil);
    glBindRenderbuffer(GL_RENDERBUFFER, display.depthStencil);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, size, size);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glGenFramebuffers(1, &display.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, display.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, display.texture, 0);
    // One packed renderbuffer is attached at both points because plain ES 2 has no combined
    // depth-stencil attachment point.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, display.depthStencil);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, display.depthStencil);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return complete;
}
}
