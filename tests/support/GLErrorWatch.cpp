#include "tests/support/GLErrorWatch.h"

#include "Platform/Graphics/EAGL.h"
#include "Platform/Graphics/GLErrorReports.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace orvex::test
{
namespace
{
// A leaf lock: held only to add or take messages. Reports come from the
// graphics worker and the kit's threads as well as the main thread.
std::mutex g_Lock;
// Kept to process exit: a driver thread may still report while statics go.
std::vector<std::string>* g_Errors = new std::vector<std::string>();
std::vector<std::string>* g_Expected = nullptr;
// A context made current with EGL directly was watched: until then only the
// platform's contexts are read, and programs that never draw (the check is
// linked into every test program) never ask EGL.
std::atomic<bool> g_SawOtherContext{false};

void Keep(const char* message)
{
    std::lock_guard<std::mutex> hold(g_Lock);
    (g_Expected != nullptr ? g_Expected : g_Errors)->push_back(message);
}

// Reads the current context's flag: an error there was either reported
// already or, without debug output, is only known this way.
void DrainCurrentContext(std::vector<std::string>& into)
{
    if (orvex::gfx::EAGLContext::GetCurrentContext() == nullptr && !g_SawOtherContext.load())
        return;
    if (eglGetCurrentContext() == EGL_NO_CONTEXT)
        return;
    const bool named = orvex::gfx::CurrentContextHasDebugOutput();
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
}

void StartGLErrorWatch()
{
    orvex::gfx::SetGLErrorHandler(&Keep);
    if (orvex::gfx::EAGLContext::GetCurrentContext() != nullptr)
        orvex::gfx::ReportGLErrorsOfCurrentContext();
}

void WatchCurrentGLContext()
{
    g_SawOtherContext.store(true);
    orvex::gfx::ReportGLErrorsOfCurrentContext();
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
    // What the scope provoked stays out of the flag later checks read.
    std::vector<std::string> late;
    DrainCurrentContext(late);
    std::lock_guard<std::mutex> hold(g_Lock);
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
