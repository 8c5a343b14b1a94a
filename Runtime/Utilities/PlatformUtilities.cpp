/*
 * Answers time, network and idle-timer queries on top of the platform layer. Time comes from a
 * monotonic clock whose origin is fixed on first use, unless a manual value overrides it; a player
 * clock, when set, replaces it in GetPlayerClockTime alone. These overrides are process-wide
 * atomics, so other threads can read them without a lock.
 */
#include "Runtime/Utilities/PlatformUtilities.h"

#include <atomic>
#include <cstdint>

#include "Platform/IdleTimer.h"
#include "Platform/PlatformTime.h"
#include "Platform/Reachability.h"

namespace
{
struct StartupClock
{
    uint64_t start;
    double secondsPerTick;  // 0 when the timebase cannot be read
};

const StartupClock& GetStartupClock()
{
    // Made by the first call, whichever thread makes it.
    static const StartupClock clock = [] {
        const orvex::platform::TimebaseInfo timebase = orvex::platform::GetTimebaseInfo();
        StartupClock made;
        made.start = orvex::platform::GetMonotonicTicks();
        // Multiplying by 1e-9 first keeps the division in floating point: 125/3 gives about
        // 4.17e-8 seconds a tick.
        made.secondsPerTick = timebase.denom != 0 ? timebase.numer * 1e-9 / timebase.denom : 0.0;
        return made;
    }();
    return clock;
}

std::atomic<bool> g_ManualClockSet{false};
std::atomic<double> g_ManualClock{0.0};
// Read by job workers through the time manager as well as the main thread.
std::atomic<double (*)()> g_PlayerClock{nullptr};
}

double GetTimeSinceStartup()
{
    if (g_ManualClockSet.load(std::memory_order_acquire))
        return g_ManualClock.load(std::memory_order_relaxed);
    // The start tick must be taken before the current one is read below; the other way round, the
    // unsigned difference could wrap on the first call.
    const StartupClock& clock = GetStartupClock();
    return static_cast<double>(orvex::platform::GetMonotonicTicks() - clock.start) * clock.secondsPerTick;
}

void SetManualTimeSinceStartupForTests(double seconds)
{
    // Value first, flag second: the release store pairs with the acquire load in
    // GetTimeSinceStartup, so a reader that sees the flag also sees this value.
    g_ManualClock.store(seconds, std::memory_order_relaxed);
    g_ManualClockSet.store(true, std::memory_order_release);
}

void AdvanceManualTimeSinceStartupForTests(double seconds)
{
    // Counts on from the last stored value, which clearing leaves in place, and switches the
    // manual clock on.
    SetManualTimeSinceStartupForTests(g_ManualClock.load(std::memory_order_relaxed) + seconds);
}

void ClearManualTimeSinceStartupForTests()
{
    g_ManualClockSet.store(false, std::memory_order_release);
}

void SetPlayerClock(double (*clock)())
{
    g_PlayerClock.store(clock, std::memory_order_release);
}

double GetPlayerClockTime()
{
    double (*clock)() = g_PlayerClock.load(std::memory_order_acquire);
    return clock != nullptr ? clock() : GetTimeSinceStartup();
}

NetworkReachability GetNetworkReachability()
{
    using namespace orvex::platform;
    uint32_t flags = 0;
    if (!GetReachabilityFlags(flags) || (flags & kReachabilityReachable) == 0)
        return kNotReachable;
    const bool wwan = (flags & kReachabilityIsWWAN) != 0;
    // A link that still needs a connection counts as unreachable, except over WWAN, where it is
    // reported as carrier data.
    if ((flags & kReachabilityConnectionRequired) != 0 && !wwan)
        return kNotReachable;
    return wwan ? kReachableViaCarrierDataNetwork : kReachableViaLocalAreaNetwork;
}

bool IsIdleTimerEnabled()
{
    return !orvex::platform::IsIdleTimerDisabled();
}

void SetIdleTimerEnabled(bool enabled)
{
    orvex::platform::SetIdleTimerDisabled(!enabled);
}
