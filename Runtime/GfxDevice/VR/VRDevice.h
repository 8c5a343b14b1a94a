#pragma once
#include <map>

#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"

struct RuntimeModuleCallbacks;

// The default behaviour of a VR device: it remembers the current camera,
// flags a requested device change (carried out by the next frame) and keeps
// a state map that resets empty. Main thread.
class VRDevice : public IVRDevice
{
public:
    void RequestDeviceChange() override { m_DeviceChangePending = true; }
    void SetCurrentCamera(Camera* camera, int eye) override;
    void ResetState() override { ClearStateMap(); }
    void ResetStateAdditive() override { ClearStateMapAdditive(); }
    void SetPaused(bool paused) override { OnPauseChanged(paused); }
    void Reserved4() override = 0;
    void Reserved5() override { OnHookB(); }
    void Reserved6() override = 0;
    void Reserved7() override = 0;
    bool GetActiveFlag() const override { return m_ActiveFlag != 0; }
    // A requested change: the VR hooks and the before-device callbacks make
    // a new device, which starts from a reset state.
    void ApplyPendingDeviceChange() override;
    ~VRDevice() override { m_StateMap.clear(); }
    int QueryB() const override = 0;
    void ClearStateMap() override { m_StateMap.clear(); }
    void ClearStateMapAdditive() override { m_StateMap.clear(); }

    Camera* GetCurrentCamera() const { return m_CurrentCamera; }
    bool IsDeviceChangePending() const { return m_DeviceChangePending != 0; }
    uint8_t GetSecondFlag() const { return m_SecondFlag; }
    float GetScale() const { return m_Scale; }
    size_t GetStateCount() const { return m_StateMap.size(); }

protected:
    Camera* m_CurrentCamera = nullptr;
    uint8_t m_ActiveFlag = 1;
    uint8_t m_SecondFlag = 1;
    uint8_t m_DeviceChangePending = 0;
    float m_Scale = 1.0f;
    std::map<int, int> m_StateMap;
};

// The one device of this system: neutral answers, so rendering runs as for a
// plain screen (GetActiveFlag answers 0 although its flag holds 1).
class VRDeviceNull : public VRDevice
{
public:
    void Reserved4() override {}
    void Reserved6() override {}
    void Reserved7() override {}
    bool GetActiveFlag() const override { return false; }
    ~VRDeviceNull() override {}
    int QueryB() const override { return 0; }
};

// A new null device (engine allocator, alignment 16).
VRDevice* CreateVRDevice();

// The hooks the VR device runs around a device change: before (the old
// device shuts down) and after (the new one is ready). 24 slots each.
CallbackArray<GlobalCallback>& GetVRBeforeChangeCallbacks();
CallbackArray<GlobalCallback>& GetVRAfterChangeCallbacks();

// The module: its registration stores the engine-initialisation callback
// (which hooks the module into the engine's lists) and the cleanup callback
// (which destroys the device).
void RegisterVRModule(RuntimeModuleCallbacks& callbacks);
void InitializeVRModule();
void CleanupVRModule();
