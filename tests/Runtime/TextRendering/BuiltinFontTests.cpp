#include <gtest/gtest.h>

#include <string>

#include "Runtime/Resources/BuiltinResourceManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/TextRendering/Font.h"
#include "tests/support/FontFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFolders.h"
#include "tools/LightVolumeMeshes/LightVolumeMeshes.h"

using namespace orvex::test;
using TextRenderingPrivate::Font;

namespace
{
// The set the demo and the goldens write holds "Arial.ttf": DejaVu Sans as a
// dynamic font, found by name, with its material of "Font.shader", whose
// faces draw what a font without faces of its own asks for.
TEST(BuiltinFont, TheRenderLoopSetHoldsArialAsDynamicDejaVuSans)
{
    const std::string path = TestPath("builtin-font/resources");
    ASSERT_TRUE(orvex::tools::WriteBuiltinResourcesFile(path, orvex::tools::RenderLoopBuiltinObjects()));
    LogCapture log;
    orvex::tools::UseBuiltinResourcesFile(path);
    Font* arial = GetBuiltinResourceManager().GetResource<Font>("Arial.ttf");
    ASSERT_NE(nullptr, arial);
    EXPECT_FALSE(log.Contains("could not be loaded from the resource file"));
    EXPECT_TRUE(arial->IsDynamic());
    EXPECT_EQ(16, arial->GetFontSize());
    EXPECT_EQ(ReadFontFile(kDejaVuSansPath).size(), arial->GetFontData().size());
    ASSERT_EQ(2u, arial->GetFontNames().size());
    EXPECT_EQ("DejaVu Sans", arial->GetFontNames()[0]);
    EXPECT_EQ("Arial", arial->GetFontNames()[1]);
    // Its material ("Arial.ttf", class Material) draws with "Font.shader".
    Orvex::Material* material = arial->GetMaterial().Dereference();
    ASSERT_NE(nullptr, material);
    EXPECT_EQ(material, GetBuiltinResourceManager().GetResource<Orvex::Material>("Arial.ttf"));
    ASSERT_NE(nullptr, material->GetShader());
    EXPECT_EQ(material->GetShader(), GetBuiltinResourceManager().GetResource<Shader>("Font.shader"));
    EXPECT_FALSE(log.Contains("could not be loaded from the resource file")) << log.AllText();

    // A font with no face of its own draws through it.
    FontHolder faceless;
    faceless->SetConvertCase(Font::kDynamicFont);
    faceless->SetFontSize(16);
    faceless->GetFontNames() = {"Nothing Installed"};
    faceless->OnAfterLoad(0);
    int w = 0, r = 0, pitch = 0;
    Rectf vert;
    float advance = 0;
    EXPECT_NE(nullptr, faceless->RenderGlyph(w, r, pitch, vert, advance, 'a', 16, 0));
    EXPECT_GT(advance, 0.0f);
    orvex::tools::StopUsingBuiltinResourcesFile();
}
}
