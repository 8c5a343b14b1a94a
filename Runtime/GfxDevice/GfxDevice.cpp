#include "Runtime/GfxDevice/GfxDevice.h"

namespace
{
GfxDevice* g_CurrentDevice = nullptr;
}

GfxDevice::~GfxDevice() = default;

GfxDevice* GetGfxDevicePtr()
{
    return g_CurrentDevice;
}

void SetGfxDevice(GfxDevice* device)
{
    g_CurrentDevice = device;
}
