#pragma once
#include <memory>

#include "Platform/Services/iAd.h"

// The platform's ad views over the engine view, for scripts: a banner or a
// medium rectangle kept at a layout position inside a parent view, and a
// full-screen interstitial presented from a view controller. Both pause the
// engine while the user is inside an ad and report their events through the
// ad event flags (Runtime/Player/AdEvents.h). Main thread.
class OrvexADBanner : public orvex::ads::BannerViewDelegate
{
public:
    // Layout code bits 0-1: vertical placement (0 top, 1 bottom, 2 centre,
    // 3 the user centre's y; a banner reads bit 0 only); bits 2-3:
    // horizontal placement of a medium rectangle (0 left, 1 right, 2 centre,
    // 3 the user centre's x; a banner is always centred). -1 places the ad at
    // the user centre (a banner keeps the parent's horizontal centre).
    OrvexADBanner(const std::shared_ptr<orvex::ui::View>& parent, int layout,
                  orvex::ads::BannerView::AdType type = orvex::ads::BannerView::kAdTypeBanner);
    ~OrvexADBanner() override;
    OrvexADBanner(const OrvexADBanner&) = delete;
    OrvexADBanner& operator=(const OrvexADBanner&) = delete;

    const std::shared_ptr<orvex::ads::BannerView>& GetView() const { return _view; }
    bool IsAdVisible() const { return _showingBanner; }
    int GetBannerLayout() const { return _bannerLayout; }

    void LayoutBanner(int layout);
    void PositionForUserLayout(const orvex::ui::Point& center);
    // Hiding moves the ad below the parent; the view itself stays unhidden.
    void ShowBanner(bool show);
    void InterfaceWillChangeOrientation();
    void InterfaceDidChangeOrientation();

    // The centre for the parent's size, from the ad's current bounds.
    double LayoutX(const orvex::ui::View& parent) const;
    double LayoutY(const orvex::ui::View& parent) const;

    bool BannerViewActionShouldBegin(orvex::ads::BannerView& banner, bool willLeaveApplication) override;
    void BannerViewActionDidFinish(orvex::ads::BannerView& banner) override;
    void BannerViewDidLoadAd(orvex::ads::BannerView& banner) override;
    void BannerViewDidFailToReceiveAd(orvex::ads::BannerView& banner, const orvex::foundation::Error& error) override;

private:
    void LayoutBannerImpl();

    std::shared_ptr<orvex::ads::BannerView> _view;
    int _bannerLayout;
    orvex::ui::Point _userLayoutCenter;
    bool _showingBanner;
};

class OrvexInterstitialAd : public orvex::ads::InterstitialAdDelegate
{
public:
    // Process-wide state: 0 idle, 1 presented, 2 engine paused by the ad.
    enum
    {
        kInterstitialIdle = 0,
        kInterstitialPresented = 1,
        kInterstitialPausedEngine = 2,
    };
    static int GetState();

    OrvexInterstitialAd(const std::shared_ptr<orvex::ui::ViewController>& controller, bool autoReload);
    ~OrvexInterstitialAd() override;
    OrvexInterstitialAd(const OrvexInterstitialAd&) = delete;
    OrvexInterstitialAd& operator=(const OrvexInterstitialAd&) = delete;

    // The current ad, null once unloaded.
    orvex::ads::InterstitialAd* GetView() const { return _view.get(); }
    void Show();
    void UnloadAD();
    void ReloadAD();
    // The engine view went away / is about to come back.
    void ViewDidDisappear();
    void ViewWillAppear();

    bool InterstitialAdActionShouldBegin(orvex::ads::InterstitialAd& ad, bool willLeaveApplication) override;
    void InterstitialAdDidFail(orvex::ads::InterstitialAd& ad, const orvex::foundation::Error& error) override;
    void InterstitialAdDidUnload(orvex::ads::InterstitialAd& ad) override;
    void InterstitialAdActionDidFinish(orvex::ads::InterstitialAd& ad) override;
    void InterstitialAdDidLoad(orvex::ads::InterstitialAd& ad) override;

private:
    std::unique_ptr<orvex::ads::InterstitialAd> _view;
    std::shared_ptr<orvex::ui::ViewController> _presentController;
    bool _autoReload;
};
