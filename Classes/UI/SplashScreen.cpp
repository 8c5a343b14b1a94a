/*
 * Picks a launch image or the launch-screen file from the screen and the allowed orientations,
 * shows it under its own controller, and adjusts it on rotation until it is taken down. A
 * SplashEnvironment holds the inputs, ComputeSplashFlags turns it into flags, and LaunchImageName
 * combines both with an orientation into a resource name. Three shared pointers at file level own
 * the view, the controller and the activity indicator. The controller must be stored there before
 * its Create runs, because the view finds its flags through that pointer and loads nothing while
 * it is null.
 */
#include "Classes/UI/SplashScreen.h"

#include <algorithm>
#include <cstdio>

#include "Classes/ShellEnvironment.h"
#include "Classes/UI/OrientationSupport.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/FoundationValue.h"
#include "Platform/Services/Screen.h"

using orvex::ui::Rect;

namespace
{
std::shared_ptr<SplashScreen> g_SplashScreen;
std::shared_ptr<SplashScreenController> g_SplashController;
std::shared_ptr<ActivityIndicator> g_ActivityIndicator;

const uint32_t kAutoresizingFlexibleSize = 18;

// A null list or one that is not an array counts as empty, so without the property-list key no
// orientation is allowed. Items that are not strings are passed over.
bool ListContains(const orvex::foundation::ValuePtr& list, const char* name)
{
    if (list == nullptr || list->GetKind() != orvex::foundation::Value::kArray)
        return false;
    for (const orvex::foundation::ValuePtr& item : list->ArrayValue())
        if (item != nullptr && item->GetKind() == orvex::foundation::Value::kString && item->StringValue() == name)
            return true;
    return false;
}

bool IsLandscape(int orientation)
{
    return orientation == 3 || orientation == 4;
}

// An orientation the app does not allow falls back to a kind it does: code 3 with only portrait
// allowed gives -Portrait, and code 1 with only landscape allowed gives -Landscape. Upside down
// shares the portrait image, and both landscape codes share one.
std::string OrientationSuffix(const SplashFlags& flags, int orientation)
{
    if (!flags.orientationImages)
        return "";
    const bool portraitKind = flags.portrait || flags.upsideDown;
    const bool landscapeKind = flags.landscapeLeft || flags.landscapeRight;
    if ((orientation == 1 || orientation == 2) && portraitKind)
        return "-Portrait";
    if (!IsLandscape(orientation) || !landscapeKind)
        return portraitKind ? "-Portrait" : "-Landscape";
    return "-Landscape";
}
}

SplashEnvironment SplashEnvironment::Current()
{
    SplashEnvironment environment;
    const std::shared_ptr<orvex::ui::Screen>& screen = orvex::ui::Screen::Main();
    environment.idiom = orvex::ui::GetDeviceSettings().idiom;
    environment.screenWidth = screen->GetBoundsWidth();
    environment.screenHeight = screen->GetBoundsHeight();
    environment.scale = screen->GetScale();
    environment.version7 = _ios70orNewer;
    environment.version8 = _ios80orNewer;
    const orvex::foundation::ValuePtr orientations = orvex::ui::MainBundleInfoValue("UISupportedInterfaceOrientations");
    environment.portraitAllowed = ListContains(orientations, "UIInterfaceOrientationPortrait");
    environment.upsideDownAllowed = ListContains(orientations, "UIInterfaceOrientationPortraitUpsideDown");
    environment.landscapeRightAllowed = ListContains(orientations, "UIInterfaceOrientationLandscapeRight");
    environment.landscapeLeftAllowed = ListContains(orientations, "UIInterfaceOrientationLandscapeLeft");
    // Read once and kept.
    static const std::string storyboard = [] {
        const orvex::foundation::ValuePtr name = orvex::ui::MainBundleInfoValue("UILaunchStoryboardName");
        return name != nullptr ? name->Description() : std::string();
    }();
    environment.launchStoryboardName = storyboard;
    return environment;
}

SplashFlags ComputeSplashFlags(const SplashEnvironment& environment)
{
    SplashFlags flags;
    flags.portrait = environment.portraitAllowed;
    flags.upsideDown = environment.upsideDownAllowed;
    flags.landscapeRight = environment.landscapeRightAllowed;
    flags.landscapeLeft = environment.landscapeLeftAllowed;
    flags.orientationImages =
        environment.idiom != 0 || environment.screenHeight == 736 || environment.screenWidth == 736;
    flags.launchScreenFile =
        environment.version8 && environment.launchStoryboardName == "LaunchScreen" && environment.idiom == 0;
    flags.landscapeOnlyFile = flags.launchScreenFile && !flags.portrait && !flags.upsideDown;
    // With one image for all orientations, portrait wins: a 375 by 667 phone that allows portrait
    // and both landscapes keeps only portrait, so the splash's controller does not offer
    // landscape.
    if (!flags.orientationImages && (flags.portrait || flags.upsideDown))
    {
        flags.landscapeRight = false;
        flags.landscapeLeft = false;
    }
    // A launch file keeps at most one landscape side. Right is the one kept, so a landscape-only
    // phone app that lists both ends with the orientation mask 8.
    if (flags.launchScreenFile && flags.landscapeRight)
        flags.landscapeLeft = false;
    return flags;
}

// Two worked names: a non-phone at scale 2 on version 7, in an allowed landscape, gives
// LaunchImage-700-Landscape@2x~ipad; a 414 by 736 phone at scale 3 in an allowed portrait gives
// LaunchImage-800-Portrait-736h@3x.
std::string LaunchImageName(const SplashEnvironment& environment, const SplashFlags& flags, int orientation)
{
    const std::string orientationSuffix = OrientationSuffix(flags, orientation);
    const char* version = environment.version7 ? "-700" : "";
    char name[128];
    if (environment.idiom != 0)
    {
        const double scale = std::min(environment.scale, 2.0);
        std::snprintf(name, sizeof(name), "LaunchImage%s%s%s~ipad", version, orientationSuffix.c_str(),
                      scale <= 1 ? "" : "@2x");
        return name;
    }
    const double scale = std::min(environment.scale, 3.0);
    const char* scaleSuffix = scale <= 1 ? "" : scale <= 2 ? "@2x" : "@3x";
    const char* size = "";
    if (environment.screenHeight == 568 || environment.screenWidth == 568)
    {
        size = "-568h";
    }
    else if (environment.screenHeight == 667 || environment.screenWidth == 667)
    {
        size = "-667h";
        version = "-800";
        // Display zoom on the larger phone renders the smaller one's screen.
        if (environment.scale > 2)
            scaleSuffix = "@2x";
    }
    else if (environment.screenHeight == 736 || environment.screenWidth == 736)
    {
        size = "-736h";
        version = "-800";
    }
    std::snprintf(name, sizeof(name), "LaunchImage%s%s%s%s", version, orientationSuffix.c_str(), size, scaleSuffix);
    return name;
}

// ---- SplashScreen

void SplashScreen::UpdateOrientation(int orientation)
{
    const SplashScreenController* controller = SplashScreenController::Instance();
    if (controller == nullptr)
        return;
    if (controller->GetFlags().launchScreenFile)
    {
        // The interface file is loaded once and serves every orientation, so later calls change
        // nothing here. If it yielded no objects, m_XibView stays null and the next call tries
        // again.
        if (m_XibView == nullptr)
        {
            std::vector<std::shared_ptr<orvex::ui::View>> objects = orvex::ui::LoadInterfaceFile("LaunchScreen");
            if (!objects.empty())
            {
                m_XibView = objects.front();
                AddSubview(m_XibView);
            }
        }
        return;
    }
    const std::string name = LaunchImageName(controller->GetEnvironment(), controller->GetFlags(), orientation);
    std::shared_ptr<orvex::ui::Image> image = orvex::ui::Image::FromBundleResource(name, "png");
    if (m_ImageView != nullptr)
    {
        m_ImageView->SetImage(image);
    }
    else
    {
        m_ImageView = std::make_shared<orvex::ui::ImageView>(image);
        AddSubview(m_ImageView);
    }
}

void SplashScreen::LayoutSubviews()
{
    orvex::ui::ImageView::LayoutSubviews();
    const Rect& bounds = GetBounds();
    if (m_XibView != nullptr)
        m_XibView->SetFrame(bounds);
    else if (m_ImageView != nullptr)
        m_ImageView->SetFrame(bounds);
}

void SplashScreen::FreeSubviews()
{
    if (m_ImageView != nullptr)
        m_ImageView->RemoveFromSuperview();
    if (m_XibView != nullptr)
        m_XibView->RemoveFromSuperview();
    m_ImageView = nullptr;
    m_XibView = nullptr;
}

SplashScreen* SplashScreen::Instance()
{
    return g_SplashScreen.get();
}

// ---- SplashScreenController

void SplashScreenController::Create(const std::shared_ptr<orvex::ui::Window>& window,
                                    const SplashEnvironment& environment)
{
    // The controller must already be owned by a shared pointer, as shared_from_this below requires
    // it. The flags are settled first because the steps below and the view itself read them.
    m_Environment = environment;
    m_Flags = ComputeSplashFlags(environment);
    g_SplashScreen = std::make_shared<SplashScreen>(Rect{0, 0, environment.screenWidth, environment.screenHeight});
    g_SplashScreen->SetContentScaleFactor(environment.scale);
    // A splash with an image per orientation resizes with its superview. One without gets no mask
    // here and is turned to the fixed orientation at the end of this method.
    if (m_Flags.orientationImages)
    {
        g_SplashScreen->SetAutoresizingMask(kAutoresizingFlexibleSize);
        g_SplashScreen->SetAutoresizesSubviews(true);
    }
    SetView(g_SplashScreen);
    SetWantsFullScreenLayout(true);
    window->AddSubview(g_SplashScreen);
    window->SetRootViewController(shared_from_this());
    window->BringSubviewToFront(g_SplashScreen.get());
    const int current = ConvertToOrvexScreenOrientation(GetInterfaceOrientation());
    g_SplashScreen->UpdateOrientation(current);
    OrientView(this, g_SplashScreen.get(), m_Flags.orientationImages ? current : FixedOrientation());
}

// Each bit is 1 shifted left by the interface orientation code, as in the locked controllers:
// portrait (1) is 2 and landscape right (3) is 8, so both together give 10. The adjusted flags are
// used, so the mask can be narrower than the property list.
uint32_t SplashScreenController::SupportedInterfaceOrientations()
{
    uint32_t mask = 0;
    if (m_Flags.portrait)
        mask |= 2;
    if (m_Flags.upsideDown)
        mask |= 4;
    if (m_Flags.landscapeRight)
        mask |= 8;
    if (m_Flags.landscapeLeft)
        mask |= 16;
    return mask;
}

void SplashScreenController::WillRotateToInterfaceOrientation(int orientation, double duration)
{
    // Where the system uses the size transition, ViewWillTransitionToSize does this work instead.
    // The image is changed before the turn, so the new one is in place while the interface
    // rotates.
    if (!UsesTransitionHandling() && m_Flags.orientationImages && g_SplashScreen != nullptr)
        g_SplashScreen->UpdateOrientation(ConvertToOrvexScreenOrientation(orientation));
    OrvexViewControllerBase::WillRotateToInterfaceOrientation(orientation, duration);
}

void SplashScreenController::DidRotateFromInterfaceOrientation(int orientation)
{
    // A splash without orientation images must not follow the device, so it is turned to its fixed
    // orientation again once the rotation is over.
    if (!UsesTransitionHandling() && !m_Flags.orientationImages && g_SplashScreen != nullptr)
        OrientView(this, g_SplashScreen.get(), FixedOrientation());
    OrvexViewControllerBase::DidRotateFromInterfaceOrientation(orientation);
}

void SplashScreenController::ViewWillTransitionToSize(const orvex::ui::Size& size,
                                                      orvex::ui::TransitionCoordinator* coordinator)
{
    if (UsesTransitionHandling())
    {
        const orvex::ui::AffineTransform target =
            coordinator != nullptr ? coordinator->GetTargetTransform() : orvex::ui::AffineTransform::Zero();
        // The orientation after the turn is derived from the present one and the target transform,
        // so the image can be swapped before the animation starts.
        const int next = OrientationAfterTransform(ConvertToOrvexScreenOrientation(GetInterfaceOrientation()), target);
        if (m_Flags.orientationImages && g_SplashScreen != nullptr)
            g_SplashScreen->UpdateOrientation(next);
        if (coordinator != nullptr)
            coordinator->AnimateAlongsideTransition(nullptr, [this] {
                if (!m_Flags.orientationImages && g_SplashScreen != nullptr)
                    OrientView(this, g_SplashScreen.get(), 1);
            });
    }
    OrvexViewControllerBase::ViewWillTransitionToSize(size, coordinator);
}

SplashScreenController* SplashScreenController::Instance()
{
    return g_SplashController.get();
}

// ---- ActivityIndicator

void ActivityIndicator::Show(const std::shared_ptr<orvex::ui::View>& parent)
{
    // Set before the view is added, so a layout pass that follows can find the parent. The pointer
    // is weak because the parent holds this view as a subview, and a strong one back would make a
    // cycle.
    _parent = parent;
    parent->AddSubview(shared_from_this());
    StartAnimating();
}

void ActivityIndicator::LayoutSubviews()
{
    orvex::ui::ActivityIndicatorView::LayoutSubviews();
    // Centres the indicator in the parent: bounds of 320 by 480 give (160, 240). If the parent is
    // gone, the centre is left as it was.
    if (std::shared_ptr<orvex::ui::View> parent = _parent.lock())
        SetCenter(orvex::ui::Point{parent->GetBounds().width * 0.5, parent->GetBounds().height * 0.5});
}

ActivityIndicator* ActivityIndicator::Instance()
{
    return g_ActivityIndicator.get();
}

// ---- creation and removal

void ShowSplashScreen(const std::shared_ptr<orvex::ui::Window>& window)
{
    ShowSplashScreen(window, SplashEnvironment::Current());
}

void ShowSplashScreen(const std::shared_ptr<orvex::ui::Window>& window, const SplashEnvironment& environment)
{
    g_SplashController = std::make_shared<SplashScreenController>();
    g_SplashController->Create(window, environment);
}

// Does nothing when no splash is shown. The controller's view is cleared as well, because Create
// gave it its own reference to the splash.
void HideSplashScreen()
{
    if (g_SplashScreen != nullptr)
    {
        g_SplashScreen->RemoveFromSuperview();
        g_SplashScreen->FreeSubviews();
        g_SplashScreen = nullptr;
    }
    if (g_SplashController != nullptr)
        g_SplashController->SetView(nullptr);
    g_SplashController = nullptr;
}

// Only one indicator is kept at a time: until it is hidden, further calls are ignored, even with
// another style or parent.
void ShowActivityIndicator(const std::shared_ptr<orvex::ui::View>& parent, int style)
{
    if (g_ActivityIndicator != nullptr || style < 0 || parent == nullptr)
        return;
    g_ActivityIndicator = std::make_shared<ActivityIndicator>(style);
    g_ActivityIndicator->SetContentScaleFactor(orvex::ui::Screen::Main()->GetScale());
    g_ActivityIndicator->Show(parent);
}

void HideActivityIndicator()
{
    if (g_ActivityIndicator == nullptr)
        return;
    g_ActivityIndicator->StopAnimating();
    g_ActivityIndicator->RemoveFromSuperview();
    g_ActivityIndicator = nullptr;
}
