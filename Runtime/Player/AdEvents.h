#pragma once

// The three ad events of the shell. The shell's ad classes raise them; they
// are shell events of the player loop, which turns each raised one into its
// managed event (FireBannerWasClicked, FireBannerWasLoaded of ADBannerView,
// FireInterstitialWasLoaded of ADInterstitialAd) on the next frame. Main thread.

enum AdEvent
{
    kAdEventBannerClicked = 0,
    kAdEventBannerLoaded = 1,
    kAdEventInterstitialLoaded = 2,
    kAdEventCount
};

// The shell's entry points: each raises its event.
void OrvexADBannerViewWasClicked();
void OrvexADBannerViewWasLoaded();
void OrvexADInterstitialAdWasLoaded();

bool IsAdEventPending(AdEvent event);
