#pragma once

// This system has no VR device.
inline bool IsVRDeviceActive()
{
    return false;
}
