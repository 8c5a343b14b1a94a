#pragma once

// Small services the engine takes from the system.

// Seconds since the first call in the process (which answers 0); never
// decreases. Called first during start-up, before other threads run.
double GetTimeSinceStartup();

// Tests drive frames with a manual clock: while one is set,
// GetTimeSinceStartup answers it instead of the system clock.
void SetManualTimeSinceStartupForTests(double seconds);
void AdvanceManualTimeSinceStartupForTests(double seconds);
void ClearManualTimeSinceStartupForTests();

// 0 not reachable, 1 through the carrier's data network, 2 through a local
// network.
enum NetworkReachability
{
    kNotReachable = 0,
    kReachableViaCarrierDataNetwork = 1,
    kReachableViaLocalAreaNetwork = 2
};
NetworkReachability GetNetworkReachability();

// Whether the screen may dim and lock when idle; the screen manager maps its
// sleep time-out onto this.
bool IsIdleTimerEnabled();
void SetIdleTimerEnabled(bool enabled);
