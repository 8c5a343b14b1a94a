/*
 * Tests how SplatMaterialSet picks shaders and builds the materials that draw a painted terrain.
 * The fixture registers small shaders by name in a ScriptMapper and prepares a terrain with five
 * layers. A set then makes one pass material per alphamap, the first with the main shader and the
 * next with the add-pass shader, plus a material for the base map. Changes to the terrain data or
 * the template reach existing materials through UpdateMaterials, while SetTerrainData switches the
 * terrain itself.
 */
#include <string>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Terrain/SplatMaterialSet.h"
#include "tests/Runtime/Terrain/TerrainFixtures.h"

namespace orvex::test
{
namespace
{
// The comma expression runs the registration while statics are initialised, before a test body
// starts, and SetUp can then produce class objects.
const bool g_ShaderClassesRegistered = (RegisterShaderClasses(), true);

using Orvex::Material;

class SplatMaterialSetTest : public TerrainTest
{
protected:
    // The order matters: the mapper is created and installed first, the shaders are added to it,
    // and the terrain data comes last.
    void SetUp() override
    {
        TerrainTest::SetUp();
        ASSERT_TRUE(g_ShaderClassesRegistered);
        mapper = static_cast<ScriptMapper*>(Object::Produce(ScriptMapper::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kScriptMapper, mapper);
        Map("Diffuse", "Shader \"Diffuse\" { Properties { _MainTex (\"b\", 2D) = \"white\" {} _SpecularTex (\"s\", 2D) = "
                       "\"black\" {} _SpecColor (\"s\", Color) = (1, 1, 1, 1) } SubShader { Pass { } } }");
        // Each add-pass shader is registered before the main shader that names it. The Standard
        // pair passes true and the Diffuse pair false; the tests below expect the metallic
        // requirement for Standard and not for Diffuse.
        Map("Hidden/TerrainEngine/Splatmap/Diffuse-AddPass",
            SplatShader("Hidden/TerrainEngine/Splatmap/Diffuse-AddPass", false, "", ""));
        Map("Nature/Terrain/Diffuse",
            SplatShader("Nature/Terrain/Diffuse", false, "Hidden/TerrainEngine/Splatmap/Diffuse-AddPass", "Diffuse"));
        Map("Hidden/TerrainEngine/Splatmap/Standard-AddPass",
            SplatShader("Hidden/TerrainEngine/Splatmap/Standard-AddPass", true, "", ""));
        Map("Nature/Terrain/Standard",
            SplatShader("Nature/Terrain/Standard", true, "Hidden/TerrainEngine/Splatmap/Standard-AddPass", ""));
        data = &MakeTerrainData("painted", {1, Vector3f(2, 10, 2), [](int, int) { return 0.0f; }});
        SplatDatabase& splats = data->m_SplatDatabase;
        splats.m_AlphamapResolution = 16;
        splats.m_BaseMapResolution = 32;
        // Five layers are one more than an alphamap holds, which forces a second pass.
        for (int s = 0; s < 5; ++s)
        {
            Texture2D& texture = MakeTexture(4, 4, kTexFormatRGB24, [s](int, int) { return ColorRGBA32(uint8_t(40 * s), 0, 0, 255); });
            textures.push_back(&texture);
            SplatPrototype& splat = splats.m_Splats.push_back();
            splat.texture = &texture;
            splat.tileSize = Vector2f(8, 16);
            splat.tileOffset = Vector2f(2, 0);
        }
        // Called once the layers and resolutions are filled in, since the alphamaps must match the
        // number of layers.
        data->OnAfterLoad(0);
    }
    // Takes things down from user to used: the data before the layer textures, and the mapper is
    // removed from the context before the base fixture ends.
    void TearDown() override
    {
        DestroySingleObject(data);
        for (Texture2D* texture : textures)
            DestroySingleObject(texture);
        SetManagerInContext(kScriptMapper, nullptr);
        TerrainTest::TearDown();
    }
    // The material is a means to get a compiled shader out of the text; the shader is what gets
    // registered, under the given name. The material is kept in holders.
    void Map(const char* name, const std::string& text)
    {
        Material* holder = Material::CreateMaterialFromShaderText(text, 0);
        mapper->GetShaders().Add(holder->GetShader(), name);
        holders.push_back(holder);
    }
    static int Id(const char* name) { return FastPropertyName::FromText(name); }
    ScriptMapper* mapper = nullptr;
    TerrainData* data = nullptr;
    std::vector<Texture2D*> textures;
    std::vector<Material*> holders;
};

TEST_F(SplatMaterialSetTest, PassesFollowTheAlphamapsAndCarryTheirLayers)
{
    SplatMaterialSet set(data->GetInstanceID(), 0, GetSplatShaderNames(1), ColorRGBA32(255, 0, 0, 255), 0.25f);
    EXPECT_EQ(std::string("Nature/Terrain/Diffuse"), set.GetFirstPassShader()->GetDeclaredName());
    EXPECT_EQ(std::string("Hidden/TerrainEngine/Splatmap/Diffuse-AddPass"), set.GetAddPassShader()->GetDeclaredName());
    dynamic_array<Material*> passes(kMemTempAlloc);
    set.GetPassMaterials(passes);
    ASSERT_EQ(2u, passes.size()) << "five layers: two alphamaps, two passes";
    // A queue one higher makes the add pass draw after the first pass, on whose result it builds.
    EXPECT_EQ(passes[0]->GetActualRenderQueue() + 1, passes[1]->GetActualRenderQueue());
    EXPECT_EQ(set.GetAddPassShader(), passes[1]->GetShader());
    EXPECT_EQ(61u, passes[1]->GetHideFlags());
    EXPECT_EQ(data->m_SplatDatabase.GetAlphamap(1), passes[1]->GetTexture(Id("_Control")));
    // Slot n of pass p holds layer p * 4 + n. Slot 0 of the second pass is layer 4, and slot 1
    // would be layer 5, which does not exist.
    EXPECT_EQ(textures[4], passes[1]->GetTexture(Id("_Splat0")));
    EXPECT_EQ(nullptr, passes[1]->GetTexture(Id("_Splat1"))) << "no fifth-and-later layer";
    EXPECT_EQ(textures[1], passes[0]->GetTexture(Id("_Splat1")));
    EXPECT_EQ(data->m_SplatDatabase.GetBaseMap(), passes[0]->GetTexture(Id("_MainTex")));
    // The colour given to the constructor as bytes (255, 0, 0, 255) arrives as floats from 0 to 1.
    EXPECT_EQ(ColorRGBAf(1, 0, 0, 1), passes[0]->GetColor(Id("_SpecColor"))) << "the legacy specular without a template";
    ASSERT_NE(nullptr, set.GetBaseMapMaterial());
    EXPECT_EQ(data->m_SplatDatabase.GetBaseMap(), set.GetBaseMapMaterial()->GetTexture(Id("_MainTex")));
    EXPECT_FALSE(data->m_SplatDatabase.m_MaterialRequiresMetallic) << "no pass has _Metallic0";

    // Four layers left: one alphamap, one pass; no data: one pass of nothing.
    data->m_SplatDatabase.m_Splats.resize_uninitialized(4);
    // Layers and alphamaps are cut together, so that four layers again match one alphamap before
    // the update.
    data->m_SplatDatabase.m_AlphaTextures.resize_uninitialized(1);
    set.UpdateMaterials();
    // The array is emptied before each query so that its size counts one answer only.
    passes.clear();
    set.GetPassMaterials(passes);
    EXPECT_EQ(1u, passes.size());
    // No UpdateMaterials call follows: changing the data refreshes the materials by itself. One
    // pass remains without layers, and the base map material is gone.
    set.SetTerrainData(0);
    passes.clear();
    set.GetPassMaterials(passes);
    ASSERT_EQ(1u, passes.size());
    EXPECT_EQ(nullptr, passes[0]->GetTexture(Id("_Splat0")));
    EXPECT_EQ(nullptr, set.GetBaseMapMaterial());
}

TEST_F(SplatMaterialSetTest, TheMaterialTypeAndTemplatePickTheShadersAndTheSecondMap)
{
    {
        // Building the set is enough to raise both requirements on the splat database. The inner
        // block ends this set before the next one uses the same data.
        SplatMaterialSet standard(data->GetInstanceID(), 0, GetSplatShaderNames(0), ColorRGBA32(), 0.0f);
        EXPECT_TRUE(data->m_SplatDatabase.m_MaterialRequiresMetallic);
        EXPECT_TRUE(data->m_SplatDatabase.m_MaterialRequiresSmoothness);
        EXPECT_EQ(std::string("Diffuse"), standard.GetBaseMapShader()->GetDeclaredName()) << "by the third name";
    }
    // A template: its shader comes first and its properties are copied when they change.
    Material* custom = Material::CreateMaterial(mapper->FindShader("Nature/Terrain/Standard"), 0);
    holders.push_back(custom);
    custom->SetFloat(Id("_Shininess"), 0.75f);
    // The template's shader is used for the first pass, ahead of the one that the names would
    // give.
    SplatMaterialSet templated(data->GetInstanceID(), custom->GetInstanceID(), GetSplatShaderNames(3), ColorRGBA32(), 0);
    EXPECT_EQ(custom->GetShader(), templated.GetFirstPassShader());
    dynamic_array<Material*> passes(kMemTempAlloc);
    templated.GetPassMaterials(passes);
    ASSERT_FALSE(passes.empty());
    EXPECT_EQ(0.75f, passes[0]->GetFloat(Id("_Shininess")));
    // Writing to the pass material directly leaves a mark: 0.1 survives the update only if the
    // template's 0.75 is not copied over it.
    passes[0]->SetFloat(Id("_Shininess"), 0.1f);
    templated.UpdateMaterials();
    EXPECT_EQ(0.1f, passes[0]->GetFloat(Id("_Shininess"))) << "an unchanged template is not copied again";
    // Changing the template itself is what triggers the next copy, which then replaces the mark
    // with 0.5.
    custom->SetFloat(Id("_Shininess"), 0.5f);
    templated.UpdateMaterials();
    EXPECT_EQ(0.5f, passes[0]->GetFloat(Id("_Shininess")));

    // Shaders nobody has: "Diffuse" for each, with the message.
    static const SplatShaderNames nowhere = {"No/Such", "No/Such/Add", "No/Such/Base"};
    // Set up before the constructor, because the shaders are looked up while the set is being
    // built.
    LogCapture log;
    SplatMaterialSet lost(data->GetInstanceID(), 0, nowhere, ColorRGBA32(), 0);
    EXPECT_EQ(std::string("Diffuse"), lost.GetFirstPassShader()->GetDeclaredName());
    EXPECT_EQ(std::string("Diffuse"), lost.GetAddPassShader()->GetDeclaredName());
    // Three names fail to resolve, yet the message may appear at most once.
    EXPECT_LE(log.CountContaining("Unable to find shaders used for the terrain engine. Please include "
                                  "Nature/Terrain/Diffuse shader in Graphics settings."),
              1u);
}
}  // namespace
}  // namespace orvex::test
