#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/Metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/NativeTextureRegistry.h"

namespace
{
// The device InitializeGfxDevice made (the current one may be a test's own).
GfxDevice* g_CreatedDevice = nullptr;
GfxDeviceCleanupHook g_CleanupHook = nullptr;
}

void SetGfxDeviceCleanupHook(GfxDeviceCleanupHook hook)
{
    g_CleanupHook = hook;
}

GfxDevice* CreateRealGfxDevice(GfxDeviceRenderer renderer)
{
    switch (renderer)
    {
    case kGfxRendererOpenGLES20:
    case kGfxRendererOpenGLES3x:
    case kGfxRendererOpenGLCore: return CreateGfxDeviceGLES(kGfxDeviceLevelAutomatic);
    case kGfxRendererMetal: return CreateGfxDeviceMetal();
    default: return nullptr;
    }
}

bool InitializeGfxDevice()
{
    CleanupGfxDevice();
    GetGlobalCallbacks().beforeGraphicsDeviceCreated.Invoke();

    GfxDeviceRenderer renderer;
    switch (GetSelectedGraphicsAPI())
    {
    case kGfxAPIOpenGLES2: renderer = kGfxRendererOpenGLES20; break;
    case kGfxAPIOpenGLES3: renderer = kGfxRendererOpenGLES3x; break;
    case kGfxAPIMetal: renderer = kGfxRendererMetal; break;
    default: renderer = kGfxRendererNull; break;
    }
    GfxDevice* device = CreateClientGfxDevice(renderer, kClientDeviceForceRealDevice);
    SetGfxDevice(device);
    g_CreatedDevice = device;
    GetGraphicsCaps().ComputeRenderingPathSupport();
    CreateNativeTextureRegistry();
    return device != nullptr;
}

void CleanupGfxDevice()
{
    // Records of the device's surfaces held elsewhere go through it first:
    // it frees every record it still lists with itself.
    if (g_CreatedDevice != nullptr && g_CleanupHook != nullptr && GetGfxDevicePtr() == g_CreatedDevice)
        g_CleanupHook();
    // No device stays current, also one a test set itself (it owns that one).
    SetGfxDevice(nullptr);
    GfxDevice* device = g_CreatedDevice;
    if (device == nullptr)
        return;
    g_CreatedDevice = nullptr;
    ORVEX_DELETE(device, kMemGfxDevice);
    DestroyNativeTextureRegistry();
    ResetGraphicsCaps();
}
