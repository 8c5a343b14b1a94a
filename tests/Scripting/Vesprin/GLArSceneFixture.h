#pragma once
// An AR scene drawn through the OpenGL ES device on Mesa: the engine's GL
// natives, the primitives' meshes as built-in resources, a kView square
// display as the device's back buffer, materials made from shader text and
// the player's shader list with the unlit textured shader.
#include <GLES3/gl32.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/Texture2D.h"
#include "Scripting/Vesprin/Runtime/SurfaceUtilities.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"
#include "tests/Scripting/Vesprin/ArSceneFixture.h"
#include "tests/support/BuiltinResourceFiles.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/GoldenScene.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MeshWriter.h"
#include "tests/support/TestFolders.h"
#include "tests/support/UnlitShaderText.h"

namespace vesprin_tests
{
constexpr int kView = 64;
inline const bool g_Registered = (RegisterSettingsClasses(), RegisterMeshClasses(), RegisterTextureClasses(), true);

// One unlit pass: the texture (or a constant colour) drawn as it is.
inline std::string UnlitShader(const char* name, const char* fragment, bool textured)
{
    return orvex::test::UnlitShaderText(name, fragment, textured);
}

// The primitives' meshes as the player's built-in resources carry them: a
// unit cube and a unit quad facing -z.
inline void BuildQuad(Object& object)
{
    orvex::test::BuildMesh(static_cast<Mesh&>(object),
                           {Vector3f(-0.5f, -0.5f, 0), Vector3f(0.5f, -0.5f, 0), Vector3f(-0.5f, 0.5f, 0), Vector3f(0.5f, 0.5f, 0)},
                           {0, 2, 1, 2, 3, 1}, {}, {Vector2f(0, 0), Vector2f(1, 0), Vector2f(0, 1), Vector2f(1, 1)});
}
inline void BuildUnitCube(Object& object)
{
    orvex::test::BuildCube(static_cast<Mesh&>(object));
}

class GLArSceneTest : public ArSceneTest
{
protected:
    void SetUp() override
    {
        ArSceneTest::SetUp();
        ASSERT_TRUE(g_Registered);
        // The engine's own GL natives: clears and events go to the device.
        std::vector<InternalCallEntry> gl;
        CollectGLBindings(gl);
        for (const InternalCallEntry& entry : gl)
            AddInternalCall(entry.key, entry.function);
        orvex::test::EnsureTimeManager();
        const std::string resources = orvex::test::TestPath("builtin resources");
        const int mesh = ClassNameToID("Mesh");
        ASSERT_TRUE(orvex::test::WriteBuiltinResourcesFile(
            resources, {{10202, mesh, "Cube.fbx", nullptr, &BuildUnitCube}, {10210, mesh, "Quad.fbx", nullptr, &BuildQuad}}));
        orvex::test::UseBuiltinResourcesFile(resources);
        ASSERT_TRUE(orvex::test::MakeTestGLContextCurrent());
        quiet = std::make_unique<orvex::test::LogCapture>();
        device = static_cast<GfxDeviceGLES*>(CreateGfxDeviceGLES(kGLES20));
        ASSERT_NE(device, nullptr);
        MakeDisplay();
        SetGfxDevice(device);
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, kView, kView));
        Vesprin::SurfaceUtilities::SetSurfaceOrientation(OrvexEngine::ScreenOrientation::LandscapeLeft);
    }
    void TearDown() override
    {
        ClearScene();
        Frame();
        for (Object* made : madeObjects)
            DestroySingleObject(made);
        madeObjects.clear();
        orvex::test::StopUsingBuiltinResourcesFile();
        // The meshes the scene made (the plane's among them) hold buffers of
        // this device.
        std::vector<Object*> meshes;
        FindObjectsOfType(ClassNameToID("Mesh"), &meshes, true);
        for (Object* mesh : meshes)
            DestroySingleObject(mesh);
        CleanupShaders();
        Vesprin::SurfaceUtilities::SetSurfaceOrientation(OrvexEngine::ScreenOrientation::Unknown);
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, 128, 128));
        SetGfxDevice(&nullDevice);
        if (device != nullptr)
        {
            device->SetBackBufferSurfaces(nullptr, nullptr);
            ORVEX_DELETE(device, kMemGfxDevice);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &colorTexture);
        glDeleteRenderbuffers(1, &depthBuffer);
        ResetGraphicsCaps();
        quiet.reset();
        ArSceneTest::TearDown();
    }
    // A kView square display: an RGBA texture and a depth-stencil buffer,
    // the device's back buffer.
    void MakeDisplay()
    {
        orvex::test::TestDisplay display;
        ASSERT_TRUE(orvex::test::MakeTestDisplay(kView, display));
        colorTexture = display.texture;
        depthBuffer = display.depthStencil;
        framebuffer = display.framebuffer;
        RenderSurfaceDesc desc;
        desc.width = desc.height = kView;
        colorSurface = device->CreateRenderSurfaceGLES(nullptr, true, colorTexture, 0, GL_RGBA8, desc);
        depthSurface = device->CreateRenderSurfaceGLES(nullptr, false, 0, depthBuffer, GL_DEPTH24_STENCIL8, desc);
        device->RegisterFramebuffer(colorSurface, depthSurface, framebuffer);
        device->SetBackBufferSurfaces(colorSurface, depthSurface);
        device->GetRenderTargetState().SetTargetsByKind(0, false);
    }
    Orvex::Material* MakeMaterial(const std::string& text)
    {
        Orvex::Material* material = Orvex::Material::CreateMaterialFromShaderText(text, 0);
        EXPECT_TRUE(material->GetShader()->IsSupported()) << quiet->AllText();
        madeObjects.push_back(material);
        madeObjects.push_back(material->GetShader());
        return material;
    }
    // The unlit textured shader the web camera's buffer quad finds by name,
    // added to the player's shader list.
    void UseUnlitTextureMapper()
    {
        ScriptMapper* mapper = GetScriptMapperPtr();
        ASSERT_NE(mapper, nullptr);
        mapper->GetShaders().Add(
            MakeMaterial(UnlitShader("Unlit/Texture", "gl_FragColor = texture2D(_MainTex, uv);", true))->GetShader(),
            "Unlit/Texture");
    }

    GfxDeviceGLES* device = nullptr;
    std::unique_ptr<orvex::test::LogCapture> quiet;
    GLuint colorTexture = 0, depthBuffer = 0, framebuffer = 0;
    RenderSurfaceBase* colorSurface = nullptr;
    RenderSurfaceBase* depthSurface = nullptr;
    std::vector<Object*> madeObjects;
};

}
