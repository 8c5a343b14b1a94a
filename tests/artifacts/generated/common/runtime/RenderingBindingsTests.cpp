// The calls of Renderer, Material, Shader, QualitySettings and
// SphericalHarmonicsL2: material slots and the renderer's own copies,
// materials made by the managed constructors, shaders by name, property
// IDs, the pass applied for immediate-mode drawing, the colour space and
// the harmonics helpers.
#include <functional>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/SphericalHarmonics.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/RememberedScriptPass.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/Texture2D.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingGfxDevice.h"

namespace binding_tests
{
namespace
{
// Runs the script calls for rendering objects against real native ones, with a recording device in
// place of a graphics device. The fixture installs that device, then makes a game object with a
// mesh renderer, whose wrapper is the self that the renderer tests pass. Materials are built from
// shader text through the call behind the managed constructor, and results are compared by
// instance ID, native pointer or wrapper. Tests that need a script mapper or player settings put
// them into the manager context, and the tear-down takes them out before the base fixture's own.
const bool g_RendererClassesRegistered = (RegisterMeshClasses(), RegisterTextureClasses(), true);

// A texture and two passes; the second only where the quality level has soft vegetation.
const char* const kTwoPasses = "Shader \"Test/Two Passes\" { Properties { _MainTex (\"m\", 2D) = \"white\" {} }"
                               " SubShader { Pass { }"
                               " Pass { Tags { \"RequireOptions\" = \"SoftVegetation\" } } } }";
// Declared under the current name that the old built-in name "Diffuse" leads to in the search by
// name.
const char* const kLegacyDiffuse = "Shader \"Legacy Shaders/Diffuse\" { SubShader { Pass { } } }";

// The first argument is the wrapper being changed or constructed and the second is what it gets,
// so one type serves the renderer's setters and the material constructors.
typedef void (*MaterialSetter)(ScriptingObjectPtr, ScriptingObjectPtr);

// Gives each test a renderer of its own, along with helpers to make materials and to read the
// slots.
class RenderingCallsTest : public BindingsTest
{
protected:
    void SetUp() override
    {
        // The constant becomes true only after both registrations in its initialiser have run, as
        // the comma operator evaluates from left to right.
        ASSERT_TRUE(g_RendererClassesRegistered);
        BindingsTest::SetUp();
        // A device that runs the fixed-function passes of the test shaders
        // (until the fixture's tear-down has destroyed them).
        SetGfxDevice(&device);
        GameObject& gameObject = orvex::test::MakeGameObject("drawn");
        renderer = static_cast<Renderer*>(AddComponent(gameObject, MeshRenderer::kClassID));
        // A fatal failure in SetUp keeps the test body from running with a null renderer.
        ASSERT_NE(nullptr, renderer);
        self = WrapperOf(renderer);
    }
    void TearDown() override
    {
        // Done here and not in the tests, so that it also happens after a failed assertion has
        // ended a test early. Clearing a manager that was not set does no harm to the other tests.
        SetManagerInContext(kScriptMapper, nullptr);
        SetManagerInContext(kPlayerSettings, nullptr);
        BindingsTest::TearDown();
    }

    // A material as a script's "new Material(text)" makes it.
    ScriptingObjectPtr NewMaterial(const char* text)
    {
        ScriptingObjectPtr wrapper = ScriptingObjectNew(EngineClass("Material"));
        createWithString(wrapper, ScriptingStringNew(text));
        return wrapper;
    }
    // Dereferences without a check, so the wrapper must have a live native material; where that is
    // in doubt the tests read the cached pointer themselves.
    static Orvex::Material& MaterialOf(ScriptingObjectPtr wrapper)
    {
        return *static_cast<Orvex::Material*>(ScriptingObjectGetCachedPtr(wrapper));
    }
    // Lists the instance ID held by each slot in order, with 0 for an empty one, so that the count
    // and the contents are compared in one go.
    std::vector<InstanceID> Slots() const
    {
        std::vector<InstanceID> ids;
        for (int i = 0; i < renderer->GetMaterialCount(); ++i)
            ids.push_back(renderer->GetMaterialID(i).GetInstanceID());
        return ids;
    }

    // Bound while the fixture is constructed, before SetUp runs, so NewMaterial can be used from
    // the start of a test.
    const MaterialSetter createWithString = Bound<MaterialSetter>(
        "OrvexEngine.Material::Internal_CreateWithString(OrvexEngine.Material,System.String)");
    // A member, so it is still there while the base tear-down destroys the shaders that were made
    // on it.
    orvex::test::RecordingGfxDevice device;
    Renderer* renderer = nullptr;
    ScriptingObjectPtr self = nullptr;
};

// Slot 0 only, the count grown to 1 where there was none; a null or
// destroyed material empties the slot. Both setters are one.
TEST_F(RenderingCallsTest, SettingTheMaterialReplacesSlotZeroOnly)
{
    ScriptingObjectPtr a = NewMaterial(kTwoPasses);
    ScriptingObjectPtr b = NewMaterial(kTwoPasses);
    const InstanceID idA = MaterialOf(a).GetInstanceID(), idB = MaterialOf(b).GetInstanceID();
    for (const char* signature : {"OrvexEngine.Renderer::set_material(OrvexEngine.Material)",
                                  "OrvexEngine.Renderer::set_sharedMaterial(OrvexEngine.Material)"})
    {
        SCOPED_TRACE(signature);
        const auto set = Bound<MaterialSetter>(signature);
        // The second signature starts from the same empty list as the first, whatever the previous
        // round left.
        renderer->SetMaterialCount(0);
        set(self, a);
        EXPECT_EQ((std::vector<InstanceID>{idA}), Slots());
        // Growing the count keeps a in slot 0. With b placed in slot 2, setting b gives {b, 0, b}
        // and setting null gives {0, 0, b}: slots 1 and 2 never move.
        renderer->SetMaterialCount(3);
        renderer->SetMaterial(PPtr<Orvex::Material>(idB), 2);
        set(self, b);
        EXPECT_EQ((std::vector<InstanceID>{idB, 0, idB}), Slots());
        set(self, nullptr);
        EXPECT_EQ((std::vector<InstanceID>{0, 0, idB}), Slots());
    }
}

// The array is tested before the renderer; each element that names no
// object leaves its slot empty.
TEST_F(RenderingCallsTest, SharedMaterialsFillEverySlot)
{
    const auto set = Bound<void (*)(ScriptingObjectPtr, ScriptingArrayPtr)>(
        "OrvexEngine.Renderer::set_sharedMaterials(OrvexEngine.Material[])");
    ScriptingObjectPtr a = NewMaterial(kTwoPasses);
    ScriptingObjectPtr gone = NewMaterial(kTwoPasses);
    ScriptingObjectPtr b = NewMaterial(kTwoPasses);
    // The wrapper stays usable as an array element, so this one is not null and yet names no
    // object.
    DestroySingleObject(&MaterialOf(gone));
    ScriptingClassPtr materialClass = GetScriptingClassForClassID(Orvex::Material::kClassID);
    // Element 2 is not filled and stays null. The four elements are thus live, destroyed, null and
    // live, and the slots must read a, 0, 0, b: empty ones keep their place and the later ones do
    // not close up.
    ScriptingArrayPtr array = ScriptingArrayNew(materialClass, sizeof(void*), 4);
    ScriptingArraySetRef(array, 0, a);
    ScriptingArraySetRef(array, 1, gone);
    ScriptingArraySetRef(array, 3, b);
    set(self, array);
    EXPECT_EQ((std::vector<InstanceID>{MaterialOf(a).GetInstanceID(), 0, 0, MaterialOf(b).GetInstanceID()}), Slots());
    set(self, ScriptingArrayNew(materialClass, sizeof(void*), 0));
    // An empty array is valid and takes the slot count down to 0.
    EXPECT_EQ(0, renderer->GetMaterialCount());

    EXPECT_EQ("System.NullReferenceException: material array is null", Raised([&] { set(self, nullptr); }));
    // Renderer and array are both null, and the array's message shows that it is tested first. The
    // next call has a good array, so the renderer is what raises.
    EXPECT_EQ("System.NullReferenceException: material array is null", Raised([&] { set(nullptr, nullptr); }));
    EXPECT_EQ(kNullReference, Raised([&] { set(nullptr, array); }));
}

// The getters hand out the renderer's own copies, made once and kept in the
// slots; an empty slot copies the default material.
TEST_F(RenderingCallsTest, TheRendererGetsItsOwnMaterials)
{
    const auto getMaterial = Bound<ScriptingObjectPtr (*)(ScriptingObjectPtr)>("OrvexEngine.Renderer::get_material()");
    const auto getMaterials = Bound<ScriptingArrayPtr (*)(ScriptingObjectPtr)>("OrvexEngine.Renderer::get_materials()");
    ScriptingObjectPtr shared = NewMaterial(kTwoPasses);
    MaterialOf(shared).SetName("skin");
    // Two slots with only the first filled, which leaves the second for the copy of the default
    // material.
    renderer->SetMaterialCount(2);
    renderer->SetMaterial(PPtr<Orvex::Material>(MaterialOf(shared).GetInstanceID()), 0);

    ScriptingObjectPtr own = getMaterial(self);
    ASSERT_NE(nullptr, own);
    EXPECT_NE(shared, own);
    EXPECT_STREQ("skin (Instance)", MaterialOf(own).GetName());
    // The copy records its renderer by instance ID, which marks it as this renderer's own.
    EXPECT_EQ(renderer->GetInstanceID(), MaterialOf(own).GetOwnerRenderer());
    // The copy has replaced the shared material in the slot, which is why a second call finds it
    // and makes no other.
    EXPECT_EQ(MaterialOf(own).GetInstanceID(), renderer->GetMaterialID(0).GetInstanceID());
    EXPECT_EQ(own, getMaterial(self)) << "made once";

    // Slot 0 already holds its own copy and must come back as the same wrapper; only slot 1 is
    // copied by this call.
    ScriptingArrayPtr all = getMaterials(self);
    ASSERT_EQ(2u, ScriptingArrayLength(all));
    EXPECT_EQ(GetScriptingClassForClassID(Orvex::Material::kClassID), ScriptingArrayGetElementClass(all));
    EXPECT_EQ(own, ScriptingArrayGetRef(all, 0));
    ScriptingObjectPtr fromEmpty = ScriptingArrayGetRef(all, 1);
    ASSERT_NE(nullptr, fromEmpty);
    EXPECT_EQ(renderer->GetInstanceID(), MaterialOf(fromEmpty).GetOwnerRenderer());
    EXPECT_EQ(MaterialOf(fromEmpty).GetInstanceID(), renderer->GetMaterialID(1).GetInstanceID());

    // The enabled flag is tried on the same renderer; 2 has to count as true, like any other
    // non-zero value.
    const auto setEnabled = Bound<void (*)(ScriptingObjectPtr, ScriptingBool)>(
        "OrvexEngine.Renderer::set_enabled(System.Boolean)");
    setEnabled(self, 0);
    EXPECT_FALSE(renderer->GetEnabled());
    setEnabled(self, 2);
    EXPECT_TRUE(renderer->GetEnabled());
}

// Materials on a shader, or on a shader made from the text (named after it,
// not hidden); a null shader raises before anything is made.
TEST_F(RenderingCallsTest, MaterialsMadeByTheManagedConstructors)
{
    const auto createWithShader = Bound<MaterialSetter>(
        "OrvexEngine.Material::Internal_CreateWithShader(OrvexEngine.Material,OrvexEngine.Shader)");
    const auto getShader = Bound<ScriptingObjectPtr (*)(ScriptingObjectPtr)>("OrvexEngine.Material::get_shader()");
    ScriptingObjectPtr fromText = NewMaterial(kTwoPasses);
    Orvex::Material& material = MaterialOf(fromText);
    EXPECT_STREQ("Test/Two Passes", material.GetName());
    // The link has to work in both directions: MaterialOf went from wrapper to material, and this
    // goes back.
    EXPECT_EQ(fromText, material.GetCachedScriptingObject());
    ScriptingObjectPtr shader = getShader(fromText);
    ASSERT_NE(nullptr, shader);
    Shader* native = static_cast<Shader*>(ScriptingObjectGetCachedPtr(shader));
    EXPECT_EQ(material.GetShaderInstanceID(), native->GetInstanceID());
    EXPECT_EQ(0u, native->GetHideFlags());
    EXPECT_EQ(2, material.GetPassCount());

    ScriptingObjectPtr onShader = ScriptingObjectNew(EngineClass("Material"));
    createWithShader(onShader, shader);
    ASSERT_NE(nullptr, ScriptingObjectGetCachedPtr(onShader));
    EXPECT_NE(&material, &MaterialOf(onShader));
    EXPECT_EQ(native->GetInstanceID(), MaterialOf(onShader).GetShaderInstanceID());
    // The same shader wrapper comes back for both materials, so the second one shares the shader
    // and has no copy of it.
    EXPECT_EQ(shader, getShader(onShader));

    ScriptingObjectPtr orphan = ScriptingObjectNew(EngineClass("Material"));
    EXPECT_EQ(kNullReference, Raised([&] { createWithShader(orphan, nullptr); }));
    // The refused constructor leaves the wrapper without a native object. The pointer is read
    // directly because MaterialOf would dereference null.
    EXPECT_EQ(nullptr, ScriptingObjectGetCachedPtr(orphan));

    // Textures by property ID; null clears.
    const auto setTexture = Bound<void (*)(ScriptingObjectPtr, int32_t, ScriptingObjectPtr)>(
        "OrvexEngine.Material::SetTexture(System.Int32,OrvexEngine.Texture)");
    Texture2D* texture = CreateTexture2DFromCode(4, kMemTexture);
    ASSERT_NE(nullptr, texture);
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatARGB32, 0, 1, 0));
    // The call takes the ID of a property and not its name; the shader text declares this one.
    const int mainTex = FastPropertyName::FromText("_MainTex");
    setTexture(fromText, mainTex, WrapperOf(texture));
    EXPECT_EQ(texture, material.GetTexture(mainTex));
    setTexture(fromText, mainTex, nullptr);
    // After clearing, the native getter answers null and not the "white" that the shader text
    // gives as the default.
    EXPECT_EQ(nullptr, material.GetTexture(mainTex));
}

// A pass out of range is logged and leaves the remembered pass alone; one
// the quality level leaves out is refused silently; an applied pass's
// channels stay until its shader drops its runtime shader.
TEST_F(RenderingCallsTest, SetPassChecksTheIndexAndTheQualityLevel)
{
    const auto setPass = Bound<ScriptingBool (*)(ScriptingObjectPtr, int32_t)>("OrvexEngine.Material::SetPass(System.Int32)");
    ScriptingObjectPtr wrapper = NewMaterial(kTwoPasses);
    Orvex::Material& material = MaterialOf(wrapper);
    material.SetName("two");
    QualitySettings& quality = *GetQualitySettingsPtr();
    // With a single level at index 0, a change to GetLevels()[0] is a change to the current level.
    quality.GetLevels().assign(1, QualitySettings::GetDefaultLevel(0));
    quality.SetCurrentIndex(0);
    quality.GetLevels()[0].softVegetation = false;
    // A reference to the shared record, so what setPass stores shows up without fetching it again.
    // It is reset because an earlier test may have left a pass in it.
    RememberedScriptPass& remembered = GetRememberedScriptPass();
    remembered = RememberedScriptPass{};

    struct Case
    {
        int32_t pass;
        bool softVegetation;
        ScriptingBool applied;
        const char* logged;
    };
    // -1 and 2 lie just outside the two passes. Pass 1 is refused without soft vegetation and
    // applied with it, while pass 0 requires nothing and is applied either way. The refusals come
    // first, so they have to leave the record as it was reset.
    const Case cases[] = {
        {-1, true, 0, "Trying to access pass -1, but material 'two' subshader (0) has only 2 valid passes."},
        {2, true, 0, "Trying to access pass 2, but material 'two' subshader (0) has only 2 valid passes."},
        {1, false, 0, nullptr},
        {0, false, 1, nullptr},
        {1, true, 1, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pass);
        quality.GetLevels()[0].softVegetation = c.softVegetation;
        // A copy, since remembered itself would follow the call.
        const RememberedScriptPass before = remembered;
        orvex::test::LogCapture log;
        EXPECT_EQ(c.applied, setPass(wrapper, c.pass));
        // Counts all entries and not just matching ones, so an unexpected message fails the silent
        // cases too.
        EXPECT_EQ(c.logged != nullptr ? 1u : 0u, log.LogEntries().size());
        if (c.logged != nullptr)
        {
            EXPECT_EQ(1u, log.LogEntriesContaining(c.logged).size());
        }
        if (c.applied == 0)
        {
            EXPECT_EQ(before.channels, remembered.channels);
            EXPECT_EQ(before.shader, remembered.shader);
        }
        else
        {
            EXPECT_NE(nullptr, remembered.channels);
            EXPECT_EQ(material.GetShaderInstanceID(), remembered.shader);
        }
    }
    // The last case left this shader's pass 1 remembered. Destroying the shader has to clear the
    // channels pointer, or the record would go on pointing at channels that no longer exist.
    DestroySingleObject(material.GetShader());
    EXPECT_EQ(nullptr, remembered.channels) << "the shader's channels went with it";
}

// By name, else by an old built-in name's current one; nothing without a
// match, a name or a name map. Property names as IDs, -1 for null.
TEST_F(RenderingCallsTest, ShadersByNameAndPropertyIDs)
{
    const auto find = Bound<ScriptingObjectPtr (*)(ScriptingObjectPtr)>("OrvexEngine.Shader::Find(System.String)");
    const auto toID = Bound<int32_t (*)(ScriptingObjectPtr)>("OrvexEngine.Shader::PropertyToID(System.String)");
    // Asked before a mapper is in the context, so the order matters: after SetManagerInContext
    // this check would no longer cover a missing map.
    EXPECT_EQ(nullptr, find(ScriptingStringNew("Legacy Shaders/Diffuse"))) << "no name map";
    ScriptMapper* mapper = static_cast<ScriptMapper*>(Object::Produce(ScriptMapper::kClassID, 0, kMemBaseObject, kCreateDefault));
    SetManagerInContext(kScriptMapper, mapper);
    // The materials serve only to build shaders from text; the shaders are what the search
    // returns.
    Shader* legacy = MaterialOf(NewMaterial(kLegacyDiffuse)).GetShader();
    Shader* two = MaterialOf(NewMaterial(kTwoPasses)).GetShader();
    // Each shader is entered under its declared name, and no entry is made for plain "Diffuse".
    mapper->GetShaders().Add(legacy, legacy->GetDeclaredName());
    mapper->GetShaders().Add(two, two->GetDeclaredName());
    struct Case
    {
        const char* name;
        Shader* found;
    };
    // "Diffuse" reaches the legacy shader without an entry of its own. The lower-case name fails
    // because the comparison respects case, and the empty and null names find nothing.
    for (const Case& c : {Case{"Test/Two Passes", two}, Case{"Legacy Shaders/Diffuse", legacy}, Case{"Diffuse", legacy},
                          Case{"test/two passes", nullptr}, Case{"", nullptr}, Case{nullptr, nullptr}})
    {
        SCOPED_TRACE(c.name != nullptr ? c.name : "<null>");
        ScriptingObjectPtr wrapper = find(c.name != nullptr ? ScriptingStringNew(c.name) : nullptr);
        // A search that finds nothing returns a null wrapper, whose cached pointer is expected to
        // be null too, so one comparison serves both outcomes.
        EXPECT_EQ(c.found, ScriptingObjectGetCachedPtr(wrapper));
    }

    EXPECT_EQ(-1, toID(nullptr));
    // Must be the ID that the engine's own lookup gives, and the same one when asked again;
    // otherwise scripts and engine would address different properties.
    const int32_t color = toID(ScriptingStringNew("_Color"));
    EXPECT_EQ(FastPropertyName::FromText("_Color"), color);
    EXPECT_EQ(color, toID(ScriptingStringNew("_Color")));
    // An unknown name is given a new ID; -1 is kept for null.
    const int32_t fresh = toID(ScriptingStringNew("_NeverSeenBeforeInTheseTests"));
    EXPECT_NE(-1, fresh);
    EXPECT_NE(color, fresh);
}

// Linear only when the settings ask for it and the device renders in
// linear space; gamma without settings.
TEST_F(RenderingCallsTest, TheColourSpaceNeedsTheDevicesLinearRendering)
{
    const auto colorSpace = Bound<int32_t (*)()>("OrvexEngine.QualitySettings::get_activeColorSpace()");
    EXPECT_EQ(0, colorSpace());
    PlayerSettings* settings =
        static_cast<PlayerSettings*>(Object::Produce(PlayerSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
    SetManagerInContext(kPlayerSettings, settings);
    // The capabilities are shared by the whole process, so the device's real value is kept and put
    // back at the end.
    const bool deviceLinear = GetGraphicsCaps().hasSRGBReadWrite;
    struct Case
    {
        int asked;
        bool linear;
        int32_t answer;
    };
    // Linear needs both conditions: asked for with support gives 1, and dropping either one gives
    // 0.
    for (const Case& c : {Case{1, true, 1}, Case{1, false, 0}, Case{0, true, 0}})
    {
        settings->m_ActiveColorSpace = c.asked;
        GetGraphicsCaps().hasSRGBReadWrite = c.linear;
        EXPECT_EQ(c.answer, colorSpace()) << c.asked << " " << c.linear;
    }
    // Reached even when a case fails, as EXPECT_EQ does not leave the test.
    GetGraphicsCaps().hasSRGBReadWrite = deviceLinear;
}

// The caller's value is changed in place, red, green and blue nine
// coefficients each, as the engine's own harmonics.
TEST_F(RenderingCallsTest, HarmonicsAreChangedInPlace)
{
    // Structures go by address, which the & in the signature text shows, so the native side writes
    // straight into the caller's value.
    const auto clear = Bound<void (*)(SphericalHarmonicsL2*)>(
        "OrvexEngine.Rendering.SphericalHarmonicsL2::INTERNAL_CALL_ClearInternal(OrvexEngine.Rendering.SphericalHarmonicsL2&)");
    const auto ambient = Bound<void (*)(const ColorRGBAf*, SphericalHarmonicsL2*)>(
        "OrvexEngine.Rendering.SphericalHarmonicsL2::INTERNAL_CALL_AddAmbientLightInternal(OrvexEngine.Color&,"
        "OrvexEngine.Rendering.SphericalHarmonicsL2&)");
    const auto directional = Bound<void (*)(const Vector3f*, const ColorRGBAf*, SphericalHarmonicsL2*)>(
        "OrvexEngine.Rendering.SphericalHarmonicsL2::INTERNAL_CALL_AddDirectionalLightInternal(OrvexEngine.Vector3&,"
        "OrvexEngine.Color&,OrvexEngine.Rendering.SphericalHarmonicsL2&)");
    SphericalHarmonicsL2 sh;
    // Fills the coefficients with 1, 2, 3 and so on, so that one missed by clear would stay
    // non-zero and show.
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
        sh.sh[i] = float(i + 1);
    clear(&sh);
    EXPECT_EQ(SphericalHarmonicsL2(), sh);

    const ColorRGBAf color(0.5f, 0.25f, 2.0f, 0.0f);
    // Called twice to show that light is added and not set: 0.5 + 0.5 is 1, 0.25 + 0.25 is 0.5 and
    // 2 + 2 is 4. Binary floats hold these values exactly, so they can be compared without a
    // tolerance.
    ambient(&color, &sh);
    ambient(&color, &sh);
    EXPECT_EQ(1.0f, sh.GetCoefficient(0, 0));
    EXPECT_EQ(0.5f, sh.GetCoefficient(1, 0));
    EXPECT_EQ(4.0f, sh.GetCoefficient(2, 0));
    // Ambient light has no direction, so only coefficient 0 of a colour changes.
    EXPECT_EQ(0.0f, sh.GetCoefficient(0, 1));

    const Vector3f up(0, 1, 0);
    // Starts from the ambient result, so the comparison also fails if the call replaces the
    // earlier light. The native method takes three floats, and the colour's alpha has no part in
    // it.
    SphericalHarmonicsL2 expected = sh;
    const float rgb[3] = {0.5f, 0.25f, 2.0f};
    expected.AddDirectionalLight(up, rgb);
    directional(&up, &color, &sh);
    EXPECT_EQ(expected, sh);
    EXPECT_NE(0.0f, sh.GetCoefficient(2, 1)) << "the blue set's y coefficient";
    EXPECT_EQ(0.0f, sh.GetCoefficient(2, 3)) << "no x from straight up";
}
}
}
