#pragma once
#include "Platform/FMOD/fmod_headless.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"

// The engine's audio manager for a harness's whole run: the kit on its
// manual output (the mix advances only when the harness mixes), in the
// manager context.
inline AudioManager* StartFuzzAudioManager()
{
    FMOD::Headless::DeviceConfig device;
    device.manual = true;
    FMOD::Headless::SetDeviceConfig(device);
    auto* manager = static_cast<AudioManager*>(Object::Produce(AudioManager::kClassID, 0, kMemBaseObject, kCreateDefault));
    SetManagerInContext(kAudioManager, manager);
    manager->OnAfterLoad(0);
    return manager;
}
