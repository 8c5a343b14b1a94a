#pragma once
#include "Runtime/Player/ModuleInterfaceRegistry.h"

// Whether a virtual-reality module is there and shows stereo (none on this
// platform unless one is installed).
inline bool IsVRDeviceActive()
{
    const IVRDevice* device = GetIVRDevice();
    return device != nullptr && device->GetActiveFlag();
}
