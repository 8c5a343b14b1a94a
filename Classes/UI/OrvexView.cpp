/*
 * Keeps the engine's drawing surface in step with the view that shows it. Layout records the size
 * and raises a flag when it changed; DidRotate or RecreateGLESSurfaceIfNeeded acts on that flag
 * later. Recreation gathers the wanted parameters, shows them to the render plugin, rebuilds the
 * main display's surface and, once the engine has started, runs a frame into it with presentation
 * suppressed. Touches go straight to the shell's touch input, and the last presented frame can be
 * read back as an image.
 */
#include "Classes/UI/OrvexView.h"

#include <algorithm>
#include <cmath>

#include "Classes/LifeCycleListener.h"
#include "Classes/OrvexAppController.h"
#include "Classes/OrvexInterface.h"
#include "Classes/Orvex/TouchInput.h"
#include "Classes/ShellEnvironment.h"
#include "Classes/Orvex/DisplayManager.h"
#include "Classes/Orvex/RenderingGLES.h"
#include "Platform/Graphics/EAGL.h"
#include "Platform/Services/Image.h"
#include "Classes/UI/OrientationSupport.h"
#include "Platform/Services/Screen.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Settings/PlayerSettings.h"

namespace
{
// Null until InitializeForAPI picks a layer kind, and also for an interface that has none;
// LayerClass turns null into an empty string.
const char* g_LayerClass = nullptr;
bool g_PresentSuppressed = false;

// The anti-aliasing of the current quality level, 0..4; 0 without settings.
int WantedMultisampleCount()
{
    int value = 0;
    if (!GetCurrentAntiAliasing(value))
        return 0;
    return std::clamp(value, 0, 4);
}

bool WantsNoDepthAndStencil()
{
    PlayerSettings* settings = GetPlayerSettingsPtr();
    return settings != nullptr && settings->GetDisableDepthAndStencilBuffers();
}
}

namespace
{
std::shared_ptr<orvex::ui::View> MakeRenderingView(const orvex::ui::Rect& frame)
{
    return std::make_shared<OrvexRenderingView>(frame);
}
}

void OrvexRenderingView::InitializeForAPI(int api)
{
    // External displays render through views of this class too.
    OrvexSetRenderingViewFactory(&MakeRenderingView);
    if (api == apiOpenGLES2 || api == apiOpenGLES3)
        g_LayerClass = "CAEAGLLayer";
    else if (api == apiMetal)
        g_LayerClass = "CAMetalLayer";
    else
        g_LayerClass = nullptr;
}

const char* OrvexRenderingView::LayerClass()
{
    return g_LayerClass != nullptr ? g_LayerClass : "";
}

OrvexView::OrvexView(const orvex::ui::Rect& frame, double scale) : OrvexRenderingView(frame)
{
    InitImpl(frame, scale);
}

std::shared_ptr<OrvexView> OrvexView::InitFromMainScreen()
{
    const std::shared_ptr<orvex::ui::Screen>& screen = orvex::ui::Screen::Main();
    return std::make_shared<OrvexView>(orvex::ui::Rect{0, 0, screen->GetBoundsWidth(), screen->GetBoundsHeight()},
                                       screen->GetNativeScale());
}

void OrvexView::InitImpl(const orvex::ui::Rect& frame, double scale)
{
    SetMultipleTouchEnabled(true);
    SetExclusiveTouch(true);
    // The scale must be set before OnUpdateSurfaceSize, which reads it back to turn points into
    // pixels.
    SetContentScaleFactor(scale);
    SetAccessibilityElement(true);
    SetAccessibilityTraits(orvex::ui::kAccessibilityTraitAllowsDirectInteraction);
    OnUpdateSurfaceSize(orvex::ui::Size{frame.width, frame.height});
}

void OrvexView::OnUpdateSurfaceSize(const orvex::ui::Size& size)
{
    _surfaceSize = size;
    const double scale = GetContentScaleFactor();
    // The cast cuts off the fraction: 375.5 points at scale 3 make 1126.5, so 1126 pixels. The
    // orientation returned by the engine call replaces the stored one.
    const int width = static_cast<int>(size.width * scale);
    const int height = static_cast<int>(size.height * scale);
    _curOrientation = OrvexUpdateSurfaceSize(width, height, _curOrientation);
}

void OrvexView::LayoutSubviews()
{
    const orvex::ui::Rect& bounds = GetBounds();
    // This comparison has to come before OnUpdateSurfaceSize, which overwrites _surfaceSize; after
    // it the sizes would match and the flag would not be raised.
    if (bounds.width != _surfaceSize.width || bounds.height != _surfaceSize.height)
        _recreateView = true;
    OnUpdateSurfaceSize(orvex::ui::Size{bounds.width, bounds.height});
    // The loop walks a copy of the subview list, so a listener may add or remove subviews during
    // its own layout without invalidating the iteration.
    for (const std::shared_ptr<orvex::ui::View>& subview : std::vector<std::shared_ptr<orvex::ui::View>>(GetSubviews()))
        if (auto* listener = dynamic_cast<OrvexViewLayoutListener*>(subview.get()))
            listener->OnOrvexUpdateViewLayout();
    OrvexRenderingView::LayoutSubviews();
}

void OrvexView::WillRotateToOrientation(int to, int from)
{
    // With no known starting orientation there is no turn to apply, so the target is taken as it
    // is. Otherwise the content turns by the same angle as the interface: going from 1 to 3 is 90
    // degrees, which moves content at 1 to 3 and content at 2 to 4.
    if (from == 0)
        _curOrientation = ConvertToOrvexScreenOrientation(to);
    else
        _curOrientation = OrientationAfterTransform(
            _curOrientation,
            TransformBetweenOrientations(ConvertToOrvexScreenOrientation(from), ConvertToOrvexScreenOrientation(to)));
}

void OrvexView::DidRotate()
{
    // The flag comes from LayoutSubviews, so layout with the new bounds has to run before this
    // call for the surface to follow the rotation.
    if (!_recreateView)
        return;
    RecreateGLESSurface();
    // Recreation has already run a frame with presentation suppressed; this further frame runs
    // with suppression off again.
    if (_orvexEngineStarted && !OrvexIsPaused())
        OrvexPerformFrame();
}

void OrvexView::RecreateGLESSurfaceIfNeeded()
{
    const OrvexDisplaySurfaceBase* surface = OrvexMainDisplaySurface();
    // A raised flag or a missing surface goes straight to recreation. Otherwise the surface is
    // kept if its size, depth setting and colour space still match what is wanted now.
    if (!_recreateView && surface != nullptr)
    {
        int width = 0, height = 0;
        OrvexGetRenderingSize(&width, &height);
        bool same = static_cast<int>(surface->targetW) == width && static_cast<int>(surface->targetH) == height &&
                    (surface->disableDepthAndStencil != 0) == WantsNoDepthAndStencil() &&
                    (surface->srgb != 0) == IsLinearColorSpace();
        // The sample count matters only where multisampling is supported; elsewhere a changed
        // quality level does not by itself force a rebuild.
        if (same && supportsMSAA)
            same = surface->msaaSamples == WantedMultisampleCount();
        if (same)
            return;
    }
    RecreateGLESSurface();
}

void OrvexView::RecreateGLESSurface()
{
    // Before graphics start-up there is nothing to rebuild, yet the flag below is still cleared.
    if (_gfxInited)
    {
        int width = 0, height = 0;
        OrvexGetRenderingSize(&width, &height);
        RenderingSurfaceParams params = {};
        params.msaaSamples = WantedMultisampleCount();
        params.renderW = width;
        params.renderH = height;
        params.srgb = IsLinearColorSpace() ? 1 : 0;
        params.disableDepthAndStencil = WantsNoDepthAndStencil() ? 1 : 0;
        params.useCVTextureCache = 0;

        OrvexAppController* controller = GetAppController();
        RenderPluginDelegate* delegate = controller != nullptr ? controller->GetRenderDelegate().get() : nullptr;
        // The delegate gets a pointer to the parameters before they are used, so what it changes
        // there reaches RecreateSurface.
        if (delegate != nullptr && delegate->RespondsTo(kListenOnBeforeMainDisplaySurfaceRecreate))
            delegate->OnBeforeMainDisplaySurfaceRecreate(&params);
        if (controller != nullptr && controller->GetMainDisplay() != nullptr)
        {
            DisplayConnection* display = controller->GetMainDisplay();
            display->RecreateSurface(params);
            OrvexDisplaySurfaceBase* surface = display->GetSurface();
            // The rebuilt surface has new buffers, and the engine is told of them before the
            // delegate's after-call and before the next frame draws.
            OrvexMainDisplaySurfaceRecreated(surface->renderingColorBuffer, surface->renderingDepthBuffer);
        }
        if (delegate != nullptr && delegate->RespondsTo(kListenOnAfterMainDisplaySurfaceRecreate))
            delegate->OnAfterMainDisplaySurfaceRecreate();
        ++m_RecreateCount;
        if (_orvexEngineStarted)
            OrvexRunFrameWithoutPresent();
    }
    _recreateView = false;
}

bool IsOrvexPresentSuppressed()
{
    return g_PresentSuppressed;
}

void OrvexRunFrameWithoutPresent()
{
    g_PresentSuppressed = true;
    if (!OrvexIsPaused())
        OrvexPerformFrame();
    g_PresentSuppressed = false;
}

void OrvexView::TouchesBegan(const orvex::ui::TouchSet& touches, const orvex::ui::TouchEvent& event)
{
    ShellTouchesBegan(touches, event);
}

void OrvexView::TouchesMoved(const orvex::ui::TouchSet& touches, const orvex::ui::TouchEvent& event)
{
    ShellTouchesMoved(touches, event);
}

void OrvexView::TouchesEnded(const orvex::ui::TouchSet& touches, const orvex::ui::TouchEvent& event)
{
    ShellTouchesEnded(touches, event);
}

void OrvexView::TouchesCancelled(const orvex::ui::TouchSet& touches, const orvex::ui::TouchEvent& event)
{
    ShellTouchesCancelled(touches, event);
}

std::shared_ptr<const orvex::ui::Image> OrvexView::GetLayerContents() const
{
    if (!DisplayManager::Exists())
        return nullptr;
    DisplayConnection* display = DisplayManager::Instance().GetMainDisplay();
    OrvexDisplaySurfaceBase* surface = display != nullptr ? display->GetSurface() : nullptr;
    // The static_cast below relies on this check: what remains after ruling out no interface and
    // Metal is handled as an OpenGL ES surface.
    if (surface == nullptr || surface->api == apiNone || surface->api == apiMetal)
        return nullptr;
    const std::shared_ptr<orvex::gfx::EAGLLayer>& layer = static_cast<OrvexDisplaySurfaceGLES*>(surface)->layer;
    if (layer == nullptr)
        return nullptr;
    // The present count serves as the cache key: until the layer presents again, callers share the
    // same image and no pixels are copied.
    if (layer->GetPresentCount() == m_FramePresent)
        return m_Frame;
    const std::vector<uint8_t>& pixels = layer->GetPresentedPixels();
    const int width = layer->GetStorageWidth(), height = layer->GetStorageHeight();
    // The buffer must hold exactly four bytes per pixel, or the row copy would run outside it.
    // Failing here leaves the cached count alone, so the next call tries again.
    if (width <= 0 || height <= 0 || pixels.size() != size_t(width) * size_t(height) * 4)
        return nullptr;
    m_FramePresent = layer->GetPresentCount();
    auto frame = std::make_shared<orvex::ui::Image>();
    frame->SetSize(width, height);
    // The drawable's rows come bottom first.
    const size_t row = size_t(width) * 4;
    // Rows are flipped while copying: with a height of 480, output row 0 takes stored row 479 and
    // output row 479 takes stored row 0.
    for (int y = 0; y < height; ++y)
        std::copy(pixels.begin() + std::ptrdiff_t(size_t(height - 1 - y) * row),
                  pixels.begin() + std::ptrdiff_t(size_t(height - y) * row),
                  frame->MutablePixels() + size_t(y) * row);
    m_Frame = frame;
    return m_Frame;
}
