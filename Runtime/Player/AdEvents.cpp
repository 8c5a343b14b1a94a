#include "Runtime/Player/AdEvents.h"

#include "Runtime/Mono/ScriptingSeams.h"

namespace
{
bool g_AdEvents[kAdEventCount] = {};
}

void OrvexADBannerViewWasClicked()
{
    g_AdEvents[kAdEventBannerClicked] = true;
}

void OrvexADBannerViewWasLoaded()
{
    g_AdEvents[kAdEventBannerLoaded] = true;
}

void OrvexADInterstitialAdWasLoaded()
{
    g_AdEvents[kAdEventInterstitialLoaded] = true;
}

bool IsAdEventPending(AdEvent event)
{
    return g_AdEvents[event];
}

bool TakeAdEvent(AdEvent event)
{
    const bool raised = g_AdEvents[event];
    g_AdEvents[event] = false;
    return raised;
}

void DeliverPendingAdEvents()
{
    static const struct
    {
        AdEvent event;
        const char* className;
        const char* methodName;
    } kDeliveries[] = {
        {kAdEventBannerClicked, "ADBannerView", "FireBannerWasClicked"},
        {kAdEventBannerLoaded, "ADBannerView", "FireBannerWasLoaded"},
        {kAdEventInterstitialLoaded, "ADInterstitialAd", "FireInterstitialWasLoaded"},
    };
    for (const auto& delivery : kDeliveries)
        if (TakeAdEvent(delivery.event))
            GetScriptingSeams().invokeStaticMethod("OrvexEngine.iOS", delivery.className, delivery.methodName);
}
