#pragma once
#include <memory>

#include "Platform/Services/FoundationValue.h"
#include "Platform/Services/UIKit.h"

// The advertising stand-in: a banner view that fits itself into its parent
// and an interstitial ad that loads and is presented from a view controller.
// No ads are fetched: tests drive the events a real ad would cause
// (Simulate...). Delegates are not owned. Main thread only.
namespace orvex::ads
{
class BannerView;
class BannerViewDelegate
{
public:
    virtual ~BannerViewDelegate() = default;
    virtual bool BannerViewActionShouldBegin(BannerView& banner, bool willLeaveApplication) { return true; }
    virtual void BannerViewActionDidFinish(BannerView& banner) {}
    virtual void BannerViewDidLoadAd(BannerView& banner) {}
    virtual void BannerViewDidFailToReceiveAd(BannerView& banner, const foundation::Error& error) {}
};

class BannerView : public ui::View
{
public:
    enum AdType
    {
        kAdTypeBanner = 0,
        kAdTypeMediumRectangle = 1,
    };
    explicit BannerView(AdType type) : m_Type(type) {}
    AdType GetAdType() const { return m_Type; }
    void SetDelegate(BannerViewDelegate* delegate) { m_Delegate = delegate; }
    BannerViewDelegate* GetDelegate() const { return m_Delegate; }

    // A banner is as wide as the space and 50 points high (66 from a width
    // of 768 on); a medium rectangle is 300 x 250.
    ui::Size SizeThatFits(const ui::Size& size) const override;

    // The events of a real ad.
    void SimulateLoad();
    void SimulateFailure(const foundation::Error& error);
    // A tap: asks whether the action may begin; when it may and the user
    // stays in the application, the action runs until SimulateActionFinish.
    bool SimulateTap(bool willLeaveApplication);
    void SimulateActionFinish();

private:
    AdType m_Type;
    BannerViewDelegate* m_Delegate = nullptr;
};

class InterstitialAd;
class InterstitialAdDelegate
{
public:
    virtual ~InterstitialAdDelegate() = default;
    virtual bool InterstitialAdActionShouldBegin(InterstitialAd& ad, bool willLeaveApplication) { return true; }
    virtual void InterstitialAdDidFail(InterstitialAd& ad, const foundation::Error& error) {}
    virtual void InterstitialAdDidUnload(InterstitialAd& ad) {}
    virtual void InterstitialAdActionDidFinish(InterstitialAd& ad) {}
    virtual void InterstitialAdDidLoad(InterstitialAd& ad) {}
};

// A new ad starts loading at once.
class InterstitialAd
{
public:
    InterstitialAd();
    ~InterstitialAd();
    void SetDelegate(InterstitialAdDelegate* delegate) { m_Delegate = delegate; }
    InterstitialAdDelegate* GetDelegate() const { return m_Delegate; }
    bool IsLoaded() const { return m_Loaded; }
    // Shows the ad modally from the controller; false when it is not loaded.
    bool PresentFromViewController(ui::ViewController& controller);
    bool WasPresented() const { return m_Presented; }

    void SimulateLoad();
    void SimulateFailure(const foundation::Error& error);
    void SimulateUnload();
    bool SimulateTap(bool willLeaveApplication);
    void SimulateActionFinish();

    // Ads alive now (newest last), for tests that follow reloads.
    static int LiveCount();
    static InterstitialAd* Newest();

private:
    InterstitialAdDelegate* m_Delegate = nullptr;
    bool m_Loaded = false;
    bool m_Presented = false;
};
}
