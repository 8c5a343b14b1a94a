#include "Platform/Graphics/GLErrorReports.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace orvex::gfx
{
namespace
{
// Set from any thread, read by every thread a callback runs on.
std::atomic<GLErrorHandler> g_Handler{nullptr};

struct DebugEntryPoints
{
    PFNGLDEBUGMESSAGECALLBACKKHRPROC callback = nullptr;
    PFNGLDEBUGMESSAGECONTROLKHRPROC control = nullptr;
    PFNGLGETPOINTERVKHRPROC getPointer = nullptr;
};

const DebugEntryPoints& EntryPoints()
{
    // The suffixed names serve every context here (OpenGL ES 1.1, 2 and 3.2
    // all list the extension). eglGetProcAddress answers any name, so the
    // extension string decides whether they are called.
    static const DebugEntryPoints points = [] {
        DebugEntryPoints loaded;
        loaded.callback =
            reinterpret_cast<PFNGLDEBUGMESSAGECALLBACKKHRPROC>(eglGetProcAddress("glDebugMessageCallbackKHR"));
        loaded.control =
            reinterpret_cast<PFNGLDEBUGMESSAGECONTROLKHRPROC>(eglGetProcAddress("glDebugMessageControlKHR"));
        loaded.getPointer = reinterpret_cast<PFNGLGETPOINTERVKHRPROC>(eglGetProcAddress("glGetPointervKHR"));
        return loaded;
    }();
    return points;
}

void GL_APIENTRY OnDebugMessage(GLenum source, GLenum type, GLuint, GLenum, GLsizei length, const GLchar* message,
                                const void*)
{
    GLErrorHandler handler = g_Handler.load(std::memory_order_acquire);
    if (handler == nullptr || source != GL_DEBUG_SOURCE_API_KHR || type != GL_DEBUG_TYPE_ERROR_KHR ||
        message == nullptr)
        return;
    const std::string text = length >= 0 ? std::string(message, size_t(length)) : std::string(message);
    handler(text.c_str());
}

void PrintGLError(const char* message)
{
    std::fprintf(stderr, "GL error: %s\n", message);
}
}

void SetGLErrorHandler(GLErrorHandler handler)
{
    g_Handler.store(handler, std::memory_order_release);
}

bool CurrentContextHasDebugOutput()
{
    if (eglGetCurrentContext() == EGL_NO_CONTEXT)
        return false;
    const char* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (list == nullptr)
        return false;
    const char* name = "GL_KHR_debug";
    const size_t length = std::strlen(name);
    for (const char* at = std::strstr(list, name); at != nullptr; at = std::strstr(at + 1, name))
        if ((at == list || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0'))
            return true;
    return false;
}

void ReportGLErrorsOfCurrentContext()
{
    if (g_Handler.load(std::memory_order_acquire) == nullptr || !CurrentContextHasDebugOutput())
        return;
    const DebugEntryPoints& gl = EntryPoints();
    if (gl.callback == nullptr || gl.control == nullptr || gl.getPointer == nullptr)
        return;
    void* installed = nullptr;
    gl.getPointer(GL_DEBUG_CALLBACK_FUNCTION_KHR, &installed);
    if (installed == reinterpret_cast<void*>(&OnDebugMessage) && glIsEnabled(GL_DEBUG_OUTPUT_KHR))
        return;
    // API errors only: the compiler's messages and performance notes are no
    // fault of the caller, and formatting them costs.
    gl.control(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_FALSE);
    gl.control(GL_DEBUG_SOURCE_API_KHR, GL_DEBUG_TYPE_ERROR_KHR, GL_DONT_CARE, 0, nullptr, GL_TRUE);
    gl.callback(&OnDebugMessage, nullptr);
    // On the thread of the call, before it returns: the report then follows
    // the call in the caller's own order.
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS_KHR);
    glEnable(GL_DEBUG_OUTPUT_KHR);
}

void StartGLErrorReportsFromEnvironment()
{
    const char* value = std::getenv("ORVEX_GL_ERRORS");
    if (value == nullptr || std::strcmp(value, "1") != 0)
        return;
    GLErrorHandler none = nullptr;
    g_Handler.compare_exchange_strong(none, &PrintGLError, std::memory_order_acq_rel);
}
}
