/*
 * Checks the defaults and the repair of a GLTextureSettings record, the limiting of its
 * anisotropy, and what Apply passes on to a device. The anisotropy limits and the current device
 * belong to the process, not to a settings object, so a test that changes either puts it back
 * before the next one runs. The device used here records its calls, and the tests read them back.
 */
#include <gtest/gtest.h>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/TextureSettings.h"
#include "tests/support/RecordingGfxDevice.h"

using orvex::test::RecordingGfxDevice;

namespace
{
// Sets the limits for one scope. The destructor writes 1 and 16 rather than the values found on
// entry; these are the limits DefaultsAndRepairs expects.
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
    // Values out of range move to the near end: 5 comes down to 2, -3 goes up to 0.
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
    // A request of 8 rises to a minimum of 9, and 16 falls to a maximum of 4. Nearest filtering
    // gives 1 even when the minimum is 9.
    struct Case
    {
        int minimum, maximum, filter, requested, expected;
    } cases[] = {
        {1, 16, kTexFilterBilinear, 8, 8}, {1, 1, kTexFilterBilinear, 8, 1},   {9, 16, kTexFilterBilinear, 8, 9},
        {1, 16, kTexFilterTrilinear, 0, 1}, {9, 16, kTexFilterNearest, 8, 1}, {1, 4, kTexFilterTrilinear, 16, 4},
    };
    for (const Case& c : cases)
    {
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
    RecordingGfxDevice device;
    GLTextureSettings settings;
    settings.m_FilterMode = kTexFilterTrilinear;
    settings.m_WrapMode = kTexWrapClamp;
    settings.m_Aniso = 4;
    TextureID texture;
    texture.m_ID = 7;
    settings.Apply(texture, kTexDim2D, true, kTexColorSpaceSRGB, device);
    ASSERT_EQ(1u, device.textureParams.size());
    // A reference into the device's list, so it is read before a later Apply adds an entry.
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
    EXPECT_EQ(1u, device.textureParams.size());
    SetGfxDevice(&device);
    settings.Apply(texture, kTexDimCUBE, false, kTexColorSpaceLinear);
    // Cleared before the local device goes out of scope, or the process would keep a pointer to a
    // dead object.
    SetGfxDevice(nullptr);
    ASSERT_EQ(2u, device.textureParams.size());
    EXPECT_EQ(kTexDimCUBE, device.textureParams[1].dimension);
}
}
