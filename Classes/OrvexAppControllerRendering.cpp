/*
 * Chooses the rendering interface and drives the frames of the application controller.
 * SelectRenderingAPI must run first, since RenderingAPI and CallbackGfxInited go by its choice.
 * After that, each display-link tick queues one Repaint on the main queue, which performs an
 * engine frame unless the player is paused. Presents come back through OrvexPresentToAppController
 * to CallbackPresent, which hands them to the display manager.
 */
#include "Classes/Orvex/DisplayManager.h"
#include "Classes/Orvex/RenderingGLES.h"
#include "Classes/Orvex/RenderingMetal.h"
#include "Classes/OrvexAppController.h"
#include "Classes/OrvexInterface.h"
#include "Classes/ShellEnvironment.h"
#include "Classes/UI/OrvexView.h"
#include "Platform/Graphics/EAGL.h"
#include "Runtime/Player/PlayerLoop.h"

namespace
{
orvex::metal::Device* g_MetalDevice = nullptr;
// Set only together with a non-null g_MetalDevice: a framework that yields no device is unloaded
// again and this stays false.
bool g_MetalBundleLoaded = false;

}

void OrvexPresentToAppController(const OrvexFrameStats* stats)
{
    if (OrvexAppController* controller = GetAppController())
        controller->CallbackPresent(stats);
}

orvex::metal::Device* OrvexGetMetalDevice()
{
    return g_MetalDevice;
}

bool OrvexIsMetalFrameworkLoaded()
{
    return g_MetalBundleLoaded;
}

void OrvexAppController::CreateDisplayLink()
{
    // The helper clamps the rate to 1..60 before dividing, so a target of 0 counts as 30 and gives
    // 60 / 30 = 2, while 45 gives 1.
    const int interval = OrvexDisplayLinkIntervalForTargetFrameRate(GetTargetFrameRate());
    if (interval < 1)
        orvex::ui::StopWithAssertion("-[OrvexAppController(Rendering) createDisplayLink]", "animationFrameInterval >= 1");
    _displayLink = std::make_unique<orvex::ui::DisplayLink>([this](orvex::ui::DisplayLink&) { RepaintDisplayLink(); });
    _displayLink->SetFrameInterval(interval);
    _displayLink->AddToRunLoop(orvex::ui::RunLoop::Main());
}

void OrvexAppController::RepaintDisplayLink()
{
    // At most one frame queued or running: ticks meanwhile are dropped.
    _displayLink->SetPaused(true);
    // The queued block may run after the controller is gone, so it holds a weak reference. This
    // needs the controller to be owned by a shared_ptr.
    std::weak_ptr<OrvexAppController> self = std::static_pointer_cast<OrvexAppController>(shared_from_this());
    orvex::ui::RunLoop::DispatchAsyncMain([self] {
        std::shared_ptr<OrvexAppController> controller = self.lock();
        if (controller == nullptr)
            return;
        if (!_orvexAppInactive)
            controller->Repaint();
        // Checked again because the frame may have dropped the link. The link resumes even when
        // the inactive state skipped the frame, or no later tick would come.
        if (controller->_displayLink != nullptr)
            controller->_displayLink->SetPaused(false);
    });
}

void OrvexAppController::Repaint()
{
    CheckOrientationRequest();
    // Comes before OrvexPerformFrame, which fetches the main display's rendering buffers as it
    // starts the frame.
    if (_orvexView != nullptr)
        _orvexView->RecreateGLESSurfaceIfNeeded();
    OrvexShowPendingKeyboard();
    if (!OrvexIsPaused())
        OrvexPerformFrame();
}

void OrvexAppController::CallbackGfxInited()
{
    if (RenderingAPI() == apiMetal)
        InitRenderingMTL();
    else
        InitRenderingGLES();
    _gfxInited = true;
    ShouldAttachRenderDelegate();
    OrvexDisplaySurfaceBase* surface = _mainDisplay != nullptr ? _mainDisplay->GetSurface() : nullptr;
    if (_renderDelegate != nullptr)
        _renderDelegate->MainDisplayInited(surface);
    if (_orvexView != nullptr)
        _orvexView->RecreateGLESSurface();
    // Read again, since recreating the view's surface may have changed it.
    surface = _mainDisplay != nullptr ? _mainDisplay->GetSurface() : nullptr;
    if (surface != nullptr)
        surface->allowScreenshot = 1;
}

void OrvexAppController::CallbackPresent(const OrvexFrameStats*)
{
    if (IsOrvexPresentSuppressed() || _orvexAppInactive)
        return;
    if (DisplayManager::Exists())
        DisplayManager::Instance().Present();
}

void OrvexAppController::CallbackFramerateChange(int32_t targetFPS)
{
    // Unlike at creation, a rate of 0 gives interval 1 here, not 2; 25 gives 2 (2.4 cut down) and
    // 120 is raised from 0 to 1.
    if (_displayLink != nullptr)
        _displayLink->SetFrameInterval(OrvexDisplayLinkIntervalForFramerateChange(targetFPS));
}

void OrvexAppController::SelectRenderingAPI()
{
    if (OrvexSelectedRenderingAPI() != apiNone)
    {
        // The first choice stays: contexts and views are made for it.
        orvex::ui::ReportAssertion("-[OrvexAppController(Rendering) selectRenderingAPI]",
                                   "[OrvexAppController selectRenderingApi] called twice");
        return;
    }
    int apis[3] = {};
    const int count = OrvexGetRenderingAPIs(3, apis);
    int chosen = apiNone;
    // The list's order is the preference: the first interface that yields a device or context
    // wins, and a failed one falls through to the next.
    for (int i = 0; i < count && chosen == apiNone; ++i)
    {
        if (apis[i] == apiMetal)
        {
            if (!_ios80orNewer || !orvex::metal::LoadFrameworkBundle("/System/Library/Frameworks/Metal.framework"))
                continue;
            orvex::metal::CreateSystemDefaultDeviceFunction create = orvex::metal::LookupCreateSystemDefaultDevice();
            g_MetalDevice = create != nullptr ? create() : nullptr;
            if (g_MetalDevice != nullptr)
            {
                g_MetalBundleLoaded = true;
                chosen = apiMetal;
            }
            else
                orvex::metal::UnloadFrameworkBundle();
        }
        else if (apis[i] == apiOpenGLES3 || apis[i] == apiOpenGLES2)
        {
            if (apis[i] == apiOpenGLES3 && !_ios70orNewer)
                continue;
            std::shared_ptr<orvex::gfx::EAGLContext> context = orvex::gfx::EAGLContext::Create(apis[i]);
            if (context != nullptr)
            {
                OrvexSetRenderingContext(context);
                chosen = apis[i];
            }
        }
    }
    // When nothing worked this stores apiNone, so a later call tries again instead of reporting a
    // second selection.
    OrvexSetSelectedRenderingAPI(chosen);
}

int OrvexAppController::RenderingAPI() const
{
    const int api = OrvexSelectedRenderingAPI();
    if (api == apiNone)
        orvex::ui::ReportAssertion("-[OrvexAppController(Rendering) renderingAPI]",
                                   "[OrvexAppController renderingAPI] called before [OrvexAppController selectRenderingApi]");
    return api;
}

bool OrvexAppController::GetPaused() const
{
    return OrvexIsPaused();
}

void OrvexAppController::SetPaused(bool paused)
{
    // Also syncs the player preferences, on resuming as well as on pausing.
    OrvexSetPause(paused);
}
