// The renderer's animation bindings with the stand-in animation module:
// registration, the attribute parsing cases, material slots, property reads
// from the block or the materials, and the emission hand-off to real-time GI.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Renderers/RendererAnimationBinding.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TestAnimationModule.h"

namespace
{
using namespace orvex::test;

// Checks how animation curves reach a renderer: an attribute string is parsed into a packed key,
// the key is resolved against a live mesh renderer, and the resulting index becomes the curve
// target for reads and writes. The fixture looks up two bindings in the module, one for material
// slots and one for material properties, and the tests drive the renderer through them. A fake GI
// interface stands in for the real one and appends what it receives to a list shared with the
// tests. Bindings must be registered before they are looked up, and the list is emptied after each
// test so that counts start at zero.
const bool g_BindingClassesRegistered = (RegisterMeshClasses(), true);

std::vector<std::pair<Renderer*, ColorRGBAf>>& EmissionUpdates()
{
    // Built on first use and kept outside the recorder, so the tests can count updates without
    // reaching into the fixture's object.
    static std::vector<std::pair<Renderer*, ColorRGBAf>> updates;
    return updates;
}

// The GI runtime's interface, recording the emission it is handed.
class RecordingEnlighten : public IEnlighten
{
public:
    bool UpdateRendererEmission(Renderer& renderer, const ColorRGBAf& colour) override
    {
        // Stores the renderer's address with a copy of the colour, so a later write to the
        // renderer cannot change what was recorded.
        EmissionUpdates().push_back({&renderer, colour});
        return true;
    }
    bool UpdateRendererMaterials(InstanceID) override { return true; }
};

class RendererBindingTest : public SceneTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_BindingClassesRegistered);
        SceneTest::SetUp();
        SetGfxDevice(&device);
        // The module came after class initialisation: register again.
        RegisterRendererAnimationBindings();
        slots = module.FindBinding(25, kBindRendererMaterial);
        properties = module.FindBinding(25, kBindMaterialProperty);
        GameObject& go = MakeGameObject("drawn");
        renderer = static_cast<Renderer*>(AddComponent(go, MeshRenderer::kClassID));
        // The previous interface is kept because the recorder is a fixture member: left installed,
        // the global pointer would outlive it. TearDown puts the old one back first.
        saved = GetIEnlighten();
        SetIEnlighten(&enlighten);
    }
    void TearDown() override
    {
        SetIEnlighten(saved);
        EmissionUpdates().clear();
        // Scene objects go while the shaders, bindings and recording device are still in place;
        // the device is detached last.
        SceneTest::TearDown();
        CleanupShaders();
        CleanupRendererAnimationBindings();
        SetGfxDevice(nullptr);
    }
    // Runs an attribute through both steps a curve needs, parse and then resolve, and returns the
    // index for CurveTarget::ForIndex. It uses EXPECT because ASSERT cannot be used in a function
    // that returns a value, so after a failure the caller carries on with whatever index was left.
    uint32_t Bind(const IAnimationBinding& binding, const std::string& attribute)
    {
        GenericBinding key;
        EXPECT_TRUE(binding.ParseAttributeName(attribute, false, key)) << attribute;
        uint32_t bound = 0;
        EXPECT_EQ(kBindTypeFloat, binding.ResolveTarget(*renderer, key, bound));
        return bound;
    }

    TestAnimationModule module;
    RecordingGfxDevice device;
    RecordingEnlighten enlighten;
    IEnlighten* saved = nullptr;
    const IAnimationBinding* slots = nullptr;
    const IAnimationBinding* properties = nullptr;
    Renderer* renderer = nullptr;
};

TEST_F(RendererBindingTest, AttributesParseIntoSlotsKindsAndComponents)
{
    ASSERT_NE(nullptr, slots);
    ASSERT_NE(nullptr, properties);
    struct Case
    {
        const IAnimationBinding* binding;
        const char* attribute;
        bool objectReference;
        bool accepted;
        uint32_t high;  // kind and component bits, or the slot
    };
    // A slot key is the plain array index, so data[2] gives 2. A property key packs its top four
    // bits: the component in bits 28 and 29, bit 30 for a colour, bit 31 for a plain float.
    // "_Color.g" thus gives 0x50000000, and "_MainTex_ST.z" gives 0x20000000 with neither kind bit
    // set. Slots demand an object reference and properties refuse one.
    const Case cases[] = {
        {slots, "m_Materials.Array.data[2]", true, true, 2},
        {slots, "m_Materials.Array.data[2]", false, false, 0},
        {slots, "m_Materials.Array.data[-1]", true, false, 0},
        {slots, "m_Materials.Array.data[2", true, false, 0},
        {properties, "material._Color.g", false, true, 0x40000000u | 1u << 28},
        {properties, "material._MainTex_ST.z", false, true, 2u << 28},
        {properties, "material._Glossiness", false, true, 0x80000000u},
        {properties, "material._Color.gg", false, false, 0},
        {properties, "material._Color.q", false, false, 0},
        {properties, "materials._Color", false, false, 0},
        {properties, "material._Color.r", true, false, 0},
    };
    for (const Case& c : cases)
    {
        GenericBinding key;
        const bool accepted = c.binding->ParseAttributeName(c.attribute, c.objectReference, key);
        EXPECT_EQ(c.accepted, accepted) << c.attribute;
        // A refused attribute leaves nothing to compare in the key.
        if (!accepted)
            continue;
        if (c.binding == slots)
            EXPECT_EQ(c.high, key.attribute) << c.attribute;
        else
            EXPECT_EQ(c.high, key.attribute & 0xF0000000u) << c.attribute;
    }
    // The low 28 bits hold the hash of the bare name, without "material." or ".g", cut to fit
    // beneath the kind and component bits.
    GenericBinding key;
    ASSERT_TRUE(properties->ParseAttributeName("material._Color.g", false, key));
    EXPECT_EQ(GetPropertyNameHash("_Color") & 0x0FFFFFFFu, key.attribute & 0x0FFFFFFFu);
}

TEST_F(RendererBindingTest, MaterialSlotsSwapWithinTheMaterialCountOnly)
{
    Orvex::Material* a = Orvex::Material::CreateMaterial(nullptr, 0);
    Orvex::Material* b = Orvex::Material::CreateMaterial(nullptr, 0);
    // With a count of two, slots 0 and 1 exist, so index 3 lies outside.
    renderer->SetMaterialCount(2);
    renderer->SetMaterial(a, 1);
    const CurveTarget slot1 = CurveTarget::ForIndex(1, renderer);
    const CurveTarget slot3 = CurveTarget::ForIndex(3, renderer);
    EXPECT_EQ(a->GetInstanceID(), slots->GetObjectReferenceValue(slot1));
    slots->SetObjectReferenceValue(slot1, b->GetInstanceID());
    EXPECT_EQ(b->GetInstanceID(), renderer->GetMaterialID(1).GetInstanceID());
    // A write past the count is ignored: it neither grows the array nor stores the ID, and reading
    // that slot gives 0.
    slots->SetObjectReferenceValue(slot3, a->GetInstanceID());
    EXPECT_EQ(2, renderer->GetMaterialCount());
    EXPECT_EQ(0, slots->GetObjectReferenceValue(slot3));
}

TEST_F(RendererBindingTest, ValuesAreReadFromTheBlockElseTheFirstMaterialWithTheProperty)
{
    // This shader declares no _Color, so the lookup has to pass over slot 0 to find 0.25 in slot
    // 1.
    Orvex::Material* plain = Orvex::Material::CreateMaterialFromShaderText(
        "Shader \"Plain\" { SubShader { Pass { } } }", 0);
    Orvex::Material* tinted = Orvex::Material::CreateMaterialFromShaderText(
        "Shader \"Tinted\" { Properties { _Color (\"Tint\", Color) = (0.25, 0.5, 0.75, 1) } SubShader { Pass { } } }",
        0);
    renderer->SetMaterialCount(2);
    renderer->SetMaterial(plain, 0);
    renderer->SetMaterial(tinted, 1);
    const CurveTarget red = CurveTarget::ForIndex(Bind(*properties, "material._Color.r"), renderer);
    EXPECT_FLOAT_EQ(0.25f, properties->GetFloatValue(red)) << "the second material answers";
    // The write lands in the renderer's own property block, which from then on wins over the
    // materials.
    properties->SetFloatValue(red, 0.9f);
    EXPECT_FLOAT_EQ(0.9f, properties->GetFloatValue(red)) << "now the block's";
    EXPECT_FLOAT_EQ(0.25f, tinted->GetColor(FastPropertyName::FromText("_Color")).r) << "shared material untouched";
    // Binding succeeds even though neither material has the property; the read falls back to 0
    // until a write puts a value in the block.
    const CurveTarget gloss = CurveTarget::ForIndex(Bind(*properties, "material._Glossiness"), renderer);
    EXPECT_EQ(0.0f, properties->GetFloatValue(gloss)) << "no one has it";
    properties->SetFloatValue(gloss, 0.5f);
    EXPECT_EQ(0.5f, properties->GetFloatValue(gloss));
}

TEST_F(RendererBindingTest, AnimatedEmissionReachesRealtimeGIOnlyOnTheBlueChannel)
{
    FastPropertyName::FromText("_EmissionColor");
    renderer->SetLightmapIndex(0, kLightmapRealtime);
    // The order matters: red and green are written first and must leave the list empty, then blue,
    // the last channel, triggers a single hand-off. One update per colour is enough this way
    // instead of three.
    for (const char* channel : {"r", "g", "b"})
    {
        const CurveTarget bound = CurveTarget::ForIndex(Bind(*properties, std::string("material._EmissionColor.") + channel), renderer);
        properties->SetFloatValue(bound, 0.5f);
        EXPECT_EQ(channel[0] == 'b' ? 1u : 0u, EmissionUpdates().size()) << channel;
    }
    ASSERT_EQ(1u, EmissionUpdates().size());
    EXPECT_EQ(renderer, EmissionUpdates()[0].first);
    EXPECT_FLOAT_EQ(0.5f, EmissionUpdates()[0].second.b);
    // Without a real-time lightmap nothing is handed over.
    renderer->SetLightmapIndex(-1, kLightmapRealtime);
    const CurveTarget blue = CurveTarget::ForIndex(Bind(*properties, "material._EmissionColor.b"), renderer);
    properties->SetFloatValue(blue, 0.7f);
    // The count stays at the one update from the loop, although blue was written again.
    EXPECT_EQ(1u, EmissionUpdates().size());
}
}
