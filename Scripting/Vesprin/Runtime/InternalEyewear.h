#pragma once
#include "Platform/ManagedRuntime/MrtTypes.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/OrvexEngine/MathTypes.h"

// The kit's eyewear access: the questions that are one call to the kit.
namespace Vesprin
{
struct InternalEyewear : mrt::Object
{
    enum class EyeID : int32_t
    {
        EYEID_MONO = 0,
        EYEID_LEFT = 1,
        EYEID_RIGHT = 2,
    };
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
    // The device's scene scale; 1 where the kit does not run (the editor
    // without a web camera).
    static float GetDefaultSceneScale(InternalEyewear* self);
    // The eye's projection for the orientation, of the active profile (-1).
    static OrvexEngine::Matrix4x4 GetProjectionMatrix(InternalEyewear* self, EyeID eyeID,
                                                      OrvexEngine::ScreenOrientation screenOrientation);
    static OrvexEngine::Matrix4x4 GetProjectionMatrix(InternalEyewear* self, EyeID eyeID, int32_t profileID,
                                                      OrvexEngine::ScreenOrientation screenOrientation);
};
}
