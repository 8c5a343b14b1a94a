#include "tests/support/GLErrorWatch.h"

#include "Platform/Graphics/EAGL.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace orvex::test
{
namespace
{
struct DebugEntryPoints
{
    PFNGLDEBUGMESSAGECALLBACKKHRPROC callback = nullptr;
    PFNGLDEBUGMESSAGECONTROLKHRPROC control = nullptr;
    PFNGLGETPOINTERVKHRPROC getPointer = nullptr;
};

std::atomic<bool> g_Started{false};
// Until a context is watched, EGL is not asked for one: programs that never
// draw (the check is linked into every test program) stay off the driver.
std::atomic<bool> g_SawContext{false};
// A leaf lock: held only to add or take messages. Callbacks come from the
// graphics worker and the kit's threads as well as the main thread.
std::mutex g_Lock;
// Kept to process exit: a driver thread may still report while statics go.
std::vector<std::string>* g_Errors = new std::vector<std::string>();
std::vector<std::string>* g_Expected = nullptr;

const DebugEntryPoints& EntryPoints()
{
    // The suffixed names serve every context here (ES 1.1, 2 and 3.2 all
    // list the extension); eglGetProcAddress answers any name, so callers
    // check the extension string first.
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

bool CurrentContextHasDebugOutput()
{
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

void Keep(std::string message)
{
    std::lock_guard<std::mutex> hold(g_Lock);
    (g_Expected != nullptr ? g_Expected : g_Errors)->push_back(std::move(message));
}

// Mesa's API errors name the call: "GL_INVALID_ENUM in glBindTexture(target = 0x1234)".
void GL_APIENTRY OnDebugMessage(GLenum source, GLenum type, GLuint, GLenum, GLsizei length, const GLchar* message,
                                const void*)
{
    if (source != GL_DEBUG_SOURCE_API_KHR || type != GL_DEBUG_TYPE_ERROR_KHR || message == nullptr)
        return;
    Keep(length >= 0 ? std::string(message, size_t(length)) : std::string(message));
}

// Reads the current context's flag: an error there was either reported by
// the callback already or, without debug output, is only known this way.
void DrainCurrentContext(std::vector<std::string>& into)
{
    if (!g_SawContext.load() || eglGetCurrentContext() == EGL_NO_CONTEXT)
        return;
    const bool named = CurrentContextHasDebugOutput();
    // GL keeps one flag per kind of error: a few reads empty it.
    for (int i = 0; i < 8; ++i)
    {
        const GLenum error = glGetError();
        if (error == GL_NO_ERROR)
            break;
        if (!named)
        {
            char text[96];
            std::snprintf(text, sizeof(text), "GL error 0x%04X (the context has no debug output to name the call)",
                          error);
            into.push_back(text);
        }
    }
}

void OnContextActivated(orvex::gfx::EAGLContext*)
{
    WatchCurrentGLContext();
}
}

void StartGLErrorWatch()
{
    if (g_Started.exchange(true))
        return;
    orvex::gfx::EAGLContext::SetActivationObserver(&OnContextActivated);
    if (orvex::gfx::EAGLContext::GetCurrentContext() != nullptr)
        WatchCurrentGLContext();
}

void WatchCurrentGLContext()
{
    if (!g_Started.load() || eglGetCurrentContext() == EGL_NO_CONTEXT)
        return;
    g_SawContext.store(true);
    if (!CurrentContextHasDebugOutput())
        return;
    const DebugEntryPoints& gl = EntryPoints();
    if (gl.callback == nullptr || gl.control == nullptr || gl.getPointer == nullptr)
        return;
    void* installed = nullptr;
    gl.getPointer(GL_DEBUG_CALLBACK_FUNCTION_KHR, &installed);
    if (installed == reinterpret_cast<void*>(&OnDebugMessage) && glIsEnabled(GL_DEBUG_OUTPUT_KHR))
        return;
    // API errors only: the compiler's messages and performance notes are not
    // faults of the caller.
    gl.control(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_FALSE);
    gl.control(GL_DEBUG_SOURCE_API_KHR, GL_DEBUG_TYPE_ERROR_KHR, GL_DONT_CARE, 0, nullptr, GL_TRUE);
    gl.callback(&OnDebugMessage, nullptr);
    // On the thread of the call, before it returns: the message then belongs
    // to the test that made the call.
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS_KHR);
    glEnable(GL_DEBUG_OUTPUT_KHR);
}

std::vector<std::string> TakeGLErrors()
{
    std::vector<std::string> taken;
    DrainCurrentContext(taken);
    std::lock_guard<std::mutex> hold(g_Lock);
    taken.insert(taken.begin(), g_Errors->begin(), g_Errors->end());
    g_Errors->clear();
    return taken;
}

ExpectedGLErrors::ExpectedGLErrors()
{
    std::lock_guard<std::mutex> hold(g_Lock);
    m_Previous = g_Expected;
    g_Expected = &m_Errors;
}

ExpectedGLErrors::~ExpectedGLErrors()
{
    std::vector<std::string> late;
    DrainCurrentContext(late);
    std::lock_guard<std::mutex> hold(g_Lock);
    m_Errors.insert(m_Errors.end(), late.begin(), late.end());
    g_Expected = m_Previous;
}

std::vector<std::string> ExpectedGLErrors::Take()
{
    std::vector<std::string> late;
    DrainCurrentContext(late);
    std::lock_guard<std::mutex> hold(g_Lock);
    std::vector<std::string> taken;
    taken.swap(m_Errors);
    taken.insert(taken.end(), late.begin(), late.end());
    return taken;
}
}
