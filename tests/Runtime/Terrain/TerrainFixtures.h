#pragma once
// The terrain tests' scene: terrain, texture, mesh and physics classes
// registered, the device caps an atlas needs, and assets made by the writer.
#include <gtest/gtest.h>

#include <string>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Textures/Texture2D.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TerrainDataWriter.h"

namespace orvex::test
{
inline const bool g_TerrainClassesRegistered =
    (RegisterTextureClasses(), RegisterMeshClasses(), RegisterPhysicsClasses(), RegisterTerrainClasses(), true);

class TerrainTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        ASSERT_TRUE(g_TerrainClassesRegistered);
        SetGfxDevice(&device);
        saved = GetGraphicsCaps();
        GetGraphicsCaps().maxTextureSize = 4096;
        GetGraphicsCaps().npotTextureLevel = 2;
    }
    void TearDown() override
    {
        SceneTest::TearDown();
        SetGfxDevice(nullptr);
        GetGraphicsCaps() = saved;
    }
    GraphicsCaps saved;
    RecordingGfxDevice device;
};

// A splat shader text: the layer properties of four layers (metallic and
// smoothness ones when asked), its tag and its dependencies; one plain pass.
inline std::string SplatShader(const std::string& name, bool metallic, const std::string& addPass,
                               const std::string& base)
{
    std::string properties = "_MainTex (\"b\", 2D) = \"white\" {} _Control (\"c\", 2D) = \"red\" {} "
                             "_SpecColor (\"s\", Color) = (1, 1, 1, 1) _Shininess (\"h\", Float) = 0.5 ";
    for (int j = 0; j < 4; ++j)
    {
        const std::string d = std::to_string(j);
        properties += "_Splat" + d + " (\"s\", 2D) = \"white\" {} _Normal" + d + " (\"n\", 2D) = \"bump\" {} ";
        if (metallic)
            properties += "_Metallic" + d + " (\"m\", Float) = 0 _Smoothness" + d + " (\"g\", Float) = 0 ";
    }
    std::string text = "Shader \"" + name + "\" { Properties { " + properties +
                       "} SubShader { Tags { \"SplatCount\" = \"4\" } Pass { } }";
    if (!addPass.empty())
        text += " Dependency \"AddPassShader\" = \"" + addPass + "\"";
    if (!base.empty())
        text += " Dependency \"BaseMapShader\" = \"" + base + "\"";
    return text + " }";
}

// A texture of w x h pixels from the function (x, y) -> colour, uploaded.
template<class F>
Texture2D& MakeTexture(int w, int h, int format, F colour, bool mips = true)
{
    Texture2D* texture = CreateTexture2DFromCode(0, kMemTexture);
    texture->Resize(w, h, format, mips);
    std::vector<ColorRGBA32> pixels(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels[size_t(y) * w + x] = colour(x, y);
    texture->SetAllPixels32(0, pixels.data(), int64_t(pixels.size()));
    texture->Apply(true, false);
    return *texture;
}
}  // namespace orvex::test
