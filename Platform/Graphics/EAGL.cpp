/*
 * Runs OpenGL ES contexts on EGL's surfaceless platform and gives layers offscreen renderbuffers
 * as their drawables. The first call that needs the display starts it, once per process. Create
 * then makes contexts that share objects through a Sharegroup, and SetCurrentContext binds one to
 * the calling thread. RenderbufferStorageFromDrawable ties a layer to the bound renderbuffer, and
 * PresentRenderbuffer finds that layer again by the renderbuffer's name. Layers and groups point
 * at each other with raw pointers, so each one's destructor clears the other side.
 */
#include "Platform/Graphics/EAGL.h"
#include "Platform/Graphics/GLErrorReports.h"
#include "Platform/Graphics/Metal.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

namespace orvex::gfx
{
namespace
{
// Stays EGL_NO_DISPLAY until StartDisplay has passed its last check, so a display seen here comes
// with a chosen g_Config.
EGLDisplay g_Display = EGL_NO_DISPLAY;
EGLConfig g_Config = nullptr;
std::once_flag g_DisplayOnce;
// Set once, at process end; read by any thread that makes a context.
std::atomic<bool> g_DisplayTerminated{false};
// Not owned. It follows what SetCurrentContext bound on this thread; a context bound with EGL
// directly does not show here.
thread_local EAGLContext* t_Current = nullptr;

// Runs under g_DisplayOnce, so a failure at any step is final for the process: the globals stay
// unset and GetEGLDisplay keeps answering null.
void StartDisplay()
{
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay display = EGL_NO_DISPLAY;
    if (getPlatformDisplay != nullptr)
        display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY)
        return;
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor))
        return;
    if (!eglBindAPI(EGL_OPENGL_ES_API))
        return;
    // A configuration for interface version 3 serves version 2 as well. The
    // surfaceless platform has no window configurations: ask for pbuffers.
    EGLint count = 0;
    EGLConfig config = nullptr;
    for (EGLint renderable : {EGL_OPENGL_ES3_BIT, EGL_OPENGL_ES2_BIT})
    {
        const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, renderable, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                     EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_NONE};
        if (eglChooseConfig(display, attributes, &config, 1, &count) && count >= 1)
            break;
    }
    if (count < 1)
        return;
    g_Config = config;
    g_Display = display;
    StartGLErrorReportsFromEnvironment();
}

// Marks every loaded GL driver (a module in a "/dri/" folder) never to be
// unloaded: eglTerminate closes the driver, and blocks it keeps in its
// globals would then look leaked.
int PinDriverModule(dl_phdr_info* info, size_t, void*)
{
    // RTLD_NOLOAD only finds a module that is already mapped, and RTLD_NODELETE then marks that
    // module. Nothing new is loaded here.
    if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "/dri/") != nullptr)
        dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    // Zero tells dl_iterate_phdr to go on to the next module.
    return 0;
}

// Halves round away from zero: 100.5 points at scale 1 become 101 pixels.
int RoundPixels(double value)
{
    return static_cast<int>(std::lround(value));
}
}

void* GetEGLDisplay()
{
    std::call_once(g_DisplayOnce, StartDisplay);
    return g_Display == EGL_NO_DISPLAY || g_DisplayTerminated ? nullptr : g_Display;
}

void TerminateEGLDisplay()
{
    std::call_once(g_DisplayOnce, StartDisplay);
    if (g_DisplayTerminated || g_Display == EGL_NO_DISPLAY)
        return;
    // Releasing the context needs a live display, so this comes before the terminated flag is set.
    // It covers the calling thread only.
    if (t_Current != nullptr)
        EAGLContext::SetCurrentContext(nullptr);
    // The drivers must be pinned while they are still mapped, hence before eglTerminate. The flag
    // goes up before it as well, so a context destroyed from then on skips eglDestroyContext.
    dl_iterate_phdr(&PinDriverModule, nullptr);
    g_DisplayTerminated = true;
    eglTerminate(g_Display);
    eglReleaseThread();
}

// ---- layers

EAGLLayer::~EAGLLayer()
{
    // A non-null m_Group means the group may still list this layer; an entry left behind would
    // dangle in the group's loops.
    if (m_Group != nullptr)
    {
        auto& layers = m_Group->m_Layers;
        layers.erase(std::remove(layers.begin(), layers.end(), this), layers.end());
    }
}

void EAGLLayer::SetDrawableProperties(bool retainedBacking, const char* colorFormat)
{
    m_RetainedBacking = retainedBacking;
    // The string is kept as a pointer, not copied, so it must outlive its use here, as a literal
    // does.
    m_ColorFormat = colorFormat != nullptr ? colorFormat : "EAGLColorFormatRGBA8";
}

int EAGLLayer::GetDrawablePixelWidth() const
{
    return RoundPixels(GetBoundsWidth() * GetContentsScale());
}

int EAGLLayer::GetDrawablePixelHeight() const
{
    return RoundPixels(GetBoundsHeight() * GetContentsScale());
}

std::shared_ptr<Layer> CreateLayerForAPI(int api)
{
    if (api == kEAGLRenderingAPIOpenGLES2 || api == kEAGLRenderingAPIOpenGLES3)
        return std::make_shared<EAGLLayer>();
    if (api == 4)
        return std::make_shared<metal::MetalLayer>();
    return std::make_shared<Layer>();
}

Sharegroup::~Sharegroup()
{
    // Layers may outlive the group. The renderbuffer name is dropped with it, since the name has
    // meaning only among the group's contexts.
    for (EAGLLayer* layer : m_Layers)
    {
        layer->m_Group = nullptr;
        layer->m_Renderbuffer = 0;
    }
}

// ---- contexts

std::shared_ptr<EAGLContext> EAGLContext::Create(int api)
{
    return Create(api, std::make_shared<Sharegroup>());
}

std::shared_ptr<EAGLContext> EAGLContext::Create(int api, const std::shared_ptr<Sharegroup>& group)
{
    if ((api != kEAGLRenderingAPIOpenGLES2 && api != kEAGLRenderingAPIOpenGLES3) || group == nullptr)
        return nullptr;
    EGLDisplay display = GetEGLDisplay();
    if (display == nullptr)
        return nullptr;
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, api, EGL_NONE};
    // Sharing with one live member is enough to join all of them. When the list is empty the new
    // context starts a fresh set of objects.
    EGLContext share = !group->m_Contexts.empty() ? group->m_Contexts.front() : EGL_NO_CONTEXT;
    EGLContext context = eglCreateContext(display, g_Config, share, attributes);
    if (context == EGL_NO_CONTEXT)
        return nullptr;
    std::shared_ptr<EAGLContext> result(new EAGLContext());
    result->m_API = api;
    result->m_Context = context;
    result->m_Group = group;
    group->m_Contexts.push_back(context);
    return result;
}

EAGLContext::~EAGLContext()
{
    // Unbinding first keeps t_Current from dangling, and EGL would put off destroying a context
    // that is still current.
    if (t_Current == this)
        SetCurrentContext(nullptr);
    if (m_Group != nullptr)
    {
        // The group's objects live on in its other contexts; later ones share with those.
        auto& contexts = m_Group->m_Contexts;
        contexts.erase(std::remove(contexts.begin(), contexts.end(), m_Context), contexts.end());
    }
    // A terminated display has destroyed its contexts already.
    if (m_Context != nullptr && !g_DisplayTerminated)
        eglDestroyContext(g_Display, m_Context);
}

bool EAGLContext::SetCurrentContext(EAGLContext* context)
{
    // Rebinding the same context stops here, before the error reports are installed. A handler set
    // after the first bind therefore reaches this context at a later switch to it, or through a
    // direct ReportGLErrorsOfCurrentContext call.
    if (context == t_Current)
        return true;
    EGLDisplay display = GetEGLDisplay();
    if (display == nullptr)
    {
        // Without a display a release still succeeds, so a context that dies after termination can
        // clear the thread's slot.
        if (context != nullptr)
            return false;
        t_Current = nullptr;
        return true;
    }
    EGLContext egl = context != nullptr ? static_cast<EGLContext>(context->m_Context) : EGL_NO_CONTEXT;
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, egl))
        return false;
    // Changed only once EGL has agreed, so a refused switch leaves the previous context recorded.
    t_Current = context;
    if (context != nullptr)
        ReportGLErrorsOfCurrentContext();
    return true;
}

EAGLContext* EAGLContext::GetCurrentContext()
{
    return t_Current;
}

bool EAGLContext::RenderbufferStorageFromDrawable(uint32_t target, EAGLLayer* layer)
{
    if (t_Current != this || target != GL_RENDERBUFFER)
        return false;
    GLint bound = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &bound);
    if (bound == 0)
        return false;
    auto& layers = m_Group->m_Layers;
    // A renderbuffer holds at most one drawable, a layer's drawable sits in one renderbuffer.
    for (EAGLLayer* other : layers)
    {
        if (other != layer && other->m_Renderbuffer == static_cast<uint32_t>(bound))
        {
            other->m_Renderbuffer = 0;
            other->m_StorageWidth = other->m_StorageHeight = 0;
        }
    }
    // A layer that leaves the group forgets it: the group may go first.
    layers.erase(std::remove_if(layers.begin(), layers.end(),
                                [](EAGLLayer* l) {
                                    if (l->m_Renderbuffer != 0)
                                        return false;
                                    l->m_Group = nullptr;
                                    return true;
                                }),
                 layers.end());
    // For a null layer the loop above spared no entry, so whichever layer held this renderbuffer
    // is already detached.
    if (layer == nullptr)
    {
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 0, 0);
        return true;
    }
    const int width = layer->GetDrawablePixelWidth();
    const int height = layer->GetDrawablePixelHeight();
    if (width <= 0 || height <= 0)
        return false;
    // The old group must forget the layer, or its destructor would later clear the m_Group and
    // m_Renderbuffer set here.
    if (layer->m_Group != nullptr && layer->m_Group != m_Group.get())
    {
        auto& old = layer->m_Group->m_Layers;
        old.erase(std::remove(old.begin(), old.end(), layer), old.end());
    }
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    layer->m_Renderbuffer = static_cast<uint32_t>(bound);
    layer->m_StorageWidth = width;
    layer->m_StorageHeight = height;
    layer->m_Group = m_Group.get();
    // A layer that is only being resized is still listed; a second entry would break the one-entry
    // rule.
    if (std::find(layers.begin(), layers.end(), layer) == layers.end())
        layers.push_back(layer);
    return true;
}

bool EAGLContext::PresentRenderbuffer(uint32_t target)
{
    if (t_Current != this || target != GL_RENDERBUFFER)
        return false;
    GLint bound = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &bound);
    EAGLLayer* layer = nullptr;
    for (EAGLLayer* candidate : m_Group->m_Layers)
    {
        if (bound != 0 && candidate->m_Renderbuffer == static_cast<uint32_t>(bound))
            layer = candidate;
    }
    if (layer == nullptr)
        return false;
    if (layer->m_Capture)
    {
        // A renderbuffer is read through a framebuffer, so a temporary one is attached and the
        // caller's read binding is put back afterwards.
        GLint readFramebuffer = 0;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
        GLuint copy = 0;
        glGenFramebuffers(1, &copy);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, copy);
        glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, layer->m_Renderbuffer);
        // Four bytes per pixel: 640 by 480 takes 1,228,800 bytes.
        layer->m_Pixels.assign(static_cast<size_t>(layer->m_StorageWidth) * layer->m_StorageHeight * 4, 0);
        glReadPixels(0, 0, layer->m_StorageWidth, layer->m_StorageHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                     layer->m_Pixels.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
        glDeleteFramebuffers(1, &copy);
    }
    else
    {
        // Without a readback, which itself waits for the drawing, the wait has to be explicit.
        glFinish();
    }
    ++layer->m_PresentCount;
    return true;
}
}
