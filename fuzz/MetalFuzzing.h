#pragma once
// The Metal device of the Metal harnesses: the engine's services, then the
// software Metal with its framework bundle, made once per process.
#include "Platform/Graphics/Metal.h"
#include "Runtime/GfxDevice/Metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/NativeTextureRegistry.h"
#include "fuzz/FuzzEngine.h"

inline GfxDeviceMetal& FuzzMetalDevice()
{
    static GfxDeviceMetal* device = [] {
        EnsureFuzzEngine();
        orvex::metal::SetSoftwareDeviceEnabled(true);
        orvex::metal::LoadFrameworkBundle("/System/Library/Frameworks/Metal.framework");
        CreateNativeTextureRegistry();
        GfxDeviceMetal* made = static_cast<GfxDeviceMetal*>(CreateGfxDeviceMetal());
        if (made == nullptr)
            __builtin_trap();
        SetGfxDevice(made);
        return made;
    }();
    return *device;
}
