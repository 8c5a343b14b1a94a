#pragma once
// The recording device in place of the process's for a canvas test (batch
// meshes and overlay draws reach a device), given back afterwards.
#include "Runtime/GfxDevice/GfxDevice.h"
#include "tests/support/RecordingGfxDevice.h"

namespace orvex::test
{
struct CanvasDeviceScope
{
    RecordingGfxDevice device;
    GfxDevice* previous = GetGfxDevicePtr();

    CanvasDeviceScope() { SetGfxDevice(&device); }
    ~CanvasDeviceScope() { SetGfxDevice(previous); }
    CanvasDeviceScope(const CanvasDeviceScope&) = delete;
    CanvasDeviceScope& operator=(const CanvasDeviceScope&) = delete;
};
}
