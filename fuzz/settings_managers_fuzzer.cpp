// The settings managers from untrusted bytes: the first byte picks the
// manager (player settings, build settings, load-time method list, input
// manager; with bit 7 set graphics or quality settings) and the reader
// (native, swapped, or converting along the manager's own tree); the rest is
// its data. Damaged data must leave the manager usable: written again, asked
// for its scenes, its axes evaluated, its levels applied from every other
// level, its render-path shaders checked.
#include <cstddef>
#include <cstdint>

#include <vector>

#include "fuzz/FuzzEngine.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Settings/BuildSettings.h"
#include "Runtime/Settings/RuntimeInitializeOnLoadManager.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
// Before the engine's classes register (the replay test's main registers them).
const bool g_Registered = (RegisterSettingsClasses(), RegisterInputManagerClass(), true);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EnsureFuzzObjectModel(InputManager::kClassID);
    static const int kClasses[] = {129, 141, 300, InputManager::kClassID};
    static const int kCameraSettings[] = {GraphicsSettings::kClassID, QualitySettings::kClassID,
                                          GraphicsSettings::kClassID, QualitySettings::kClassID};
    const bool camera = (data[0] & 0x80) != 0;
    std::vector<uint8_t> bytes(data, data + size);
    bytes[0] &= 0x7F;
    const int classID = (camera ? kCameraSettings : kClasses)[bytes[0] & 3];
    Object* object = ProduceObjectFromFuzzBytes(camera ? kCameraSettings : kClasses, bytes.data(), size);
    object->OnAfterLoad(3);
    object->CheckConsistency();
    orvex::test::WriteObjectBytes(*object);
    if (classID == 141)
    {
        BuildSettings& build = static_cast<BuildSettings&>(*object);
        for (int i = -1; i <= build.GetSceneCount(); ++i)
            build.GetSceneName(i);
        build.GetRuntimeClassHash(1);
    }
    else if (classID == 300)
        static_cast<RuntimeInitializeOnLoadManager&>(*object).CallLoadTimeMethods();
    else if (classID == InputManager::kClassID)
        static_cast<InputManager&>(*object).UpdateAxes(0.02f);
    else if (classID == QualitySettings::kClassID)
    {
        QualitySettings& quality = static_cast<QualitySettings&>(*object);
        const int count = static_cast<int>(quality.GetLevels().size());
        if (count < 1)
            __builtin_trap();
        for (int level = 0; level < count && level < 16; ++level)
        {
            quality.SetCurrentIndex(level);
            quality.ApplySettings(count - 1 - level, true);
            quality.SetShadowDistance(quality.GetShadowDistance());
        }
        SetMasterTextureLimit(0, false);
        SetAnisotropicFilteringMode(1);
    }
    else if (classID == GraphicsSettings::kClassID)
    {
        GraphicsSettings& graphics = static_cast<GraphicsSettings&>(*object);
        Orvex::Material* material = nullptr;
        GraphicsSettings::ValidateRenderPathShader(graphics.GetDeferred().m_Shader, material, 2);
        GraphicsSettings::ValidateRenderPathShader(graphics.GetLegacyDeferred().m_Shader, material, 2);
        graphics.WarmUpPreloadedShaders();
        if (material != nullptr)
            DestroySingleObject(material);
    }
    DestroySingleObject(object);
    return 0;
}
