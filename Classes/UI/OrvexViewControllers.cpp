/*
 * Turns the platform's view controller callbacks into calls on the app controller and
 * notifications for listeners. Rotation arrives by one of two routes, the older will/did pair or
 * the size transition, and a choice made with the first controller decides which one does the work
 * while the other just forwards to the base class. The default controller derives its orientations
 * from the engine's autorotation settings, while the fixed ones report their orientation as they
 * appear. Listeners are attached through a table that ties each operation bit to a notification
 * name and a method.
 */
#include "Classes/UI/OrvexViewControllers.h"

#include "Classes/OrvexAppController.h"
#include "Classes/ShellEnvironment.h"
#include "Classes/UI/OrientationSupport.h"
#include "Classes/UI/OrvexView.h"
#include "Platform/Services/FoundationValue.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Settings/PlayerSettings.h"

// These strings are the notification names themselves. Posting and the listener table both use the
// constants, so the two sides cannot drift apart.
const char* const kOrvexViewWillAppear = "kOrvexViewWillAppear";
const char* const kOrvexViewDidAppear = "kOrvexViewDidAppear";
const char* const kOrvexViewWillDisappear = "kOrvexViewWillDisappear";
const char* const kOrvexViewDidDisappear = "kOrvexViewDidDisappear";
const char* const kOrvexInterfaceWillChangeOrientation = "kOrvexInterfaceWillChangeOrientation";
const char* const kOrvexInterfaceDidChangeOrientation = "kOrvexInterfaceDidChangeOrientation";

namespace
{
// -1 until read.
int g_StatusBarHidden = -1;
int g_StatusBarStyle = -1;
// Whether the size-transition call is the rotation handler, fixed when the
// first controller is made (the platform installs one handler per class).
int g_UsesTransition = -1;

bool UseOSAutorotation()
{
    // Without player settings the system's autorotation counts as wanted, so rotation animations
    // stay on.
    PlayerSettings* settings = GetPlayerSettingsPtr();
    return settings == nullptr || settings->GetUseOSAutorotation();
}

// The keyboard's reorientation calls, once the on-screen keyboard exists.
void KeyboardStartReorientation()
{
}

void KeyboardFinishReorientation()
{
}
}

OrvexViewControllerBase::OrvexViewControllerBase()
{
    // Later controllers keep the first one's choice. While it is still -1, before a controller
    // exists or after the test reset, UsesTransitionHandling answers false.
    if (g_UsesTransition < 0)
        g_UsesTransition = _ios80orNewer ? 1 : 0;
}

bool OrvexViewControllerBase::UsesTransitionHandling()
{
    return g_UsesTransition == 1;
}

void OrvexViewControllerBase::ResetCachedInfoForTests()
{
    g_StatusBarHidden = -1;
    g_StatusBarStyle = -1;
    g_UsesTransition = -1;
}

bool OrvexViewControllerBase::PrefersStatusBarHidden()
{
    if (g_StatusBarHidden < 0)
    {
        orvex::foundation::ValuePtr value = orvex::ui::MainBundleInfoValue("UIStatusBarHidden");
        // The || binds tighter than the ?:, so a missing key gives 1 and the bar is hidden by
        // default. The answer is cached, and the bundle is read once.
        g_StatusBarHidden = value == nullptr || value->BoolValue() ? 1 : 0;
    }
    return g_StatusBarHidden == 1;
}

int OrvexViewControllerBase::PreferredStatusBarStyle()
{
    if (g_StatusBarStyle < 0)
    {
        orvex::foundation::ValuePtr value = orvex::ui::MainBundleInfoValue("UIStatusBarStyle");
        const std::string style = value != nullptr ? value->Description() : std::string();
        // Both black styles map to 1; a missing key or another style gives 0.
        g_StatusBarStyle =
            style == "UIStatusBarStyleBlackOpaque" || style == "UIStatusBarStyleBlackTranslucent" ? 1 : 0;
    }
    return g_StatusBarStyle;
}

void OrvexViewControllerBase::ViewWillAppear(bool animated)
{
    ViewController::ViewWillAppear(animated);
    PostViewControllerNotification(kOrvexViewWillAppear);
}

void OrvexViewControllerBase::ViewDidAppear(bool animated)
{
    ViewController::ViewDidAppear(animated);
    PostViewControllerNotification(kOrvexViewDidAppear);
}

void OrvexViewControllerBase::ViewWillDisappear(bool animated)
{
    ViewController::ViewWillDisappear(animated);
    PostViewControllerNotification(kOrvexViewWillDisappear);
}

void OrvexViewControllerBase::ViewDidDisappear(bool animated)
{
    ViewController::ViewDidDisappear(animated);
    PostViewControllerNotification(kOrvexViewDidDisappear);
}

void OrvexViewControllerBase::WillRotateToInterfaceOrientation(int orientation, double duration)
{
    // When the size transition does the work, this callback must not repeat it, or the app
    // controller would hear of one rotation twice.
    if (UsesTransitionHandling())
        return ViewController::WillRotateToInterfaceOrientation(orientation, duration);
    // Without system autorotation the turn happens with animations off. They stay off until
    // DidRotateFromInterfaceOrientation turns them on again, so the two calls belong together.
    orvex::ui::SetAnimationsEnabled(UseOSAutorotation());
    if (OrvexAppController* controller = GetAppController())
        controller->InterfaceWillChangeOrientationTo(orientation);
    KeyboardStartReorientation();
    PostViewControllerNotification(kOrvexInterfaceWillChangeOrientation);
    ViewController::WillRotateToInterfaceOrientation(orientation, duration);
}

void OrvexViewControllerBase::DidRotateFromInterfaceOrientation(int orientation)
{
    if (UsesTransitionHandling())
        return ViewController::DidRotateFromInterfaceOrientation(orientation);
    // Layout comes first, so that an OrvexView here has noted its changed size before the app
    // controller handles the end of the rotation.
    GetView()->LayoutSubviews();
    if (OrvexAppController* controller = GetAppController())
        controller->InterfaceDidChangeOrientationFrom(orientation);
    KeyboardFinishReorientation();
    orvex::ui::SetAnimationsEnabled(true);
    PostViewControllerNotification(kOrvexInterfaceDidChangeOrientation);
    ViewController::DidRotateFromInterfaceOrientation(orientation);
}

void OrvexViewControllerBase::ViewWillTransitionToSize(const orvex::ui::Size& size,
                                                       orvex::ui::TransitionCoordinator* coordinator)
{
    if (!UsesTransitionHandling())
        return ViewController::ViewWillTransitionToSize(size, coordinator);
    const int current = ConvertToOrvexScreenOrientation(GetInterfaceOrientation());
    // The zero transform stands in when there is no coordinator. Its angle is atan2(0, 0), which
    // is 0, so next equals current, as it does for a plain resize.
    const orvex::ui::AffineTransform target =
        coordinator != nullptr ? coordinator->GetTargetTransform() : orvex::ui::AffineTransform::Zero();
    const int next = OrientationAfterTransform(current, target);
    // From portrait (1) a quarter turn gives 3, whose bit is 8. If the controller does not support
    // that orientation, the method leaves before changing animations or telling anyone.
    if ((SupportedInterfaceOrientations() & OrientationMask(ConvertToIosScreenOrientation(next))) == 0)
        return;
    orvex::ui::SetAnimationsEnabled(UseOSAutorotation());
    KeyboardStartReorientation();
    if (OrvexAppController* controller = GetAppController())
        controller->InterfaceWillChangeOrientationTo(next);
    // The old orientation is captured by value because the interface orientation may have changed
    // by the time the transition completes. The lambda also holds this, so the controller has to
    // outlive the transition.
    auto completion = [this, current] {
        GetView()->LayoutSubviews();
        if (OrvexAppController* controller = GetAppController())
            controller->InterfaceDidChangeOrientationFrom(current);
        KeyboardFinishReorientation();
        orvex::ui::SetAnimationsEnabled(true);
    };
    // There is nothing to animate alongside, so just the completion is handed over; it is
    // registered before the base class sees the transition.
    if (coordinator != nullptr)
        coordinator->AnimateAlongsideTransition(nullptr, completion);
    ViewController::ViewWillTransitionToSize(size, coordinator);
}

uint32_t OrvexDefaultViewController::SupportedInterfaceOrientations()
{
    // The assertion is reported, and the mask is still worked out and returned afterwards.
    if (!OrvexShouldAutorotate())
        orvex::ui::ReportAssertion("-[OrvexDefaultViewController supportedInterfaceOrientations]",
                                   "OrvexDefaultViewController should be used only if orvex is set to autorotate");
    // The bits are those of OrientationMask, 1 shifted by the code. Allowing codes 1 and 3, for
    // example, gives 2 + 8 = 10.
    uint32_t mask = 0;
    if (OrvexIsAutorotationAllowed(1))
        mask |= 2;
    if (OrvexIsAutorotationAllowed(2))
        mask |= 4;
    if (OrvexIsAutorotationAllowed(3))
        mask |= 8;
    if (OrvexIsAutorotationAllowed(4))
        mask |= 16;
    return mask;
}

int OrvexDefaultViewController::GetInterfaceOrientation() const
{
    const int current = ViewController::GetInterfaceOrientation();
    // The platform's value stands while there is no screen manager to ask or when autorotation
    // allows it.
    if (GetScreenManagerPtr() == nullptr || OrvexIsAutorotationAllowed(ConvertToOrvexScreenOrientation(current)))
        return current;
    // The lowest allowed code wins: if the platform reports 1 but just 3 and 4 are allowed, the
    // answer is 3. With none allowed, the platform's value is returned after all.
    for (int orientation = 1; orientation <= 4; ++orientation)
        if (OrvexIsAutorotationAllowed(orientation))
            return orientation;
    return current;
}

namespace
{
void UpdateAppOrientation(int orientation)
{
    if (OrvexAppController* controller = GetAppController())
        controller->UpdateAppOrientation(orientation);
}
}

void OrvexPortraitOnlyViewController::ViewWillAppear(bool animated)
{
    // The app orientation is updated before the base class posts kOrvexViewWillAppear, so
    // listeners to that notification run after the update. The other fixed controllers keep the
    // same order.
    UpdateAppOrientation(1);
    OrvexViewControllerBase::ViewWillAppear(animated);
}

void OrvexPortraitUpsideDownOnlyViewController::ViewWillAppear(bool animated)
{
    UpdateAppOrientation(2);
    OrvexViewControllerBase::ViewWillAppear(animated);
}

void OrvexLandscapeLeftOnlyViewController::ViewWillAppear(bool animated)
{
    UpdateAppOrientation(4);
    OrvexViewControllerBase::ViewWillAppear(animated);
}

void OrvexLandscapeRightOnlyViewController::ViewWillAppear(bool animated)
{
    UpdateAppOrientation(3);
    OrvexViewControllerBase::ViewWillAppear(animated);
}

// ---- listeners

namespace
{
// One row per listener callback: the bit a listener sets to ask for it, the notification that
// triggers it and the method to call.
struct ViewControllerBinding
{
    uint32_t operation;
    const char* name;
    void (ViewControllerListener::*call)(const orvex::foundation::Notification&);
};
// A new callback needs a row here as well as its bit, since registration looks at nothing else.
const ViewControllerBinding kViewControllerBindings[] = {
    {ViewControllerListener::kViewDidDisappear, kOrvexViewDidDisappear, &ViewControllerListener::ViewDidDisappear},
    {ViewControllerListener::kViewWillDisappear, kOrvexViewWillDisappear, &ViewControllerListener::ViewWillDisappear},
    {ViewControllerListener::kViewDidAppear, kOrvexViewDidAppear, &ViewControllerListener::ViewDidAppear},
    {ViewControllerListener::kViewWillAppear, kOrvexViewWillAppear, &ViewControllerListener::ViewWillAppear},
    {ViewControllerListener::kInterfaceWillChangeOrientation, kOrvexInterfaceWillChangeOrientation,
     &ViewControllerListener::InterfaceWillChangeOrientation},
    {ViewControllerListener::kInterfaceDidChangeOrientation, kOrvexInterfaceDidChangeOrientation,
     &ViewControllerListener::InterfaceDidChangeOrientation},
};
}

ViewControllerListener::~ViewControllerListener()
{
    // The observers hold the raw listener pointer, so they must be gone before the object is;
    // otherwise the next notification would call into freed memory.
    OrvexUnregisterViewControllerListener(this);
}

void OrvexRegisterViewControllerListener(ViewControllerListener* listener)
{
    if (listener == nullptr)
        return;
    for (const ViewControllerBinding& binding : kViewControllerBindings)
    {
        // The operations are asked for during registration, so a listener whose answer changes
        // later has to unregister and register again.
        if ((listener->ImplementedOperations() & binding.operation) == 0)
            continue;
        auto call = binding.call;
        // The listener is also the observer key, which lets unregistering drop its observers
        // without naming each notification.
        orvex::foundation::NotificationCenter::Default().AddObserver(
            listener, binding.name,
            [listener, call](const orvex::foundation::Notification& n) { (listener->*call)(n); });
    }
}

void OrvexUnregisterViewControllerListener(ViewControllerListener* listener)
{
    orvex::foundation::NotificationCenter::Default().RemoveObserver(listener);
}
