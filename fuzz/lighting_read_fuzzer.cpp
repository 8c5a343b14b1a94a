// Lights and render settings come with scenes and bundles: byte 0 picks the
// readers (bits 0-1 the render settings', bits 2-3 the light's: native,
// swapped or converting), byte 1 where the render settings' data ends; the
// render settings read from the first part, a light from the rest. Both are
// repaired and applied as after a load (the settings as the scene's manager,
// so the light reads its cookie and strengths), the light's settings go to a
// live light on a game object, and a camera culls it.
#include <cstddef>
#include <cstdint>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Transform/Transform.h"
#include "fuzz/FuzzEngine.h"
#include "tests/support/TransferRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    EnsureFuzzObjectModel(RenderSettings::kClassID);
    const size_t split = 2 + (size - 2) * data[1] / 255;
    RenderSettings* settings = static_cast<RenderSettings*>(
        Object::Produce(RenderSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
    Light* stored = static_cast<Light*>(Object::Produce(Light::kClassID, 0, kMemBaseObject, kCreateDefault));
    if (settings == nullptr || stored == nullptr)
        __builtin_trap();
    orvex::test::ReadObjectBytesAsGiven(*settings, data + 2, split - 2, orvex::test::kAllReaders[(data[0] & 3) % 3]);
    orvex::test::ReadObjectBytesAsGiven(*stored, data + split, size - split,
                                        orvex::test::kAllReaders[((data[0] >> 2) & 3) % 3]);
    settings->CheckConsistency();
    SetManagerInContext(kRenderSettings, settings);
    settings->OnAfterLoad(0);
    if (settings->GetFogDensity() < 0.0f || settings->GetFogDensity() > 1.0f || settings->GetReflectionBounces() < 1 ||
        settings->GetReflectionBounces() > 5 || !(settings->GetLinearFogEnd() >= settings->GetLinearFogStart()))
        __builtin_trap();
    settings->GetSunLight();
    settings->GetFogFactorAt(10.0f);
    settings->UploadAmbientColors();
    stored->CheckConsistency();
    stored->OnAfterLoad(0);

    GameObject* lit = CreateGameObjectWithComponents("fuzzed light", "Transform", "Light", nullptr);
    GameObject* eye = CreateGameObjectWithComponents("eye", "Transform", "Camera", nullptr);
    Light& light = *lit->QueryComponent<Light>();
    light.SetType(stored->GetType());
    light.SetColor(stored->GetColor());
    light.SetIntensity(stored->GetIntensity());
    light.SetRange(stored->GetRange());
    light.SetSpotAngle(stored->GetSpotAngle());
    light.SetCookie(stored->GetCookie());
    light.SetShadowType(stored->GetShadows().m_Type);
    light.SetShadowResolution(stored->GetShadows().m_Resolution);
    light.SetCullingMask(stored->GetCullingMask());
    light.SetRenderMode(stored->GetRenderMode());
    light.SetLightmapping(stored->GetLightmapping());
    light.SetDrawHalo(stored->GetDrawHalo());
    light.CheckConsistency();
    light.RecomputeDerivedData();
    const int resolution = light.GetShadowResolution();
    if (resolution < 0 || resolution > 3)
        __builtin_trap();
    lit->GetComponentTransform().SetLocalPosition(Vector3f(0.0f, 0.0f, 5.0f));
    light.GetVertexLightRecord();
    {
        Camera& camera = *eye->QueryComponent<Camera>();
        CameraCullOutput output;
        camera.CullPlain(output);
        if (output.activeLights.lights.size() > 1)
            __builtin_trap();
    }
    DestroyGameObjectHierarchy(*eye);
    DestroyGameObjectHierarchy(*lit);
    SetManagerInContext(kRenderSettings, nullptr);
    DestroySingleObject(stored);
    DestroySingleObject(settings);
    return 0;
}
