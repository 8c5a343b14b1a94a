/*
 * Checks the look-ups that give a shader its property values. A built-in id is answered by the
 * current device; other ids are sought in the material's sheet, then in the global sheet, then in
 * a default, and each look-up also reports which source answered. The last test covers the writer
 * of the built-in time and color space vectors, which takes its input from the managers in the
 * context. The device, managers, manual clock and graphics caps are global, so what a test
 * installs has to be taken out again.
 */
#include <gtest/gtest.h>

#include <string>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/ShaderLanguage.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Shaders/TexEnv.h"
#include "Runtime/Utilities/PlatformUtilities.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/TransferRoundTrip.h"

using Prismel::PropertySheet;
using Prismel::TexEnv;

namespace
{
// Initialising a global makes the registration run before main starts the tests. The comma
// operator supplies the bool to store.
const bool g_SettingsRegistered = (RegisterSettingsClasses(), true);

int Id(const char* name)
{
    return FastPropertyName::FromText(name);
}

// A sheet and a global sheet of our own (the look-ups take both as given),
// on a recording device.
class ShaderLanguageTest : public ::testing::Test
{
protected:
    void SetUp() override { SetGfxDevice(&device); }
    void TearDown() override { SetGfxDevice(nullptr); }
    // Goes to the fixture's own device, not to whichever is current, so it also works while the
    // current device is null.
    BuiltinParamValues& Builtins() { return device.GetBuiltinParamValues(); }

    orvex::test::RecordingGfxDevice device;
    PropertySheet sheet;
    GlobalShaderState globals;
};

TEST_F(ShaderLanguageTest, ValuesAreLookedUpBuiltInSheetGlobalThenDefault)
{
    const int own = Id("_LookUpOwn");
    const int global = Id("_LookUpGlobal");
    const int both = Id("_LookUpBoth");
    const int missing = Id("_LookUpMissing");
    const int builtinVector = Id(GetBuiltinVectorName(kShaderVecTime));
    const int builtinMatrix = Id(GetBuiltinMatrixName(kShaderMatProj));
    sheet.SetVector(own, Vector4f(1, 2, 3, 4));
    sheet.SetVector(both, Vector4f(5, 0, 0, 0));
    sheet.SetVector(builtinVector, Vector4f(9, 9, 9, 9));  // never read: built-ins win
    // Vectors and floats are kept apart, so one id can have an entry of each kind.
    sheet.SetFloat(own, 1.5f);
    globals.globalProperties.SetVector(global, Vector4f(6, 0, 0, 0));
    globals.globalProperties.SetVector(both, Vector4f(7, 0, 0, 0));
    globals.globalProperties.SetFloat(global, 2.5f);
    Builtins().GetVector(kShaderVecTime) = Vector4f(8, 0, 0, 0);
    Matrix4x4f projection = Matrix4x4f::identity;
    // Element 12 is 0 in the identity, so the 3 tells the built-in matrix from the default one.
    projection.m_Data[12] = 3.0f;
    Builtins().GetMatrix(kShaderMatProj) = projection;

    // Each row is read once as a vector and once as a float. A built-in vector read as a float
    // gives its x, here 8. The id -1 stands for no property: it reports no source but still yields
    // a zero.
    const struct
    {
        int id;
        float vectorX;
        uint32_t vectorSource;
        float floatValue;
        uint32_t floatSource;
    } cases[] = {
        {own, 1, kPropertySourceSheet, 1.5f, kPropertySourceSheet},
        {both, 5, kPropertySourceSheet, 0, kPropertySourceDefault},  // a vector entry is no float entry
        {global, 6, kPropertySourceGlobal, 2.5f, kPropertySourceGlobal},
        {builtinVector, 8, kPropertySourceBuiltin, 8, kPropertySourceBuiltin},
        {missing, 0, kPropertySourceDefault, 0, kPropertySourceDefault},
        {-1, 0, kPropertySourceNone, 0, kPropertySourceNone},
    };
    for (const auto& c : cases)
    {
        const std::string name = c.id == -1 ? "-1" : FastPropertyName(c.id).GetName();
        // 99 is none of the sources, so a look-up that failed to write its answer would show.
        uint32_t source = 99;
        // The result is dereferenced without a check because even a missing name yields a pointer,
        // to a zero default.
        EXPECT_EQ(c.vectorX, FindVectorValue(&sheet, globals, c.id, source)->x) << name;
        EXPECT_EQ(c.vectorSource, source) << name;
        EXPECT_EQ(c.floatValue, *FindFloatValue(&sheet, globals, c.id, source)) << name;
        EXPECT_EQ(c.floatSource, source) << name;
    }
    uint32_t source = 99;
    EXPECT_EQ(7.0f, FindVectorValue(nullptr, globals, both, source)->x) << "no sheet: the global one";
    EXPECT_EQ(kPropertySourceGlobal, source);

    EXPECT_EQ(3.0f, FindMatrixValue(&sheet, globals, builtinMatrix, source)->m_Data[12]);
    EXPECT_EQ(kPropertySourceBuiltin, source);
    // The default matrix is the identity: element 0 matches it and element 12 is 0.
    EXPECT_EQ(Matrix4x4f::identity.m_Data[0], FindMatrixValue(&sheet, globals, missing, source)->m_Data[0]);
    EXPECT_EQ(0.0f, FindMatrixValue(&sheet, globals, missing, source)->m_Data[12]);
    EXPECT_EQ(kPropertySourceDefault, source);

    // A sheet entry holding the null buffer counts as absent.
    sheet.SetBuffer(own, ComputeBufferID{});
    globals.globalProperties.SetBuffer(own, ComputeBufferID{12});
    EXPECT_EQ(12u, FindBufferValue(&sheet, globals, own, source)->m_ID);
    EXPECT_EQ(kPropertySourceGlobal, source);
    sheet.SetBuffer(own, ComputeBufferID{13});
    EXPECT_EQ(13u, FindBufferValue(&sheet, globals, own, source)->m_ID);
    EXPECT_EQ(kPropertySourceSheet, source);

    // Without a device built-in ids answer the defaults, still as built-in.
    SetGfxDevice(nullptr);
    // The sheet still holds 9s under this id. Getting 0 shows that a built-in id never falls
    // through to the sheet, even without a device.
    EXPECT_EQ(0.0f, FindVectorValue(&sheet, globals, builtinVector, source)->x);
    EXPECT_EQ(kPropertySourceBuiltin, source);
    EXPECT_EQ(0.0f, FindMatrixValue(&sheet, globals, builtinMatrix, source)->m_Data[12]);
    EXPECT_EQ(kPropertySourceBuiltin, source);
}

TEST_F(ShaderLanguageTest, TextureBindingsFallBackToDefaultNamesThenDefaults)
{
    const int own = Id("_TexOwn");
    const int global = Id("_TexGlobal");
    const int builtinWhite = Id(GetBuiltinTextureName(kShaderTexWhite));
    Builtins().GetTexEnv(kShaderTexWhite).SetTexture(TextureID{77}, kTexDim2D, nullptr, nullptr);
    globals.globalProperties.SetTextureWithSize(global, TextureID{55}, 4, 4, 0.25f, 0.25f, 1, 1);
    // A sheet binding showing nothing, whose default texture is the built-in white.
    Prismel::TextureProperty& property = sheet.GetOrCreateTextureProperty(own);
    // The binding is replaced by one that names a default texture but has no handle of its own.
    // Its owner sheet has to be set again.
    delete property.texEnv;
    property.texEnv = new TexEnv("white", kTexDim2D);
    property.texEnv->SetOwnerSheet(&sheet);

    // For the sheet's own binding the search goes from the empty binding to its default name
    // "white" and on to the built-in handle 77. That texture is 2D, so a request for 3D ends at
    // the default with handle 0. The global cube request fails in the same way, as handle 55 was
    // set as 2D.
    const struct
    {
        int id;
        int dimension;
        uint32_t handle;
        uint32_t source;
    } cases[] = {
        {builtinWhite, kTexDim2D, 77, kPropertySourceBuiltin},
        {own, kTexDim2D, 77, kPropertySourceBuiltin},   // through its default name
        {own, kTexDimAny, 77, kPropertySourceBuiltin},
        {own, kTexDim3D, 0, kPropertySourceDefault},     // white is 2D
        {global, kTexDim2D, 55, kPropertySourceGlobal},
        {global, kTexDimCUBE, 0, kPropertySourceDefault},
        {Id("_TexMissing"), 9, 0, kPropertySourceDefault},  // dimension taken as 0
    };
    for (const auto& c : cases)
    {
        uint32_t source = 99;
        const TexEnv* env = FindTexEnv(&sheet, globals, c.id, c.dimension, source);
        const std::string name = std::string(FastPropertyName(c.id).GetName()) + " dim " + std::to_string(c.dimension);
        ASSERT_NE(nullptr, env) << name;
        EXPECT_EQ(c.handle, env->GetGivenHandle().m_ID) << name;
        EXPECT_EQ(c.source, source) << name;
        if (c.source == kPropertySourceDefault)
        {
            // The address is compared because the fallback is one shared binding per dimension;
            // the dimension 9 ends up at entry 0.
            EXPECT_EQ(&GetDefaultTexEnv(c.dimension == 9 ? 0 : c.dimension), env) << name;
        }
    }

    int dimension = 0;
    // The dimension is the one the binding was declared with, although it shows no texture.
    EXPECT_TRUE(FindTextureDimension(&sheet, globals, own, dimension));
    EXPECT_EQ(kTexDim2D, dimension);
    EXPECT_TRUE(FindTextureDimension(nullptr, globals, global, dimension));
    EXPECT_EQ(kTexDim2D, dimension);
    EXPECT_FALSE(FindTextureDimension(&sheet, globals, Id("_TexMissing"), dimension));
    // A miss overwrites the output with -1, so the 2D from the call before does not survive.
    EXPECT_EQ(-1, dimension);
}

TEST_F(ShaderLanguageTest, TimeValuesAndColorSpaceConstants)
{
    // These are references into the device's storage, so each later SetShaderTimeValues call shows
    // through them without a new look-up.
    const Vector4f& time = Builtins().GetVector(kShaderVecTime);
    const Vector4f& delta = Builtins().GetVector(kShaderVecDeltaTime);
    const Vector4f& grey = Builtins().GetVector(kShaderVecColorSpaceGrey);
    const Vector4f& lightGamma = Builtins().GetVector(kShaderVecLightGammaCorrectionConsts);

    // No time manager and no player settings: time 0, the smallest delta,
    // gamma constants with the linear light-gamma correction.
    SetShaderTimeValues(10.0f);
    // The components are t/20, t, 2t and 3t: for t = 10 that gives 0.5, 10, 20 and 30.
    EXPECT_EQ(Vector4f(0.5f, 10, 20, 30), time);
    EXPECT_FLOAT_EQ(std::sin(10.0f), Builtins().GetVector(kShaderVecSinTime).w);
    // Each delta is followed by its reciprocal: 1 / 0.005 = 200.
    EXPECT_EQ(Vector4f(0.005f, 200, 0.005f, 200), delta);
    EXPECT_EQ(0.5f, grey.x);
    EXPECT_FLOAT_EQ(0.7853982f, lightGamma.x);
    // A negative argument asks for the time manager's time since level load. There is no manager
    // yet, so the time is 0.
    SetShaderTimeValues(-1.0f);
    EXPECT_EQ(Vector4f(0, 0, 0, 0), time);

    // The manual clock is set before ResetTime, so that the manager starts from a known time and
    // the steps below are exact.
    SetManualTimeSinceStartupForTests(100.0);
    orvex::test::ScopedObject<TimeManager> clocks;
    clocks->ResetTime(true);
    SetManagerInContext(kTimeManager, clocks.object);
    clocks->Update();
    AdvanceManualTimeSinceStartupForTests(0.25);
    clocks->Update();  // the second frame takes the default step
    AdvanceManualTimeSinceStartupForTests(0.25);
    // The second update used a fixed step, so this third one is the first to measure the 0.25 s.
    // Clamped to 0.2, its reciprocal is 5.
    clocks->Update();
    SetShaderTimeValues(-1.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(clocks->GetTimeSinceLevelLoad()), time.y);
    EXPECT_FLOAT_EQ(0.2f, delta.x) << "a 0.25 s frame is clamped";
    EXPECT_FLOAT_EQ(5.0f, delta.y);

    orvex::test::ScopedObject<PlayerSettings> settings;
    SetManagerInContext(kPlayerSettings, settings.object);
    SetShaderTimeValues(0.0f);
    // With player settings present the gamma value appears; without them, above, the linear one
    // was used.
    EXPECT_FLOAT_EQ(0.5793732f, lightGamma.x) << "gamma";
    // Both the setting and the sRGB capability are switched on before the linear constants are
    // expected.
    settings->m_ActiveColorSpace = 1;
    GetGraphicsCaps().hasSRGBReadWrite = true;
    SetShaderTimeValues(0.0f);
    // This is the 0.5 grey converted from sRGB to linear: ((0.5 + 0.055) / 1.055) ^ 2.4 is about
    // 0.214.
    EXPECT_FLOAT_EQ(0.21404114f, grey.x) << "linear";
    EXPECT_FLOAT_EQ(0.04000205f, Builtins().GetVector(kShaderVecColorSpaceDielectricSpec).x);
    EXPECT_FLOAT_EQ(0.7853982f, lightGamma.x);

    ResetGraphicsCaps();
    // Both managers are locals destroyed at the end of this test, so the context has to drop them
    // first. The clock is global too and would otherwise stay manual for later tests.
    SetManagerInContext(kPlayerSettings, nullptr);
    SetManagerInContext(kTimeManager, nullptr);
    ClearManualTimeSinceStartupForTests();
}
}
