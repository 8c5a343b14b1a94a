/*
 * Places a banner inside its parent view and pauses the engine while the user is inside an ad.
 * Banner changes store a new layout code, centre or visibility and then run LayoutBannerImpl,
 * which recomputes the position through LayoutX and LayoutY. The interstitial moves one
 * process-wide state from idle to presented in Show, to paused when the engine view disappears and
 * back to idle when it reappears. Both classes register observers that capture this, so their
 * destructors must remove them.
 */
#include "Classes/Orvex/OrvexAdBanner.h"

#include "Classes/OrvexInterface.h"

#include "Classes/Orvex/ShellSeams.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Player/AdEvents.h"

using namespace orvex;

namespace
{
// The engine view's notifications, posted by its view controller.
const char* const kInterfaceWillChangeOrientation = "kOrvexInterfaceWillChangeOrientation";
const char* const kInterfaceDidChangeOrientation = "kOrvexInterfaceDidChangeOrientation";
const char* const kViewDidDisappear = "kOrvexViewDidDisappear";
const char* const kViewWillAppear = "kOrvexViewWillAppear";
constexpr int kTouchViewKindAd = 1;

// Kept outside the ad objects, so replacing an ad between the two view notifications does not lose
// track of the pause that ViewWillAppear has to end.
int g_InterstitialState = OrvexInterstitialAd::kInterstitialIdle;
}

// ---- banner

OrvexADBanner::OrvexADBanner(const std::shared_ptr<ui::View>& parent, int layout, ads::BannerView::AdType type)
    : _view(std::make_shared<ads::BannerView>(type)), _bannerLayout(layout), _showingBanner(false)
{
    foundation::NotificationCenter& center = foundation::NotificationCenter::Default();
    center.AddObserver(this, kInterfaceWillChangeOrientation,
                       [this](const foundation::Notification&) { InterfaceWillChangeOrientation(); });
    center.AddObserver(this, kInterfaceDidChangeOrientation,
                       [this](const foundation::Notification&) { InterfaceDidChangeOrientation(); });
    _view->SetContentScaleFactor(ui::MainScreenScale());
    _view->SetBounds(parent->GetBounds());
    _view->SetAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    _view->SetDelegate(this);
    parent->AddSubview(_view);
    // Must follow AddSubview, since the layout returns early without a superview. _showingBanner
    // is still false, so the ad starts below the parent's lower edge.
    LayoutBannerImpl();
    GetShellSeams().registerTouchView(_view.get(), kTouchViewKindAd);
}

OrvexADBanner::~OrvexADBanner()
{
    foundation::NotificationCenter::Default().RemoveObserver(this);
    GetShellSeams().unregisterTouchView(_view.get());
    // GetView hands out shared ownership, so the view can outlive this object and must not keep a
    // pointer to it.
    _view->SetDelegate(nullptr);
    _view->RemoveFromSuperview();
}

void OrvexADBanner::LayoutBanner(int layout)
{
    _bannerLayout = layout;
    LayoutBannerImpl();
}

void OrvexADBanner::PositionForUserLayout(const ui::Point& center)
{
    _userLayoutCenter = center;
    LayoutBannerImpl();
}

void OrvexADBanner::ShowBanner(bool show)
{
    // Needed for both values: a rotation leaves a banner that is not showing hidden, and this call
    // is what unhides it again.
    _view->SetHidden(false);
    _showingBanner = show;
    LayoutBannerImpl();
}

void OrvexADBanner::InterfaceWillChangeOrientation()
{
    _view->SetHidden(true);
}

void OrvexADBanner::InterfaceDidChangeOrientation()
{
    if (_showingBanner)
        _view->SetHidden(false);
    LayoutBannerImpl();
}

// A medium rectangle 300 wide in a parent 320 wide with layout 6 (binary 0110) has horizontal code
// 1, so its centre is 320 - 150 = 170. A plain banner ignores both the code and the user centre.
double OrvexADBanner::LayoutX(const ui::View& parent) const
{
    const double parentWidth = parent.GetBounds().width;
    const double width = _view->GetBounds().width;
    const bool mediumRectangle = _view->GetAdType() == ads::BannerView::kAdTypeMediumRectangle;
    if (!mediumRectangle)
        return parentWidth / 2;
    if (_bannerLayout == -1)
        return _userLayoutCenter.x;
    switch ((_bannerLayout >> 2) & 3)
    {
    case 0:
        return width / 2;
    case 1:
        return parentWidth - width / 2;
    case 2:
        return parentWidth / 2;
    default:
        return _userLayoutCenter.x;
    }
}

double OrvexADBanner::LayoutY(const ui::View& parent) const
{
    const double parentHeight = parent.GetBounds().height;
    const double height = _view->GetBounds().height;
    // With a parent 480 high and an ad 50 high the centre is 530, so the ad's top edge is at 505,
    // out of sight. Tested first, so an ad that is not showing ignores its layout code.
    if (!_showingBanner)
        return parentHeight + height;
    // Has to precede the mask: bit 0 of -1 is set, so a banner would otherwise land at the bottom.
    if (_bannerLayout == -1)
        return _userLayoutCenter.y;
    const bool mediumRectangle = _view->GetAdType() == ads::BannerView::kAdTypeMediumRectangle;
    // A banner with layout 2 keeps only bit 0, which is 0, and goes to the top; a medium rectangle
    // with the same code is centred vertically.
    switch (_bannerLayout & (mediumRectangle ? 3 : 1))
    {
    case 0:
        return height / 2;
    case 1:
        return parentHeight - height / 2;
    case 2:
        return parentHeight / 2;
    default:
        return _userLayoutCenter.y;
    }
}

void OrvexADBanner::LayoutBannerImpl()
{
    std::shared_ptr<ui::View> parent = _view->GetSuperview();
    if (parent == nullptr)
        return;
    // Computed in double precision, placed as single-precision values.
    const float x = static_cast<float>(LayoutX(*parent));
    const float y = static_cast<float>(LayoutY(*parent));
    const ui::Rect& parentBounds = parent->GetBounds();
    const ui::Size fitted = _view->SizeThatFits(ui::Size{parentBounds.width, parentBounds.height});
    _view->SetCenter(ui::Point{x, y});
    const ui::Rect bounds = _view->GetBounds();
    _view->SetBounds(ui::Rect{bounds.x, bounds.y, fitted.width, fitted.height});
    parent->LayoutSubviews();
}

bool OrvexADBanner::BannerViewActionShouldBegin(ads::BannerView&, bool willLeaveApplication)
{
    // An action that leaves the application does not pause here; one shown inside it does, until
    // BannerViewActionDidFinish.
    if (!willLeaveApplication)
        OrvexSetPause(true);
    return true;
}

void OrvexADBanner::BannerViewActionDidFinish(ads::BannerView&)
{
    OrvexSetPause(false);
    OrvexADBannerViewWasClicked();
}

void OrvexADBanner::BannerViewDidLoadAd(ads::BannerView&)
{
    OrvexADBannerViewWasLoaded();
}

void OrvexADBanner::BannerViewDidFailToReceiveAd(ads::BannerView&, const foundation::Error& error)
{
    PrintConsole("ADBannerView error: %s\n", error.DescriptionText().c_str());
    // A failed load moves the ad out of sight. A later successful load only reports its event, so
    // the banner returns through ShowBanner(true).
    _showingBanner = false;
    LayoutBannerImpl();
}

// ---- interstitial

int OrvexInterstitialAd::GetState()
{
    return g_InterstitialState;
}

OrvexInterstitialAd::OrvexInterstitialAd(const std::shared_ptr<ui::ViewController>& controller, bool autoReload)
    : _view(std::make_unique<ads::InterstitialAd>()), _presentController(controller), _autoReload(autoReload)
{
    foundation::NotificationCenter& center = foundation::NotificationCenter::Default();
    center.AddObserver(this, kViewDidDisappear, [this](const foundation::Notification&) { ViewDidDisappear(); });
    center.AddObserver(this, kViewWillAppear, [this](const foundation::Notification&) { ViewWillAppear(); });
    _view->SetDelegate(this);
}

OrvexInterstitialAd::~OrvexInterstitialAd()
{
    foundation::NotificationCenter::Default().RemoveObserver(this);
    UnloadAD();
}

void OrvexInterstitialAd::Show()
{
    g_InterstitialState = kInterstitialPresented;
    if (_view != nullptr && _presentController != nullptr)
        _view->PresentFromViewController(*_presentController);
}

void OrvexInterstitialAd::UnloadAD()
{
    // The delegate is cleared before the ad is destroyed, so its teardown cannot call back into
    // this object. A repeated call finds null and changes nothing.
    if (_view != nullptr)
        _view->SetDelegate(nullptr);
    _view.reset();
}

void OrvexInterstitialAd::ReloadAD()
{
    UnloadAD();
    _view = std::make_unique<ads::InterstitialAd>();
    _view->SetDelegate(this);
}

void OrvexInterstitialAd::ViewDidDisappear()
{
    if (g_InterstitialState == kInterstitialPresented)
    {
        OrvexSetPause(true);
        g_InterstitialState = kInterstitialPausedEngine;
    }
}

void OrvexInterstitialAd::ViewWillAppear()
{
    // Ends only a pause made by ViewDidDisappear, so an appearance of the engine view that has
    // nothing to do with an ad leaves the engine's pause state alone.
    if (g_InterstitialState == kInterstitialPausedEngine)
    {
        OrvexSetPause(false);
        g_InterstitialState = kInterstitialIdle;
    }
}

bool OrvexInterstitialAd::InterstitialAdActionShouldBegin(ads::InterstitialAd&, bool)
{
    return true;
}

void OrvexInterstitialAd::InterstitialAdDidFail(ads::InterstitialAd&, const foundation::Error& error)
{
    PrintConsole("ADInterstitialAd error: %s\n", error.DescriptionText().c_str());
    // Replaces the failed ad even when _autoReload is false, unlike the unload and finish
    // handlers.
    ReloadAD();
}

void OrvexInterstitialAd::InterstitialAdDidUnload(ads::InterstitialAd&)
{
    if (_autoReload)
        ReloadAD();
    else
        UnloadAD();
}

void OrvexInterstitialAd::InterstitialAdActionDidFinish(ads::InterstitialAd&)
{
    if (_autoReload)
        ReloadAD();
    else
        UnloadAD();
}

void OrvexInterstitialAd::InterstitialAdDidLoad(ads::InterstitialAd&)
{
    OrvexADInterstitialAdWasLoaded();
}
