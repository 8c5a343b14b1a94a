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

// The clock the engine's time manager counts frames and real time by
// (seconds, never decreasing; only differences matter): GetTimeSinceStartup
// unless the player names another at start-up, as a fixed-step run does so
// that the engine's time follows its loop's turns. Timeouts and watchdogs
// stay on GetTimeSinceStartup. Set before the engine starts; null restores
// the default.
void SetPlayerClock(double (*clock)());
double GetPlayerClockTime();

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
