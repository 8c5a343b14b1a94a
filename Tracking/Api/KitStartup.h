#pragma once
#include <cstdint>

#include "Tracking/Platform/Core/PlatformCore.h"

// The kit's start-up and shutdown: the services, the trackers' factories,
// the state updater and the usage events in their order, each refusal with
// its result code.
namespace VRIX
{
class DeviceProfile;
class UsageEventSender;

// 1 (kInitSuccess), else the first failing step's code; the kit's flag is
// set only on success. Application thread.
int32_t init();
// Everything init made, in the reverse of the order the kit relies on. Also
// safe after a failed or without an init.
void deinit();

// Digital-eyewear mode (a kit setting, off): init then asks the eyewear
// device whether one is present and the usage events must learn its
// identity.
void setDigitalEyewearMode(bool on);
bool digitalEyewearMode();

// Where init takes the platform context from (null: the platform layer's).
using PlatformContextSource = const PLPlatformContext* (*)();
void setPlatformContextSource(PlatformContextSource source);

// What init keeps: the device profile and the usage-event sender (null
// outside a successful init).
DeviceProfile* currentDeviceProfile();
UsageEventSender* usageEventSender();
}
