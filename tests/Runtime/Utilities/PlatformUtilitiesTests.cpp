/*
 * Covers the startup clock, network reachability and the idle timer switch. All three are
 * process-wide state, so each test that replaces a value puts the normal one back before it ends;
 * otherwise later tests would see it.
 */
#include <gtest/gtest.h>

#include "Platform/Reachability.h"
#include "Runtime/Utilities/PlatformUtilities.h"

using namespace orvex::platform;

TEST(PlatformUtilities, StartupClockNeverGoesBackAndTheManualClockTakesOver)
{
    double previous = GetTimeSinceStartup();
    EXPECT_GE(previous, 0.0);
    for (int i = 0; i < 1000; ++i)
    {
        const double now = GetTimeSinceStartup();
        ASSERT_GE(now, previous);
        previous = now;
    }
    // The manual clock stands still until it is advanced. 10, 0.25 and 10.25 are exact in binary,
    // so plain equality works.
    SetManualTimeSinceStartupForTests(10.0);
    EXPECT_EQ(10.0, GetTimeSinceStartup());
    AdvanceManualTimeSinceStartupForTests(0.25);
    EXPECT_EQ(10.25, GetTimeSinceStartup());
    ClearManualTimeSinceStartupForTests();
    EXPECT_GE(GetTimeSinceStartup(), previous);
    // Holds only while the real clock is still below ten seconds; it shows that the manual 10.25
    // is gone.
    EXPECT_LT(GetTimeSinceStartup(), 10.0);
}

TEST(PlatformUtilities, ReachabilityFromTheFlags)
{
    struct Case
    {
        const char* what;
        bool readable;
        uint32_t flags;
        NetworkReachability expected;
    };
    // Reachable is required in every connected case. A required connection then means not
    // reachable, unless the WWAN flag is set too, which gives the carrier network.
    const Case cases[] = {
        {"flags unreadable", false, kReachabilityReachable, kNotReachable},
        {"airplane mode", true, 0, kNotReachable},
        {"connection required", true, kReachabilityReachable | kReachabilityConnectionRequired, kNotReachable},
        {"cellular only", true, kReachabilityReachable | kReachabilityIsWWAN, kReachableViaCarrierDataNetwork},
        {"cellular on demand", true, kReachabilityReachable | kReachabilityConnectionRequired | kReachabilityIsWWAN,
         kReachableViaCarrierDataNetwork},
        {"wi-fi", true, kReachabilityReachable, kReachableViaLocalAreaNetwork},
        {"wwan without reachable", true, kReachabilityIsWWAN, kNotReachable},
    };
    for (const Case& c : cases)
    {
        SetReachabilityOverride(c.readable, c.flags);
        EXPECT_EQ(c.expected, GetNetworkReachability()) << c.what;
    }
    // Without this the calls below would still answer from the last table entry.
    ClearReachabilityOverride();
    // The machine's own interfaces answer something sensible.
    uint32_t flags = 0;
    EXPECT_TRUE(GetReachabilityFlags(flags));
    const NetworkReachability real = GetNetworkReachability();
    EXPECT_TRUE(real == kNotReachable || real == kReachableViaLocalAreaNetwork ||
                real == kReachableViaCarrierDataNetwork);
}

TEST(PlatformUtilities, IdleTimerSwitch)
{
    EXPECT_TRUE(IsIdleTimerEnabled());
    SetIdleTimerEnabled(false);
    EXPECT_FALSE(IsIdleTimerEnabled());
    SetIdleTimerEnabled(true);
    EXPECT_TRUE(IsIdleTimerEnabled());
}
