/*
 * Tests the engine's built-in textures: their names, sizes and settings, the texels their
 * generators write, and the shader parameters they are bound to. Each test runs on a recording
 * device with fixed capabilities, creates the textures directly or through the render settings
 * callback, then reads them back by name, by getter or from the device's parameter values. The
 * capabilities must be set before creation, because formats and the volume textures depend on
 * them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/RenderSettingsTextureHooks.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/SharedTextureData.h"
#include "Runtime/Textures/Texture3D.h"
#include "Runtime/Utilities/Random.h"
#include "tests/support/RecordingGfxDevice.h"

using namespace orvex::test;

namespace
{
// The comma expression runs the registration during static initialization, before a test can
// produce a texture, and gives the constant a value to assert on.
const bool g_BuiltinClassesRegistered = (RegisterTextureClasses(), true);

// Owns the device that the global pointer refers to during a test and a copy of the process-wide
// capabilities. Both globals are put back in TearDown, so a test may change the capabilities
// freely.
class BuiltinTextures : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_BuiltinClassesRegistered);
        // Copied before the first change below; a later copy would carry the test's values into
        // TearDown.
        saved = GetGraphicsCaps();
        GetGraphicsCaps().has3DTextures = true;
        GetGraphicsCaps().textureFormatSupported[kTexFormatR16] = true;
        GetGraphicsCaps().npotTextureLevel = 2;
        GetGraphicsCaps().maxTextureSize = 4096;
        // Bound and Vector look names up in these tables, so they have to exist before the first
        // lookup.
        BuildBuiltinParamNameTables();
        SetGfxDevice(&device);
    }
    void TearDown() override
    {
        // The textures are destroyed while the device is still set, and the global pointer is
        // cleared before the member it points to goes away.
        DestroyBuiltinTextures();
        SetGfxDevice(nullptr);
        GetGraphicsCaps() = saved;
    }
    // Resolves the name to its parameter index and reads that entry from this test's device, so
    // the result shows what creation really bound. The reference points into the device and lasts
    // as long as the test.
    const Prismel::TexEnv& Bound(const char* name)
    {
        int index = -1;
        EXPECT_TRUE(FindBuiltinTexture(name, index)) << name;
        return device.GetBuiltinParamValues().GetTexEnv(index);
    }
    const Vector4f& Vector(const char* name)
    {
        int index = -1;
        EXPECT_TRUE(FindBuiltinVector(name, index)) << name;
        return device.GetBuiltinParamValues().GetVector(index);
    }
    // Counts the matching objects of the whole process, so callers compare differences, not
    // absolute numbers.
    static size_t TextureCount()
    {
        std::vector<Object*> textures;
        FindObjectsOfType(27, &textures);
        return textures.size();
    }
    GraphicsCaps saved;
    RecordingGfxDevice device;
};

TEST_F(BuiltinTextures, NamesSizesAndSettingsThroughTheRenderSettingsCallback)
{
    const size_t before = TextureCount();
    RenderSettingsPostInitializeClass();
    const size_t made = TextureCount() - before;
    EXPECT_EQ(16u, made) << "14 rows, the two dither masks and both defaults with volume textures";
    RenderSettingsPostInitializeClass();
    EXPECT_EQ(made, TextureCount() - before) << "a second call makes nothing";

    struct Case
    {
        const char* name;
        int width, height, format, colorSpace, wrap;
        bool mipMaps;
    };
    // The columns follow the struct: name, width, height, format, colour space, wrap mode, mip
    // maps. The two R16 rows hold because SetUp marks that format as supported; without it they
    // become Alpha8.
    const Case cases[] = {
        {"OrvexNormalMap", 4, 4, kTexFormatRGBA32, 0, 0, false},
        {"OrvexWhite", 4, 4, kTexFormatRGBA32, 1, 0, false},
        {"OrvexRed", 4, 4, kTexFormatRGBA32, 1, 0, true},
        {"OrvexRandomRotation", 16, 16, kTexFormatRGBA32, 0, 0, false},
        {"OrvexGrayscaleRamp", 256, 2, kTexFormatRGBA32, 0, 1, false},
        {"OrvexHalo", 64, 64, kTexFormatAlpha8, 0, 1, false},
        {"OrvexAttenuation", 1024, 1, kTexFormatR16, 0, 1, false},
        {"OrvexNHxRoughness", 256, 64, kTexFormatR16, 0, 1, false},
        {"OrvexDefault2D", 16, 16, kTexFormatRGBA32, 1, 0, false},
        {"OrvexDitherMask2D", 4, 64, kTexFormatAlpha8, 0, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Texture2D* texture = GetBuiltinTexture2D(c.name);
        ASSERT_NE(nullptr, texture);
        EXPECT_STREQ(c.name, texture->GetName());
        EXPECT_EQ(c.width, texture->GetDataWidth());
        EXPECT_EQ(c.height, texture->GetDataHeight());
        EXPECT_EQ(c.format, texture->GetTextureFormat());
        EXPECT_EQ(c.colorSpace, texture->GetColorSpace());
        EXPECT_EQ(c.wrap, texture->GetSettings().m_WrapMode);
        EXPECT_EQ(c.mipMaps, texture->HasMipMap());
        EXPECT_EQ(61u, texture->GetHideFlags());
        EXPECT_EQ(0, texture->GetSettings().m_Aniso);
        EXPECT_TRUE(texture->IsUploaded());
    }
    EXPECT_EQ(0, GetBuiltinTexture2D("OrvexDitherMask2D")->GetSettings().m_FilterMode);
    Cubemap* cube = GetBlackCubeTexture();
    ASSERT_NE(nullptr, cube);
    EXPECT_EQ(1, cube->GetDataWidth());
    EXPECT_EQ(6, cube->GetImageCount());
    EXPECT_EQ(kTexWrapClamp, cube->GetSettings().m_WrapMode);
    EXPECT_EQ(cube->GetTextureID(), GetBlackCubeTextureID());
    EXPECT_EQ(GetBlackTexture()->GetTextureID(), GetBlackTextureID());
    Texture3D* mask = GetDitherMask3DTexture();
    ASSERT_NE(nullptr, mask);
    EXPECT_STREQ("OrvexDitherMask3D", mask->GetName());
    // The 16 slices match the 2D mask, whose 64 rows are 16 blocks of 4 by 4 texels.
    EXPECT_EQ(16, mask->GetDepth());
    EXPECT_TRUE(mask->IsUploaded());

    // The defaults by dimension.
    const TextureID plain = GetBuiltinTexture2D("OrvexDefault2D")->GetTextureID();
    // Dimensions 2 and 5 share the plain 2D default, 3 and 4 have their own, and 0 and 1 give the
    // empty ID.
    EXPECT_EQ(plain, GetDefaultTextureID(2));
    EXPECT_EQ(plain, GetDefaultTextureID(5));
    EXPECT_NE(TextureID(), GetDefaultTextureID(3));
    EXPECT_NE(TextureID(), GetDefaultTextureID(4));
    EXPECT_NE(cube->GetTextureID(), GetDefaultTextureID(4)) << "the grey cube, not the black one";
    EXPECT_EQ(TextureID(), GetDefaultTextureID(0));
    EXPECT_EQ(TextureID(), GetDefaultTextureID(1));
}

TEST_F(BuiltinTextures, GeneratorContents)
{
    CreateBuiltinTextures();
    // The first rotation texel comes from the first step of the seed-0
    // generator.
    Rand random(0);
    random.Get();
    // The low 23 bits scaled by about 2 to the power of -23 give a fraction from 0 to just under
    // 1, which is then scaled to a full turn in radians.
    const float angle = static_cast<float>(random.w & 0x7FFFFFu) * 1.192093e-7f * 6.2831855f;
    // Maps -1..1 to a byte with rounding: -1 gives 0, 0 gives 128 and 1 gives 255.
    auto enc = [](float t) { return static_cast<int>(std::clamp(t * 0.5f + 0.5f, 0.0f, 1.0f) * 255.0f + 0.5f); };
    const uint8_t* rotation = GetBuiltinTexture2D("OrvexRandomRotation")->GetTextureData()->GetData();
    // The four bytes of a texel hold a 2 by 2 rotation matrix as cos, -sin, sin, cos, which is why
    // the last equals the first.
    EXPECT_EQ(enc(std::cos(angle)), rotation[0]);
    EXPECT_EQ(enc(-std::sin(angle)), rotation[1]);
    EXPECT_EQ(enc(std::sin(angle)), rotation[2]);
    EXPECT_EQ(rotation[0], rotation[3]);

    const uint8_t* halo = GetHaloTexture()->GetTextureData()->GetData();
    // Bytes 0 and 63 are the two ends of the first row of a 64 by 64 image, both empty; row 32,
    // column 32 is its full centre.
    EXPECT_EQ(0, halo[0]);
    EXPECT_EQ(0, halo[63]);
    EXPECT_EQ(255, halo[32 * 64 + 32]);

    const uint8_t* attenuationBytes = GetAttenuationTexture()->GetTextureData()->GetData();
    // Reads texel x as two bytes, since the format is R16 here; memcpy avoids an unaligned or
    // aliased access.
    auto attenuation = [&](int x) {
        uint16_t v;
        std::memcpy(&v, attenuationBytes + 2 * x, 2);
        return static_cast<int>(v);
    };
    EXPECT_EQ(65535, attenuation(0));
    // Up to at least x 655 the curve is the plain falloff 1 / (1 + 25t). For x 100, t is about
    // 0.0977 and the texel 19043.
    for (int x : {1, 100, 400, 655})
    {
        const float t = static_cast<float>(x) / 1024.0f;
        EXPECT_EQ(static_cast<int>(1.0f / (1.0f + 25.0f * t) * 65535.0f + 0.5f), attenuation(x)) << x;
    }
    EXPECT_LT(attenuation(1023), 100) << "nearly 0 at the end";
    // The plain falloff would give 2852 at x 900; the stored value must be lower, because the
    // curve is also faded towards the end.
    EXPECT_LT(attenuation(900), static_cast<int>(1.0f / (1.0f + 25.0f * 900.0f / 1024.0f) * 65535.0f)) << "fading";

    // One byte per texel and 4 by 4 texels per block, so block n starts at byte 16n and block 15
    // covers bytes 240 to 255.
    const uint8_t* dither = GetBuiltinTexture2D("OrvexDitherMask2D")->GetTextureData()->GetData();
    EXPECT_EQ(std::vector<uint8_t>(16, 0), std::vector<uint8_t>(dither, dither + 16)) << "block 0";
    std::vector<uint8_t> one(16, 0);
    one[0] = 255;
    EXPECT_EQ(one, std::vector<uint8_t>(dither + 16, dither + 32)) << "block 1: the texel of threshold 0";
    EXPECT_EQ(std::vector<uint8_t>(16, 255), std::vector<uint8_t>(dither + 240, dither + 256)) << "block 15";
    EXPECT_EQ(0, std::memcmp(dither, GetDitherMask3DTexture()->GetImageDataPointer(), 256)) << "the same slices";

    const uint8_t* ramp = GetBuiltinTexture2D("OrvexGrayscaleRamp")->GetTextureData()->GetData();
    // Red of column 200 in the first row, then alpha of the same column in the second: 1024 bytes
    // for the row, 800 for the column and 3 for the channel.
    EXPECT_EQ(200, ramp[200 * 4]);
    EXPECT_EQ(200, ramp[256 * 4 + 200 * 4 + 3]);
}

TEST_F(BuiltinTextures, BindingsCarryTexelSizesAndClearWhatIsMissing)
{
    // Takes away what SetUp granted, before creation, so the fallbacks are chosen: no volume
    // textures, and Alpha8 in place of R16.
    GetGraphicsCaps().has3DTextures = false;
    GetGraphicsCaps().textureFormatSupported[kTexFormatR16] = false;
    CreateBuiltinTextures();
    EXPECT_EQ(nullptr, GetDitherMask3DTexture());
    EXPECT_EQ(TextureID(), GetDefaultTextureID(3));
    EXPECT_EQ(kTexFormatAlpha8, GetAttenuationTexture()->GetTextureFormat());
    // One byte per texel now, so the full value at x 0 is 255 instead of 65535.
    EXPECT_EQ(255, GetAttenuationTexture()->GetTextureData()->GetData()[0]);
    EXPECT_EQ(kTexFormatAlpha8, GetBuiltinTexture2D("OrvexNHxRoughness")->GetTextureFormat());

    EXPECT_EQ(GetWhiteTexture(), Bound("white").GetTexture());
    EXPECT_EQ(GetBlackTexture(), Bound("orvex_Lightmap").GetTexture());
    // Both spellings are separate parameters bound to one texture.
    EXPECT_EQ(GetBuiltinTexture2D("OrvexGrey"), Bound("gray").GetTexture());
    EXPECT_EQ(GetBuiltinTexture2D("OrvexGrey"), Bound("grey").GetTexture());
    EXPECT_EQ(GetBlackCubeTexture(), Bound("orvex_SpecCube0").GetTexture());
    EXPECT_EQ(GetBuiltinTexture2D("OrvexDitherMask2D"), Bound("_DitherMaskLOD2D").GetTexture());
    EXPECT_EQ(nullptr, Bound("_DitherMaskLOD").GetTexture()) << "no volume textures";
    // A texel size holds 1/width, 1/height, width, height. The 256 by 2 ramp below shows the
    // order, as its two sides differ.
    EXPECT_EQ(Vector4f(0.25f, 0.25f, 4.0f, 4.0f), Vector("white_TexelSize"));
    EXPECT_EQ(Vector4f(1.0f / 16.0f, 1.0f / 16.0f, 16.0f, 16.0f), Vector("orvex_RandomRotation16_TexelSize"));
    EXPECT_EQ(Vector4f(1.0f / 256.0f, 0.5f, 256.0f, 2.0f), Vector("greyscaleRamp_TexelSize"));

    // Destroyed, a new creation makes them again.
    DestroyBuiltinTextures();
    // Destroying must clear the getters and the default IDs, and also let creation run again, as a
    // repeated call otherwise makes nothing.
    EXPECT_EQ(nullptr, GetWhiteTexture());
    EXPECT_EQ(TextureID(), GetDefaultTextureID(2));
    CreateBuiltinTextures();
    EXPECT_NE(nullptr, GetWhiteTexture());
}
}
