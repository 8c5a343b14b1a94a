#pragma once
#include <cstddef>

#include "Runtime/Utilities/dynamic_array.h"

typedef int32_t InstanceID;
class AfterLoadQueue;
struct CameraStepData;

// A fixed list of 24 function slots, one per engine event. Registering fills
// the first empty slot (a full list drops the registration silently),
// unregistering clears every slot holding the function, and raising the event
// calls every filled slot from 0 to 23. No lock: written and raised on the
// main thread.
template<class Function>
class CallbackArray
{
public:
    enum { kSlotCount = 24 };

    void Register(Function function)
    {
        for (Function& slot : m_Slots)
            if (slot == nullptr)
            {
                slot = function;
                return;
            }
    }
    void Unregister(Function function)
    {
        for (Function& slot : m_Slots)
            if (slot == function)
                slot = nullptr;
    }
    bool IsRegistered(Function function) const
    {
        for (Function slot : m_Slots)
            if (slot == function)
                return true;
        return false;
    }
    template<class... Args>
    void Invoke(Args&&... args) const
    {
        for (size_t i = 0; i < kSlotCount; ++i)
            if (Function slot = m_Slots[i])
                slot(args...);
    }
    Function GetSlot(size_t index) const { return m_Slots[index]; }

private:
    Function m_Slots[kSlotCount];
};

typedef void (*GlobalCallback)();
// Raised with (scene objects, loaded objects, load mode) of a scene load.
typedef void (*SceneLoadCallback)(dynamic_array<InstanceID>& sceneObjects, AfterLoadQueue& loadedObjects, int loadMode);
// Raised with the camera's data for a rendering step.
typedef void (*CameraStepCallback)(CameraStepData& data);

// The engine's 21 global callback lists, by index. Lists 1, 16 and 17 receive
// registrations that nothing raises; 10-13 and 15 have no users. The player
// has no play mode to leave: nothing raises list 6 here, but the sound
// manager registers its clean-up there as an editor would.
struct GlobalCallbacks
{
    CallbackArray<GlobalCallback> didUnloadPreviousScene;   // 0: a new scene's load, after unloading the previous one
    CallbackArray<GlobalCallback> list1;                    // 1
    CallbackArray<GlobalCallback> didUnloadUnusedAssets;    // 2: the end of unloading unused assets
    CallbackArray<SceneLoadCallback> didLoadSceneObjects;   // 3: scene objects registered, before they are woken
    CallbackArray<SceneLoadCallback> didAwakeSceneObjects;  // 4: the same load, after the objects were woken
    CallbackArray<GlobalCallback> didLoadScene;             // 5: the end of a scene load
    CallbackArray<GlobalCallback> exitPlayMode;             // 6: play mode ends
    CallbackArray<GlobalCallback> didLoadMainData;          // 7: start-up without graphics, main data loaded
    CallbackArray<GlobalCallback> beforeGraphicsDeviceCreated;  // 8: the graphics device is about to be made
    CallbackArray<GlobalCallback> didInitializeGraphics;    // 9: the end of the graphics start-up
    CallbackArray<GlobalCallback> list10;                   // 10
    CallbackArray<GlobalCallback> list11;                   // 11
    CallbackArray<GlobalCallback> list12;                   // 12
    CallbackArray<GlobalCallback> list13;                   // 13
    CallbackArray<GlobalCallback> playerShutdown;           // 14: player shutdown, before the engine's cleanup
    CallbackArray<GlobalCallback> list15;                   // 15
    CallbackArray<GlobalCallback> list16;                   // 16
    CallbackArray<GlobalCallback> list17;                   // 17
    CallbackArray<CameraStepCallback> beginCameraRender;    // 18: a camera starts rendering
    CallbackArray<CameraStepCallback> cameraRenderStep;     // 19: a camera's render step
    CallbackArray<CameraStepCallback> cameraCullStep;       // 20: a camera's culling step and shadow maps
};
static_assert(sizeof(GlobalCallbacks) == 21 * 24 * sizeof(void*), "21 lists of 24 slots");

// The table of global callback lists; zero from program load to exit.
GlobalCallbacks& GetGlobalCallbacks();
