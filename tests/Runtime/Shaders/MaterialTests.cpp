/*
 * Drives Orvex::Material through a shader parsed from kLitText and compares its two sets of
 * values: the saved properties, which are serialized, and the runtime sheet that passes read. A
 * setter updates both, while a direct edit of the saved maps is followed by BuildProperties()
 * before the sheet is checked. The fixture registers the player settings that supply the colour
 * space and records created objects by instance id. The last tests turn materials and bare sheets
 * into bytes and read them back, with OldSavedSheet supplying a layout that has fewer fields.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GfxDevice/GfxDeviceStats.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Prismel/ShaderTags.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "tests/Runtime/Shaders/ShaderAssetTestSupport.h"
#include "tests/Runtime/Shaders/ShaderTestTexture.h"
#include "tests/support/LogCapture.h"

using namespace orvex::test;
using Orvex::Material;

namespace
{
// The tests count on this text: two colour-like properties, two floats, two textures and two
// passes. _Exposure alone carries [Gamma], and _Cutoff alone is read by a pass, through the
// AlphaTest of the shadow caster. Adding a property or a pass here changes the counts expected
// below.
const char* kLitText = "Shader \"Lit\" { Properties { _Color (\"c\", Color) = (1, 1, 1, 1)"
                       " _Tint (\"t\", Vector) = (0.5, 0.5, 0.5, 0.5) [Gamma] _Exposure (\"e\", Float) = 1"
                       " _Cutoff (\"a\", Range(0, 1)) = 0.5 _MainTex (\"m\", 2D) = \"white\" {}"
                       " _BumpMap (\"b\", 2D) = \"bump\" {} }"
                       " SubShader { Pass { } Pass { Tags { \"LightMode\" = \"ShadowCaster\" } AlphaTest Greater [_Cutoff] } } }";

// An older saved sheet without colours, and entries without offsets.
struct OldTexEnv
{
    PPtr<Texture> m_Texture;
    // The converting test looks for this 2 in the sheet it reads, which shows that the scale came
    // from the data.
    Vector2f m_Scale = Vector2f(2.0f, 2.0f);
    // The name given is that of the present type, so the type tree describes an OrvexTexEnv that
    // merely lacks a field.
    DECLARE_SERIALIZE(OrvexTexEnv)
};
template<class TransferFunction>
void OldTexEnv::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Texture, "m_Texture");
    transfer.Transfer(m_Scale, "m_Scale");
}
struct OldSavedSheet
{
    // Filled with push_back, so entries stand in the order they were appended.
    StoredOrderMap<FastPropertyName, OldTexEnv> m_TexEnvs;
    StoredOrderMap<FastPropertyName, float> m_Floats;
    DECLARE_SERIALIZE(OrvexPropertySheet)
};
template<class TransferFunction>
void OldSavedSheet::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_TexEnvs, "m_TexEnvs");
    transfer.Transfer(m_Floats, "m_Floats");
}

// Gives each test a supported shader and a registered PlayerSettings. Objects made outside Make()
// have to be added to the objects list by the test itself, as MakeMaterial() does.
class MaterialTest : public ShaderAssetTest
{
protected:
    void SetUp() override
    {
        ShaderAssetTest::SetUp();
        settings = Make<PlayerSettings>();
        // Registered as the manager, so that a test can switch the colour space by writing to
        // settings->m_ActiveColorSpace.
        SetManagerInContext(kPlayerSettings, settings);
        shader = MakeShader(kLitText);
        // A failed ASSERT in SetUp keeps the test body from running, though TearDown still runs,
        // so no test has to check the shader again.
        ASSERT_TRUE(shader->IsSupported());
    }
    void TearDown() override
    {
        // Cleared before the base class tears down, so the context holds no pointer to the
        // settings object past that point.
        SetManagerInContext(kPlayerSettings, nullptr);
        ShaderAssetTest::TearDown();
    }
    Material* MakeMaterial(Shader* on)
    {
        Material* material = Material::CreateMaterial(on, 0);
        objects.push_back(material->GetInstanceID());
        return material;
    }
    // Interning the same text again gives the same id, so tests call this at each use. The saved
    // maps are keyed by FastPropertyName, which is why the result is wrapped for them and passed
    // bare to the setters.
    static int Id(const char* name) { return FastPropertyName::FromText(name); }
    PlayerSettings* settings = nullptr;
    Shader* shader = nullptr;
};

// Runs the same steps in gamma space (0) and linear space (1). The saved value has to be the same
// in both; only the runtime sheet may differ.
TEST_F(MaterialTest, ColoursAreConvertedOnlyInLinearSpaceAndOnlyForColourProperties)
{
    const float half = GammaToLinearSpace(0.5f);
    // The sRGB curve gives ((0.5 + 0.055) / 1.055)^2.4, about 0.214. A plain power of 2.2 would
    // give about 0.218 and miss the tolerance.
    EXPECT_NEAR(0.214f, half, 0.001f);
    EXPECT_FLOAT_EQ(std::pow(1.5f, 2.2f), GammaToLinearSpace(1.5f)) << "above 1 the power alone";
    // Near black the curve is a straight line: 0.04 / 12.92 is about 0.0031.
    EXPECT_FLOAT_EQ(0.04f / 12.92f, GammaToLinearSpace(0.04f));
    EXPECT_NEAR(0.5f, LinearToGammaSpace(half), 1e-4f);
    // Negative input is clamped to zero, since a fractional power of it would be NaN.
    EXPECT_EQ(0.0f, LinearToGammaSpace(-1.0f));

    for (int space : {0, 1})
    {
        settings->m_ActiveColorSpace = space;
        GetGraphicsCaps().hasSRGBReadWrite = true;
        const bool linear = space == 1;
        // A fresh material for each round, so its sheet is built under the colour space just set.
        Material* material = MakeMaterial(shader);
        const Prismel::PropertySheet& sheet = *material->GetRuntimeSheet();
        material->SetColor(Id("_Color"), ColorRGBAf(0.5f, 0.5f, 0.5f, 0.5f));
        const Vector4f stored = *sheet.FindVector(Id("_Color"));
        EXPECT_FLOAT_EQ(linear ? half : 0.5f, stored.x) << space;
        EXPECT_FLOAT_EQ(0.5f, stored.w) << "alpha kept";
        // The saved colour stays at 0.5 in either space, so what is serialized does not depend on
        // the colour space.
        EXPECT_FLOAT_EQ(0.5f, material->GetSavedProperties().m_Colors[FastPropertyName(Id("_Color"))].r);
        EXPECT_NEAR(0.5f, material->GetColor(Id("_Color")).g, 1e-4f);

        // A single component converts whatever its index, alpha included.
        material->SetColorComponent(Id("_Color"), 3, 1.5f);
        // Set as part of a whole colour, alpha stayed as given; set alone as 1.5 it becomes
        // 1.5^2.2, about 2.44, in linear space.
        EXPECT_FLOAT_EQ(linear ? std::pow(1.5f, 2.2f) : 1.5f, sheet.FindVector(Id("_Color"))->w);
        // A plain vector is never converted; a float declared Gamma is.
        material->SetColor(Id("_Tint"), ColorRGBAf(0.5f, 0.5f, 0.5f, 1.0f));
        EXPECT_FLOAT_EQ(0.5f, sheet.FindVector(Id("_Tint"))->x);
        material->SetFloat(Id("_Exposure"), 2.0f);
        // 2^2.2 is about 4.5948, and GetFloat() has to undo it and return the 2 that was set.
        EXPECT_NEAR(linear ? 4.5948f : 2.0f, *sheet.FindFloat(Id("_Exposure")), 1e-3f);
        EXPECT_NEAR(2.0f, material->GetFloat(Id("_Exposure")), 1e-4f);

        // A saved colour applies converted when the sheet is built.
        material->GetSavedProperties().m_Colors[FastPropertyName(Id("_Color"))] = ColorRGBAf(0.5f, 0.5f, 0.5f, 0.5f);
        // Writing into the map bypasses the setters, so the sheet has to be rebuilt. It is then
        // fetched anew rather than read through the reference taken before the rebuild.
        material->BuildProperties();
        EXPECT_FLOAT_EQ(linear ? half : 0.5f, material->GetRuntimeSheet()->FindVector(Id("_Color"))->x);
    }
}

// Saved entries and declared properties need not match: the shader fills in what is missing, and a
// saved entry it does not declare is kept without reaching the runtime sheet.
TEST_F(MaterialTest, SavedPropertiesCompleteFromTheShaderAndApplyWhatItDeclares)
{
    Material* material = MakeMaterial(shader);
    OrvexPropertySheet& saved = material->GetSavedProperties();
    // Declared properties were added with their defaults; the texture
    // companions are not colours.
    EXPECT_EQ(1u, saved.m_Floats.count(FastPropertyName(Id("_Cutoff"))));
    // These are _Color and _Tint: a plain vector shares the map with the colours.
    EXPECT_EQ(2u, saved.m_Colors.size());
    EXPECT_EQ(2u, saved.m_TexEnvs.size());
    // The result tells whether anything was added, so a second completion from the same defaults
    // returns false.
    EXPECT_FALSE(saved.AddMissingFromShader(*shader->GetRuntimeShader()->defaultProperties)) << "nothing missing";

    ScopedTestTexture texture;
    // GetTexEnv() adds an entry when the name has none, which is how the undeclared texture gets
    // into the map.
    saved.GetTexEnv(FastPropertyName(Id("_Undeclared"))).m_Texture = PPtr<Texture>(texture.texture);
    saved.GetTexEnv(FastPropertyName(Id("_MainTex"))).m_Scale = Vector2f(2.0f, 3.0f);
    material->BuildProperties();
    EXPECT_EQ(nullptr, material->GetRuntimeSheet()->FindTexture(Id("_Undeclared"))) << "not applied";
    EXPECT_EQ(1u, saved.m_TexEnvs.count(FastPropertyName(Id("_Undeclared")))) << "but kept";
    EXPECT_FLOAT_EQ(2.0f, material->GetRuntimeSheet()->FindTexture(Id("_MainTex"))->texEnv->GetScaleX());

    material->SetTexture(Id("_MainTex"), texture.texture);
    EXPECT_EQ(texture.texture, material->GetTexture(Id("_MainTex")));
    // Unlike _Undeclared, this name has no saved entry either, so the call leaves nothing behind
    // to be read back.
    material->SetTexture(Id("_Nowhere"), texture.texture);
    EXPECT_EQ(nullptr, material->GetTexture(Id("_Nowhere"))) << "neither saved nor declared";
    // Components count scale and offset together, so index 2 lands in the x of the offset.
    material->SetTextureScaleOffsetComponent(Id("_MainTex"), 2, 0.25f);
    EXPECT_FLOAT_EQ(0.25f, saved.m_TexEnvs[FastPropertyName(Id("_MainTex"))].m_Offset.x);
    material->SetTexture(Id("_MainTex"), nullptr);

    // A copy takes what it lacks from the source.
    Material* copy = Material::CreateMaterialCopy(*material, 0);
    objects.push_back(copy->GetInstanceID());
    // The shader alone would give two entries; the sizes agree only if _Undeclared was copied as a
    // third.
    EXPECT_EQ(saved.m_TexEnvs.size(), copy->GetSavedProperties().m_TexEnvs.size());
    EXPECT_EQ(material->ComputeCRC(), copy->ComputeCRC());
    // _Cutoff goes from its default 0.5 to 0.75, and this one float is enough to change the
    // checksum.
    copy->SetFloat(Id("_Cutoff"), 0.75f);
    EXPECT_NE(material->ComputeCRC(), copy->ComputeCRC());
}

TEST_F(MaterialTest, ShaderKeywordsPassesAndStateHashes)
{
    Material* material = MakeMaterial(shader);
    EXPECT_EQ(2, material->GetPassCount());
    // Neither the shader text nor the material names a queue, so the default of 2000 applies until
    // a custom one overrides it.
    EXPECT_EQ(2000, material->GetActualRenderQueue());
    material->SetCustomRenderQueue(3001);
    EXPECT_EQ(3001, material->GetActualRenderQueue());

    material->EnableKeyword("_EMISSION");
    material->EnableKeyword("SPOT");
    // SPOT was enabled last but is listed first: the string does not follow the order of enabling.
    EXPECT_EQ("SPOT _EMISSION", material->GetShaderKeywords());
    // Updating the hashes clears the dirty state, so each check after it sees only the effect of
    // the calls in between.
    material->UpdateStateHashes();
    material->EnableKeyword("SPOT");
    EXPECT_FALSE(material->IsStateDirty()) << "already on";
    material->DisableKeyword("SPOT");
    EXPECT_TRUE(material->IsStateDirty());
    EXPECT_EQ("_EMISSION", material->GetShaderKeywords());

    // The shadow caster reads _Cutoff: changing it dirties the hashes; a
    // property no pass reads does not.
    material->UpdateStateHashes();
    material->SetFloat(Id("_Exposure"), 3.0f);
    EXPECT_FALSE(material->IsStateDirty());
    material->SetFloat(Id("_Cutoff"), 0.25f);
    EXPECT_TRUE(material->IsStateDirty());

    // A pass sees the material's keywords with the global ones, only while
    // it is set up; each set-up is counted.
    GlobalShaderState& globals = GetGlobalShaderState();
    // A copy, not a reference, so it still holds the earlier keywords when compared after the
    // passes.
    const ShaderKeywordSet saved = globals.globalKeywords;
    const int before = device.GetFrameStats().setPassCalls;
    material->SetPass(0, globals, 0);
    // The material was dirty from the _Cutoff change: SetPass() brings the hashes up to date
    // itself.
    EXPECT_FALSE(material->IsStateDirty());
    EXPECT_EQ(saved, globals.globalKeywords);
    EXPECT_EQ(before + 1, device.GetFrameStats().setPassCalls);
    // The pass is the one tagged LightMode = ShadowCaster in kLitText, and its set-up raises the
    // same counter.
    material->SetShadowCasterPass(0, globals);
    EXPECT_EQ(before + 2, device.GetFrameStats().setPassCalls);
    EXPECT_EQ(saved, globals.globalKeywords);
}

// Losing the shader must not lose the values: the sheet stays the same object, so 0.125 can still
// be read from it.
TEST_F(MaterialTest, ANullShaderKeepsTheValuesAndDrawsWithTheErrorShader)
{
    Shader* error = UseErrorShader();
    Material* material = MakeMaterial(shader);
    material->SetFloat(Id("_Cutoff"), 0.125f);
    const Prismel::PropertySheet* sheet = material->GetRuntimeSheet();
    material->SetShader(nullptr);
    EXPECT_EQ(0, material->GetShaderInstanceID());
    EXPECT_EQ(sheet, material->GetRuntimeSheet());
    EXPECT_FLOAT_EQ(0.125f, material->GetFloat(Id("_Cutoff")));
    // The own shader id is 0, yet GetShader() answers with the error shader. Code that needs to
    // know whether a shader is assigned has to ask for the id.
    EXPECT_EQ(error, material->GetShader());
    material->UpdateStateHashes();
    EXPECT_EQ(0u, material->GetStateKey()) << "no hashes without an own shader";

    // The default material stands on the error shader without a "Standard".
    Material* fallback = Material::GetDefaultMaterial();
    objects.push_back(fallback->GetInstanceID());
    EXPECT_EQ(error, fallback->GetShader());
    EXPECT_EQ(61u, fallback->GetHideFlags());
    // The default material is created once and then handed out again.
    EXPECT_EQ(fallback, Material::GetDefaultMaterial());
}

// Instantiating gives a renderer its own copy of a shared material, with its own runtime sheet, so
// changes to one sheet do not show in the other.
TEST_F(MaterialTest, InstancesPerRenderer)
{
    Material* shared = MakeMaterial(shader);
    shared->SetName("Shared");
    shared->EnableKeyword("_EMISSION");
    // A Material serves as the owner here, since the test needs only an object to own the
    // instance.
    Material* rendererA = Make<Material>();
    LogCapture log;
    Material* instance = Material::GetInstantiatedMaterial(shared, rendererA, false);
    objects.push_back(instance->GetInstanceID());
    ASSERT_NE(shared, instance);
    EXPECT_STREQ("Shared (Instance)", instance->GetName());
    EXPECT_EQ("_EMISSION", instance->GetShaderKeywords());
    EXPECT_NE(shared->GetRuntimeSheet(), instance->GetRuntimeSheet());
    EXPECT_EQ(instance, instance->GetRuntimeSheet()->GetOwnerMaterial());
    // The player is always playing: the edit-mode error is never logged.
    EXPECT_TRUE(log.LogEntriesContaining("Instantiating material").empty());

    // An instance that already belongs to this owner comes back as it is. Asking with the shared
    // material again makes another instance, because the earlier one is not looked up; callers
    // have to hold on to the first result.
    EXPECT_EQ(instance, Material::GetInstantiatedMaterial(instance, rendererA, true));
    Material* again = Material::GetInstantiatedMaterial(shared, rendererA, true);
    objects.push_back(again->GetInstanceID());
    EXPECT_NE(instance, again);
}

TEST_F(MaterialTest, DependenciesAreMarkedInOrderWithoutResolving)
{
    std::vector<InstanceID> marked;
    // The lambda captures nothing, so it can be passed as a plain function pointer; the vector
    // travels through the state argument.
    auto mark = [](void* state, InstanceID id) { static_cast<std::vector<InstanceID>*>(state)->push_back(id); };
    Material* bare = Make<Material>();
    bare->MarkDependencies(mark, &marked);
    // A material without a shader still reports its shader slot, as id 0, so a callback has to
    // expect 0.
    EXPECT_EQ(std::vector<InstanceID>{0}, marked);

    ScopedTestTexture texture;
    Material* material = MakeMaterial(shader);
    // Drops the entries completed from the shader, leaving just the two added below.
    material->GetSavedProperties().m_TexEnvs.clear();
    material->GetSavedProperties().GetTexEnv(FastPropertyName(Id("_MainTex"))).m_Texture = PPtr<Texture>(texture.texture);
    material->GetSavedProperties().GetTexEnv(FastPropertyName(Id("_BumpMap"))).m_Texture = PPtr<Texture>(texture.texture);
    marked.clear();
    material->MarkDependencies(mark, &marked);
    // The shader comes first, then one id for each texture entry. Both entries hold the same
    // texture and it is listed twice: repeats are not removed.
    EXPECT_EQ((std::vector<InstanceID>{shader->GetInstanceID(), texture->GetInstanceID(), texture->GetInstanceID()}),
              marked);
}

// Pins the stored layout first, then reads the same bytes with each reader. Renaming, reordering
// or retyping a field breaks the layout checks even when the round trip still works.
TEST_F(MaterialTest, MaterialsTransferThroughEveryBackend)
{
    ScopedTestTexture texture;
    Material* material = MakeMaterial(shader);
    material->SetName("Painted");
    material->EnableKeyword("FOG_LINEAR");
    material->SetCustomRenderQueue(2450);
    material->SetLightmapFlags(2);
    material->SetOwnTag(Prismel::GetShaderTagID("RenderType"), Prismel::GetShaderTagID("Opaque"));
    material->SetColor(Id("_Color"), ColorRGBAf(0.25f, 0.5f, 0.75f, 1.0f));
    material->SetTexture(Id("_MainTex"), texture.texture);

    const TypeTree tree = ObjectTypeTree(*material);
    std::vector<std::string> fields;
    // Each line starts with its depth, so the prefix "1 " picks the direct fields of the material.
    for (const std::string& line : TreeLines(tree))
        if (line.rfind("1 ", 0) == 0)
            fields.push_back(line);
    EXPECT_EQ((std::vector<std::string>{"1 string m_Name", "1 PPtr<Shader> m_Shader", "1 string m_ShaderKeywords",
                                        "1 unsigned int m_LightmapFlags", "1 int m_CustomRenderQueue",
                                        "1 map stringTagMap", "1 OrvexPropertySheet m_SavedProperties"}),
              fields);
    EXPECT_EQ(6, tree.Root()->m_Version);
    std::vector<std::string> savedLines = FieldTreeLines(tree, "m_SavedProperties");
    // Twenty lines reach exactly to the end of one texture entry. The minimum keeps resize() from
    // padding a shorter list with empty strings.
    savedLines.resize(std::min<size_t>(savedLines.size(), 20));
    EXPECT_EQ((std::vector<std::string>{"1 OrvexPropertySheet m_SavedProperties", "2 map m_TexEnvs", "3 Array Array",
                                        "4 int size", "4 pair data", "5 FastPropertyName first", "6 string name",
                                        "7 Array Array", "8 int size", "8 char data", "5 OrvexTexEnv second",
                                        "6 PPtr<Texture> m_Texture", "7 int m_FileID", "7 SInt64 m_PathID",
                                        "6 Vector2f m_Scale", "7 float x", "7 float y", "6 Vector2f m_Offset",
                                        "7 float x", "7 float y"}),
              savedLines);

    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*material);
    // Entries are written in the byte order of their names.
    const std::string text(bytes.begin(), bytes.end());
    // Ids depend on the order in which a process interns names; sorting by text keeps the bytes
    // independent of that.
    EXPECT_LT(text.find("_BumpMap"), text.find("_MainTex"));
    EXPECT_LT(text.find("_Cutoff"), text.find("_Exposure"));
    EXPECT_LT(text.find("_Exposure"), text.find("_Color")) << "floats before colours";
    EXPECT_LT(text.find("_Color"), text.find("_Tint"));
    for (Reader reader : kAllReaders)
    {
        Material* read = Make<Material>();
        ASSERT_TRUE(ReadObjectBytes(*read, bytes, tree, reader)) << ReaderName(reader);
        read->OnAfterLoad(0);
        EXPECT_STREQ("Painted", read->GetName());
        EXPECT_EQ(shader, read->GetShader());
        EXPECT_EQ(material->GetKeywordSet(), read->GetKeywordSet()) << ReaderName(reader);
        EXPECT_EQ(2450, read->GetCustomRenderQueue());
        EXPECT_EQ(2u, read->GetLightmapFlags());
        // The shader text sets no RenderType, so "Opaque" can come only from the material's own
        // stored tag; "none" would mean it was lost.
        EXPECT_EQ("Opaque", read->GetTag("RenderType", false, "none"));
        EXPECT_EQ(texture.texture, read->GetTexture(Id("_MainTex")));
        EXPECT_FLOAT_EQ(0.75f, read->GetColor(Id("_Color")).b);
        EXPECT_EQ(material->ComputeCRC(), read->ComputeCRC()) << ReaderName(reader);
        // With the last five bytes withheld, the read has to report failure rather than accept a
        // partial material.
        ASSERT_FALSE(ReadObjectBytes(*read, bytes, tree, reader, bytes.size() - 5)) << ReaderName(reader);
    }
}

TEST_F(MaterialTest, SavedSheetLayoutKeepsTheFirstOfRepeatedNames)
{
    OrvexPropertySheet empty;
    const dynamic_array<uint8_t> emptyBytes = WriteValueBytes(empty);
    // Three empty maps, each stored as a 4-byte count of zero: 3 * 4 = 12.
    EXPECT_EQ(12u, emptyBytes.size());
    EXPECT_TRUE(std::all_of(emptyBytes.begin(), emptyBytes.end(), [](uint8_t b) { return b == 0; }));

    // The same name twice among the floats: the one float entry copied.
    OrvexPropertySheet sheet;
    sheet.m_Floats[FastPropertyName(Id("_Glossiness"))] = 0.25f;
    dynamic_array<uint8_t> bytes = WriteValueBytes(sheet);
    const TypeTree tree = ValueTypeTree(sheet);
    // count 1 -> 2, and the entry repeated with another value.
    const size_t floatsAt = 4;
    // The buffer holds the texture count (4 bytes), the float count (4), the one float entry and
    // the colour count (4). In a buffer of 32 bytes the entry would take 32 - 4 - 4 - 4 = 20.
    const size_t entrySize = bytes.size() - 4 - floatsAt - 4;
    std::vector<uint8_t> entry(bytes.begin() + floatsAt + 4, bytes.begin() + floatsAt + 4 + entrySize);
    float other = 0.75f;
    // The value is the last four bytes of an entry, after the name, so only the number changes and
    // the name stays a duplicate.
    std::memcpy(entry.data() + entry.size() - 4, &other, 4);
    // The count is little-endian and its upper bytes are zero, so setting the lowest byte turns 1
    // into 2.
    bytes[floatsAt] = 2;
    dynamic_array<uint8_t> doubled;
    doubled.assign(bytes.begin(), bytes.begin() + floatsAt + 4 + entrySize);
    for (uint8_t b : entry)
        doubled.push_back(b);
    // Appends what followed the entry, the colour count, so the doubled buffer is complete again.
    for (size_t i = floatsAt + 4 + entrySize; i < bytes.size(); ++i)
        doubled.push_back(bytes[i]);
    for (Reader reader : kAllReaders)
    {
        OrvexPropertySheet read;
        ASSERT_TRUE(ReadValueBytes(read, doubled, tree, reader)) << ReaderName(reader);
        ASSERT_EQ(1u, read.m_Floats.size());
        // The first value, 0.25, wins over the repeated 0.75.
        EXPECT_FLOAT_EQ(0.25f, read.m_Floats.begin()->second) << ReaderName(reader);
    }
}

TEST_F(MaterialTest, ConvertingReadsKeepWhatTheStoredLayoutLacks)
{
    OldSavedSheet old;
    old.m_TexEnvs.push_back({FastPropertyName(Id("_MainTex")), OldTexEnv()});
    old.m_Floats.push_back({FastPropertyName(Id("_Cutoff")), 0.125f});
    const dynamic_array<uint8_t> bytes = WriteValueBytes(old);
    const TypeTree tree = ValueTypeTree(old);
    OrvexPropertySheet sheet;
    // Set before the read: the colour has no counterpart in the stored data, while _Other sits in
    // a map that the data does contain.
    sheet.m_Colors[FastPropertyName(Id("_Color"))] = ColorRGBAf(1, 0, 0, 1);
    sheet.m_Floats[FastPropertyName(Id("_Other"))] = 3.0f;
    ASSERT_TRUE(ReadValueBytes(sheet, bytes, tree, Reader::Converting));
    EXPECT_EQ(1u, sheet.m_Colors.size()) << "a map the data lacks is kept";
    // The stored map holds _Cutoff alone, so _Other is gone: maps are replaced whole, not merged.
    ASSERT_EQ(1u, sheet.m_Floats.size()) << "a stored map replaces";
    EXPECT_FLOAT_EQ(0.125f, sheet.m_Floats.begin()->second);
    const OrvexTexEnv& env = sheet.m_TexEnvs.at(FastPropertyName(Id("_MainTex")));
    EXPECT_FLOAT_EQ(2.0f, env.m_Scale.x);
    EXPECT_FLOAT_EQ(0.0f, env.m_Offset.x) << "a missing field keeps the default";
}
}
