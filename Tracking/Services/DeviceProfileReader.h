#pragma once
#include <cstdint>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Graph/DeviceProfile.h"

// The device-profile document ("VRIXDeviceProfile", XML text) read into a
// new DeviceProfile. The document is outside data: any element, attribute
// or value out of place refuses the whole document, and nothing of a
// refused one is kept.
namespace VRIX
{
// Null for an empty buffer, text that does not parse, a missing root or any
// refusal below it.
SmartPtr<DeviceProfile> readDeviceProfile(const KitMemoryBuffer* document);
SmartPtr<DeviceProfile> readDeviceProfile(const char* text, uint64_t length);
}
