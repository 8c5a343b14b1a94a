/*
 * Checks how texture settings are repaired, limited and handed to the device, and how changes
 * reach the materials that use a texture. A requested anisotropy passes through process-wide
 * limits in GetEffectiveAniso before Apply sends it on, and the quality modes work by moving those
 * limits and applying the textures again. Because the limits, the current device and the id map
 * are global, the tests restore what they change. The rest covers texture ids, decode values per
 * usage mode, and native or code-made textures.
 */
#include <gtest/gtest.h>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Shaders/TexEnv.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/TextureSettings.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/TransferRoundTrip.h"

using orvex::test::RecordingGfxDevice;

namespace
{
// Sets the global limits for one scope and puts back 1 to 16, the defaults that DefaultsAndRepairs
// expects to find whichever test ran before it.
struct AnisoLimits
{
    explicit AnisoLimits(int minimum, int maximum) { SetAnisoLimits(minimum, maximum); }
    ~AnisoLimits() { SetAnisoLimits(1, 16); }
};

TEST(GLTextureSettings, DefaultsAndRepairs)
{
    GLTextureSettings settings;
    EXPECT_EQ(kTexFilterBilinear, settings.m_FilterMode);
    EXPECT_EQ(1, settings.m_Aniso);
    EXPECT_EQ(0.0f, settings.m_MipBias);
    EXPECT_EQ(kTexWrapRepeat, settings.m_WrapMode);
    // Out-of-range values go to the nearest valid end: a filter of 5 becomes 2, a wrap mode of -3
    // becomes 0.
    settings.m_FilterMode = 5;
    settings.m_WrapMode = -3;
    settings.CheckConsistency();
    EXPECT_EQ(2, settings.m_FilterMode);
    EXPECT_EQ(0, settings.m_WrapMode);
    int minimum = 0, maximum = 0;
    GetAnisoLimits(minimum, maximum);
    EXPECT_EQ(1, minimum);
    EXPECT_EQ(16, maximum);
}

TEST(GLTextureSettings, AnisotropyWithinTheLimits)
{
    struct Case
    {
        // The request is clamped into the limits: 8 rises to 9 under 9-16, 16 falls to 4 under
        // 1-4, and 0 becomes 1. Nearest filtering gives 1 even when the minimum is 9, so the
        // filter is considered ahead of the limits.
        int minimum, maximum, filter, requested, expected;
    } cases[] = {
        {1, 16, kTexFilterBilinear, 8, 8}, {1, 1, kTexFilterBilinear, 8, 1},   {9, 16, kTexFilterBilinear, 8, 9},
        {1, 16, kTexFilterTrilinear, 0, 1}, {9, 16, kTexFilterNearest, 8, 1}, {1, 4, kTexFilterTrilinear, 16, 4},
    };
    for (const Case& c : cases)
    {
        // Scoped to one iteration, so the limits are back at the defaults before the next case
        // sets its own.
        AnisoLimits limits(c.minimum, c.maximum);
        GLTextureSettings settings;
        settings.m_FilterMode = c.filter;
        settings.m_Aniso = c.requested;
        EXPECT_EQ(c.expected, settings.GetEffectiveAniso())
            << c.minimum << "-" << c.maximum << " filter " << c.filter << " request " << c.requested;
    }
}

TEST(GLTextureSettings, ApplyHandsTheSettingsToTheDevice)
{
    // Not made current yet. The long form of Apply takes the device as an argument and needs no
    // global one.
    RecordingGfxDevice device;
    GLTextureSettings settings;
    settings.m_FilterMode = kTexFilterTrilinear;
    settings.m_WrapMode = kTexWrapClamp;
    settings.m_Aniso = 4;
    TextureID texture;
    texture.m_ID = 7;
    settings.Apply(texture, kTexDim2D, true, kTexColorSpaceSRGB, device);
    ASSERT_EQ(1u, device.textureParams.size());
    const RecordingGfxDevice::TextureParams& call = device.textureParams[0];
    EXPECT_EQ(7u, call.texture.m_ID);
    EXPECT_EQ(kTexDim2D, call.dimension);
    EXPECT_EQ(kTexFilterTrilinear, call.filter);
    EXPECT_EQ(kTexWrapClamp, call.wrap);
    EXPECT_EQ(4, call.aniso);
    EXPECT_TRUE(call.hasMipMap);
    EXPECT_EQ(kTexColorSpaceSRGB, call.colorSpace);

    // The short form uses the current device, and nothing without one.
    settings.Apply(texture, kTexDimCUBE, false, kTexColorSpaceLinear);
    // Still one call, because no device was current for the short form just above.
    EXPECT_EQ(1u, device.textureParams.size());
    SetGfxDevice(&device);
    settings.Apply(texture, kTexDimCUBE, false, kTexColorSpaceLinear);
    // Cleared before the local device goes out of scope, so the global pointer never dangles.
    SetGfxDevice(nullptr);
    ASSERT_EQ(2u, device.textureParams.size());
    EXPECT_EQ(kTexDimCUBE, device.textureParams[1].dimension);
}
}

namespace
{
// A texture with one user per binding given, on a recording device.
class TextureBase : public ::testing::Test
{
protected:
    void SetUp() override { SetGfxDevice(&device); }
    // The mode is forced because it may already be kAnisoEnabled while the limits were changed
    // directly through SetAnisoLimits. Without force, the same mode returns early and those limits
    // would leak into later tests.
    void TearDown() override
    {
        SetGfxDevice(nullptr);
        SetAnisotropicFilteringMode(kAnisoEnabled, true);
    }
    RecordingGfxDevice device;
};

TEST_F(TextureBase, AnisotropicModesSetTheLimitsAndApplyEveryTexture)
{
    orvex::test::ScopedObject<Texture2D> texture;
    texture->GetSettings().m_Aniso = 2;
    struct Case
    {
        // With a request of 2, the forced mode's 9-16 raises it to 9, the disabled mode's 1-1
        // lowers it to 1, and 1-16 lets it through. kAnisoEnabled is the mode in force at the
        // start, so it comes last; placed first, it would be no change and nothing would be
        // applied.
        int mode, minimum, maximum, reaching;
    } cases[] = {{kAnisoForced, 9, 16, 9}, {kAnisoDisabled, 1, 1, 1}, {kAnisoEnabled, 1, 16, 2}};
    for (const Case& c : cases)
    {
        device.textureParams.clear();
        SetAnisotropicFilteringMode(c.mode);
        int minimum = 0, maximum = 0;
        GetAnisoLimits(minimum, maximum);
        EXPECT_EQ(c.minimum, minimum);
        EXPECT_EQ(c.maximum, maximum);
        ASSERT_FALSE(device.textureParams.empty()) << "mode " << c.mode;
        // The last recorded call is checked, as a mode change applies other living textures too.
        EXPECT_EQ(c.reaching, device.textureParams.back().aniso) << "mode " << c.mode;
    }
    device.textureParams.clear();
    SetAnisotropicFilteringMode(kAnisoEnabled);
    EXPECT_TRUE(device.textureParams.empty()) << "the same mode without force changes nothing";

    orvex::test::LogCapture log;
    // Limits outside 1-16 are logged but still stored as given. The forced reset in TearDown is
    // what removes them.
    SetAnisoLimits(0, 20);
    EXPECT_TRUE(log.Contains("gUserMinAniso < 1"));
    EXPECT_TRUE(log.Contains("gUserMaxAniso > 16"));
    int minimum = -1, maximum = -1;
    GetAnisoLimits(minimum, maximum);
    EXPECT_EQ(0, minimum);
    EXPECT_EQ(20, maximum);
}

TEST_F(TextureBase, SettersApplyOnlyChangesAndUsersFollow)
{
    orvex::test::ScopedObject<Texture2D> texture;
    Prismel::TexEnv first, second;
    texture->AddTextureUser(first);
    texture->AddTextureUser(second);
    texture->SetMipBias(-0.5f);
    texture->SetMipBias(-0.5f);
    texture->SetWrapMode(kTexWrapClamp);
    texture->SetFilterMode(kTexFilterBilinear);  // unchanged
    // Four setter calls lead to two device calls: the repeated bias and the filter that was
    // already bilinear are dropped.
    EXPECT_EQ(2, device.CountCalls("SetTextureParams"));
    EXPECT_EQ(-0.5f, first.GetMipBias());
    EXPECT_EQ(-0.5f, second.GetMipBias());
    EXPECT_EQ(kTexWrapClamp, device.textureParams.back().wrap);

    texture->SetUVScale(0.5f, 2.0f);
    EXPECT_EQ(0.5f, second.GetUVScaleX());

    // Cleanup: the id leaves the map and every user its texture.
    const TextureID id = texture->GetTextureID();
    // This texture was never uploaded, so the test enters its id in the map by hand; otherwise the
    // lookup after destruction would find nothing in any case.
    TextureIdMapInsert(id, texture.object);
    // The two users outlive the texture here, so it must clear their pointers as it goes.
    DestroySingleObject(texture.object);
    texture.object = nullptr;
    EXPECT_EQ(nullptr, TextureIdMapFind(id));
    EXPECT_EQ(nullptr, first.GetTexture());
    EXPECT_EQ(nullptr, second.GetTexture());
}

TEST(TextureIds, ComeFromTheDeviceCounterAndTheMapKeepsTheFirstOwner)
{
    // No other id is taken between the two calls, so the counter gives neighbouring values.
    const TextureID a = CreateTextureID(), b = CreateTextureID();
    EXPECT_EQ(a.m_ID + 1, b.m_ID);
    orvex::test::ScopedObject<Texture2D> one, two;
    TextureIdMapInsert(a, one.object);
    // The id already has an owner, so the second insert is ignored. The entry is erased before
    // both objects are destroyed, leaving no stale pointer in the map.
    TextureIdMapInsert(a, two.object);
    EXPECT_EQ(one.object, TextureIdMapFind(a));
    TextureIdMapErase(a);
    EXPECT_EQ(nullptr, TextureIdMapFind(a));
}
}

namespace
{
TEST(TextureDecodeValues, PerUsageMode)
{
    struct Case
    {
        // Usage 0 scales by the intensity, converted from sRGB when linear: 0.5 becomes ((0.5 +
        // 0.055) / 1.055)^2.4 = 0.2140, while 0.02 lies on the straight part of the curve and is
        // divided by 12.92. Usage 5 in linear gives 5^2.2 = 34.4932. The rows for usages 1, 3, 4
        // and 9 expect results that don't follow the intensity passed in.
        int usage;
        bool linear;
        float intensity;
        Vector4f expected;
    } cases[] = {
        {0, false, 0.5f, Vector4f(0.5f, 0.01f, 0, 0)},
        {0, true, 0.5f, Vector4f(0.21404114f, 0.01f, 0, 0)},
        {0, true, 0.02f, Vector4f(0.02f / 12.92f, 0.01f, 0, 0)},
        {1, true, 0.5f, Vector4f(1.0f, 0.01f, 0, 0)},
        {7, false, 2.0f, Vector4f(4.0f, 0.01f, 0, 0)},
        {2, false, 1.0f, Vector4f(5.0f, 1.0f, 0, 0)},
        {5, true, 1.0f, Vector4f(34.493244f, 2.2f, 0, 0)},
        {4, true, 0.3f, Vector4f(2.0f, 0.01f, -1.0f, 0)},
        {3, true, 0.3f, Vector4f(1.0f, 0.01f, 0, 0)},
        {9, false, 0.3f, Vector4f(1.0f, 0.01f, 0, 0)},
    };
    for (const Case& c : cases)
    {
        const Vector4f got = GetTextureDecodeValues(c.usage, c.linear, c.intensity);
        // All four components are compared, with a small tolerance because the sRGB curve is
        // evaluated in floating point.
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(c.expected[i], got[i], 1e-5f) << "usage " << c.usage << " linear " << c.linear << " [" << i
                                                       << "]";
    }
}

TEST_F(TextureBase, ReadSettingsAreRepairedAndCodeMadeTexturesUpload)
{
    orvex::test::ScopedObject<Texture2D> texture;
    // Written straight into the struct, past the setters, as a read from a file would leave them.
    // CheckConsistency on the texture has to repair its settings as well.
    texture->GetSettings().m_FilterMode = 5;
    texture->GetSettings().m_WrapMode = -3;
    texture->CheckConsistency();
    EXPECT_EQ(kTexFilterTrilinear, texture->GetSettings().m_FilterMode);
    EXPECT_EQ(kTexWrapRepeat, texture->GetSettings().m_WrapMode);

    // A native texture: the device's handle, none without a device.
    orvex::test::ScopedObject<Texture2D> native;
    // With a native handle as the last argument, InitTexture wraps the existing texture and
    // allocates no pixels.
    ASSERT_TRUE(native->InitTexture(8, 8, kTexFormatRGBA32, 0, 1, 0x1234));
    EXPECT_EQ(nullptr, native->GetTextureData());
    EXPECT_EQ(0x1234u, native->GetNativeTextureID());
    // The handle is looked up through the current device, so it reads 0 while there is none. The
    // device is put back before the calls below that rely on it.
    SetGfxDevice(nullptr);
    EXPECT_EQ(0u, native->GetNativeTextureID());
    SetGfxDevice(&device);
    device.UnregisterNativeTexture(native->GetTextureID());

    Texture2D* made = CreateTexture2DFromCode(4, kMemBaseObject);
    ASSERT_NE(nullptr, made);
    // An object made by code still gets an instance id, although no file is behind it.
    EXPECT_NE(0, made->GetInstanceID());
    EXPECT_EQ(0, device.CountCalls("UploadTexture2D")) << "nothing to upload yet";
    ASSERT_TRUE(made->InitTexture(2, 2, kTexFormatRGBA32));
    // InitTexture alone sends nothing; the pixels go up once OnAfterLoad runs with them in place.
    made->OnAfterLoad(4);
    EXPECT_EQ(1, device.CountCalls("UploadTexture2D"));
    DestroySingleObject(made);
}
}
