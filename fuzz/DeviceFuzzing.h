#pragma once
// The graphics devices harnesses draw on, made once per process on first use.
#include "Runtime/GfxDevice/GfxDeviceNull.h"

// A null device, unless a device is there already (the replay test's may be).
inline void EnsureFuzzNullDevice()
{
    static const bool made = [] {
        if (!IsGfxDevice())
            SetGfxDevice(new GfxDeviceNull());
        return true;
    }();
    (void)made;
}
