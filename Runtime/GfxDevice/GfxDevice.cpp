#include "Runtime/GfxDevice/GfxDevice.h"

#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"

namespace
{
GfxDevice* g_CurrentDevice = nullptr;
// The device InitializeGfxDevice made (the current one may be a test's own).
GfxDevice* g_CreatedDevice = nullptr;
GfxPresentHook g_PresentHook = nullptr;
}

GfxDevice::~GfxDevice() = default;

GfxDevice* GetGfxDevicePtr()
{
    return g_CurrentDevice;
}

GfxDevice& GetGfxDevice()
{
    return *g_CurrentDevice;
}

bool IsGfxDevice()
{
    return g_CurrentDevice != nullptr;
}

void SetGfxDevice(GfxDevice* device)
{
    g_CurrentDevice = device;
}

bool InitializeGfxDevice(GfxDeviceRenderer renderer)
{
    if (renderer != kGfxRendererNull)
        return false;
    CleanupGfxDevice();
    void* memory = NewWithLabel(sizeof(GfxDeviceNull), kMemGfxDevice, true, alignof(GfxDeviceNull), "", __LINE__);
    if (memory == nullptr)
        return false;
    g_CreatedDevice = new (memory) GfxDeviceNull();
    g_CurrentDevice = g_CreatedDevice;
    return true;
}

void CleanupGfxDevice()
{
    GfxDevice* device = g_CreatedDevice;
    if (device == nullptr)
        return;
    g_CreatedDevice = nullptr;
    if (g_CurrentDevice == device)
        g_CurrentDevice = nullptr;
    device->~GfxDevice();
    DeleteWithLabel(device, kMemGfxDevice);
}

void SetGfxPresentHook(GfxPresentHook hook)
{
    g_PresentHook = hook;
}

GfxPresentHook GetGfxPresentHook()
{
    return g_PresentHook;
}
