/*
 * Chooses which controller holds the engine view, moves that view between controllers when the
 * orientation changes, and takes the app from splash to game. Slot 0 of
 * _viewControllerForOrientation keeps the autorotating controller and slots 1 to 4 the locked
 * ones, each made on first use and reused. CreateUI runs first and leaves the splash in front;
 * ShowGameUI then brings the engine view forward. CheckOrientationRequest compares what the engine
 * asks for with _rootController, and either returns to slot 0 or goes through OrientInterface to a
 * locked controller.
 */
#include <cmath>

#include "Classes/OrvexAppController.h"
#include "Classes/OrvexInterface.h"
#include "Classes/ShellEnvironment.h"
#include "Classes/UI/Keyboard.h"
#include "Classes/UI/OrientationSupport.h"
#include "Classes/UI/OrvexView.h"
#include "Classes/UI/OrvexViewControllers.h"
#include "Classes/UI/SplashScreen.h"
#include "Platform/Services/FoundationValue.h"
#include "Platform/Services/Screen.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Player/ScreenManager.h"

using orvex::ui::ViewController;

std::shared_ptr<OrvexView> OrvexAppController::CreateOrvexView()
{
    return OrvexView::InitFromMainScreen();
}

std::shared_ptr<ViewController> OrvexAppController::CreateAutorotatingOrvexViewController()
{
    return std::make_shared<OrvexDefaultViewController>();
}

// The codes are those the controllers return from GetInterfaceOrientation: 3 is landscape right
// and 4 is landscape left. Any other code is reported and gives null.
std::shared_ptr<ViewController> OrvexAppController::CreateOrvexViewControllerForOrientation(int orientation)
{
    switch (orientation)
    {
        case 1:
            return std::make_shared<OrvexPortraitOnlyViewController>();
        case 2:
            return std::make_shared<OrvexPortraitUpsideDownOnlyViewController>();
        case 3:
            return std::make_shared<OrvexLandscapeRightOnlyViewController>();
        case 4:
            return std::make_shared<OrvexLandscapeLeftOnlyViewController>();
        default:
            orvex::ui::ReportAssertion("-[OrvexAppController(ViewHandling) createOrvexViewControllerForOrientation:]",
                                       "bad UIInterfaceOrientation provided");
            return nullptr;
    }
}

std::shared_ptr<ViewController> OrvexAppController::CreateRootViewControllerForOrientation(int orientation)
{
    if (orientation <= 0 || orientation > 4)
        orvex::ui::ReportAssertion("-[OrvexAppController(ViewHandling) createRootViewControllerForOrientation:]",
                                   "Bad UIInterfaceOrientation provided");
    // Five slots: a code outside them has no controller.
    if (orientation < 0 || orientation > 4)
        return nullptr;
    // Slot 0 is the autorotating controller, made only by CreateRootViewController.
    if (orientation != 0 && _viewControllerForOrientation[orientation] == nullptr)
        _viewControllerForOrientation[orientation] = CreateOrvexViewControllerForOrientation(orientation);
    return _viewControllerForOrientation[orientation];
}

std::shared_ptr<ViewController> OrvexAppController::CreateRootViewController()
{
    std::shared_ptr<ViewController> controller;
    if (OrvexShouldAutorotate())
    {
        if (_viewControllerForOrientation[0] == nullptr)
            _viewControllerForOrientation[0] = CreateAutorotatingOrvexViewController();
        controller = _viewControllerForOrientation[0];
    }
    else
        controller = CreateRootViewControllerForOrientation(ConvertToIosScreenOrientation(OrvexRequestedScreenOrientation()));
    // While no orientation is known yet, the controller's own is taken and the engine view is told
    // of it through UpdateAppOrientation. Once _curOrientation is set, this step is skipped.
    if (_curOrientation == 0 && controller != nullptr)
        UpdateAppOrientation(ConvertToOrvexScreenOrientation(controller->GetInterfaceOrientation()));
    return controller;
}

// _orvexView must exist by now. It becomes _rootView, the view that later transitions hand from
// one controller to the next.
void OrvexAppController::WillStartWithViewController(const std::shared_ptr<ViewController>& controller)
{
    _orvexView->SetContentScaleFactor(orvex::ui::Screen::Main()->GetNativeScale());
    _orvexView->SetAutoresizingMask(orvex::ui::kAutoresizingFlexibleWidth | orvex::ui::kAutoresizingFlexibleHeight);
    _rootView = _orvexView;
    if (controller != nullptr)
    {
        controller->SetView(_rootView);
        controller->SetWantsFullScreenLayout(true);
    }
}

void OrvexAppController::WillTransitionToViewController(const std::shared_ptr<ViewController>& to,
                                                        const std::shared_ptr<ViewController>& from)
{
    // The old controller gives up the view first, since a view belongs to one controller at a
    // time. If both are the same controller it still ends up with the view, which the reverse
    // order would take away.
    if (from != nullptr)
        from->SetView(nullptr);
    if (to != nullptr)
        to->SetView(_rootView);
}

void OrvexAppController::TransitionToViewController(const std::shared_ptr<ViewController>& controller)
{
    WillTransitionToViewController(controller, _rootController);
    _rootController = controller;
    if (_window != nullptr)
        _window->SetRootViewController(controller);
    if (_rootView != nullptr)
        _rootView->LayoutSubviews();
}

void OrvexAppController::UpdateAppOrientation(int orientation)
{
    _curOrientation = orientation;
    if (_orvexView != nullptr)
    {
        _orvexView->WillRotateToOrientation(orientation, 0);
        _orvexView->DidRotate();
        // The engine's screen takes the view's orientation only from a
        // layout, and none follows at launch before the first scene loads:
        // without this the scene starts on an Unknown orientation, and the
        // tracking kit places the camera image as for no portrait turn.
        _orvexView->OnUpdateSurfaceSize(_orvexView->GetSurfaceSize());
    }
}

void OrvexAppController::InterfaceWillChangeOrientationTo(int orientation)
{
    const int old = static_cast<int>(_curOrientation);
    _curOrientation = orientation;
    if (_orvexView != nullptr)
        _orvexView->WillRotateToOrientation(orientation, old);
}

void OrvexAppController::InterfaceDidChangeOrientationFrom(int)
{
    if (_orvexView != nullptr)
        _orvexView->DidRotate();
}

std::shared_ptr<orvex::ui::View> OrvexAppController::CreateSnapshotView()
{
    return _rootView != nullptr ? _rootView->SnapshotAfterScreenUpdates(true) : nullptr;
}

void OrvexAppController::CreateUI()
{
    static const char* const kFunction = "-[OrvexAppController(ViewHandling) createUI]";
    if (_orvexView == nullptr)
        orvex::ui::ReportAssertion(kFunction, "_orvexView should be inited at this point");
    if (_window == nullptr)
        orvex::ui::ReportAssertion(kFunction, "_window should be inited at this point");

    _rootController = CreateRootViewController();
    WillStartWithViewController(_rootController);
    if (_rootView == nullptr)
        orvex::ui::ReportAssertion(kFunction, "_rootView  should be inited at this point");
    if (_rootController == nullptr)
        orvex::ui::ReportAssertion(kFunction, "_rootController should be inited at this point");

    if (_window != nullptr)
        _window->MakeKeyAndVisible();
    // Animations stay off until the end of ShowGameUI, so the change from splash to game is not
    // animated.
    orvex::ui::SetAnimationsEnabled(false);
    // The splash makes its own controller the window's root, so _rootController waits in its field
    // until ShowGameUI installs it.
    ShowSplashScreen(_window);
    orvex::foundation::ValuePtr style = orvex::ui::MainBundleInfoValue("Orvex_LoadingActivityIndicatorStyle");
    // With no style in the property list, -1 is passed, which shows no indicator.
    if (SplashScreen* splash = SplashScreen::Instance())
        ShowActivityIndicator(splash->shared_from_this(), style != nullptr ? static_cast<int>(style->IntegerValue()) : -1);
}

void OrvexAppController::ShowGameUI()
{
    // The indicator is a subview of the splash, so it is taken down before its parent.
    HideActivityIndicator();
    HideSplashScreen();
    if (_orvexView != nullptr)
        _orvexView->RecreateGLESSurface();
    if (_window != nullptr && _rootView != nullptr)
    {
        _window->AddSubview(_rootView);
        _window->SetRootViewController(_rootController);
        _window->BringSubviewToFront(_rootView.get());
    }
    // Set before the frame runs. From here on OrientInterface finishes pending rendering before it
    // moves the view, provided there is a graphics device.
    _orvexEngineStarted = true;
    OrvexRunFrameWithoutPresent();
    Repaint();
    orvex::ui::SetAnimationsEnabled(true);
}

void OrvexAppController::OrientInterface(int orientation)
{
    // Standing in the right orientation is not enough under the autorotating controller: a request
    // to lock to portrait while already upright must still swap slot 0 for slot 1, or the
    // interface could go on turning with the device.
    if (orientation == _curOrientation && _rootController != _viewControllerForOrientation[0])
        return;
    if (_orvexEngineStarted && IsGfxDevice())
        GetGfxDevice().FinishRendering();
    KeyboardDelegate::StartReorientation();
    orvex::ui::BeginAnimationTransaction();
    // Saved now because the next call overwrites _curOrientation.
    const int old = static_cast<int>(_curOrientation);
    InterfaceWillChangeOrientationTo(orientation);
    TransitionToViewController(CreateRootViewControllerForOrientation(orientation));
    InterfaceDidChangeOrientationFrom(old);
    orvex::ui::application::SetStatusBarOrientation(orientation);
    orvex::ui::CommitAnimationTransaction();
    KeyboardDelegate::FinishReorientation();
}

void OrvexAppController::OrientOrvex(int orientation)
{
    OrientInterface(ConvertToIosScreenOrientation(orientation));
}

void OrvexAppController::CheckOrientationRequest()
{
    if (OrvexShouldAutorotate())
    {
        // The null test matters: with no controller yet and an empty slot 0, the two would compare
        // equal and none would be made.
        if (_rootController != nullptr && _rootController == _viewControllerForOrientation[0])
            return;
        TransitionToViewController(CreateRootViewController());
        // The new controller may allow orientations the old one refused, so the system is asked to
        // turn to the device's present one now rather than at its next movement.
        orvex::ui::application::AttemptRotationToDeviceOrientation();
    }
    else if (OrvexRequestedScreenOrientation() != kScreenOrientationUnknown)
        OrientOrvex(OrvexRequestedScreenOrientation());
}
