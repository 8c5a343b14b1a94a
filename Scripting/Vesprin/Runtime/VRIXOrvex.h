#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Scripting/OrvexEngine/MathTypes.h"
#include "Scripting/OrvexEngine/Graphics.h"

// The kit's glue to the engine: the engine's version for the kit, the kit's
// tuning hints, the projection for the camera's intrinsics, pause, resume
// and shutdown, and the renderer's dirty flag.
namespace Vesprin
{
enum class VRIXHint : int32_t
{
    HINT_MAX_SIMULTANEOUS_IMAGE_TARGETS = 0,
    HINT_MAX_SIMULTANEOUS_OBJECT_TARGETS = 1,
    HINT_DELAYED_LOADING_OBJECT_DATASETS = 2,
};

// The kit's 16 column-major floats as a matrix: every element is the kit's,
// none is left from the identity.
OrvexEngine::Matrix4x4 MatrixFromKit(const void* sixteenFloats);

struct VRIXOrvexImpl
{
    struct Statics
    {
        bool mRendererDirty;
    };
    static const mrt::ClassDef kClassDef;
    static Statics& GetStatics();

    // The engine's version ("5.1.1f1" gives 5, 1, 1) for the kit; 0, 0, 0
    // when it has fewer than three numbers.
    static void SetApplicationEnvironment();
    static void Deinit();
    static void OnPause();
    static void OnResume();
    // The kit's 16 column-major floats for the camera's intrinsics, the clip
    // planes and the orientation; every element is the kit's.
    static OrvexEngine::Matrix4x4 GetProjectionGL(float nearPlane, float farPlane,
                                                  OrvexEngine::ScreenOrientation screenOrientation);
    // True when the kit answered exactly 1.
    static bool SetHint(int32_t hint, int32_t value);
    // The flag is consumed by the first caller; without it, whether the
    // camera device started since its flag was last reset.
    static bool IsRendererDirty();
    static void SetRendererDirty();
};

struct VRIXOrvex
{
    static bool SetHint(VRIXHint hint, int32_t value) { return VRIXOrvexImpl::SetHint(static_cast<int32_t>(hint), value); }
    static bool SetHint(int32_t hint, int32_t value) { return VRIXOrvexImpl::SetHint(hint, value); }
    static bool IsRendererDirty() { return VRIXOrvexImpl::IsRendererDirty(); }
    static void Deinit() { VRIXOrvexImpl::Deinit(); }
    static void OnPause() { VRIXOrvexImpl::OnPause(); }
    static void OnResume() { VRIXOrvexImpl::OnResume(); }
    static OrvexEngine::Matrix4x4 GetProjectionGL(float nearPlane, float farPlane,
                                                  OrvexEngine::ScreenOrientation screenOrientation)
    {
        return VRIXOrvexImpl::GetProjectionGL(nearPlane, farPlane, screenOrientation);
    }
    static void SetRendererDirty() { VRIXOrvexImpl::SetRendererDirty(); }
};
}
