// Cameras, lights, mesh renderers and skyboxes from untrusted bytes: the
// first byte picks the class (camera, light, mesh renderer, skybox) and the
// reader (native,
// swapped, or converting along the class's own tree); the rest is its data.
// Damaged data must leave the component usable: checked, written again, its
// matrices, rectangles, conversions, importance, subsets and sorting asked;
// then put on a game object of its own in a scene with a camera and drawn as
// one frame draws it (every camera's render, on the recording device; a
// skybox's game object gets a camera of its own, which draws its sky), and
// destroyed with its game object.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzEngine.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "fuzz/FrameFuzzing.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/Skybox.h"
#include "Runtime/Renderers/Renderer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EnsureFuzzObjectModel(Camera::kClassID);
    static const int kClasses[] = {Camera::kClassID, Light::kClassID, 23, Skybox::kClassID};
    const int classID = kClasses[data[0] & 3];
    Object* object = ProduceObjectFromFuzzBytes(kClasses, data, size);
    object->CheckConsistency();
    object->OnAfterLoad(3);
    orvex::test::WriteObjectBytes(*object);
    if (classID == Camera::kClassID)
    {
        Camera& camera = static_cast<Camera&>(*object);
        camera.GetProjectionMatrix();
        camera.GetWorldToClipMatrix();
        camera.GetPixelRect(false);
        camera.GetScreenViewportRect();
        if (camera.HasUsableFrustum())
        {
            bool ok = false;
            camera.WorldToScreenPoint(Vector3f(1, 2, 3), &ok);
            camera.ScreenPointToRay(Vector2f(10, 10));
        }
    }
    else if (classID == Light::kClassID)
    {
        Light& light = static_cast<Light&>(*object);
        light.GetImportance();
        light.HasEffect();
        light.GetLightmapState();
        light.GetWorldMatrix();
    }
    else if (classID == Skybox::kClassID)
        static_cast<Skybox&>(*object).GetCustomSkybox();
    else
    {
        Renderer& renderer = static_cast<Renderer&>(*object);
        for (int i = -1; i <= renderer.GetMaterialCount(); ++i)
            renderer.GetSubsetIndex(i);
        renderer.GetLightmapIndex();
        renderer.RecomputeSortingKey();
        renderer.SetMaterialCount(renderer.GetMaterialCount() + 1);
    }
    GameObject* holder = HoldFuzzComponent(static_cast<Component&>(*object));
    if (classID == Skybox::kClassID)
        AddComponent(*holder, Camera::kClassID);
    if (!RenderFuzzFrame())
        __builtin_trap();
    DestroyObjectChecked(holder);
    RenderFuzzFrame();
    return 0;
}
