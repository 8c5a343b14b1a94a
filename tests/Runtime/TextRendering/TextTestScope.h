#pragma once
// What the text tests that make textures and meshes need for their length:
// the recording device in place of the process's (given back afterwards)
// and a frame clock, the time manager, which stamps the characters' and
// cache entries' last use (made once, kept for the process).
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Player/TimeManager.h"
#include "tests/support/RecordingGfxDevice.h"

namespace orvex::test
{
struct TextTestScope
{
    RecordingGfxDevice device;
    GfxDevice* previous = nullptr;

    TextTestScope()
    {
        if (GetManagerFromContext(kTimeManager) == nullptr)
            SetManagerInContext(kTimeManager, Object::Produce(TimeManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        previous = GetGfxDevicePtr();
        SetGfxDevice(&device);
    }
    ~TextTestScope() { SetGfxDevice(previous); }
    TextTestScope(const TextTestScope&) = delete;
    TextTestScope& operator=(const TextTestScope&) = delete;
};
}
