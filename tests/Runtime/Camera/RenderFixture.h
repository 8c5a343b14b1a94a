#pragma once
// What the camera-rendering tests on the recording device share: a scene
// with the recording device current, render textures allowed, materials on
// fixed-function shader texts, and the camera events and scene messages of a
// render collected in the scene events ("event 10", "eye.OnPreRender",
// "box.Render(0)").
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/Camera/RenderLoop.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"

namespace orvex::test
{
// One pass per light mode named, each a plain colour.
inline std::string ShaderWithPasses(const char* name, const std::vector<const char*>& lightModes,
                                    const char* subShaderTags = "")
{
    std::string text = std::string("Shader \"") + name + "\" { SubShader { " + subShaderTags;
    for (const char* mode : lightModes)
        text += std::string(" Pass { Tags { \"LightMode\" = \"") + mode + "\" } Color (1, 1, 1, 1) }";
    return text + " } }";
}

inline void RecordCameraEvent(Camera&, int event)
{
    SceneEvents().push_back("event " + std::to_string(event));
}

// The recording device, with a switch that makes it report a lost device.
class TestRenderDevice : public RecordingGfxDevice
{
public:
    bool IsValidState() override { return valid; }
    bool valid = true;
    // With logQuads, immediate-mode draws land in the scene events as "quad".
    void ImmediateEnd() override
    {
        if (logQuads)
            SceneEvents().push_back("quad");
        RecordingGfxDevice::ImmediateEnd();
    }
    bool logQuads = false;
    void AddSetPassCall() override
    {
        ++setPasses;
        RecordingGfxDevice::AddSetPassCall();
    }
    int setPasses = 0;
};

class CameraRenderTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        SetGfxDevice(&device);
        AllowRenderTextures(GetGraphicsCaps());
        SetCameraEventObserver(&RecordCameraEvent);
    }
    void TearDown() override
    {
        SetCameraEventObserver(nullptr);
        if (m_MadeQuality)
            SetManagerInContext(kQualitySettings, nullptr);
        m_MadeQuality = false;
        SceneTest::TearDown();
        CleanupShaders();
        SetGfxDevice(nullptr);
        ResetGraphicsCaps();
    }
    Orvex::Material* MakeMaterial(const std::string& shaderText)
    {
        Orvex::Material* material = Orvex::Material::CreateMaterialFromShaderText(shaderText, 0);
        EXPECT_TRUE(material->GetShader()->IsSupported()) << shaderText;
        return material;
    }
    // A renderer with one material per entry at z in front of a camera at the
    // origin (which looks along +z).
    TestRenderer& MakeDrawn(const char* name, float z, std::vector<Orvex::Material*> materials, float x = 0.0f)
    {
        TestRenderer& renderer = MakeRenderer(name, Vector3f(x, 0.0f, z), AABB(Vector3f::zero, Vector3f(0.5f, 0.5f, 0.5f)));
        renderer.SetMaterialCount(static_cast<int>(materials.size()));
        for (size_t i = 0; i < materials.size(); ++i)
            renderer.SetMaterial(materials[i], static_cast<int>(i));
        return renderer;
    }
    // The scene events that contain any of the fragments, in order.
    static std::vector<std::string> EventsWith(const std::vector<std::string>& fragments)
    {
        std::vector<std::string> out;
        for (const std::string& event : SceneEvents())
            for (const std::string& fragment : fragments)
                if (event.find(fragment) != std::string::npos)
                {
                    out.push_back(event);
                    break;
                }
        return out;
    }
    // Quality settings in use, made on first call (one level).
    QualitySettings::QualityLevel& Quality()
    {
        QualitySettings* quality = GetQualitySettingsPtr();
        if (quality == nullptr)
        {
            quality = static_cast<QualitySettings*>(
                Object::Produce(QualitySettings::kClassID, 0, kMemBaseObject, kCreateDefault));
            quality->Reset();
            SetManagerInContext(kQualitySettings, quality);
            m_MadeQuality = true;
        }
        return quality->GetLevels()[static_cast<size_t>(quality->GetCurrentIndex())];
    }
    TestRenderDevice device;

private:
    bool m_MadeQuality = false;
};
}
