/*
 * Forwards each ad callback of the shell to the player loop as a shell event, and answers pending
 * queries by translating the ad event first.
 */
#include "Runtime/Player/AdEvents.h"

#include "Runtime/Player/PlayerLoop.h"

namespace
{
ShellEvent ShellEventOf(AdEvent event)
{
    switch (event)
    {
    case kAdEventBannerClicked: return kShellEventBannerClicked;
    case kAdEventBannerLoaded: return kShellEventBannerLoaded;
    // Any value other than the two banner events, kAdEventCount included, maps to the
    // interstitial.
    default: return kShellEventInterstitialLoaded;
    }
}
}

void OrvexADBannerViewWasClicked()
{
    RaiseShellEvent(kShellEventBannerClicked);
}

void OrvexADBannerViewWasLoaded()
{
    RaiseShellEvent(kShellEventBannerLoaded);
}

void OrvexADInterstitialAdWasLoaded()
{
    RaiseShellEvent(kShellEventInterstitialLoaded);
}

bool IsAdEventPending(AdEvent event)
{
    return IsShellEventPending(ShellEventOf(event));
}
