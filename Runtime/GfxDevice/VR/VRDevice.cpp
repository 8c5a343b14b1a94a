/*
 * Keeps one current VR device alive in step with the graphics device and replaces it on request.
 * InitializeVRModule hooks the free functions into the engine's callback lists; the callback
 * before graphics device creation then builds the device and installs the per-frame slot. That
 * slot calls ApplyPendingDeviceChange, which runs the before hooks, the same creation callbacks
 * and the after hooks. The hooks look the device up through GetIVRDevice at each call, since a
 * change replaces the object.
 */
#include "Runtime/GfxDevice/VR/VRDevice.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/RuntimeModuleCallbacks.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"

namespace
{
struct alignas(16) AlignedVRDeviceNull : VRDeviceNull
{
};

void VR_BeforeShutdown()
{
    if (IVRDevice* device = GetIVRDevice())
        device->OnBeforeShutdown();
}

void VR_GraphicsReady()
{
    if (IVRDevice* device = GetIVRDevice())
        device->OnGraphicsReady();
}

void VR_LevelLoaded(dynamic_array<InstanceID>&, AfterLoadQueue&, int loadMode)
{
    IVRDevice* device = GetIVRDevice();
    if (device == nullptr)
        return;
    // Modes 2 and 4 reset the whole state, mode 3 takes the additive reset, and other modes leave
    // the state alone.
    if (loadMode == 2 || loadMode == 4)
        device->ResetState();
    else if (loadMode == 3)
        device->ResetStateAdditive();
}

void VR_EveryFrame()
{
    if (IVRDevice* device = GetIVRDevice())
        device->ApplyPendingDeviceChange();
}

void VR_DestroyDevice()
{
    IVRDevice* device = GetIVRDevice();
    if (device == nullptr)
        return;
    // The loop slots and the current pointer are cleared before the delete, so neither leads to a
    // freed device.
    PlayerLoopCallbacks& loop = GetPlayerLoopCallbacks();
    for (PlayerLoopSlot slot : {kVRAfterLateUpdate, kVRFrameStart, kVRAfterLateUpdateSecond, kVREndOfFrame})
        loop.slots[slot] = nullptr;
    SetIVRDevice(nullptr);
    // The casts lead back to the type CreateVRDevice allocates, so a device set as current must
    // come from there.
    ORVEX_DELETE(static_cast<AlignedVRDeviceNull*>(static_cast<VRDeviceNull*>(static_cast<VRDevice*>(device))),
                 kMemGfxDevice);
}

void VR_CreateDevice()
{
    // Creation callbacks also run for a device change, so an earlier device is removed first.
    VR_DestroyDevice();
    VRDevice* device = CreateVRDevice();
    GetPlayerLoopCallbacks().slots[kVRFrameStart] = &VR_EveryFrame;
    SetIVRDevice(device);
}
}

CallbackArray<GlobalCallback>& GetVRBeforeChangeCallbacks()
{
    static CallbackArray<GlobalCallback> callbacks;
    return callbacks;
}

CallbackArray<GlobalCallback>& GetVRAfterChangeCallbacks()
{
    static CallbackArray<GlobalCallback> callbacks;
    return callbacks;
}

void VRDevice::SetCurrentCamera(Camera* camera, int eye)
{
    m_CurrentCamera = camera;
    OnCameraChanged(camera, eye);
}

void VRDevice::ApplyPendingDeviceChange()
{
    if (m_DeviceChangePending == 0)
        return;
    // Cleared before the callbacks run, because the member is gone afterwards and the request must
    // be carried out once.
    m_DeviceChangePending = 0;
    ResetStateAdditive();
    // This object is destroyed by the before-device callbacks: not touched
    // after them.
    GetVRBeforeChangeCallbacks().Invoke();
    GetGlobalCallbacks().beforeGraphicsDeviceCreated.Invoke();
    GetVRAfterChangeCallbacks().Invoke();
    // Looked up again: this is the replacement, not the object the method was called on.
    if (IVRDevice* device = GetIVRDevice())
        device->ResetState();
}

VRDevice* CreateVRDevice()
{
    return ORVEX_NEW(AlignedVRDeviceNull, kMemGfxDevice)();
}

void InitializeVRModule()
{
    GetVRBeforeChangeCallbacks().Register(&VR_BeforeShutdown);
    GetVRAfterChangeCallbacks().Register(&VR_GraphicsReady);
    GlobalCallbacks& global = GetGlobalCallbacks();
    global.beforeGraphicsDeviceCreated.Register(&VR_CreateDevice);
    global.didInitializeGraphics.Register(&VR_GraphicsReady);
    global.playerShutdown.Register(&VR_BeforeShutdown);
    global.didLoadSceneObjects.Register(&VR_LevelLoaded);
}

void CleanupVRModule()
{
    VR_DestroyDevice();
    // The hooks go too, so a later engine start registers them once.
    GetVRBeforeChangeCallbacks().Unregister(&VR_BeforeShutdown);
    GetVRAfterChangeCallbacks().Unregister(&VR_GraphicsReady);
    GlobalCallbacks& global = GetGlobalCallbacks();
    global.beforeGraphicsDeviceCreated.Unregister(&VR_CreateDevice);
    global.didInitializeGraphics.Unregister(&VR_GraphicsReady);
    global.playerShutdown.Unregister(&VR_BeforeShutdown);
    global.didLoadSceneObjects.Unregister(&VR_LevelLoaded);
}

void RegisterVRModule(RuntimeModuleCallbacks& callbacks)
{
    callbacks.Register(&InitializeVRModule, &CleanupVRModule);
}
