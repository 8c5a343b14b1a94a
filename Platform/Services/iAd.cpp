/*
 * Passes each Simulate call on to the delegate callback of the same event, or skips the callback
 * when no delegate is set. Interstitial ads also keep a loaded flag, which the load, failure and
 * unload events change and which decides whether an ad can be presented. From constructor to
 * destructor an ad sits in one unlocked list of raw pointers, which LiveCount and Newest read.
 */
#include "Platform/Services/iAd.h"

#include <algorithm>
#include <vector>

namespace orvex::ads
{
ui::Size BannerView::SizeThatFits(const ui::Size& size) const
{
    if (m_Type == kAdTypeMediumRectangle)
        return ui::Size{300, 250};
    // A width of 320 gives 320 x 50, and 768 gives 768 x 66; the offered height is ignored.
    return ui::Size{size.width, size.width >= 768 ? 66.0 : 50.0};
}

void BannerView::SimulateLoad()
{
    if (m_Delegate != nullptr)
        m_Delegate->BannerViewDidLoadAd(*this);
}

void BannerView::SimulateFailure(const foundation::Error& error)
{
    if (m_Delegate != nullptr)
        m_Delegate->BannerViewDidFailToReceiveAd(*this, error);
}

bool BannerView::SimulateTap(bool willLeaveApplication)
{
    // Without a delegate the answer is false, so no action begins.
    return m_Delegate != nullptr && m_Delegate->BannerViewActionShouldBegin(*this, willLeaveApplication);
}

void BannerView::SimulateActionFinish()
{
    if (m_Delegate != nullptr)
        m_Delegate->BannerViewActionDidFinish(*this);
}

namespace
{
std::vector<InterstitialAd*>& LiveAds()
{
    static std::vector<InterstitialAd*> ads;
    return ads;
}
}

InterstitialAd::InterstitialAd()
{
    LiveAds().push_back(this);
}

InterstitialAd::~InterstitialAd()
{
    auto& ads = LiveAds();
    // remove keeps the order of the remaining ads, so back() is still the newest.
    ads.erase(std::remove(ads.begin(), ads.end(), this), ads.end());
}

bool InterstitialAd::PresentFromViewController(ui::ViewController&)
{
    if (!m_Loaded)
        return false;
    m_Presented = true;
    return true;
}

void InterstitialAd::SimulateLoad()
{
    // Set before the callback, so a delegate can present the ad from inside it.
    m_Loaded = true;
    if (m_Delegate != nullptr)
        m_Delegate->InterstitialAdDidLoad(*this);
}

void InterstitialAd::SimulateFailure(const foundation::Error& error)
{
    m_Loaded = false;
    if (m_Delegate != nullptr)
        m_Delegate->InterstitialAdDidFail(*this, error);
}

void InterstitialAd::SimulateUnload()
{
    m_Loaded = false;
    if (m_Delegate != nullptr)
        m_Delegate->InterstitialAdDidUnload(*this);
}

bool InterstitialAd::SimulateTap(bool willLeaveApplication)
{
    return m_Delegate != nullptr && m_Delegate->InterstitialAdActionShouldBegin(*this, willLeaveApplication);
}

void InterstitialAd::SimulateActionFinish()
{
    if (m_Delegate != nullptr)
        m_Delegate->InterstitialAdActionDidFinish(*this);
}

int InterstitialAd::LiveCount()
{
    return static_cast<int>(LiveAds().size());
}

InterstitialAd* InterstitialAd::Newest()
{
    return LiveAds().empty() ? nullptr : LiveAds().back();
}
}
