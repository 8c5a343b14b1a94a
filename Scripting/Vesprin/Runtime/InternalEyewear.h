#pragma once
#include "Platform/ManagedRuntime/MrtTypes.h"
#include "Scripting/OrvexEngine/Graphics.h"

// The kit's eyewear access: the questions that are one call to the kit.
namespace Vesprin
{
struct InternalEyewear : mrt::Object
{
    struct Statics
    {
        InternalEyewear* mInstance;
    };
    static const mrt::ClassDef kClassDef;
    static Statics& GetStatics();
    static InternalEyewear* get_Instance();

    // A see-through device draws no camera image behind the scene.
    static bool IsSeeThru(InternalEyewear* self);
    static bool IsSupportedDeviceDetected(InternalEyewear* self);
    // The orientation the device's display needs.
    static OrvexEngine::ScreenOrientation GetScreenOrientation(InternalEyewear* self);
    static bool IsStereoCapable(InternalEyewear* self);
    static bool IsStereoEnabled(InternalEyewear* self);
    static bool SetStereo(InternalEyewear* self, bool enable);
};
}
