// The reflection probes' cube shaders from the player's built-in resources
// on Mesa (OpenGL ES 3): each loads by its hidden name through the built-in
// table, without a message, and runs on the device.
#include "tests/Runtime/Lighting/gl/LitGoldenFixture.h"

#include <string>

#include "Runtime/Camera/OverlayVertices.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "tests/support/BuiltinResourceFiles.h"
#include "tests/support/LogCapture.h"
#include "tools/LightVolumeMeshes/LightVolumeMeshes.h"

using namespace orvex::test;

// Named: the program builds its sources in one unity batch.
namespace probe_shader_gl
{
class ProbeShaderGL : public LitGoldenTest
{
protected:
    void TearDown() override
    {
        LitGoldenTest::TearDown();
        StopUsingBuiltinResourcesFile();
    }
};

TEST_F(ProbeShaderGL, TheCubeShadersLoadFromTheBuiltinsAndRun)
{
    if (StartDevice(kGLES30) == nullptr)
        GTEST_SKIP() << "no OpenGL ES 3 device";
    SetGfxDevice(device);
    const std::string path = testing::TempDir() + "probe_shader_builtins";
    ASSERT_TRUE(WriteBuiltinResourcesFile(path, orvex::tools::PlayerBuiltinObjects()));
    UseBuiltinResourcesFile(path);
    LogCapture log;
    const struct
    {
        const char* name;
        const char* stored;
    } shaders[] = {{"Hidden/CubeBlend", "Internal-CubeBlend.shader"},
                   {"Hidden/CubeCopy", "Internal-CubeCopy.shader"},
                   {"Hidden/CubeBlur", "Internal-CubeBlur.shader"}};
    for (const auto& s : shaders)
    {
        int32_t cache = 0;
        Orvex::Material* material = GetHiddenShaderMaterial(cache, s.name, s.stored);
        ASSERT_NE(nullptr, material) << s.name;
        ASSERT_NE(nullptr, material->GetShader()) << s.name;
        EXPECT_EQ(std::string(s.name), material->GetShader()->GetName()) << s.name;
        EXPECT_TRUE(material->GetShader()->IsSupported()) << s.name << ": " << log.AllText();
    }
    EXPECT_FALSE(log.Contains("could not be loaded from the resource file")) << log.AllText();
    EXPECT_EQ(0u, log.Count()) << log.AllText();
}
}
