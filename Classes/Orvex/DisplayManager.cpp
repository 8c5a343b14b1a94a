#include "Classes/Orvex/DisplayManager.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <cmath>

#include "Classes/Orvex/RenderingGLES.h"
#include "Classes/Orvex/RenderingMetal.h"
#include "Classes/Orvex/RenderingShell.h"
#include "Platform/Graphics/EAGL.h"
#include "Platform/Graphics/Metal.h"
#include "Platform/Services/FoundationValue.h"
#include "Platform/Services/Screen.h"
#include "Platform/Services/UIKit.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Settings/PlayerSettings.h"

using orvex::gfx::EAGLContext;
using orvex::gfx::EAGLLayer;
using orvex::gfx::Layer;
using orvex::ui::Screen;
using orvex::ui::View;
using orvex::ui::Window;

namespace
{
DisplayManager* g_DisplayManager = nullptr;

// ---- layers of views
struct ViewLayer
{
    std::weak_ptr<View> view;
    std::shared_ptr<Layer> layer;
};
std::vector<ViewLayer> g_ViewLayers;
OrvexViewLayerProvider g_ViewLayerProvider = nullptr;
OrvexRenderingViewFactory g_RenderingViewFactory = nullptr;

std::shared_ptr<Layer> Display_DefaultLayer(const std::shared_ptr<View>& view)
{
    g_ViewLayers.erase(std::remove_if(g_ViewLayers.begin(), g_ViewLayers.end(),
                                      [](const ViewLayer& entry) { return entry.view.expired(); }),
                       g_ViewLayers.end());
    for (const ViewLayer& entry : g_ViewLayers)
        if (entry.view.lock() == view)
            return entry.layer;
    std::shared_ptr<Layer> layer = orvex::gfx::CreateLayerForAPI(OrvexSelectedRenderingAPI());
    g_ViewLayers.push_back(ViewLayer{view, layer});
    return layer;
}

// The screen's scale to pixels: the native scale where the screen has one.
double Display_ScreenScale(const Screen& screen)
{
    return screen.HasNativeScale() ? screen.GetNativeScale() : screen.GetScale();
}

bool Display_ColorSpaceIsLinear()
{
    return GetActiveColorSpace() == 1;
}

// The records' interface operations.
OrvexDisplaySurfaceMTL* Display_MTL(OrvexDisplaySurfaceBase* surface)
{
    return surface->api == apiMetal ? static_cast<OrvexDisplaySurfaceMTL*>(surface) : nullptr;
}
OrvexDisplaySurfaceGLES* Display_GLES(OrvexDisplaySurfaceBase* surface)
{
    return surface->api != apiMetal ? static_cast<OrvexDisplaySurfaceGLES*>(surface) : nullptr;
}
void Display_CreateSystem(OrvexDisplaySurfaceBase* surface)
{
    if (OrvexDisplaySurfaceMTL* mtl = Display_MTL(surface))
        CreateSystemRenderingSurfaceMTL(mtl);
    else
        CreateSystemRenderingSurfaceGLES(Display_GLES(surface));
}
void Display_CreateColor(OrvexDisplaySurfaceBase* surface)
{
    if (OrvexDisplaySurfaceMTL* mtl = Display_MTL(surface))
        CreateRenderingSurfaceMTL(mtl);
    else
        CreateRenderingSurfaceGLES(Display_GLES(surface));
}
void Display_CreateDepth(OrvexDisplaySurfaceBase* surface)
{
    if (OrvexDisplaySurfaceMTL* mtl = Display_MTL(surface))
        CreateSharedDepthbufferMTL(mtl);
    else
        CreateSharedDepthbufferGLES(Display_GLES(surface));
}
void Display_CreateRecords(OrvexDisplaySurfaceBase* surface)
{
    if (OrvexDisplaySurfaceMTL* mtl = Display_MTL(surface))
        CreateRenderBuffersMTL(mtl);
    else
        CreateRenderBuffersGLES(Display_GLES(surface));
}

bool Display_HasSystemSurface(const OrvexDisplaySurfaceBase* surface)
{
    if (surface->api == apiMetal)
        return static_cast<const OrvexDisplaySurfaceMTL*>(surface)->systemColorRB != nullptr;
    return static_cast<const OrvexDisplaySurfaceGLES*>(surface)->systemFB != 0;
}

void (*g_CameraDetacher)(RenderSurfaceBase*, RenderSurfaceBase*) = nullptr;

}

// Cameras that drew into a display that goes away draw to the back buffer again.
void OrvexDetachCamerasFromDisplay(OrvexDisplaySurfaceBase* surface)
{
    if (surface->api != apiMetal)
    {
        OrvexDisplaySurfaceGLES* gles = static_cast<OrvexDisplaySurfaceGLES*>(surface);
        EAGLContextSetCurrentAutoRestore scope(gles->context.get());
        if (EAGLContext::GetCurrentContext() != nullptr)
            GLESCHK(glFinish());
    }
    if (g_CameraDetacher != nullptr)
        g_CameraDetacher(surface->renderingColorBuffer, surface->renderingDepthBuffer);
}

namespace
{

DisplayConnection* Display_ForScreenPointer(const void* screen)
{
    if (!DisplayManager::Exists())
        return nullptr;
    return DisplayManager::Instance().GetDisplay(static_cast<const Screen*>(screen));
}

void Display_EnsureInited(DisplayConnection& connection)
{
    if (connection.GetView() == nullptr)
        connection.CreateView(true);
    OrvexDisplaySurfaceBase* surface = connection.GetSurface();
    bool needed = surface == nullptr;
    if (!needed && surface->api == apiMetal)
        needed = static_cast<OrvexDisplaySurfaceMTL*>(surface)->layer == nullptr;
    else if (!needed)
        needed = static_cast<OrvexDisplaySurfaceGLES*>(surface)->systemFB == 0;
    if (!needed)
        return;
    RenderingSurfaceParams params;
    params.msaaSamples = 0;
    params.renderW = -1;
    params.renderH = -1;
    params.srgb = Display_ColorSpaceIsLinear() ? 1 : 0;
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    params.disableDepthAndStencil = settings != nullptr && settings->GetDisableDepthAndStencilBuffers() ? 1 : 0;
    params.useCVTextureCache = 0;
    connection.RecreateSurface(params);
    surface = connection.GetSurface();
    if (OrvexDisplaySurfaceMTL* mtl = Display_MTL(surface))
        StartFrameRenderingMTL(mtl);
    else
    {
        if (DisplayConnection* main = DisplayManager::Instance().GetMainDisplay())
        {
            if (main->GetSurface() != nullptr && main->GetSurface()->api != apiMetal)
                EAGLContext::SetCurrentContext(static_cast<OrvexDisplaySurfaceGLES*>(main->GetSurface())->context.get());
        }
        StartFrameRenderingGLES(static_cast<OrvexDisplaySurfaceGLES*>(surface));
    }
}
}

void OrvexSetDisplayCameraDetacher(void (*detacher)(RenderSurfaceBase* color, RenderSurfaceBase* depth))
{
    g_CameraDetacher = detacher;
}

void OrvexSetViewLayerProvider(OrvexViewLayerProvider provider)
{
    g_ViewLayerProvider = provider;
}

std::shared_ptr<Layer> OrvexLayerOfView(const std::shared_ptr<View>& view)
{
    if (view == nullptr)
        return nullptr;
    std::shared_ptr<Layer> layer = g_ViewLayerProvider != nullptr ? g_ViewLayerProvider(view) : Display_DefaultLayer(view);
    if (layer != nullptr)
    {
        // A view's layer has the view's bounds and scale.
        layer->SetBoundsSize(view->GetBounds().width, view->GetBounds().height);
        layer->SetContentsScale(view->GetContentScaleFactor());
    }
    return layer;
}

void OrvexSetRenderingViewFactory(OrvexRenderingViewFactory factory)
{
    g_RenderingViewFactory = factory;
}

// ---- DisplayConnection

DisplayConnection::DisplayConnection(const std::shared_ptr<Screen>& screen) : m_Screen(screen)
{
    m_Screen->SetCurrentMode(m_Screen->GetPreferredMode());
    m_Screen->SetOverscanCompensation(2);
    m_ScreenWidth = m_Screen->GetCurrentMode().width;
    m_ScreenHeight = m_Screen->GetCurrentMode().height;
}

DisplayConnection::~DisplayConnection()
{
    DestroySurface();
    m_View.reset();
    m_Window.reset();
}

void DisplayConnection::DestroySurface()
{
    if (m_Surface == nullptr)
        return;
    if (OrvexDisplaySurfaceMTL* mtl = Display_MTL(m_Surface))
    {
        DestroySystemRenderingSurfaceMTL(mtl);
        DestroyRenderingSurfaceMTL(mtl);
        DestroySharedDepthbufferMTL(mtl);
        DestroyRenderBuffersMTL(mtl);
        mtl->commandQueue.reset();
        mtl->layer.reset();
        ORVEX_DELETE(mtl, kMemDefault);
    }
    else
    {
        OrvexDisplaySurfaceGLES* surface = static_cast<OrvexDisplaySurfaceGLES*>(m_Surface);
        DestroySystemRenderingSurfaceGLES(surface);
        DestroyRenderingSurfaceGLES(surface);
        DestroySharedDepthbufferGLES(surface);
        DestroyRenderBuffersGLES(surface);
        surface->context.reset();
        surface->layer.reset();
        ORVEX_DELETE(surface, kMemDefault);
    }
    m_Surface = nullptr;
}

void DisplayConnection::CreateWithWindowAndView(const std::shared_ptr<Window>& window, const std::shared_ptr<View>& view)
{
    m_Window = window;
    m_View = view;
    std::shared_ptr<Layer> layer = OrvexLayerOfView(view);
    const double scale = view != nullptr ? view->GetContentScaleFactor() : 1.0;
    const double width = layer != nullptr ? layer->GetBoundsWidth() : 0.0;
    const double height = layer != nullptr ? layer->GetBoundsHeight() : 0.0;
    m_ScreenWidth = std::round(scale * width);
    m_ScreenHeight = std::round(scale * height);
}

void DisplayConnection::CreateView(bool useForRendering, bool showRightAway)
{
    if (m_Screen == Screen::Main())
    {
        orvex::ui::ReportAssertion("-[DisplayConnection createView:showRightAway:]",
                         "DisplayConnection for mainScreen should be created with createWithWindow:andView:");
        return;
    }
    if (m_View != nullptr)
        return;
    const orvex::ui::Rect bounds{0, 0, m_Screen->GetBoundsWidth(), m_Screen->GetBoundsHeight()};
    auto window = std::make_shared<Window>(bounds);
    std::shared_ptr<View> view;
    if (useForRendering && g_RenderingViewFactory != nullptr)
        view = g_RenderingViewFactory(bounds);
    if (view == nullptr)
        view = std::make_shared<View>(bounds);
    view->SetContentScaleFactor(Display_ScreenScale(*m_Screen));
    window->SetScreen(m_Screen.get());
    CreateWithWindowAndView(window, view);
    if (showRightAway)
    {
        window->AddSubview(view);
        window->MakeKeyAndVisible();
    }
}

void DisplayConnection::ShouldShowWindow(bool show)
{
    if (m_Window == nullptr)
        return;
    if (!show)
        m_Window->SetHidden(true);
    m_Window->SetScreen(show ? m_Screen.get() : nullptr);
}

void DisplayConnection::InitRendering()
{
    if (m_Surface != nullptr)
        return;
    const int api = OrvexSelectedRenderingAPI();
    std::shared_ptr<Layer> layer = OrvexLayerOfView(m_View);
    if (api == apiMetal)
    {
        OrvexDisplaySurfaceMTL* surface = ORVEX_NEW(OrvexDisplaySurfaceMTL, kMemDefault)();
        surface->layer = std::dynamic_pointer_cast<orvex::metal::MetalLayer>(layer);
        surface->device = orvex::metal::CreateSystemDefaultDevice();
        if (surface->device != nullptr)
            surface->commandQueue = surface->device->NewCommandQueue();
        surface->api = apiMetal;
        m_Surface = surface;
        return;
    }
    OrvexDisplaySurfaceGLES* surface = ORVEX_NEW(OrvexDisplaySurfaceGLES, kMemDefault)();
    surface->layer = std::dynamic_pointer_cast<EAGLLayer>(layer);
    const std::shared_ptr<EAGLContext>& main = OrvexGetRenderingContext();
    if (main != nullptr)
        surface->context = EAGLContext::Create(main->GetAPI(), main->GetSharegroup());
    surface->api = api;
    m_Surface = surface;
}

OrvexDisplaySurfaceGLES* DisplayConnection::GetSurfaceGLES() const
{
    if (m_Surface != nullptr && m_Surface->api == apiMetal)
        orvex::ui::StopWithAssertion("-[DisplayConnection surfaceGLES]", "_surface->api != apiMetal");
    return static_cast<OrvexDisplaySurfaceGLES*>(m_Surface);
}

OrvexDisplaySurfaceMTL* DisplayConnection::GetSurfaceMTL() const
{
    if (m_Surface == nullptr || m_Surface->api != apiMetal)
        orvex::ui::StopWithAssertion("-[DisplayConnection surfaceMTL]", "_surface->api == apiMetal");
    return static_cast<OrvexDisplaySurfaceMTL*>(m_Surface);
}

void DisplayConnection::RecreateSurface(const RenderingSurfaceParams& params)
{
    InitRendering();
    OrvexDisplaySurfaceBase* surface = m_Surface;
    m_LastRecreate = RecreateReport();

    std::shared_ptr<Layer> layer = OrvexLayerOfView(m_View);
    const double scale = Display_ScreenScale(*m_Screen);
    const double systemWidth = (layer != nullptr ? layer->GetBoundsWidth() : 0.0) * scale;
    const double systemHeight = (layer != nullptr ? layer->GetBoundsHeight() : 0.0) * scale;
    m_ScreenWidth = systemWidth;
    m_ScreenHeight = systemHeight;
    // Compared as stored: a fractional size would otherwise never match.
    const uint32_t newSystemW = static_cast<uint32_t>(systemWidth);
    const uint32_t newSystemH = static_cast<uint32_t>(systemHeight);

    const bool systemSizeChanged = newSystemW != surface->systemW || newSystemH != surface->systemH;
    const bool msaaChanged = supportsMSAA && params.msaaSamples != surface->msaaSamples;
    const bool renderingSizeChanged =
        systemSizeChanged || (params.renderW >= 1 && static_cast<uint32_t>(params.renderW) != surface->targetW) ||
        (params.renderH >= 1 && static_cast<uint32_t>(params.renderH) != surface->targetH) ||
        (params.renderW < 1 && surface->targetW != surface->systemW) ||
        (params.renderH < 1 && surface->targetH != surface->systemH);
    bool recreateColor = false, recreateDepth = false;
    if (renderingSizeChanged)
        recreateColor = recreateDepth = true;
    else
    {
        recreateColor = msaaChanged || params.useCVTextureCache != surface->useCVTextureCache;
        recreateDepth = msaaChanged || params.disableDepthAndStencil != surface->disableDepthAndStencil;
    }

    surface->disableDepthAndStencil = params.disableDepthAndStencil;
    surface->systemW = newSystemW;
    surface->systemH = newSystemH;
    surface->targetW = params.renderW >= 1 ? static_cast<uint32_t>(params.renderW) : newSystemW;
    surface->targetH = params.renderH >= 1 ? static_cast<uint32_t>(params.renderH) : newSystemH;
    surface->msaaSamples = supportsMSAA ? params.msaaSamples : 0;
    surface->useCVTextureCache = params.useCVTextureCache;
    surface->srgb = params.srgb;

    const bool recreateSystem = systemSizeChanged || !Display_HasSystemSurface(surface);
    if (recreateSystem)
        Display_CreateSystem(surface);
    if (recreateColor)
        Display_CreateColor(surface);
    if (recreateDepth)
        Display_CreateDepth(surface);
    // The records name the depth buffer too: a new one alone needs them rebuilt.
    const bool recreateRecords = recreateSystem || recreateColor || recreateDepth;
    if (recreateRecords)
        Display_CreateRecords(surface);
    m_LastRecreate.systemSurface = recreateSystem;
    m_LastRecreate.colorSurface = recreateColor;
    m_LastRecreate.depthBuffer = recreateDepth;
    m_LastRecreate.renderBuffers = recreateRecords;
}

void DisplayConnection::Present()
{
    if (m_Surface != nullptr && m_Surface->api == apiMetal)
    {
        OrvexDisplaySurfaceMTL* surface = static_cast<OrvexDisplaySurfaceMTL*>(m_Surface);
        // A frame without a drawable texture draws nothing on this display.
        if (surface->systemColorRB != nullptr)
        {
            PreparePresentMTL(surface);
            PresentMTL(surface);
        }
    }
    else if (m_Surface != nullptr)
    {
        OrvexDisplaySurfaceGLES* surface = static_cast<OrvexDisplaySurfaceGLES*>(m_Surface);
        // Without a context or a drawable there is nothing to resolve or show.
        if (surface->context != nullptr && surface->systemColorRB != 0)
        {
            PreparePresentGLES(surface);
            PresentGLES(surface);
        }
    }
    if (m_NeedRecreateSurface && m_Surface != nullptr)
    {
        RenderingSurfaceParams params;
        params.msaaSamples = m_Surface->msaaSamples;
        params.renderW = static_cast<int32_t>(m_RequestedWidth);
        params.renderH = static_cast<int32_t>(m_RequestedHeight);
        params.srgb = m_Surface->srgb;
        params.disableDepthAndStencil = m_Surface->disableDepthAndStencil;
        params.useCVTextureCache = m_Surface->cvTextureCache != nullptr ? 1 : 0;
        RecreateSurface(params);
        m_NeedRecreateSurface = false;
        m_RequestedWidth = m_Surface->targetW;
        m_RequestedHeight = m_Surface->targetH;
    }
}

void DisplayConnection::RequestRenderingResolution(double width, double height)
{
    m_RequestedWidth = width;
    m_RequestedHeight = height;
    m_NeedRecreateSurface = true;
}

// ---- DisplayManager

void DisplayManager::Initialize()
{
    if (g_DisplayManager != nullptr)
    {
        orvex::ui::ReportAssertion("+[DisplayManager Initialize]", "[DisplayManager Initialize] called after creating handler");
        return;
    }
    g_DisplayManager = new DisplayManager();
}

DisplayManager& DisplayManager::Instance()
{
    if (g_DisplayManager == nullptr)
        g_DisplayManager = new DisplayManager();
    return *g_DisplayManager;
}

bool DisplayManager::Exists()
{
    return g_DisplayManager != nullptr;
}

void DisplayManager::DestroyForTests()
{
    delete g_DisplayManager;
    g_DisplayManager = nullptr;
}

DisplayManager::DisplayManager()
{
    auto& center = orvex::foundation::NotificationCenter::Default();
    center.AddObserver(this, orvex::ui::kScreenDidConnectNotification,
                       [this](const orvex::foundation::Notification& n) { ScreenDidConnect(n); });
    center.AddObserver(this, orvex::ui::kScreenDidDisconnectNotification,
                       [this](const orvex::foundation::Notification& n) { ScreenDidDisconnect(n); });
    for (const std::shared_ptr<Screen>& screen : Screen::Screens())
        RegisterScreen(screen);
    m_MainDisplay = GetDisplay(Screen::Main().get());
}

DisplayManager::~DisplayManager()
{
    orvex::foundation::NotificationCenter::Default().RemoveObserver(this);
    m_MainDisplay = nullptr;
    m_Connections.clear();
}

void DisplayManager::RegisterScreen(const std::shared_ptr<Screen>& screen)
{
    if (screen == nullptr)
        return;
    for (Entry& entry : m_Connections)
    {
        if (entry.screen == screen)
        {
            entry.connection = std::make_unique<DisplayConnection>(screen);
            return;
        }
    }
    m_Connections.push_back(Entry{screen, std::make_unique<DisplayConnection>(screen)});
}

DisplayConnection* DisplayManager::GetDisplay(const Screen* screen) const
{
    for (const Entry& entry : m_Connections)
        if (entry.screen.get() == screen)
            return entry.connection.get();
    return nullptr;
}

DisplayConnection* DisplayManager::ObjectForKeyedSubscript(const void* key) const
{
    for (const std::shared_ptr<Screen>& screen : Screen::Screens())
        if (screen.get() == key)
            return GetDisplay(screen.get());
    for (const Entry& entry : m_Connections)
        if (entry.screen.get() == key)
            return entry.connection.get();
    orvex::ui::ReportAssertion("-[DisplayManager objectForKeyedSubscript:]", "DisplayManager allows only UIScreen as subscript");
    return nullptr;
}

void DisplayManager::EnumerateDisplays(const std::function<void(DisplayConnection&)>& block) const
{
    for (const Entry& entry : m_Connections)
        if (entry.connection->GetSurface() != nullptr)
            block(*entry.connection);
}

void DisplayManager::StartFrameRendering()
{
    EnumerateDisplays([](DisplayConnection& display) {
        if (OrvexDisplaySurfaceMTL* mtl = Display_MTL(display.GetSurface()))
            StartFrameRenderingMTL(mtl);
        else
            StartFrameRenderingGLES(Display_GLES(display.GetSurface()));
    });
}

void DisplayManager::EndFrameRendering()
{
    EnumerateDisplays([](DisplayConnection& display) {
        if (OrvexDisplaySurfaceMTL* mtl = Display_MTL(display.GetSurface()))
            EndFrameRenderingMTL(mtl);
        else
            EndFrameRenderingGLES(Display_GLES(display.GetSurface()));
    });
}

void DisplayManager::Present()
{
    EnumerateDisplays([](DisplayConnection& display) { display.Present(); });
}

void DisplayManager::ScreenDidConnect(const orvex::foundation::Notification& notification)
{
    for (const std::shared_ptr<Screen>& screen : Screen::Screens())
        if (screen.get() == notification.object)
            RegisterScreen(screen);
    UpdateDisplayListInOrvex();
}

void DisplayManager::ScreenDidDisconnect(const orvex::foundation::Notification& notification)
{
    auto found = std::find_if(m_Connections.begin(), m_Connections.end(),
                              [&](const Entry& entry) { return entry.screen.get() == notification.object; });
    if (found != m_Connections.end())
    {
        if (found->connection->GetSurface() != nullptr)
            OrvexDetachCamerasFromDisplay(found->connection->GetSurface());
        if (m_MainDisplay == found->connection.get())
            m_MainDisplay = nullptr;
        m_Connections.erase(found);
    }
    UpdateDisplayListInOrvex();
}

void DisplayManager::UpdateDisplayListInOrvex()
{
    OrvexRecreateDisplayList();
}

void OrvexRecreateDisplayList()
{
    RaiseShellEvent(kShellEventDisplaysChanged);
    DisplayManager& manager = DisplayManager::Instance();
    std::vector<const Screen*> screens;
    for (const std::shared_ptr<Screen>& screen : Screen::Screens())
        if (manager.DisplayAvailable(screen.get()))
            screens.push_back(screen.get());
    const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses();
    ScriptingMethodPtr method = known != nullptr ? known->display_RecreateDisplayList : nullptr;
    if (method == nullptr || known->intPtr == nullptr)
        return;
    ScriptingArrayPtr array = ScriptingArrayNew(known->intPtr, sizeof(intptr_t), screens.size());
    for (size_t i = 0; i < screens.size(); ++i)
        *ScriptingArrayElement<intptr_t>(array, i) = reinterpret_cast<intptr_t>(screens[i]);
    ScriptingInvocation invocation(method);
    invocation.AddArray(array);
    invocation.Invoke();
}

// ---- flat display API

int OrvexDisplayCount()
{
    return DisplayManager::Instance().GetDisplayCount();
}

bool OrvexDisplayAvailable(const void* screen)
{
    return Display_ForScreenPointer(screen) != nullptr;
}

void OrvexGetDisplaySystemExtents(const void* screen, int* width, int* height)
{
    DisplayConnection* connection = Display_ForScreenPointer(screen);
    if (connection == nullptr)
        return;
    Display_EnsureInited(*connection);
    if (width != nullptr)
        *width = static_cast<int>(connection->GetSurface()->systemW);
    if (height != nullptr)
        *height = static_cast<int>(connection->GetSurface()->systemH);
}

void OrvexGetDisplayRenderingExtents(const void* screen, int* width, int* height)
{
    OrvexGetDisplaySystemExtents(screen, width, height);
}

void OrvexGetDisplayRenderingBuffers(const void* screen, RenderSurfaceBase** color, RenderSurfaceBase** depth)
{
    DisplayConnection* connection = Display_ForScreenPointer(screen);
    if (connection == nullptr)
        return;
    Display_EnsureInited(*connection);
    if (color != nullptr)
        *color = connection->GetSurface()->renderingColorBuffer;
    if (depth != nullptr)
        *depth = connection->GetSurface()->renderingDepthBuffer;
}

void OrvexSetDisplayRenderingResolution(const void* screen, int width, int height)
{
    DisplayConnection* connection = Display_ForScreenPointer(screen);
    if (connection == nullptr)
        return;
    Display_EnsureInited(*connection);
    if (connection == DisplayManager::Instance().GetMainDisplay())
        OrvexRequestRenderingResolution(static_cast<unsigned>(width), static_cast<unsigned>(height));
    else
        connection->RequestRenderingResolution(width, height);
}

void* OrvexGetMainScreenContextGLES()
{
    DisplayConnection* main = DisplayManager::Exists() ? DisplayManager::Instance().GetMainDisplay() : nullptr;
    if (main == nullptr || main->GetSurface() == nullptr || main->GetSurface()->api == apiMetal)
        return nullptr;
    return static_cast<OrvexDisplaySurfaceGLES*>(main->GetSurface())->context.get();
}

void* OrvexGetContextEAGL()
{
    return OrvexGetMainScreenContextGLES();
}

void OrvexStartFrameRenderingAllDisplays()
{
    DisplayManager::Instance().StartFrameRendering();
}

void OrvexActivateDisplay(const void*, int, int, int)
{
}

void OrvexSetDisplayParams(const void*, int, int, int, int)
{
}

int OrvexRelativeMouseAt(int, int, int* displayX, int* displayY)
{
    if (displayX != nullptr)
        *displayX = 0;
    if (displayY != nullptr)
        *displayY = 0;
    return 0;
}

RenderSurfaceBase* OrvexGetExtraDisplayRenderTarget()
{
    return nullptr;
}

bool OrvexIsDisplayActiveForRendering(int displayIndex)
{
    return displayIndex == 0;
}

void OrvexRequestRenderingResolution(unsigned width, unsigned height)
{
    PrintConsole("Requesting Resolution: %ux%u\n", width, height);
    if (ScreenManager* screen = GetScreenManagerPtr())
        screen->RequestResolution(static_cast<int>(width), static_cast<int>(height), 1, -1);
}
