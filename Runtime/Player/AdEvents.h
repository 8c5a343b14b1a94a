#pragma once

// The three ad events of the shell: one-byte flags that the shell's ad
// classes raise and that the player loop's delivery of pending shell events
// turns into managed events on the next frame. Main thread.

enum AdEvent
{
    kAdEventBannerClicked = 0,
    kAdEventBannerLoaded = 1,
    kAdEventInterstitialLoaded = 2,
    kAdEventCount
};

// The shell's entry points: each raises its flag.
void OrvexADBannerViewWasClicked();
void OrvexADBannerViewWasLoaded();
void OrvexADInterstitialAdWasLoaded();

bool IsAdEventPending(AdEvent event);
// Clears the flag; true when it was raised.
bool TakeAdEvent(AdEvent event);

// The ad part of the loop's shell-event delivery, in its order: for each
// raised flag, cleared first, the managed event FireBannerWasClicked,
// FireBannerWasLoaded of ADBannerView, FireInterstitialWasLoaded of
// ADInterstitialAd (namespace OrvexEngine.iOS), without arguments.
void DeliverPendingAdEvents();
